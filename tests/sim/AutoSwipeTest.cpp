// Terminals that swipe by themselves: the schedule's order and average on a
// clock of its own, and the simulator's swipes stored, queued for live
// reading, reported and refused by a full store as a control swipe would be.
#include "WireClient.h"

#include "sim/RecordGen.h"
#include "sim/Simulator.h"
#include "sim/SwipeSchedule.h"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace simtest;
using hxwire::Command;

namespace {

using Clock = std::chrono::steady_clock;
using Slot = std::pair<size_t, size_t>; // endpoint, terminal

// The swipes a schedule makes over a stretch of its own time, taking each
// at the moment it is due.
std::vector<std::pair<Clock::time_point, Slot>> swipesUntil(sim::SwipeSchedule &schedule,
                                                            Clock::time_point until)
{
    std::vector<std::pair<Clock::time_point, Slot>> swipes;
    // An empty schedule reports time_point::max() as its next due time, which lies past any until
    // used here, so the loop ends without a swipe.
    for (Clock::time_point now; (now = schedule.nextDue()) <= until;) {
        sim::SwipeSchedule::Slot slot;
        // Stops the loop if nothing is handed out at the due time; otherwise nextDue() could
        // return the same moment for ever.
        if (!schedule.takeDue(now, slot))
            break;
        swipes.push_back({now, {slot.endpoint, slot.terminal}});
    }
    return swipes;
}

// Runs 200 s of schedule time without sleeping, because the test itself supplies each moment. The
// plan {2, 0, 3} gives terminals per endpoint; the empty middle one must yield no swipes yet still
// keep its index, so the last three terminals belong to endpoint 2, not 1.
TEST(SwipeSchedule, EveryTerminalSwipesOnAverageOncePerMean)
{
    sim::SwipeSchedule schedule(7);
    const Clock::time_point start{};
    schedule.plan(std::chrono::milliseconds(100), {2, 0, 3}, start);
    const auto swipes = swipesUntil(schedule, start + std::chrono::seconds(200));
    std::map<Slot, int> perTerminal;
    for (size_t i = 0; i < swipes.size(); ++i) {
        ++perTerminal[swipes[i].second];
        if (i > 0) {
            ASSERT_LE(swipes[i - 1].first, swipes[i].first) << i; // in the order they are due
        }
    }
    // 200 s at one swipe in 100 ms: about 2000 each, seeded, so always the same.
    const std::set<Slot> terminals = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {2, 2}};
    // Equal sizes here, together with the membership check on each slot below, prove that the two
    // sets are the same: no terminal is missing and none is invented.
    ASSERT_EQ(perTerminal.size(), terminals.size());
    for (const auto &[slot, count] : perTerminal) {
        EXPECT_TRUE(terminals.count(slot)) << slot.first << "/" << slot.second;
        EXPECT_NEAR(count, 2000, 200) << slot.first << "/" << slot.second;
    }
}

TEST(SwipeSchedule, OffPlansNothing)
{
    sim::SwipeSchedule schedule(1);
    schedule.plan(std::chrono::milliseconds(10), {4}, Clock::time_point{});
    // A mean of zero has to discard the four terminals planned just above, not merely add nothing
    // to them.
    schedule.plan(std::chrono::milliseconds(0), {4}, Clock::time_point{});
    EXPECT_EQ(schedule.nextDue(), Clock::time_point::max());
    sim::SwipeSchedule::Slot slot;
    // An hour is 360000 times the first plan's 10 ms mean, so a swipe left over from that plan
    // would be due by now.
    EXPECT_FALSE(schedule.takeDue(Clock::time_point{} + std::chrono::hours(1), slot));
}

TEST(SwipeSchedule, ALoopHeldUpCatchesUpOnAFewSwipesNotOnAllItMissed)
{
    sim::SwipeSchedule schedule(3);
    const Clock::time_point start{};
    schedule.plan(std::chrono::seconds(1), {1}, start);
    // An hour late: 3600 swipes missed.
    const Clock::time_point late = start + std::chrono::hours(1);
    int taken = 0;
    sim::SwipeSchedule::Slot slot;
    // The time passed in stays fixed at late, so the loop ends only when the schedule has nothing
    // more due by then. The bound of 4000 lies above the 3600 missed swipes: a schedule that
    // replayed them all would still leave the loop and fail the limit of 30 below.
    while (taken < 4000 && schedule.takeDue(late, slot))
        ++taken;
    EXPECT_GE(taken, 1);
    EXPECT_LT(taken, 30);
    EXPECT_GT(schedule.nextDue(), late);
}

// The automatic swipes the simulator reported, in order.
struct Reports {
    // Guards swipes, which the simulator's callback appends to and of() reads.
    std::mutex mutex;
    std::vector<sim::AutoSwipe> swipes;
    // Returns copies in the order reported, so the caller can go through them without holding the
    // lock.
    std::vector<sim::AutoSwipe> of(const std::string &endpoint, int id)
    {
        std::lock_guard lock(mutex);
        std::vector<sim::AutoSwipe> out;
        for (const auto &s : swipes)
            if (s.endpoint == endpoint && s.id == id)
                out.push_back(s);
        return out;
    }
};

