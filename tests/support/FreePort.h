// A TCP port on a loopback address that a test's own server (PostgreSQL,
// clockd, a broker) is to listen on. It is taken below the kernel's range of
// ephemeral ports, so that no connection the tests make meanwhile (they make
// many: clockd polls, emulator clients) can be given it as its local port
// between this check and the server's start; only a test choosing the same
// number at the same moment can, which a server's start tries again on.
#pragma once

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// 0 when no port could be found.
inline int freeLoopbackPort(uint32_t host = INADDR_LOOPBACK)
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
        const int port = pick(rng);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(host);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        if (fd >= 0)
            ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

} // namespace testsupport
