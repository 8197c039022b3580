// Opening serial ports and TCP connections. Both return a descriptor, or -1.
#pragma once

#include <chrono>
#include <string>

namespace hxlib {

// Port n (1 is COM1) through the COM port map, raw 8N1 at baud (9600 to
// 115200), exclusive, no flow control; the settings are read back.
int openSerialPort(int port, int baud);
// A dotted IPv4 address (no name lookup) and port 1..65535; the connect is
// bounded by timeout; TCP_NODELAY.
int openTcp(const char *address, int port, std::chrono::milliseconds timeout);

} // namespace hxlib
