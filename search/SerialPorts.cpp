/*
 * Collects the mapping directory's links and the system's serial ports and merges them into one
 * text of COMn lines. ListSerialPorts does the looking up and resolves the paths; portListText
 * merges and orders the two lists without touching the file system. A system port gives way to a
 * link that has its number or leads to its device.
 */
#include "search/SerialPorts.h"

#include "halvex/wire/ComPortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <map>

namespace SerialPorts {

int builtInComNumber(const QString &devicePath)
{
    // At most four digits, so toInt cannot overflow. "/dev/ttyUSB3" gives 3 + 33 = 36,
    // "/dev/ttyS32" gives 0.
    static const QRegularExpression pattern(QStringLiteral("^/dev/tty(S|USB|ACM)([0-9]{1,4})$"));
    const QRegularExpressionMatch m = pattern.match(devicePath);
    if (!m.hasMatch())
        return 0;
    const int index = m.captured(2).toInt();
    const QString kind = m.captured(1);
    // COM1-32 are ttyS0-31 and COM33-64 ttyUSB0-31; ttyACM has no upper end.
    if (kind == QLatin1String("S"))
        return index < 32 ? index + 1 : 0;
    if (kind == QLatin1String("USB"))
        return index < 32 ? index + 33 : 0;
    return index + 65;
}

QString portListText(QList<MappedPort> links, const QStringList &devices)
{
    std::sort(links.begin(), links.end(),
              [](const MappedPort &a, const MappedPort &b) { return a.port < b.port; });
    QString text;
    for (const MappedPort &link : links)
        text += QStringLiteral("COM%1\n").arg(link.port);

    // The map sorts by number, so COM2 comes before COM10, and emplace keeps the first device when
    // two share a number.
    std::map<int, QString> builtIn;
    for (const QString &device : devices) {
        const int port = builtInComNumber(device);
        const auto sameNumberOrDevice = [&](const MappedPort &link) {
            // A link takes its number from the rule, and a device that a link
            // names is already listed under the link's name.
            return link.port == port || link.device == device;
        };
        if (port > 0 && std::none_of(links.begin(), links.end(), sameNumberOrDevice))
            builtIn.emplace(port, device);
    }
    for (const auto &entry : builtIn)
        text += QStringLiteral("COM%1\n").arg(entry.first);
    return text;
}

} // namespace SerialPorts

QString ListSerialPorts()
{
    using namespace SerialPorts;
    // No leading zero: COM0 and COM01 are not port names, COM1 to COM9999 are.
    static const QRegularExpression linkName(QStringLiteral("^COM([1-9][0-9]{0,3})$"));
    QList<MappedPort> links;
    const QDir mapDir(QString::fromStdString(hxwire::comMapDir()));
    // QDir::System is needed for links to device files, which Qt leaves out of AllEntries.
    for (const QFileInfo &entry :
         mapDir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QRegularExpressionMatch m = linkName.match(entry.fileName());
        // A link whose device is gone opens nothing: not a port.
        if (m.hasMatch() && entry.exists())
            links.append({m.captured(1).toInt(), entry.canonicalFilePath()});
    }
    QStringList devices;
    // Resolved like the links' targets, since portListText compares the two paths as texts.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        devices.append(QFileInfo(info.systemLocation()).canonicalFilePath());
    return portListText(links, devices);
}
