// clockd_bench's figures (bench/SiteTable.h).
#include "bench/SiteTable.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace bench {

namespace {

// Keeps a run's figures as rows, prints each as it arrives and all of them again as a Markdown
// table. reportLatency asks the matcher for a window's latencies until no swipe is waiting or the
// time is up, takes percentiles and hands them to add, which stores them in g_table for
// printTable. g_table has no lock, so these calls belong on one thread.
struct Row {
    std::string scenario, figure, value, goal;
    std::optional<bool> met;
};
std::vector<Row> g_table;

constexpr auto kDrainMost = std::chrono::seconds(15); // how long swipes of the window's end are waited for

} // namespace

void add(const std::string &scenario, const std::string &figure, const std::string &value,
         const std::string &goal, std::optional<bool> met)
{
    g_table.push_back({scenario, figure, value, goal, met});
    std::printf("  %-34s %-28s %s%s\n", figure.c_str(), value.c_str(), goal.c_str(),
                met ? (*met ? "  met" : "  MISSED") : "");
    std::fflush(stdout);
}

void printTable()
{
    std::printf("\n| scenario | figure | value | goal | |\n|---|---|---|---|---|\n");
    for (const Row &r : g_table)
        std::printf("| %s | %s | %s | %s | %s |\n", r.scenario.c_str(), r.figure.c_str(), r.value.c_str(),
                    r.goal.c_str(), r.met ? (*r.met ? "met" : "**missed**") : "");
}

std::string fmt(const char *format, double v)
{
    char s[64];
    std::snprintf(s, sizeof s, format, v);
    return s;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    // The index is p times the count, cut down to a whole number: 0.5 of 9 values gives 4, the
    // fifth smallest. For p = 1 it would be one too far, so it is held at the last.
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void reportLatency(const std::string &scenario, const SwipeMatcher &matcher, int64_t fromMs, int64_t toMs,
                   const LatencyGoals &goals, const std::set<std::string> &skip)
{
    const auto deadline = std::chrono::steady_clock::now() + kDrainMost;
    SwipeMatcher::Figures f = matcher.figures(fromMs, toMs, skip);
    while (f.waiting > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f = matcher.figures(fromMs, toMs, skip);
    }
    std::vector<double> all = f.latencyMs;
    // 97 swipes seen and 3 waiting make 100 values; p99 takes index 99 and is infinite, p50 takes
    // index 50 and stays finite. Left out, lost swipes would make the figures look better.
    all.insert(all.end(), static_cast<size_t>(f.waiting), INFINITY);
    const double p50 = percentile(all, 0.50) / 1000.0, p99 = percentile(all, 0.99) / 1000.0;
    const std::string prefix = "swipe -> " + goals.what;
    add(scenario, "swipes measured (" + goals.notSeen + ")",
        std::to_string(f.latencyMs.size()) + " (" + std::to_string(f.waiting) + ")");
    // With no swipe at all p50 is NAN, the comparison is false and a goal counts as missed.
    add(scenario, prefix + " p50", fmt("%.2f s", p50), goals.p50 ? fmt("<= %g s", *goals.p50) : "",
        goals.p50 ? std::optional(p50 <= *goals.p50) : std::nullopt);
    add(scenario, prefix + " p99", fmt("%.2f s", p99), goals.p99 ? fmt("<= %g s", *goals.p99) : "",
        goals.p99 ? std::optional(p99 <= *goals.p99) : std::nullopt);
    add(scenario, prefix + " max", fmt("%.2f s", percentile(all, 1.0) / 1000.0));
}

} // namespace bench
