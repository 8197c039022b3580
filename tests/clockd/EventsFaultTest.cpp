// clockd's events through faults, against the real programs: clockd killed
// again and again, the broker stopped for a minute, the broker refusing
// clockd's password, a webhook failing for two minutes, a webhook refusing one
// event, a webhook that never answers. Swipes keep coming from the emulator's
// terminals meanwhile; the example subscriber and the receivers (each checking
// every request's signature) must end with the key of every stored record and
// of nothing else, each terminal's first in the order of its positions.
#include "tests/clockd/EventsSite.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>

namespace {

using namespace eventstest;

// Long enough for the slowest machine to deliver what waited; each wait ends
// as soon as everything has arrived. A webhook that failed for two minutes is
// asked again after up to twice that (its back-off).
constexpr std::chrono::milliseconds kDelivered = 3min;
constexpr std::chrono::milliseconds kAfterBackOff = 6min;

class EventsFault : public EventsSite {
protected:
    EventsFault() : EventsSite("events") {}

    // What every case ends with: both (or one) of the subscriber's and the
    // receiver's keys are those of the archive, first arrivals in order.
    struct Arrived {
        const char *who;
        std::function<std::vector<std::string>()> keys;
        DrainedChild *child;
    };
    void expectEveryStoredSwipe(const std::vector<Arrived> &at, const std::vector<std::string> &except = {},
                                std::chrono::milliseconds patience = kDelivered)
    {
        std::vector<std::string> stored = storedKeys();
        ASSERT_FALSE(stored.empty());
        const std::set<std::string> exceptions(except.begin(), except.end());
        std::erase_if(stored, [&](const std::string &key) { return exceptions.count(key) > 0; });
        const std::set<std::string> storedSet(stored.begin(), stored.end());
        for (const Arrived &a : at) {
            EXPECT_EQ(awaitKeys(a.keys, stored, patience), std::vector<std::string>{})
                << a.who << " lacks the events of stored swipes";
            const std::vector<std::string> arrived = a.keys();
            EXPECT_EQ(lacking(arrived, storedSet), std::vector<std::string>{})
                << a.who << " has events of swipes the archive does not hold";
            EXPECT_EQ(outOfOrder(arrived), std::vector<std::string>{}) << a.who;
            const int repeats = a.child->linesStartingWith("repeat swipe:");
            std::cout << a.who << ": " << arrived.size() << " swipes of " << stored.size() << " stored, "
                      << repeats << " repeats\n";
            RecordProperty(std::string(a.who) + "_repeats", repeats);
        }
    }
    // Every request's signature held: the example receiver answers 401 to
    // one that does not, which clockd takes as a refusal for good.
    void expectNoneRefused() const
    {
        EXPECT_EQ(logged("for good"), 0) << "a hook refused an event";
        if (receiver) {
            EXPECT_EQ(receiver->err().find("bad signature"), std::string::npos) << receiver->err();
        }
    }
    void stopClockd()
    {
        ::kill(clockd->pid, SIGTERM);
        EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->ending << "\n" << clockd->errText;
        EXPECT_EQ(logged("<5>stopped"), 1);
    }
};

TEST_F(EventsFault, ThirtyKillsLoseNoSwipeAndRepeatOnlyByKey)
{
    startBroker();
    startSubscriber();
    startReceiver();
    addHook("payroll");
    ASSERT_TRUE(startClockd());
    // Each destination has its position before the first swipe: one
    // configured for the first time starts at the outbox's end.
    ASSERT_TRUE(destinationsKnown({"mqtt", "webhook.payroll"})) << clockd->errText;
    swipesEvery("100ms");

    const unsigned seed = killSeed();
    std::mt19937 random(seed);
    // From the start of the program: some kills come while it starts, most
    // while it delivers (a publish, a post, a position stored) and collects.
    std::uniform_int_distribution<int> moment(0, 1500);
    std::cout << "kill moments seeded with " << seed << " (CLOCKD_KILL_SEED), in ms after each start:";
    RecordProperty("kill_seed", std::to_string(seed));
    for (int kill = 0; kill < 30; ++kill) {
        const int after = moment(random);
        std::cout << ' ' << after << std::flush;
        // Not a wait for anything: the kill may land anywhere.
        clockd->readUntilDone([] { return false; }, std::chrono::milliseconds(after));
        ASSERT_EQ(::kill(clockd->pid, SIGKILL), 0);
        clockd->finish();
        if (clockd->errText.find("cannot listen on") != std::string::npos) {
            // Another program took the port: the next run listens elsewhere.
            httpPort = freePort();
            writeConfig(configText());
        }
        if (kill + 1 < 30)
            spawnClockd();
    }
    std::cout << '\n';
    ASSERT_TRUE(startClockd());
    lastSwipes();
    expectEveryStoredSwipe({{"subscriber", [&] { return subscriberKeys(); }, subscriber.get()},
                            {"receiver", [&] { return receiverKeys(); }, receiver.get()}});
    expectNoneRefused();
    stopClockd();
}

TEST_F(EventsFault, BrokerStoppedForAMinuteLosesNothingAndKeepsEachTerminalsOrder)
{
    startBroker();
    startSubscriber();
    startReceiver();
    addHook("payroll");
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(destinationsKnown({"mqtt", "webhook.payroll"})) << clockd->errText;
    swipesEvery("200ms");
    ASSERT_TRUE(waitUntil([&] { return subscriberKeys().size() >= 20; }, kPatience));

    std::string error;
    ASSERT_TRUE(broker->stop(&error)) << error;
    const size_t atStop = receiverKeys().size();
    const auto stopped = std::chrono::steady_clock::now();
    // A broker that is down holds back neither the collection nor a webhook.
    EXPECT_TRUE(waitUntil([&] { return receiverKeys().size() >= atStop + 20; }, 50s));
    lastFor(std::chrono::duration_cast<std::chrono::milliseconds>(
        60s - (std::chrono::steady_clock::now() - stopped)));
    ASSERT_TRUE(broker->start(&error)) << error;

    lastSwipes();
    expectEveryStoredSwipe({{"subscriber", [&] { return subscriberKeys(); }, subscriber.get()},
                            {"receiver", [&] { return receiverKeys(); }, receiver.get()}});
    expectNoneRefused();
    stopClockd();
}

// Put right two ways: clockd's password file corrected and clockd told so by
// SIGHUP, or the broker given the password clockd has (clockd keeps trying).
struct PasswordCase {
    const char *name;
    bool clockdReloads;
};
void PrintTo(const PasswordCase &c, std::ostream *os) { *os << c.name; }

class EventsPasswordRefused : public EventsFault, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(EventsPasswordRefused, SaidClearlyCollectedMeanwhileAndDeliveredOncePutRight)
{
    startBroker("an old password");
    startSubscriber();
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(destinationsKnown({"mqtt"})) << clockd->errText;
    swipesEvery("200ms");
    ASSERT_TRUE(waitLogged("refused the user name or password")) << clockd->errText;
    EXPECT_EQ(logLines([](const std::string &line) {
                  return line.find("refused the user name or password") != std::string::npos &&
                         !(line.starts_with("<3>mqtt: ") || line.starts_with("<4>mqtt: "));
              }),
              0)
        << "the line names its destination, as an error or a warning:\n"
        << clockd->errText;
    const int atRefusal = archivedTotal();
    ASSERT_TRUE(waitUntil([&] { return archivedTotal() >= atRefusal + 20; }, kPatience))
        << "the collection stopped";
    EXPECT_EQ(subscriberKeys(), std::vector<std::string>{});

