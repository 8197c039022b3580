#include "clockd/RetryDelay.h"

#include <algorithm>

namespace Clockd {

std::chrono::milliseconds retryDelay(int failures, double jitter)
{
    constexpr int64_t kFirstMs = 1000;
    constexpr int64_t kMostMs = 60000;
    const int doublings = std::clamp(failures - 1, 0, 6);
    const int64_t base = std::min(kMostMs, kFirstMs << doublings);
    const double spread = 1.0 + 0.2 * std::clamp(jitter, -1.0, 1.0);
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(base) * spread));
}

} // namespace Clockd
