// The yardstick of the benchmarks: a plain loopback TCP peer that answers
// each request of a fixed size with a reply of a fixed size, with no protocol
// work on either side.
#pragma once

#include <cstddef>
#include <thread>

namespace bench {

// A listening socket on 127.0.0.1 at a free port; the port goes to *port.
int listenLoopback(int *port);

class RawPeer {
public:
    // Every requestBytes read are answered with replyBytes.
    RawPeer(std::size_t requestBytes, std::size_t replyBytes);
    ~RawPeer();
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    // One round: send the request, read the whole reply. False on any error.
    bool round();

private:
    void serve();

    std::size_t requestBytes_;
    std::size_t replyBytes_;
    int listener_ = -1;
    int client_ = -1;
    std::thread thread_;
};

} // namespace bench
