// Listening TCP sockets of the emulator: its terminal endpoints and its control
// socket. Loopback only, unless the caller allows any address explicitly.
#pragma once

#include <string>

namespace sim {

// A non-blocking, close-on-exec listener on host:port ("localhost" is
// 127.0.0.1; port 0 picks a free one). Returns the socket and, in *boundPort,
// the port it got. Throws std::runtime_error, leaving nothing open.
int listenTcp(const std::string &host, int port, bool allowAnyAddress, int backlog,
              int *boundPort = nullptr);

}  // namespace sim
