// clockd_bench's scenarios of clockd's events (bench/EventScenarios.h).
#include "bench/EventScenarios.h"

#include "bench/ArchiveFill.h"
#include "bench/ArchiveReader.h"
#include "bench/ClockdMetrics.h"
#include "bench/HookReceiver.h"
#include "bench/MqttArrivals.h"
#include "bench/SitePrograms.h"
#include "bench/SiteTable.h"
#include "bench/SwipeMatcher.h"
#include "bench/TcpGate.h"
#include "tests/support/MqttTestBroker.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr auto kWarmUp = 20s;                 // start-up polls (version, clock, first downloads) left out
constexpr auto kStalled = 60s;                // no new event for this long: the wait gives up
constexpr auto kMostWait = 30min;             // and at most this long in all
constexpr int kTerminals = 1000;              // of the inserted records
// mqttSection gives clockd no topic setting, so this must equal the prefix clockd publishes under
// by itself; the subscribers' filters are built on it and would match nothing otherwise.
const std::string kPrefix = "clocktool/main"; // the topics of site "main"

// A private broker that sends each answer at once (set_tcp_nodelay), so that
// its window of QoS 1 messages to the subscriber never waits on Nagle's rule:
// what is measured is clockd's side.
std::unique_ptr<MqttTest::Broker> startBroker()
{
    MqttTest::BrokerOptions options;
    options.tcpNoDelay = true;
    auto broker = std::make_unique<MqttTest::Broker>(options);
    if (std::string error; !broker->start(&error)) {
        std::fprintf(stderr, "the broker does not start: %s\n", error.c_str());
        std::exit(1);
    }
    return broker;
}

// The port may be the broker's own or a TcpGate's in front of it, which is how afterBrokerOutage
// gets between the two. The kinds are a comma-separated list.
std::string mqttSection(int port, const std::string &kinds)
{
    return "[mqtt]\nbroker=mqtt://127.0.0.1:" + std::to_string(port) + "\nqos=1\nkinds=" + kinds + "\n";
}

// Polls the archive until clockd has recorded a position for the destination, and ends the program
// if it does not. Callers insert their records after this, so that the events lie behind a known
// position and count as waiting for that destination.
void waitForPosition(const std::string &destination)
{
    // 600 tries 100 ms apart make the 60 s that the message below names; change them together.
    for (int i = 0; i < 600; ++i) {
        if (destinationPosition(archiveFile(), destination))
            return;
        std::this_thread::sleep_for(100ms);
    }
    std::fprintf(stderr, "clockd gave %s no position in the outbox within 60 s\n", destination.c_str());
    std::exit(1);
}

// Inserts count records numbered from first and reports how long that took. A failed insert ends
// the program, since the waits that follow would otherwise run until they stall.
void insertOrEnd(int64_t first, int64_t count, const std::string &scenario)
{
    const auto began = SteadyClock::now();
    if (std::string error; !insertRecords(archiveFile(), kTerminals, first, count, &error)) {
        std::fprintf(stderr, "inserting records: %s\n", error.c_str());
        std::exit(1);
    }
    const double s = std::chrono::duration<double>(SteadyClock::now() - began).count();
    add(scenario, "records inserted (events waiting)",
        std::to_string(count) + fmt(" in %.1f s", s) + " on " + std::to_string(kTerminals) + " terminals");
}

// Waits until distinct() reaches n, while it grows; each second calls
// tick(). False when nothing new came for kStalled, or after kMostWait.
bool waitForAll(const std::function<int64_t()> &distinct, int64_t n, const std::function<void()> &tick = {})
{
    const auto began = SteadyClock::now();
    auto lastProgress = began, lastTick = began;
    // No count is ever -1, so the first reading, even 0, registers as a change and sets
    // lastProgress.
    int64_t last = -1;
    for (;;) {
        const int64_t now = distinct();
        // The count is tested before the time limits, so a run that has just completed is not
        // reported as stalled.
        if (now >= n)
            return true;
        const auto t = SteadyClock::now();
        if (now != last) {
            last = now;
            lastProgress = t;
        }
        // For example, with n = 200,000 and the count stuck at 150,000, the wait ends a little
        // over 60 s after the last new event; a count that keeps creeping up is still cut off
        // after 30 minutes.
        if (t - lastProgress > kStalled || t - began > kMostWait) {
            std::fprintf(stderr, "  stalled at %lld of %lld events\n", static_cast<long long>(now),
                         static_cast<long long>(n));
            return false;
        }
        // The tick runs on this thread between two readings, so a slow one delays the next look at
        // the count. An empty function is skipped.
        if (tick && t - lastTick >= 1s) {
            lastTick = t;
            tick();
        }
        std::this_thread::sleep_for(20ms);
    }
}

