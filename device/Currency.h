// A currency amount: a signed 64-bit count of ten-thousandths, so that the
// tenths in which the terminals report money convert without rounding.
#pragma once

#include <compare>
#include <cstdint>

struct Currency {
    static constexpr int64_t kScale = 10000;

    int64_t ticks = 0; // ten-thousandths

    // The terminals count money in tenths: 125 is 12.5.
    static constexpr Currency fromTenths(int64_t tenths) { return Currency{tenths * (kScale / 10)}; }
    static constexpr Currency fromUnits(int64_t units) { return Currency{units * kScale}; }

    constexpr double toDouble() const { return static_cast<double>(ticks) / kScale; }

    constexpr auto operator<=>(const Currency &) const = default;
};
