// What a device entry addresses: the line (serial port or TCP endpoint) its
// terminal sits on, and whether the entry says all that ParseClockAddress
// reads from it, so that a typing fault is named instead of a default taken.
// Shared by clockctl and clockd.
#pragma once

#include <QString>

#include <optional>

namespace EntryLine {

// The line a terminal sits on: "COM3" for a serial port, "127.0.0.1:8000"
// for a TCP address and port. Terminals on one line are taken one after
// another, never side by side.
QString lineOf(const QString &entry);

// Why ParseClockAddress would read the entry only by falling back on a
// default (nullopt when it reads every part): an entry is three fields, the
// device number as two hexadecimal digits, then COMn (n from 1) and a baud
// rate the library sets (9600, 19200, 38400, 57600, 115200), or an IPv4
// address and a TCP port 1..65535.
std::optional<QString> problem(const QString &entry);

} // namespace EntryLine