class AutoSwipe : public ::testing::Test {
protected:
    // Must stay declared before simulator: the callback writes into it, and members are destroyed
    // in reverse order, so it outlives the simulator.
    Reports reports;
    sim::Simulator simulator{[this] {
        sim::SimOptions o;
        o.autoSwiped = [this](const sim::AutoSwipe &s) {
            std::lock_guard lock(reports.mutex);
            reports.swipes.push_back(s);
        };
        return o;
    }()};
    // Port 0 asks for a free port, and addTcp returns the one obtained. Device numbers 1 and 2
    // exist at both endpoints, so a terminal is identified only by endpoint and number together.
    int portA = simulator.addTcp("127.0.0.1", 0, {1, 2, 3});
    int portB = simulator.addTcp("127.0.0.1", 0, {1, 2});
    std::string a = "127.0.0.1:" + std::to_string(portA);
    std::string b = "127.0.0.1:" + std::to_string(portB);

    // Polls (bounded) until every terminal's counts satisfy done.
    bool waitForCounts(const std::function<bool(const sim::SwipeCount &)> &done)
    {
        // Allows at least 10 s in sleeps alone (2000 rounds of 5 ms), so a slow machine delays the
        // test rather than failing it.
        for (int round = 0; round < 2000; ++round) {
            const auto counts = simulator.swipeCounts();
            if (std::all_of(counts.begin(), counts.end(), done))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    sim::TerminalState terminal(const std::string &endpoint, int id)
    {
        sim::TerminalState copy;
        // The state is copied inside the callback, so the assertions work on a snapshot and not on
        // the simulator's own object.
        simulator.withTerminal({endpoint, id}, [&](sim::TerminalState &t) { copy = t; });
        return copy;
    }
};

TEST_F(AutoSwipe, EveryTerminalSwipesStoresQueuesAndReportsEachSwipe)
{
    simulator.setSwipeEvery(std::chrono::milliseconds(20));
    EXPECT_EQ(simulator.swipeEvery(), std::chrono::milliseconds(20));
    ASSERT_TRUE(waitForCounts([](const sim::SwipeCount &c) { return c.stored >= 2; }));
    simulator.setSwipeEvery(std::chrono::milliseconds(0));
    EXPECT_EQ(simulator.swipeEvery(), std::chrono::milliseconds(0));

    // Nothing swipes after the call returns: every count, record and report agree.
    for (const sim::SwipeCount &count : simulator.swipeCounts()) {
        SCOPED_TRACE(count.endpoint + "/" + std::to_string(count.id));
        const sim::TerminalState t = terminal(count.endpoint, count.id);
        const auto reported = reports.of(count.endpoint, count.id);
        EXPECT_EQ(count.refused, 0u);
        // Fatal, like the next check, because the loop below indexes records by the number of
        // reports.
        ASSERT_EQ(t.records.size(), count.stored);
        ASSERT_EQ(reported.size(), count.stored);
        // Holds only because no live read has been made yet; the client connects further down.
        EXPECT_EQ(t.liveQueue.size(), count.stored);
        for (size_t i = 0; i < reported.size(); ++i) {
            EXPECT_EQ(t.records[i].cardNo, reported[i].card);
            EXPECT_EQ(t.records[i].swipeTime,
                      sim::swipeTimeText(std::chrono::system_clock::to_time_t(reported[i].when)));
        }
    }
    // A live reader sees the first of them.
    auto client = WireClient::tcp(portB);
    auto live = client.request(2, Command::LiveRead, hxwire::encodeLiveRequest({0, 0}));
    hxwire::LiveReply reply;
    bool checkOk = false;
    ASSERT_TRUE(live && hxwire::decodeLiveReply(live->payload, reply, checkOk));
    EXPECT_TRUE(reply.present);
    EXPECT_EQ(hxwire::fieldText(reply.record.card), reports.of(b, 2).front().card);
}

// Covers one full terminal among four that still have room: its swipes must be counted as refused
// and leave no record, live entry or report, while the others go on storing.
TEST_F(AutoSwipe, AFullStoreRefusesThemAsItRefusesACard)
{
    // Set before swiping is switched on, so that no swipe can be stored first.
    simulator.withTerminal({b, 2}, [](sim::TerminalState &t) { t.recordCapacity = 0; });
    simulator.setSwipeEvery(std::chrono::milliseconds(20));
    ASSERT_TRUE(waitForCounts([&](const sim::SwipeCount &c) {
        return c.endpoint == b && c.id == 2 ? c.refused >= 2 : c.stored >= 1;
    }));
    simulator.setSwipeEvery(std::chrono::milliseconds(0));
    const sim::TerminalState full = terminal(b, 2);
    EXPECT_TRUE(full.records.empty());
    EXPECT_TRUE(full.liveQueue.empty());
    EXPECT_TRUE(reports.of(b, 2).empty());
    EXPECT_EQ(terminal(b, 1).records.size(), reports.of(b, 1).size());
}

// Swiping is already on when the endpoint is added, so its terminal must be taken into the running
// schedule without another setSwipeEvery call.
TEST_F(AutoSwipe, TerminalsOfAnEndpointAddedLaterJoinIn)
{
    simulator.setSwipeEvery(std::chrono::milliseconds(20));
    const int portC = simulator.addTcp("127.0.0.1", 0, {7});
    const std::string c = "127.0.0.1:" + std::to_string(portC);
    ASSERT_TRUE(waitForCounts([](const sim::SwipeCount &count) { return count.stored >= 1; }));
    simulator.setSwipeEvery(std::chrono::milliseconds(0));
    // Checks the new terminal by name: the wait above looks only at the counts it is given and
    // would not notice if terminal 7 were absent from them.
    EXPECT_FALSE(reports.of(c, 7).empty());
}

} // namespace
