/*
 * Plays both ends of a fixed-size request and reply exchange over loopback TCP. The constructor
 * connects the client socket and starts a thread that accepts it and answers until a read or write
 * fails. round() drives the exchange from the caller's thread and blocks until the whole reply is
 * in.
 */
#include "bench/RawLoopback.h"

#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {
namespace {

bool readFull(int fd, void *buf, std::size_t n)
{
    auto *p = static_cast<char *>(buf);
    while (n > 0) {
        // TCP may split a message: of 100 bytes, a read of 60 leaves n at 40 for the next pass.
        // End of stream (0) counts as failure.
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const void *buf, std::size_t n)
{
    const auto *p = static_cast<const char *>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a process-ending
        // SIGPIPE.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Turns off Nagle's algorithm, so small writes aren't held back waiting for an acknowledgement.
void noDelay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

int listenLoopback(int *port) { return testsupport::listenOnLoopback(1, port); }

RawPeer::RawPeer(std::size_t requestBytes, std::size_t replyBytes)
    : requestBytes_(requestBytes), replyBytes_(replyBytes)
{
    int port = 0;
    listener_ = listenLoopback(&port);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client_, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    noDelay(client_);
    // Started last, since serve() uses listener_ and both sizes.
    thread_ = std::thread([this] { serve(); });
}

RawPeer::~RawPeer()
{
    ::shutdown(client_, SHUT_RDWR);
    ::close(client_);
    // The shutdown ends serve()'s blocked read, which lets this join return.
    thread_.join();
    ::close(listener_);
}

void RawPeer::serve()
{
    const int peer = ::accept(listener_, nullptr, nullptr);
    if (peer < 0)
        return;
    noDelay(peer);
    std::vector<char> request(requestBytes_), reply(replyBytes_, 'r');
    while (readFull(peer, request.data(), request.size()) &&
           writeFull(peer, reply.data(), reply.size())) {
    }
    ::close(peer);
}

bool RawPeer::round()
{
    std::vector<char> request(requestBytes_, 'q');
    // Kept between calls, so later rounds of the same size don't allocate it again.
    static thread_local std::vector<char> reply;
    reply.resize(replyBytes_);
    return writeFull(client_, request.data(), request.size()) &&
           readFull(client_, reply.data(), reply.size());
}

} // namespace bench
