// Talking to a running clocksim from a test: its control socket, and the
// port numbers it reports in its ready lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

// Sends the control lines (each ending in a newline), then "quit", and
// returns everything the emulator answered.
inline std::string control(int port, const std::string &lines)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return "connect failed";
    }
    const std::string all = lines + "quit\n";
    ::send(fd, all.data(), all.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    for (int i = 0; i < 1000; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            break;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

// The number that follows prefix in text ("ready tcp 127.0.0.1:" → the
// port), or -1.
inline int numberAfter(const std::string &text, const std::string &prefix)
{
    const size_t at = text.find(prefix);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + prefix.size());
}