    if (GetParam().clockdReloads) {
        writeSecret(brokerPasswordFile(), kClockdPassword);
        ::kill(clockd->pid, SIGHUP);
        ASSERT_TRUE(waitLogged("<5>configuration read again")) << clockd->errText;
    } else {
        std::string error;
        ASSERT_TRUE(broker->setPassword(kClockdUser, "an old password", &error)) << error;
    }
    lastSwipes();
    expectEveryStoredSwipe({{"subscriber", [&] { return subscriberKeys(); }, subscriber.get()}});
    stopClockd();
}

INSTANTIATE_TEST_SUITE_P(Events, EventsPasswordRefused,
                         ::testing::Values(PasswordCase{"ClockdsFileCorrected", true},
                                           PasswordCase{"BrokerTakesClockdsPassword", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EventsFault, HookFailingForTwoMinutesHasEverythingAfterInOrder)
{
    startReceiver(true);
    setAnswers(R"({"status": 500})");
    addHook("payroll");
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(destinationsKnown({"webhook.payroll"})) << clockd->errText;
    swipesEvery("200ms");
    ASSERT_TRUE(receiver->waitOut("answered 500", kPatience)) << receiver->err();
    const int atFirstFailure = archivedTotal();
    lastFor(2min);
    EXPECT_GT(archivedTotal(), atFirstFailure) << "the collection stopped";
    EXPECT_EQ(receiverKeys(), std::vector<std::string>{});
    setAnswers("{}");

    lastSwipes();
    expectEveryStoredSwipe({{"receiver", [&] { return receiverKeys(); }, receiver.get()}}, {}, kAfterBackOff);
    expectNoneRefused();
    stopClockd();
}

TEST_F(EventsFault, HookRefusingOneEventHasItParkedTheRestDeliveredAndReplayed)
{
    const QDateTime began = QDateTime::currentDateTime().addSecs(-1);
    startReceiver(true);
    addHook("payroll");
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(destinationsKnown({"webhook.payroll"})) << clockd->errText;
    ASSERT_TRUE(waitUntil([&] { return !serialOf(1).empty(); }, kPatience)) << clockd->errText;
    // Terminal 01 starts empty: its fourth swipe is at position 3.
    const std::string refused = swipeKey(serialOf(1), 3);
    setAnswers(R"({"refuse": {")" + refused + R"(": 400}})");
    swipesEvery("200ms");
    ASSERT_TRUE(waitLogged("refused event " + refused + " for good (HTTP 400)")) << clockd->errText;

    lastSwipes();
    expectEveryStoredSwipe({{"receiver", [&] { return receiverKeys(); }, receiver.get()}}, {refused});
    const auto keys = receiverKeys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), refused), 0);
    EXPECT_EQ(logged("for good"), 1);
    ASSERT_TRUE(
        waitUntil([&] { return destinationStatus("webhook.payroll")["parked"].toInt() == 1; }, kPatience))
        << "clockctl status: " << QJsonDocument(destinationStatus("webhook.payroll")).toJson().toStdString();