// clockd's lines of /metrics about its events, for the reader of the run.
void printEventMetrics()
{
    std::istringstream lines(clockdMetrics());
    // The prefix must stand at the very start of the line, which leaves out the "#" lines of the
    // metrics text.
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("clockd_", 0) == 0 &&
            (line.find("event") != std::string::npos || line.find("outbox") != std::string::npos ||
             line.find("deliver") != std::string::npos || line.find("live") != std::string::npos ||
             line.find("destination") != std::string::npos))
            std::printf("  metrics: %s\n", line.c_str());
    std::fflush(stdout);
}

// The rate from the first arrival to the last (of the events after the
// first arrival's), and the repeats.
void addRate(const std::string &scenario, int64_t distinct, int64_t messages, int64_t firstMs, int64_t lastMs,
             int64_t firstArrival, const std::string &goal, std::optional<double> least)
{
    // Arrivals within a single millisecond would give a span of zero; the floor of 1 ms keeps the
    // division finite.
    const double seconds = std::max(0.001, static_cast<double>(lastMs - firstMs) / 1000.0);
    // What came with the first arrival took none of the measured span, so it is subtracted:
    // 200,000 events with a first arrival of 1 over 8 s give 199,999 / 8, about 25,000 a second.
    const double rate = static_cast<double>(distinct - firstArrival) / seconds;
    // Without a least rate the row carries no verdict, just the figure.
    add(scenario, "events/s, first to last arrival", fmt("%.0f", rate) + fmt(" (%.1f s)", seconds), goal,
        least ? std::optional(rate >= *least) : std::nullopt);
    add(scenario, "events sent again (repeats)", std::to_string(messages - distinct));
}

} // namespace

