// clockd at site scale: the clockd and clocksim programs over loopback, the
// archive an SQLite file in a temporary folder, clockd's settings its
// defaults (but for the listener, on a free port). Each scenario is a run of
// the programs:
//
//   site      1,000 terminals on 50 endpoints, 20 ms added to every reply, each
//             terminal swiping about every 10 s: swipe to committed row (p50,
//             p99), clockd's CPU and resident memory
//   small     the same with 100 terminals on 5 endpoints
//   large     10,000 terminals on 200 endpoints (4 clocksim of 50 x 50)
//   backlog   1,000 terminals holding 1,000 records each at the start, no
//             added latency: time until all are stored and cleared
//   offline   the site, then 500 terminals (25 endpoints) stop answering:
//             clockd's CPU, the offline lines in its log, the others' latency
//
// and its events (bench/EventScenarios.h): events, events-nolive,
// outbox-mqtt, outage-mqtt, webhook; and the API's event stream to 200
// clients (bench/StreamScenario.h): stream.
//
// A swipe's latency is its time in clocksim's swipe log to the moment a reader
// thread (its own connection) sees its row: the reader asks for new rows
// every 50 ms, so latencies are late by 0..50 ms.
//
// clockd_bench [--minutes M] [--quick] [--only site,small,...] [--pin CPUS] [--set KEY=VALUE] [--keep]
//   --minutes  measuring time of each swiping scenario (default 5; --quick: 1)
//   --pin      run clockd and clocksim on these CPUs only (sched_setaffinity
//              list, e.g. 0-1 or 0,1)
//   --set      a line for clockd's [collect] section (workers=64), repeatable
#include "bench/ArchiveReader.h"
#include "bench/ClockdMetrics.h"
#include "bench/EventScenarios.h"
#include "bench/SitePrograms.h"
#include "bench/SiteTable.h"
#include "bench/StreamScenario.h"
#include "bench/SwipeMatcher.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace bench;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 20s; // start-up polls (version, clock, first downloads) left out

// Swiping terminals with 20 ms added to each reply: latency and cost.
void swiping(const SiteShape &shape, std::chrono::seconds window)
{
    std::printf("%s: %d terminals on %d endpoints (%d clocksim), 20 ms a reply, a swipe per terminal every "
                "10 s, %lld s measured\n",
                shape.name.c_str(), shape.sims * shape.endpoints * shape.ids, shape.sims * shape.endpoints,
                shape.sims, static_cast<long long>(window.count()));
    std::vector<Sim> sims = startSite(shape, {"--swipe-every", "10s"});
    controlAll(sims, "fault * late 20\n");
    const int terminals = shape.sims * shape.endpoints * shape.ids;
    ArchiveReader reader(logsOf(sims));
    auto clockd = startClockd(sims, shape.ids);
    std::this_thread::sleep_for(kWarmUp);
    const int64_t from = nowMs();
    UsageWindow usage(*clockd, sims);
    const PollWindow polls(terminals);
    const auto end = SteadyClock::now() + window;
    while (SteadyClock::now() < end) {
        std::this_thread::sleep_for(1s);
        usage.sample();
    }
    const Usage u = usage.end();
    polls.report(shape.name);
    const int64_t to = nowMs();
    reportLatency(shape.name, reader.matcher(), from, to, kCommitted);
    add(shape.name, "clockd CPU (% of one core)", fmt("%.1f %%", u.cpuPercent), "< 20 %", u.cpuPercent < 20);
    add(shape.name, "clockd CPU per 1,000 terminals", fmt("%.2f %%", u.cpuPercent * 1000.0 / terminals));
    add(shape.name, "clockd RSS peak / at end", fmt("%.0f", u.rssPeakMb) + fmt(" / %.0f MB", u.rssEndMb),
        "< 150 MB", u.rssPeakMb < 150);
    add(shape.name, "clocksim CPU (all)", fmt("%.1f %%", u.simCpuPercent));
    const std::string log = clockd->err();
    // A terminal that is slow but answering is never reported offline.
    add(shape.name, "offline lines in the log", std::to_string(countOf(clockd->err(), ": offline (")));
    clockd->stop();
    for (Sim &s : sims)
        s.program->stop();
}

