/*
 * Computes a capped exponential wait and spreads it by the caller's jitter.
 */
#include "clockd/RetryDelay.h"

#include <algorithm>

namespace Clockd {

std::chrono::milliseconds retryDelay(int failures, double jitter, std::chrono::milliseconds first,
                                     std::chrono::milliseconds most)
{
    const int doublings = std::clamp(failures - 1, 0, 30);
    const int64_t base = std::min<int64_t>(most.count(), first.count() << doublings);
    // The spread comes after the cap: a seventh failure gives 64 s, cut to 60 s, then 48 to 72 s.
    const double spread = 1.0 + 0.2 * std::clamp(jitter, -1.0, 1.0);
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(base) * spread));
}

} // namespace Clockd
