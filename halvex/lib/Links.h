// Opening serial ports and TCP connections. Both return a descriptor, or -1.
#pragma once

#include <chrono>
#include <string>

namespace hxlib {

// Port n (1 is COM1) through the COM port map, raw 8N1 at baud (9600 to
// 115200), exclusive, no flow control; the settings are read back. A port
// another program holds exclusively is tried again for up to busyWait.
int openSerialPort(int port, int baud, std::chrono::milliseconds busyWait);
// Ends the exclusive mode of an open port before it is closed: a program that
// keeps the line open beside us (the emulator holds its pseudo-terminal's
// other side) would otherwise leave the port refused to everyone else.
void releaseSerialPort(int fd);
// A dotted IPv4 address (no name lookup) and port 1..65535; the connect is
// bounded by timeout; TCP_NODELAY.
int openTcp(const char *address, int port, std::chrono::milliseconds timeout);

} // namespace hxlib
