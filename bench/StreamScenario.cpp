// clockd_bench's scenario of the event stream (bench/StreamScenario.h).
#include "bench/StreamScenario.h"

#include "bench/SitePrograms.h"
#include "bench/SiteTable.h"
#include "bench/StreamClients.h"
#include "tests/sim/ControlClient.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// Measures how fast one clockd passes swipes on to 200 event-stream clients at once. viewerToken()
// gets the token the clients connect with, and streamFanout() starts the simulated terminals,
// clockd and the clients in that order, makes swipes at a fixed pace and waits for their events.
// The card number ties the stages together: it keys both the time a swipe was asked for and the
// arrival times the clients collected, and latency is the difference of the two. Results go out as
// rows through add(), some with a goal and whether it was met.
constexpr int kClients = 200;
constexpr auto kSwipeEvery = 100ms;
constexpr auto kDrainMost = 15s; // after the window, for the last swipes' events

// A viewer's token from `clockd token add` on the run's configuration.
std::string viewerToken()
{
    const std::string command = std::string(CLOCKD_PATH) + " token add bench --role viewer --config " +
                                (runDir() / "clockd.conf").string() + " 2>&1";
    FILE *p = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (p && std::fgets(buffer, sizeof buffer, p))
        out += buffer;
    // A failed token command ends the whole run; the 2>&1 above brings its error text into out for
    // this message.
    if (!p || ::pclose(p) != 0) {
        std::fprintf(stderr, "clockd token add failed: %s\n", out.c_str());
        std::exit(1);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    // The token is taken from the last line. With a single line rfind() gives npos, and npos + 1
    // is 0, so the whole output is returned.
    return out.substr(out.rfind('\n') + 1);
}

} // namespace

void streamFanout(std::chrono::seconds window)
{
    const SiteShape shape{"stream", 1, 5, 4};
    std::printf("stream: %d clients of GET /api/v1/events on loopback, %d terminals on %d endpoints, a swipe "
                "every %lld ms through clocksim's control socket; %lld s measured\n",
                kClients, shape.endpoints * shape.ids, shape.endpoints,
                static_cast<long long>(kSwipeEvery.count()), static_cast<long long>(window.count()));
    std::vector<Sim> sims = startSite(shape, {});
    auto clockd = startClockd(sims, shape.ids);
    waitForLines(*clockd, ": online", shape.endpoints * shape.ids, 60s);
    StreamClients clients(clockdHttpPort(), viewerToken(), kClients);
    // Up to 30 s (300 waits of 100 ms) for the clients to connect; the run goes on with fewer, and
    // the row below shows it.
    for (int i = 0; i < 300 && clients.streaming() < kClients; ++i)
        std::this_thread::sleep_for(100ms);
    add("stream", "clients streaming",
        std::to_string(clients.streaming()) + " of " + std::to_string(kClients), std::to_string(kClients),
        clients.streaming() == kClients);

    UsageWindow usage(*clockd, sims);
    std::vector<std::string> cards;
    // By card, when its swipe was asked of clocksim (its swipe log has only
    // the swipes it makes of itself): the answer comes within a millisecond.
    std::map<std::string, int64_t> swiped;
    const auto end = SteadyClock::now() + window;
    auto next = SteadyClock::now();
    for (int i = 0; SteadyClock::now() < end; ++i) {
        // The endpoint changes with each swipe and the ID after each round of five: i = 7 gives
        // endpoint 2 and ID 1, and i = 20 is back at the first terminal.
        const std::string &endpoint = sims[0].endpoints[static_cast<size_t>(i % shape.endpoints)];
        char card[16];
        std::snprintf(card, sizeof card, "6%07d", i);
        // Taken before the request goes out, so that the latency includes the control socket's
        // part. The card, 60000042 for i = 42, belongs to one swipe alone.
        swiped[card] = nowMs();
        controlAll(sims,
                   "swipe " + endpoint + "/" + hex2((i / shape.endpoints) % shape.ids) + " " + card + "\n");
        cards.push_back(card);
        if (i % 10 == 0)
            usage.sample();
        // Steps from the planned time, not from now, so a slow round does not shift the later
        // swipes.
        next += kSwipeEvery;
        std::this_thread::sleep_until(next);
    }
    // Ends before the drain below, which would otherwise dilute the CPU figure with idle time.
    const Usage u = usage.end();
    const auto drained = SteadyClock::now() + kDrainMost;
    std::map<std::string, std::vector<int64_t>> arrivals;
    for (;;) {
        arrivals = clients.arrivals();
        size_t whole = 0;
        for (const std::string &c : cards)
            whole += arrivals[c].size() >= static_cast<size_t>(kClients);
        if (whole == cards.size() || SteadyClock::now() > drained)
            break;
        std::this_thread::sleep_for(200ms);
    }
    std::vector<double> latency, spread;
    int64_t missing = 0, late = 0;
    for (const std::string &c : cards) {
        const auto at = swiped.find(c);
        const std::vector<int64_t> &got = arrivals[c];
        missing += kClients - static_cast<int64_t>(got.size());
        if (at == swiped.end() || got.empty())
            continue;
        for (int64_t t : got) {
            latency.push_back(static_cast<double>(t - at->second));
            late += t - at->second > 1000;
        }
        const auto [first, last] = std::minmax_element(got.begin(), got.end());
        spread.push_back(static_cast<double>(*last - *first));
    }
    // An event that never came counts as infinitely late; left out, lost events would make the
    // percentiles look better.
    latency.insert(latency.end(), static_cast<size_t>(missing), INFINITY);
    const double p50 = percentile(latency, 0.50) / 1000.0, p99 = percentile(latency, 0.99) / 1000.0;
    add("stream", "swipes (events expected)",
        std::to_string(cards.size()) + " (" + std::to_string(cards.size() * kClients) + ")");
    add("stream", "events not received", std::to_string(missing), "0", missing == 0);
    add("stream", "swipe -> each client p50", fmt("%.2f s", p50));
    add("stream", "swipe -> each client p99", fmt("%.2f s", p99), "<= 1 s", p99 <= 1.0);
    add("stream", "swipe -> each client max", fmt("%.2f s", percentile(latency, 1.0) / 1000.0));
    add("stream", "arrivals later than 1 s", std::to_string(late));
    add("stream", "first -> last client p50 / p99",
        fmt("%.1f", percentile(spread, 0.50)) + fmt(" / %.1f ms", percentile(spread, 0.99)));
    add("stream", "clients ended meanwhile", std::to_string(clients.ended()), "0", clients.ended() == 0);
    add("stream", "clockd CPU (% of one core)", fmt("%.1f %%", u.cpuPercent));
    add("stream", "clockd RSS peak / at end", fmt("%.0f", u.rssPeakMb) + fmt(" / %.0f MB", u.rssEndMb));
    clockd->stop();
    for (Sim &s : sims)
        s.program->stop();
}

} // namespace bench
