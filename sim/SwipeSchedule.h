// SwipeSchedule.h - when each terminal swipes by itself next: every terminal
// on average once per mean, at random (exponential) intervals, seeded. One
// ordered heap for all terminals, so the I/O loop wakes only for the next
// swipe due, however many terminals there are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace sim {

class SwipeSchedule {
public:
    using Clock = std::chrono::steady_clock;

    // A terminal by its place: the endpoint's index, the terminal's index on it.
    struct Slot {
        size_t endpoint = 0;
        size_t terminal = 0;
    };

    explicit SwipeSchedule(uint64_t seed) : rng_(seed) {}

    // Starts afresh for terminalsPerEndpoint[e] terminals on endpoint e, each
    // first due after a random interval from now. mean zero: no swipes.
    void plan(std::chrono::microseconds mean, const std::vector<size_t> &terminalsPerEndpoint,
              Clock::time_point now);
    std::chrono::microseconds mean() const { return mean_; }

    // When the next swipe is due; max() when none is planned.
    Clock::time_point nextDue() const;
    // The terminal whose swipe is due by now, its next one planned; false
    // when none is due.
    bool takeDue(Clock::time_point now, Slot &slot);

private:
    struct Entry {
        Clock::time_point due;
        Slot slot;
    };
    // Orders the heap so that the earliest due comes first.
    static bool later(const Entry &a, const Entry &b) { return a.due > b.due; }
    Clock::duration interval();

    std::chrono::microseconds mean_{0};
    std::vector<Entry> heap_; // the earliest due at the front
    std::mt19937_64 rng_;
};

} // namespace sim