// The subscriber and the log reader are running before clockd starts, so that no event is missed;
// the measured window opens after the warm-up. Each swipe in the simulators' logs is paired by its
// entry and card with the event that arrives for it, and the time between them is the latency
// reported.
void eventsAtSiteScale(std::chrono::seconds window, bool live)
{
    const SiteShape shape{live ? "events" : "events-nolive", 1, 50, 20};
    const std::string &name = shape.name;
    std::printf("%s: %d terminals on %d endpoints, 20 ms a reply, a swipe per terminal every 10 s, clockd "
                "publishing %s at QoS 1 to a private broker; %lld s measured\n",
                name.c_str(), shape.endpoints * shape.ids, shape.endpoints,
                live ? "every kind" : "swipe and terminal events (no live reading)",
                static_cast<long long>(window.count()));
    auto broker = startBroker();
    std::vector<Sim> sims = startSite(shape, {"--swipe-every", "10s"});
    controlAll(sims, "fault * late 20\n");
    // A swipe and its live event have the same key, so each kind needs a matcher of its own; in
    // one matcher the two arrivals would be confused. Both are declared before the subscriber,
    // whose callback refers to them, so they outlive it.
    SwipeMatcher swipes(logsOf(sims)), lives(logsOf(sims));
    ArchiveReader reader(logsOf(sims));
    MqttArrivals arrivals(broker->port(), kPrefix + "/#", [&](const MqttArrivals::Event &e) {
        if (e.kind == "swipe")
            swipes.seen(SwipeMatcher::keyOf(std::string(e.entry), std::string(e.card)), e.ms);
        else if (e.kind == "live")
            lives.seen(SwipeMatcher::keyOf(std::string(e.entry), std::string(e.card)), e.ms);
    });
    if (!arrivals.ready()) {
        std::fprintf(stderr, "the subscriber has no subscription\n");
        std::exit(1);
    }
    std::atomic<bool> stop{false};
    // Reads the logs for both matchers every 50 ms while arrivals come in. The thread refers to
    // locals of this function, so it has to be stopped and joined before they go out of scope.
    std::thread logReader([&] {
        while (!stop) {
            swipes.readLogs();
            lives.readLogs();
            std::this_thread::sleep_for(50ms);
        }
    });
    auto clockd = startClockd(sims, shape.ids,
                              mqttSection(broker->port(), live ? "swipe,live,terminal" : "swipe,terminal"));
    std::this_thread::sleep_for(kWarmUp);
    const int64_t from = nowMs();
    UsageWindow usage(*clockd, sims);
    const PollWindow polls(shape.endpoints * shape.ids);
    // The end is checked after each one-second sleep, so the window can run up to about a second
    // over. The stamp taken afterwards, not the planned length, bounds the latency reports.
    const auto end = SteadyClock::now() + window;
    while (SteadyClock::now() < end) {
        std::this_thread::sleep_for(1s);
        usage.sample();
    }
    const Usage u = usage.end();
    polls.report(name);
    const int64_t to = nowMs();
    reportLatency(name, reader.matcher(), from, to, kCommitted);
    reportLatency(name, swipes, from, to, {"MQTT swipe", "not received", 1.5, 3.0});
    if (live)
        reportLatency(name, lives, from, to, {"MQTT live", "not received", std::nullopt, 1.0});
    stop = true;
    logReader.join();
    // These counts run from the subscription on, so they include the warm-up, unlike the latency
    // rows, which are bounded by from and to.
    const MqttArrivals::Count s = arrivals.count("swipe"), l = arrivals.count("live"),
                              t = arrivals.count("terminal");
    add(name, "events received (distinct)",
        "swipe " + std::to_string(s.messages) + " (" + std::to_string(s.distinct) + "), live " +
            std::to_string(l.messages) + " (" + std::to_string(l.distinct) + "), terminal " +
            std::to_string(t.messages));
    add(name, "clockd CPU (% of one core)", fmt("%.1f %%", u.cpuPercent));
    add(name, "clockd RSS peak / at end", fmt("%.0f", u.rssPeakMb) + fmt(" / %.0f MB", u.rssEndMb));
    add(name, "offline lines in the log", std::to_string(countOf(clockd->err(), ": offline (")));
    // Has to come before clockd is stopped, as the figures are asked of the running program.
    printEventMetrics();
    clockd->stop();
    for (Sim &sim : sims)
        sim.program->stop();
}

// clockd is started twice with the same section: first just to get its mqtt destination a position
// in the outbox, then, after the records were inserted while it was stopped, for the measured
// delivery.
void outboxToBroker()
{
    constexpr int64_t kEvents = 200000;
    std::printf("outbox-mqtt: %lld events waiting in the outbox for the broker at clockd's start, QoS 1\n",
                static_cast<long long>(kEvents));
    auto broker = startBroker();
    MqttArrivals arrivals(broker->port(), kPrefix + "/swipe/#");
    if (!arrivals.ready()) {
        std::fprintf(stderr, "the subscriber has no subscription\n");
        std::exit(1);
    }
    const std::vector<Sim> none;
    const std::string section = mqttSection(broker->port(), "swipe,live,terminal");
    auto clockd = startClockd(none, 0, section);
    waitForPosition("mqtt");
    clockd->stop();
    insertOrEnd(0, kEvents, "outbox-mqtt");

    // Stamped before the start, so clockd's own start-up time is part of the "all received"
    // figure.
    const int64_t started = nowMs();
    clockd = startClockd(none, 0, section);
    UsageWindow usage(*clockd, none);
    const bool all =
        waitForAll([&] { return arrivals.count("swipe").distinct; }, kEvents, [&] { usage.sample(); });
    const Usage u = usage.end();
    const MqttArrivals::Count c = arrivals.count("swipe");
    add("outbox-mqtt", "events received (distinct)",
        std::to_string(c.distinct) + " of " + std::to_string(kEvents));
    // An MQTT message carries one event, so the first arrival accounts for 1.
    addRate("outbox-mqtt", c.distinct, c.messages, c.firstMs, c.lastMs, 1, ">= 20000/s", 20000);
    // Uses the time of the last arrival rather than the end of the wait, so the 20 ms polling adds
    // nothing to the figure.
    add("outbox-mqtt", "all received after clockd's start",
        all ? fmt("%.1f s", static_cast<double>(c.lastMs - started) / 1000.0) : "not all");
    add("outbox-mqtt", "clockd CPU (% of one core)", fmt("%.0f %%", u.cpuPercent));
    add("outbox-mqtt", "clockd RSS peak", fmt("%.0f MB", u.rssPeakMb));
    printEventMetrics();
}