// A million records waiting at the start, no added latency.
void backlog()
{
    constexpr int kPerTerminal = 1000;
    const SiteShape shape{"backlog", 1, 50, 20};
    const int terminals = shape.endpoints * shape.ids;
    std::printf("backlog: %d terminals on %d endpoints holding %d records each at clockd's start\n",
                terminals, shape.endpoints, kPerTerminal);
    std::vector<Sim> sims = startSite(shape, {"--records", std::to_string(kPerTerminal)});
    ArchiveReader reader({});
    const auto started = SteadyClock::now();
    auto clockd = startClockd(sims, shape.ids);
    UsageWindow usage(*clockd, sims);
    const int64_t all = static_cast<int64_t>(terminals) * kPerTerminal;
    std::optional<double> stored, cleared;
    const auto deadline = started + 600s;
    while ((!stored || !cleared) && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        usage.sample();
        const double t = std::chrono::duration<double>(SteadyClock::now() - started).count();
        if (!stored && reader.rows() >= all)
            stored = t;
        if (!cleared && reader.rows() >= all && reader.emptyTerminals() >= terminals)
            cleared = t;
    }
    const Usage u = usage.end();
    add("backlog", "records archived", std::to_string(reader.rows()) + " of " + std::to_string(all));
    if (stored)
        add("backlog", "all archived after",
            fmt("%.1f s", *stored) + fmt(" (%.0f records/s)", all / *stored));
    add("backlog", "all archived and cleared after", cleared ? fmt("%.1f s", *cleared) : "not within 600 s",
        "<= 60 s", cleared && *cleared <= 60);
    add("backlog", "clockd CPU (% of one core)", fmt("%.1f %%", u.cpuPercent));
    // No goal: each worker's archive connection keeps its own page cache.
    add("backlog", "clockd RSS peak", fmt("%.0f MB", u.rssPeakMb));
    clockd->stop();
    for (Sim &s : sims)
        s.program->stop();
}

// Half the site stops answering at once.
void offline(std::chrono::seconds window)
{
    const SiteShape shape{"offline", 1, 50, 20};
    std::printf(
        "offline: %d terminals on %d endpoints, 20 ms a reply; then 25 endpoints (500 terminals) answer "
        "nothing; %lld s measured after\n",
        shape.endpoints * shape.ids, shape.endpoints, static_cast<long long>(window.count()));
    std::vector<Sim> sims = startSite(shape, {"--swipe-every", "10s"});
    controlAll(sims, "fault * late 20\n");
    ArchiveReader reader(logsOf(sims));
    auto clockd = startClockd(sims, shape.ids);
    waitForLines(*clockd, ": online", shape.endpoints * shape.ids, 120s);
    std::string faults;
    std::set<std::string> silent;
    for (int e = 0; e < 25; ++e) {
        silent.insert(sims[0].endpoints[static_cast<size_t>(e)]);
        faults += "fault " + sims[0].endpoints[static_cast<size_t>(e)] + " noanswer\n";
    }
    controlAll(sims, faults);
    const auto faulted = SteadyClock::now();
    const int64_t from = nowMs();
    UsageWindow usage(*clockd, sims);
    waitForLines(*clockd, ": offline (", 500, 300s);
    const double allOffline = std::chrono::duration<double>(SteadyClock::now() - faulted).count();
    const auto end = faulted + std::max<std::chrono::seconds>(window, 60s);
    while (SteadyClock::now() < end) {
        std::this_thread::sleep_for(1s);
        usage.sample();
    }
    const Usage u = usage.end();
    const int64_t to = nowMs();

    // Each offline terminal is logged once, and no other.
    std::map<std::string, int> perEntry;
    std::istringstream lines(clockd->err());
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find(": offline ("); at != std::string::npos)
            ++perEntry[line.substr(3, line.find(' ') - 3)];
    int once = 0, more = 0;
    for (const auto &[entry, n] : perEntry)
        (n == 1 ? once : more) += 1;
    add("offline", "offline after the fault", fmt("%.1f s for all 500", allOffline));
    add("offline", "terminals logged offline",
        std::to_string(perEntry.size()) + " (" + std::to_string(once) + " once, " + std::to_string(more) +
            " more often)",
        "500, each once", perEntry.size() == 500 && more == 0);
    add("offline", "clockd CPU (% of one core)", fmt("%.1f %%", u.cpuPercent), "< 20 %", u.cpuPercent < 20);
    add("offline", "clockd RSS peak", fmt("%.0f MB", u.rssPeakMb), "< 150 MB", u.rssPeakMb < 150);
    // The swipes of the answering half; the others wait on their terminals.
    reportLatency("offline", reader.matcher(), from, to, kCommitted, silent);
    clockd->stop();
    for (Sim &s : sims)
        s.program->stop();
}