    setAnswers("{}");
    auto replay =
        clockctl({"events", "replay", "--since", began.toString("yyyy-MM-dd hh:mm:ss").toStdString(),
                  "--destination", "webhook.payroll", "--db", archivePath()});
    ASSERT_EQ(replay->finish(), 0) << replay->outText << replay->errText;
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto now = receiverKeys();
            return std::count(now.begin(), now.end(), refused) == 1;
        },
        kDelivered));
    EXPECT_TRUE(
        waitUntil([&] { return destinationStatus("webhook.payroll")["parked"].toInt() == 0; }, kPatience));
    EXPECT_EQ(receiver->err().find("bad signature"), std::string::npos) << receiver->err();
    stopClockd();
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // clockd is built as the tests are
#else
constexpr bool kSanitized = false;
#endif

// A sample of clockd's process: its threads, resident memory and descriptors.
struct Footprint {
    long threads = -1;
    long rssKb = -1;
    long descriptors = -1;
};
Footprint footprintOf(pid_t pid)
{
    return {procStatus(pid, "Threads"), procStatus(pid, "VmRSS"), openDescriptors(pid)};
}

// The posts the scripted receiver left hanging ("hangs PATH KEY"), by
// hook (its path) and the event it was posted again and again for: a lane of
// the hook, since a lane posts nothing else while its first event waits.
// Live swipes, posted twice at most, are no lane's.
std::map<std::string, int> postsByLane(const std::string &out)
{
    std::map<std::string, int> posts;
    std::istringstream in(out);
    for (std::string word, path, key; in >> word;) {
        if (word != "hangs" || !(in >> path >> key))
            continue;
        if (key.starts_with("swipe:") || key.starts_with("terminal:"))
            ++posts[path + " " + key];
    }
    return posts;
}

