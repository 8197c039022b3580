// A TCP port on a loopback address that a test's own server (PostgreSQL,
// clockd, a broker) is to listen on. It is taken below the kernel's range of
// ephemeral ports, so that no connection the tests make meanwhile (they make
// many: clockd polls, emulator clients) can be given it as its local port
// between this check and the server's start; only a test choosing the same
// number at the same moment can, which a server's start tries again on. A
// server that is stopped and started again on its port holds it with a
// ReservedLoopbackPort meanwhile.
#pragma once

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// A socket bound (not listening) to a port on host below the ephemeral
// range that no other socket is bound to, and the port; -1 when none was
// found.
inline int bindUnusedLoopbackPort(uint32_t host, int *port)
{
    int ephemeralLow = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> ephemeralLow;
    const int low = 20000;
    const int high = std::max(low + 1000, ephemeralLow) - 1;
    std::random_device seed;
    std::mt19937 rng(seed());
    std::uniform_int_distribution<int> pick(low, high);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int candidate = pick(rng);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(host);
        address.sin_port = htons(static_cast<uint16_t>(candidate));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
            *port = candidate;
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

// 0 when no port could be found.
inline int freeLoopbackPort(uint32_t host = INADDR_LOOPBACK)
{
    int port = 0;
    const int fd = bindUnusedLoopbackPort(host, &port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

// A loopback port held for a server that stops and starts again on it (a
// test's broker): between its runs freeLoopbackPort() could otherwise give
// the port to another test's server, and a client trying again would reach
// that one. While this lives, a socket of its own is bound to the port,
// never listening: freeLoopbackPort() and other reservations cannot bind it,
// the server (binding with SO_REUSEADDR, as Mosquitto does) listens on it
// beside, and while the server is down a connect there is refused.
class ReservedLoopbackPort {
public:
    ReservedLoopbackPort()
    {
        // Bound without SO_REUSEADDR, so that no other socket holds the port;
        // set afterwards, so that the server may bind it too.
        m_fd = bindUnusedLoopbackPort(INADDR_LOOPBACK, &m_port);
        const int on = 1;
        if (m_fd >= 0 && ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
            ::close(m_fd);
            m_fd = -1;
            m_port = 0;
        }
    }
    ~ReservedLoopbackPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReservedLoopbackPort(const ReservedLoopbackPort &) = delete;
    ReservedLoopbackPort &operator=(const ReservedLoopbackPort &) = delete;

    // 0 when no port could be found.
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace testsupport
