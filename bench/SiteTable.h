// clockd_bench's figures: each printed as it is measured and again at the end
// in one Markdown table, with its goal and whether it was met.
#pragma once

#include "bench/SwipeMatcher.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

void add(const std::string &scenario, const std::string &figure, const std::string &value,
         const std::string &goal = {}, std::optional<bool> met = std::nullopt);
void printTable();

std::string fmt(const char *format, double v);
// NAN for none.
double percentile(std::vector<double> v, double p);

struct LatencyGoals {
    std::string what;               // "committed", "MQTT swipe"
    std::string notSeen;            // "not archived"
    std::optional<double> p50, p99; // seconds
};

// The latencies of the swipes logged from fromMs to toMs, once those of the
// window's end have been waited for (at most 15 s); a swipe never seen
// counts as the slowest of all.
void reportLatency(const std::string &scenario, const SwipeMatcher &matcher, int64_t fromMs, int64_t toMs,
                   const LatencyGoals &goals, const std::set<std::string> &skip = {});

} // namespace bench
