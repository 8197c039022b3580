// The archive read as a client would, beside clockd: a thread of its own
// connection asks for new rows every 50 ms (so latencies are late by
// 0..50 ms) and matches each to its swipe in clocksim's swipe logs.
#pragma once

#include "bench/SiteTable.h"
#include "bench/SwipeMatcher.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

namespace bench {

// swipe -> committed row: what clockd's collection promises.
extern const LatencyGoals kCommitted;

class ArchiveReader {
public:
    explicit ArchiveReader(std::vector<std::filesystem::path> swipeLogs);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    const SwipeMatcher &matcher() const { return m_matcher; }
    int64_t rows() const { return m_rows; }
    // Terminals whose status row says they hold no record.
    int64_t emptyTerminals() const { return m_empty; }

private:
    void run();

    SwipeMatcher m_matcher;
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_rows{0}, m_empty{0};
    std::thread m_thread;
};

} // namespace bench
