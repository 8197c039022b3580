// The swipes of clocksim's swipe logs matched to the moments they were seen
// elsewhere (a row in the archive, an event at a subscriber) by endpoint,
// device number and card, in order: each swipe's latency.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Threads: any; readLogs() from one at a time.
class SwipeMatcher {
public:
    explicit SwipeMatcher(std::vector<std::filesystem::path> swipeLogs);

    // Takes the lines the logs gained since the last call.
    void readLogs();
    // The swipe "HOST:PORT ID CARD" (ID in hexadecimal) seen at ms, the
    // system clock's milliseconds since 1970 as the logs have them.
    void seen(std::string key, int64_t ms);
    // From a device entry "ID,HOST,PORT" and a card.
    static std::string keyOf(const std::string &entry, const std::string &card);

    struct Figures {
        int64_t swipes = 0;            // lines read from the logs
        std::vector<double> latencyMs; // of swipes from `from` on, matched
        int64_t waiting = 0;           // swipes from `from` on not yet seen
    };
    // Swipes logged at or after fromMs (and before toMs); those still on the
    // endpoints in skip ("HOST:PORT", terminals that do not answer) are not
    // waited for.
    Figures figures(int64_t fromMs, int64_t toMs, const std::set<std::string> &skip = {}) const;

private:
    void match(const std::string &key, int64_t ms, bool swipe);

    std::vector<std::filesystem::path> m_logs;
    std::vector<size_t> m_offsets;
    mutable std::mutex m_mutex;
    int64_t m_swipes = 0;
    std::map<std::string, std::deque<int64_t>> m_swipesWaiting, m_seenWaiting;
    std::vector<std::pair<int64_t, int64_t>> m_matched; // swipe ms, seen ms
};

} // namespace bench