cpu_set_t parseCpus(const std::string &list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        const size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int c = first; c <= last; ++c)
            CPU_SET(c, &set);
    }
    return set;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int minutes = 5;
    std::string
        only = "site,small,large,backlog,offline,events,events-nolive,outbox-mqtt,outage-mqtt,webhook,stream",
        pin;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            minutes = 1;
        else if (a == "--minutes" && i + 1 < argc)
            minutes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--pin" && i + 1 < argc)
            pin = argv[++i];
        else if (a == "--set" && i + 1 < argc)
            addCollectLine(argv[++i]);
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: clockd_bench [--minutes M] [--quick] [--only "
                                 "site,small,large,backlog,offline,events,events-nolive,outbox-mqtt,outage-"
                                 "mqtt,webhook,stream] "
                                 "[--pin CPUS] [--set KEY=VALUE] [--keep]\n");
            return 2;
        }
    }
    if (!pin.empty())
        pinPrograms(parseCpus(pin));
    cpu_set_t mine;
    CPU_ZERO(&mine);
    sched_getaffinity(0, sizeof mine, &mine);
    std::printf("clockd_bench: %u CPUs here, %d usable by this run%s, %d min a swiping scenario, archive in "
                "%s%s%s\n",
                std::thread::hardware_concurrency(), CPU_COUNT(&mine),
                pin.empty() ? "" : (", clockd and clocksim on CPUs " + pin).c_str(), minutes,
                runDir().c_str(), collectLines().empty() ? "" : ", [collect] ", collectLines().c_str());
    const std::chrono::seconds window(minutes * 60);
    const auto wanted = [&](const std::string &name) {
        return ("," + only + ",").find("," + name + ",") != std::string::npos;
    };
    if (wanted("site")) {
        freshRunDir();
        swiping({"site", 1, 50, 20}, window);
    }
    if (wanted("small")) {
        freshRunDir();
        swiping({"small", 1, 5, 20}, window);
    }
    if (wanted("large")) {
        freshRunDir();
        swiping({"large", 4, 50, 50}, window);
    }
    if (wanted("backlog")) {
        freshRunDir();
        backlog();
    }
    if (wanted("offline")) {
        freshRunDir();
        offline(window);
    }
    if (wanted("events")) {
        freshRunDir();
        eventsAtSiteScale(window, true);
    }
    if (wanted("events-nolive")) {
        freshRunDir();
        eventsAtSiteScale(window, false);
    }
    if (wanted("outbox-mqtt")) {
        freshRunDir();
        outboxToBroker();
    }
    if (wanted("outage-mqtt")) {
        freshRunDir();
        afterBrokerOutage();
    }
    if (wanted("webhook")) {
        freshRunDir();
        webhookBatches();
    }
    if (wanted("stream")) {
        freshRunDir();
        streamFanout(window);
    }

    printTable();
    if (!keep)
        fs::remove_all(runDir());
    return 0;
}