// clockd reaches the broker through a gate, while the subscriber is connected to the broker
// directly. Closing the gate therefore cuts off clockd alone, and the subscriber keeps its
// subscription through the outage.
void afterBrokerOutage()
{
    constexpr int64_t kEvents = 1000000;
    constexpr auto kOutageLeast = 30s;
    std::printf("outage-mqtt: the broker away from clockd while %lld events are stored, then back\n",
                static_cast<long long>(kEvents));
    auto broker = startBroker();
    TcpGate gate(broker->port());
    MqttArrivals arrivals(broker->port(), kPrefix + "/#");
    if (!arrivals.ready()) {
        std::fprintf(stderr, "the subscriber has no subscription\n");
        std::exit(1);
    }
    const std::vector<Sim> none;
    auto clockd = startClockd(none, 0, mqttSection(gate.port(), "swipe,live,terminal"));
    waitForPosition("mqtt");
    // A position in the archive does not show that clockd is connected. Waiting for its "online"
    // message, up to 300 times 100 ms, makes sure that the outage breaks a working connection.
    for (int i = 0; i < 300 && arrivals.lastOn("/clockd") != "online"; ++i)
        std::this_thread::sleep_for(100ms);
    if (arrivals.lastOn("/clockd") != "online") {
        std::fprintf(stderr, "clockd did not say it is online on %s/clockd within 30 s\n", kPrefix.c_str());
        std::exit(1);
    }
    std::this_thread::sleep_for(5s); // settled
    const double rssBefore = statusMb(clockd->pid(), "VmRSS:");

    const auto outage = SteadyClock::now();
    gate.close();
    insertOrEnd(0, kEvents, "outage-mqtt");
    // Reopens at least 5 s after the insert and at least 30 s after the closing: an insert of 12 s
    // waits until 30 s, one of 40 s until 45 s.
    std::this_thread::sleep_until(std::max(SteadyClock::now() + 5s, outage + kOutageLeast));
    const double rssDown = statusMb(clockd->pid(), "VmRSS:");
    const double outageSeconds = std::chrono::duration<double>(SteadyClock::now() - outage).count();

    // Taken before the gate opens, so the time clockd needs to notice and reconnect counts towards
    // the delivery.
    const int64_t back = nowMs();
    // It must be the same port again, since the running clockd has it in its configuration.
    if (!gate.open()) {
        std::fprintf(stderr, "the gate cannot listen again on its port\n");
        std::exit(1);
    }
    UsageWindow usage(*clockd, none);
    const bool all =
        waitForAll([&] { return arrivals.count("swipe").distinct; }, kEvents, [&] { usage.sample(); });
    const Usage u = usage.end();
    const MqttArrivals::Count c = arrivals.count("swipe");
    add("outage-mqtt", "broker away from clockd", fmt("%.0f s", outageSeconds));
    add("outage-mqtt", "events received (distinct)",
        std::to_string(c.distinct) + " of " + std::to_string(kEvents));
    add("outage-mqtt", "first event after the broker is back",
        fmt("%.1f s", static_cast<double>(c.firstMs - back) / 1000.0));
    // The goal needs both parts: a wait that gave up fails even if the last event that did arrive
    // came within 120 s.
    const double allAfter = static_cast<double>(c.lastMs - back) / 1000.0;
    add("outage-mqtt", "all received after the broker is back", all ? fmt("%.1f s", allAfter) : "not all",
        "<= 120 s", all && allAfter <= 120);
    addRate("outage-mqtt", c.distinct, c.messages, c.firstMs, c.lastMs, 1, {}, std::nullopt);
    add("outage-mqtt", "clockd CPU while delivering", fmt("%.0f %%", u.cpuPercent));
    // VmHWM is the kernel's own peak of resident memory since the process started, so it catches
    // short peaks between the one-second samples. With 60 MB before and a peak of 95 MB the growth
    // is 35 MB, within the goal.
    const double hwm = statusMb(clockd->pid(), "VmHWM:");
    add("outage-mqtt", "clockd VmRSS before / down / after",
        fmt("%.0f", rssBefore) + fmt(" / %.0f", rssDown) + fmt(" / %.0f MB", u.rssEndMb));
    add("outage-mqtt", "clockd growth (VmHWM - VmRSS before)", fmt("%.0f MB", hwm - rssBefore), "<= 50 MB",
        hwm - rssBefore <= 50);
    printEventMetrics();
}

