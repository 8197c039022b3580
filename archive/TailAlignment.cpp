// The shift rule, with the Z-algorithm over taken + separator + tail: z at the
// tail's offset s is how far taken matches the tail from s, so every candidate
// is checked in constant time after one linear pass.
#include "archive/TailAlignment.h"

#include <algorithm>
#include <cstddef>

namespace Archive {

int64_t chooseShift(const std::vector<uint64_t> &tail, const std::vector<uint64_t> &taken, int64_t unsure)
{
    const std::size_t n = taken.size();
    const std::size_t length = tail.size();
    const std::size_t total = n + 1 + length;
    // The separator at n equals nothing, itself included, so no match runs
    // across it.
    const auto same = [&](std::size_t a, std::size_t b) {
        if (a == n || b == n)
            return false;
        const uint64_t x = a < n ? taken[a] : tail[a - n - 1];
        const uint64_t y = b < n ? taken[b] : tail[b - n - 1];
        return x == y;
    };
    std::vector<std::size_t> z(total, 0);
    std::size_t left = 0, right = 0;
    for (std::size_t i = 1; i < total; ++i) {
        if (i < right)
            z[i] = std::min(right - i, z[i - left]);
        while (i + z[i] < total && same(z[i], i + z[i]))
            ++z[i];
        if (i + z[i] > right) {
            left = i;
            right = i + z[i];
        }
    }
    const auto consistent = [&](std::size_t s) {
        if (s >= length)
            return true;
        return z[n + 1 + s] >= std::min(n, length - s);
    };
    if (consistent(0))
        return 0;
    if (unsure > 0 && static_cast<uint64_t>(unsure) <= length && consistent(static_cast<std::size_t>(unsure)))
        return unsure;
    for (std::size_t s = 1; s < length; ++s) {
        if (consistent(s))
            return static_cast<int64_t>(s);
    }
    return static_cast<int64_t>(length);
}

} // namespace Archive
