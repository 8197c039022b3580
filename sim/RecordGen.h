// RecordGen.h - made-up swipe records for filling terminals (demo site,
// tests, --records): a seeded mix of attendance swipes and consumption.
#pragma once

#include "sim/TerminalState.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <string>

namespace sim {

// yyyymmddhhnnss of a calendar time in the PC's local time zone.
std::string swipeTimeText(std::time_t when);

class RecordGen {
public:
    explicit RecordGen(uint64_t seed) : rng_(seed) {}

    // Adds n records to t, the newest one at the terminal's current time,
    // the others spread over the preceding hours, oldest first.
    void fill(TerminalState &t, int n);
    // One swipe of cardNo on terminal t at the PC's time when (the record
    // carries the terminal's clock then).
    SwipeRecord swipe(const TerminalState &t, const std::string &cardNo,
                      std::chrono::system_clock::time_point when);
    // A made-up ten-digit card number.
    std::string cardNumber();

private:
    std::mt19937_64 rng_;
};

}  // namespace sim
