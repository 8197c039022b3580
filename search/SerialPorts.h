// The serial ports offered to the search: the ports that really exist, named
// COMn by the one mapping the device library uses (halvex/wire/ComPortMap.h).
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One port name a line, each line ended by LF: first the links of the user's
// mapping directory whose device exists (in port order), then the system's
// serial ports that the built-in rule reaches (ttyS, ttyUSB, ttyACM) and no
// link shadows.
QString ListSerialPorts();

namespace SerialPorts {

// The COM number the built-in rule gives a device file ("/dev/ttyS0" is 1,
// "/dev/ttyUSB0" 33, "/dev/ttyACM0" 65); 0 when the rule does not reach it.
int builtInComNumber(const QString &devicePath);

struct MappedPort {
    int port = 0;
    QString device; // what the link leads to, resolved
};

// The list text from what was found: the mapping directory's links (port
// order) and the system's real serial port devices (resolved paths).
QString portListText(QList<MappedPort> links, const QStringList &devices);

} // namespace SerialPorts
