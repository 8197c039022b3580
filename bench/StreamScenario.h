// clockd_bench's scenario of the API's event stream:
//
//   stream   200 clients of GET /api/v1/events?kinds=swipe on loopback, to a
//            clockd over 20 terminals (5 endpoints, no latency added); a
//            swipe made through clocksim's control socket every 100 ms, on
//            each terminal in turn: from the swipe (the control's request) to
//            its event at each client (p50, p99; goal: every client within
//            1 s), the spread from the first client to the last, clockd's CPU
//            and memory.
#pragma once

#include <chrono>

namespace bench {

void streamFanout(std::chrono::seconds window);

} // namespace bench
