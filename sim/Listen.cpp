/*
 * Validates the host and port before a socket exists, then creates, binds and starts an IPv4
 * listener. Later failures share one branch that closes the socket before throwing; on success the
 * caller owns the descriptor.
 */
#include "sim/Listen.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

int listenTcp(const std::string &host, int port, bool allowAnyAddress, int backlog, int *boundPort)
{
    if (port < 0 || port > 65535)
        throw std::runtime_error("bad TCP port " + std::to_string(port));
    in_addr addr{};
    // inet_pton takes only dotted numbers, so this one name is translated here and other names are
    // refused, not looked up.
    const std::string h = host == "localhost" ? "127.0.0.1" : host;
    if (::inet_pton(AF_INET, h.c_str(), &addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + host);
    if (!allowAnyAddress && (ntohl(addr.s_addr) >> 24) != 127)
        throw std::runtime_error("refusing to listen on " + host +
                                 " (not loopback; allow any address explicitly)");

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof sa;
    // getsockname rewrites sa with the bound address, which turns port 0 into the port the kernel
    // chose.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        // Taken before close, which may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                 why);
    }
    if (boundPort)
        *boundPort = ntohs(sa.sin_port);
    return fd;
}

}  // namespace sim
