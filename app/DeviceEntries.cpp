#include "app/DeviceEntries.h"

#include "platform/Convert.h"

namespace DeviceEntries {

QString serialEntry(const QString &deviceNumber, int port, const QString &baudRate)
{
    return deviceNumber + QStringLiteral(",COM") + QString::number(port) + QLatin1Char(',') + baudRate;
}

bool sameEntry(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

bool entryLess(const QString &a, const QString &b)
{
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    if (folded != 0)
        return folded < 0;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

QString loadedCountCaption(int count)
{
    return QStringLiteral("选择设备(共%1台)").arg(count);
}

QString changedCountCaption(int count)
{
    return QStringLiteral("选择设备(%1)台").arg(count);
}

QString stepDeviceNumber(const QString &text, int step)
{
    // 64 bits: a value near the 32-bit limit must wrap like any value over 255,
    // not overflow.
    const long long next = static_cast<long long>(Convert::hexOrThrow(text)) + step;
    // Each direction wraps only at its own end: a four-digit number steps
    // down as it is ("1A2B" gives "1A2A") but up to "00".
    if (step > 0 && next > 255)
        return QStringLiteral("00");
    if (step < 0 && next < 0)
        return QStringLiteral("FF");
    return QStringLiteral("%1").arg(next, 2, 16, QLatin1Char('0')).toUpper();
}

bool tickFromIniValue(const QString &value)
{
    const auto number = Convert::tryDecimal(value);
    return number.has_value() && *number != 0;
}

} // namespace DeviceEntries
