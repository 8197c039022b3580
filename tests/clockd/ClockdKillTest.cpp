// clockd killed with SIGKILL at random moments, again and again, while swipes
// keep coming, and started again each time: after a last clean run every
// swipe is in the archive exactly once and the terminals hold nothing.
#include "tests/clockd/ClockdSite.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>

namespace {

using namespace clockdtest;

class ClockdKilled : public ClockdSite {
protected:
    ClockdKilled() : ClockdSite("kill") {}
};

TEST_F(ClockdKilled, AtRandomMomentsLosesAndDoublesNoSwipe)
{
    const unsigned seed = killSeed();
    std::cout << "kill moments seeded with " << seed << " (CLOCKD_KILL_SEED)\n";
    RecordProperty("kill_seed", std::to_string(seed));
    std::mt19937 random(seed);
    // From the start of the program: some kills come while it starts, most
    // in the middle of its polls (a download, a commit, a clear).
    std::uniform_int_distribution<int> moment(0, 400);
    const std::vector<int> ids{1, 2, 3, 4};

    SwipeFlow flow(controlPort, ids, 50000);
    int started = 0;
    for (int run = 0; run < 50; ++run) {
        spawnClockd();
        // Not a wait for anything: the kill may land anywhere.
        clockd->readUntilDone([] { return false; }, std::chrono::milliseconds(moment(random)));
        ASSERT_EQ(::kill(clockd->pid, SIGKILL), 0);
        clockd->finish();
        started += clockd->errText.find(" started: site ") != std::string::npos ? 1 : 0;
        if (clockd->errText.find("cannot listen on") != std::string::npos) {
            // Another program took the port: the next run listens elsewhere.
            httpPort = freePort();
            writeConfig(configText());
        }
    }
    flow.stop();
    ASSERT_EQ(flow.failure(), "");
    const int made = static_cast<int>(flow.made().size());
    std::cout << made << " swipes; " << started << " of 50 runs had started when killed\n";

    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(eventually([&] { return heldOn(ids) == 0 && archivedTotal() == made; }))
        << "held " << heldOn(ids) << ", archived " << archivedTotal() << " of " << made;
    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;

    const auto stored = archived();
    std::vector<std::string> wrong;
    for (const std::string &card : flow.made())
        if (!stored.count(card) || stored.at(card) != 1)
            wrong.push_back(card + " stored " + std::to_string(stored.count(card) ? stored.at(card) : 0) +
                            " times");
    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(stored.size(), flow.made().size());
    EXPECT_EQ(heldOn(ids), 0);
}

} // namespace
