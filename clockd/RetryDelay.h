// How long a terminal that did not answer waits before it is asked again, so
// that a dead terminal on a shared line costs its neighbours little.
#pragma once

#include <chrono>

namespace Clockd {

// After the n-th failure in a row (n >= 1): first (1 s) doubling to at most
// most (60 s), spread by jitter (-1..1) over +-20 %, so terminals that failed
// together do not come back together.
std::chrono::milliseconds retryDelay(int failures, double jitter,
                                     std::chrono::milliseconds first = std::chrono::seconds(1),
                                     std::chrono::milliseconds most = std::chrono::seconds(60));

} // namespace Clockd
