// A TCP forwarder on loopback between clockd and its broker, so that the
// benchmark can take the broker away from clockd alone (an outage) while its
// own subscriber stays connected to the broker: closed, it drops every
// connection it carries and refuses new ones, as a broker that stopped would.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

class TcpGate {
public:
    // Listens on a free loopback port (port()) for connections to forward
    // to 127.0.0.1:upstreamPort; open from the start.
    explicit TcpGate(int upstreamPort);
    ~TcpGate();
    TcpGate(const TcpGate &) = delete;
    TcpGate &operator=(const TcpGate &) = delete;

    int port() const { return m_port; }
    // Drops every connection and stops listening; open() listens again on
    // the same port.
    void close();
    bool open();

private:
    struct Pair;
    void acceptLoop(int listener);
    void closeConnections();

    int m_upstream;
    int m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1}; // a byte written ends the accept loop
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Pair>> m_pairs;
};

} // namespace bench