TEST_F(EventsFault, HookNeverAnsweringGrowsNoThreadsNorMemoryAndClockdStillStops)
{
    startReceiver(true);
    setAnswers(R"({"hang": true})");
    // Each of a hook's lanes backs off after each time-out: many hooks give
    // many time-outs.
    constexpr int kHooks = 12;
    std::vector<std::string> destinations;
    for (int h = 0; h < kHooks; ++h) {
        addHook("h" + std::to_string(h), "timeout=1s\nkinds=swipe,live,terminal\n");
        destinations.push_back("webhook.h" + std::to_string(h));
    }
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(destinationsKnown(destinations)) << clockd->errText;
    swipesEvery("300ms");
    // Every hook has lanes posting, and each of them at least `times` posts.
    const auto everyLanePosted = [&](int times) {
        const auto lanes = postsByLane(receiver->out());
        std::set<std::string> hooks;
        for (const auto &[lane, posts] : lanes) {
            if (posts < times)
                return false;
            hooks.insert(lane.substr(0, lane.find(' ')));
        }
        return hooks.size() == static_cast<size_t>(kHooks);
    };

    // Warm-up: each lane has made its connection and its buffers, timed out
    // and posted again, the deliveries have read the outbox, the archive
    // has its caches.
    ASSERT_TRUE(waitUntil([&] { return everyLanePosted(2); }, kPatience)) << receiver->out();
    const Footprint warm = footprintOf(clockd->pid);
    const int storedWarm = archivedTotal();
    const int postsWarm = receiver->linesStartingWith("hangs ");
    // Three time-outs more a lane, at least 36 in all.
    ASSERT_TRUE(waitUntil([&] { return everyLanePosted(5); }, kDelivered));
    const Footprint later = footprintOf(clockd->pid);
    std::cout << receiver->linesStartingWith("hangs ") - postsWarm << " posts left unanswered after "
              << postsWarm << " of the warm-up, on " << postsByLane(receiver->out()).size()
              << " lanes; threads " << warm.threads << " -> " << later.threads << ", VmRSS " << warm.rssKb
              << " -> " << later.rssKb << " kB, descriptors " << warm.descriptors << " -> "
              << later.descriptors << "\n";
    EXPECT_GT(archivedTotal(), storedWarm) << "the collection stopped";
    EXPECT_EQ(later.threads, warm.threads);
    // A leak of a connection's state (the sender's handle and buffers, some
    // 100 kB) at each time-out would be 4 MB over the 36 and more time-outs
    // measured, and is seen sooner in the descriptors; the slack is for the
    // heap's and SQLite's caches still filling with the records stored
    // meanwhile (a few hundred kB seen).
    // Under AddressSanitizer what is freed stays resident a while (its
    // quarantine), so there memory says nothing; the threads and
    // descriptors still do.
    if (!kSanitized) {
        EXPECT_LE(later.rssKb, warm.rssKb + 4096);
    }
    // Each lane holds one connection at most, none between a time-out and its
    // next post: a sample can find any lane with or without one. A leak of a
    // descriptor a time-out would be 144 and more by now.
    constexpr int kLanes = kHooks * 4; // the default concurrency
    EXPECT_LE(later.descriptors, warm.descriptors + kLanes) << "more descriptors than lanes";
    EXPECT_EQ(receiverKeys(), std::vector<std::string>{});
    EXPECT_EQ(receiver->err().find("bad signature"), std::string::npos) << receiver->err();

    // Each hook's post in hand ends with its time-out.
    stopClockd();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
