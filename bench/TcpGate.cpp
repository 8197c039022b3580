// The benchmark's forwarder between clockd and its broker (bench/TcpGate.h).
#include "bench/TcpGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

// Forwards TCP connections on loopback to an upstream port and can be shut and reopened on the
// same port. An accept thread connects each incoming client to the upstream and gives the two
// sockets to a Pair, whose own thread copies bytes both ways. open() starts the accept thread;
// close() stops it first and then drops the pairs, so no new connection can slip in behind. Calls
// of open() and close() must not overlap, as the listener state has no lock; the mutex guards only
// the list of pairs.
sockaddr_in loopback(int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return sa;
}

// Without this, small messages could be held back by Nagle's algorithm and the gate would add
// delay of its own.
void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Writes all of it; false when the other side has gone.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// One forwarded connection: both sockets and the thread that copies between
// them until either side ends or the gate closes (shutdown wakes its poll).
struct TcpGate::Pair {
    int client = -1, server = -1;
    std::thread thread;

    void pump()
    {
        char buffer[65536];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                // An end or error on one side ends both; fds[1 - i] is the opposite socket, the
                // server for i = 0.
                if (n <= 0 || !writeAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) {
                    ::shutdown(client, SHUT_RDWR);
                    ::shutdown(server, SHUT_RDWR);
                    return;
                }
            }
        }
    }
    ~Pair()
    {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
        // The thread is joined before the sockets close, so it cannot touch a descriptor number
        // that has been given out again.
        if (thread.joinable())
            thread.join();
        ::close(client);
        ::close(server);
    }
};

TcpGate::TcpGate(int upstreamPort) : m_upstream(upstreamPort)
{
    if (!open()) {
        std::fprintf(stderr, "the gate cannot listen on loopback\n");
        std::exit(1);
    }
}

TcpGate::~TcpGate() { close(); }

bool TcpGate::open()
{
    if (m_listener >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // m_port is 0 the first time, so the system picks a free port; after that it holds that port,
    // and a reopened gate keeps its address.
    sockaddr_in sa = loopback(m_port);
    socklen_t size = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size) != 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    m_port = ntohs(sa.sin_port);
    m_listener = fd;
    m_acceptor = std::thread([this, fd] { acceptLoop(fd); });
    return true;
}

void TcpGate::close()
{
    if (m_listener < 0)
        return;
    const char byte = 0;
    if (::write(m_wake[1], &byte, 1) != 1)
        std::perror("gate");
    m_acceptor.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
    m_listener = -1;
    closeConnections();
}

void TcpGate::closeConnections()
{
    // Swapped out under the lock and destroyed outside it, so the joins do not hold the mutex.
    std::vector<std::unique_ptr<Pair>> pairs;
    {
        std::lock_guard lock(m_mutex);
        pairs.swap(m_pairs);
    }
    pairs.clear(); // each shut down and joined
}

void TcpGate::acceptLoop(int listener)
{
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the listener, so that a close wins over a connection that is waiting.
        if (fds[1].revents)
            return;
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in up = loopback(m_upstream);
        if (::connect(server, reinterpret_cast<const sockaddr *>(&up), sizeof up) != 0) {
            ::close(server);
            ::close(client);
            continue;
        }
        noDelay(client);
        noDelay(server);
        auto pair = std::make_unique<Pair>();
        pair->client = client;
        pair->server = server;
        pair->thread = std::thread([p = pair.get()] { p->pump(); });
        std::lock_guard lock(m_mutex);
        m_pairs.push_back(std::move(pair));
    }
}

} // namespace bench