namespace {

// One hook run: events waiting at clockd's start, a receiver answering
// after `answerAfter`.
void webhookRun(const std::string &scenario, std::chrono::milliseconds answerAfter, int batch, int64_t events,
                std::optional<double> least)
{
    HookReceiver receiver(answerAfter);
    const fs::path secret = runDir() / "hook.secret";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before clockd is started and told to read it.
    std::ofstream(secret) << "bench-secret\n";
    ::chmod(secret.c_str(), 0600);
    // The section's name is also the destination's name in the outbox, which waitForPosition looks
    // for below; rename both together.
    const std::string section = "[webhook.bench]\nurl=http://127.0.0.1:" + std::to_string(receiver.port()) +
                                "/hook\nsecret_file=" + secret.string() +
                                "\nkinds=swipe\nbatch=" + std::to_string(batch) + "\n";
    const std::vector<Sim> none;
    auto clockd = startClockd(none, 0, section);
    waitForPosition("webhook.bench");
    clockd->stop();
    insertOrEnd(0, events, scenario);

    clockd = startClockd(none, 0, section);
    UsageWindow usage(*clockd, none);
    // The result is not needed here: a run that stalled shows in the "of" figure, and its rate
    // covers what did arrive.
    waitForAll([&] { return receiver.count("swipe").distinct; }, events, [&] { usage.sample(); });
    const Usage u = usage.end();
    const HookReceiver::Count c = receiver.count("swipe");
    add(scenario, "events received (distinct)", std::to_string(c.distinct) + " of " + std::to_string(events));
    // The first request brings a whole batch at once, so its events are left out of the rate:
    // 100,000 events over 10 s with 100 in the first request give 99,900 / 10 = 9,990 a second.
    addRate(scenario, c.distinct, c.events, c.firstMs, c.lastMs, c.firstEvents,
            least ? fmt(">= %.0f/s", *least) : "", least);
    add(scenario, "requests (connections)",
        std::to_string(c.requests) + " (" + std::to_string(c.connections) + ")" +
            fmt(", %.1f events a request", static_cast<double>(c.events) / std::max<int64_t>(1, c.requests)));
    // Between n requests lie n - 1 gaps: 1,000 requests over 24,975 ms are 25 ms apart. The floor
    // of 1 covers a run with a single request or none.
    const double cycle =
        static_cast<double>(c.lastMs - c.firstMs) / static_cast<double>(std::max<int64_t>(1, c.requests - 1));
    add(scenario, "a request every (receiver holds it)", fmt("%.2f ms", cycle) + fmt(" (%.2f ms)", c.heldMs));
    // The ceiling if each request waited for the answer to the one before: 100 events every 20 ms
    // are 5,000 a second. It has no meaning, and would divide by zero, for a receiver that answers
    // at once.
    if (answerAfter.count() > 0)
        add(scenario, "one request at a time at most",
            fmt("%.0f events/s", batch * 1000.0 / static_cast<double>(answerAfter.count())));
    add(scenario, "clockd CPU (% of one core)", fmt("%.0f %%", u.cpuPercent));
    printEventMetrics();
}

} // namespace

void webhookBatches()
{
    constexpr int64_t kEvents = 100000;
    std::printf(
        "webhook: %lld events waiting for a hook with batch=100 at clockd's start; the receiver answers "
        "20 ms after each request, then at once\n",
        static_cast<long long>(kEvents));
    // The goal equals the ceiling of one request at a time, so reaching it takes requests that
    // overlap.
    webhookRun("webhook", 20ms, 100, kEvents, 5000);
    // Both runs insert records numbered from 0, so the second needs a run directory without the
    // first one's archive.
    freshRunDir();
    webhookRun("webhook, answered at once", 0ms, 100, kEvents, std::nullopt);
}

} // namespace bench
