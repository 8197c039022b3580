// A webhook receiver for the benchmark on loopback: HTTP/1.1 with kept-alive
// connections, each request answered 200 a set time after its last byte
// arrived (a site's system that takes that long), the events of its body
// (one object or an array) counted by kind and distinct key.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace bench {

class HookReceiver {
public:
    explicit HookReceiver(std::chrono::milliseconds answerAfter);
    ~HookReceiver();
    HookReceiver(const HookReceiver &) = delete;
    HookReceiver &operator=(const HookReceiver &) = delete;

    int port() const { return m_port; }

    struct Count {
        int64_t requests = 0;
        int64_t events = 0, distinct = 0; // of the kind
        int64_t firstMs = 0, lastMs = 0;  // steady clock, of the requests holding the kind
        int64_t firstEvents = 0;          // of the kind, in the first request holding it
        int connections = 0;              // accepted so far
        // The receiver's own time a request, from its last byte to the
        // answer sent: the wait asked for, the sleep's lateness, the counting.
        double heldMs = 0;
    };
    Count count(const std::string &kind) const;

private:
    void acceptLoop();
    void serve(int fd);
    void take(const std::string &body, int64_t ms);
    void held(std::chrono::steady_clock::duration d);

    std::chrono::milliseconds m_answerAfter;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;

    mutable std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::vector<int> m_fds;
    bool m_stopping = false;
    int64_t m_requests = 0;
    std::chrono::steady_clock::duration m_held{};
    int m_accepted = 0;
    struct Kind {
        int64_t events = 0, firstMs = 0, lastMs = 0, firstEvents = 0;
        std::unordered_set<std::string> keys;
    };
    std::map<std::string, Kind> m_kinds;
};

} // namespace bench
