// clockd_bench's clients of GET /api/v1/events: many streams on loopback,
// spread over the addresses 127.0.0.2 and up (25 an address, below the
// listener's 32), read side by side by one thread with poll(); when each
// client got each swipe event, by its card.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class StreamClients {
public:
    // Connects them all and asks each for kinds=swipe with the token.
    StreamClients(int port, const std::string &token, int clients);
    ~StreamClients();
    StreamClients(const StreamClients &) = delete;
    StreamClients &operator=(const StreamClients &) = delete;

    int streaming() const; // clients whose answer was 200 and that have not ended
    int ended() const;     // streams that ended or whose connection closed
    // By card, when each client got its swipe event (the system clock's ms).
    std::map<std::string, std::vector<int64_t>> arrivals() const;

private:
    struct Client;
    void run();

    std::vector<Client *> m_clients;
    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<int64_t>> m_arrivals;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace bench
