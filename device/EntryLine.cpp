// The line of a device entry and the strict reading of its parts.
#include "device/EntryLine.h"

#include "device/ClockInfo.h"
#include "device/CommonU.h"
#include "platform/Convert.h"

#include <QRegularExpression>
#include <QStringList>

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace EntryLine {

QString lineOf(const QString &entry)
{
    TClockInfo info;
    ParseClockAddress(entry.toStdString(), info);
    if (info.CommStyle == HX_STYLE_SERIAL)
        return QStringLiteral("COM%1").arg(info.Port);
    return QString::fromStdString(info.IPAddress.str()).toLower() + ':' + QString::number(info.IPPort);
}

std::optional<QString> problem(const QString &entry)
{
    const QStringList fields = entry.split(QLatin1Char(','));
    if (fields.size() != 3)
        return QStringLiteral("it has %1 field(s), not three (number,COMn,baud or number,address,port)")
            .arg(fields.size());
    // ParseClockAddress takes the first three characters as the number and
    // its comma.
    static const QRegularExpression twoHexDigits(QStringLiteral("^[0-9A-Fa-f]{2}$"));
    if (!twoHexDigits.match(fields[0]).hasMatch())
        return QStringLiteral("the device number \"%1\" is not two hexadecimal digits").arg(fields[0]);
    // As ParseClockAddress decides: a '.' after the number makes a TCP entry.
    if (fields[1].contains(QLatin1Char('.')) || fields[2].contains(QLatin1Char('.'))) {
        // The library reads the address as the system does (inet_pton).
        const QByteArray latin1 = fields[1].toLatin1();
        in_addr address{};
        if (QString::fromLatin1(latin1) != fields[1] ||
            ::inet_pton(AF_INET, latin1.constData(), &address) != 1)
            return QStringLiteral("the address \"%1\" is no IPv4 address").arg(fields[1]);
        const auto port = Convert::tryDecimal(fields[2]);
        if (!port || *port < 1 || *port > 65535)
            return QStringLiteral("the TCP port \"%1\" is no number from 1 to 65535").arg(fields[2]);
        return std::nullopt;
    }
    const auto port =
        fields[1].startsWith(QLatin1String("COM")) ? Convert::tryDecimal(fields[1].mid(3)) : std::nullopt;
    if (!port || *port < 1)
        return QStringLiteral("the port \"%1\" is neither COMn (n from 1) nor an IPv4 address")
            .arg(fields[1]);
    static constexpr std::array kBaudRates = {9600, 19200, 38400, 57600, 115200};
    const auto baud = Convert::tryDecimal(fields[2]);
    if (!baud || std::find(kBaudRates.begin(), kBaudRates.end(), *baud) == kBaudRates.end())
        return QStringLiteral("the baud rate \"%1\" is none of 9600, 19200, 38400, 57600, 115200")
            .arg(fields[2]);
    return std::nullopt;
}

} // namespace EntryLine
