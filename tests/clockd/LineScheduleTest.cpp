// The schedule of terminals: lines side by side, the terminals of one line
// in turn, due times kept across a reload, dropped terminals gone.
#include "clockd/LineSchedule.h"
#include "clockd/RetryDelay.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Clockd::LineSchedule;
using namespace std::chrono_literals;

// A fixed moment that the tests hand in as the present. The schedule is told the time in each
// call, so nothing sleeps and the due times below are exact.
const LineSchedule::Clock::time_point ts0{std::chrono::hours(1)};

std::vector<LineSchedule::Terminal> site()
{
    return {{"01,127.0.0.1,8000", "127.0.0.1:8000"},
            {"02,127.0.0.1,8000", "127.0.0.1:8000"},
            {"01,127.0.0.2,8000", "127.0.0.2:8000"}};
}

TEST(LineSchedule, OneTerminalALineAtATime)
{
    LineSchedule s;
    // A spread of 0 ms makes each terminal due at ts0, so only a busy line can hold one back.
    s.setTerminals(site(), ts0, 0ms);
    EXPECT_EQ(s.terminalCount(), 3u);
    EXPECT_EQ(s.lineCount(), 2u);
    auto a = s.take(ts0);
    auto b = s.take(ts0);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->line, b->line);
    // Both lines are busy: the third terminal waits for its line.
    EXPECT_FALSE(s.take(ts0 + 1h));
    // With both lines in hand no terminal can be taken at any time, which is told as the greatest
    // time point.
    EXPECT_EQ(s.nextDue(), LineSchedule::Clock::time_point::max());
    // Which line is handed out first is left open, so the job on the shared line is looked up.
    const auto &shared = a->line == "127.0.0.1:8000" ? *a : *b;
    // The time given to finish is when the terminal is next due. At 1 s it is not yet due in the
    // take below, which leaves the neighbour still due at ts0.
    s.finish(shared, ts0 + 1s);
    auto c = s.take(ts0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->line, "127.0.0.1:8000");
    EXPECT_NE(c->entry, shared.entry);  // the neighbour, due earlier
}

TEST(LineSchedule, NothingBeforeItsTime)
{
    LineSchedule s;
    s.setTerminals({{"01,COM3,9600", "COM3"}}, ts0, 0ms);
    auto job = s.take(ts0);
    ASSERT_TRUE(job);
    s.finish(*job, ts0 + 5s);
    EXPECT_EQ(s.nextDue(), ts0 + 5s);
    EXPECT_FALSE(s.take(ts0 + 4999ms));
    EXPECT_TRUE(s.take(ts0 + 5s));
}

TEST(LineSchedule, NewTerminalsAreSpreadOverTheFirstInterval)
{
    LineSchedule s;
    std::vector<LineSchedule::Terminal> ts;
    // Each terminal has a line of its own, so the count below depends on due times alone. Four
    // over 1000 ms are 250 ms apart.
    for (int i = 0; i < 4; ++i)
        ts.push_back({QString("01,127.0.0.%1,8000").arg(i + 1), QString("127.0.0.%1:8000").arg(i + 1)});
    s.setTerminals(ts, ts0, 1000ms);
    int taken = 0;
    while (s.take(ts0 + 499ms))
        ++taken;
    EXPECT_EQ(taken, 2);  // due at 0 and 250 ms; 500 and 750 ms later
    EXPECT_EQ(s.nextDue(), ts0 + 500ms);
}

TEST(LineSchedule, ReloadKeepsTimesAddsAndDrops)
{
    LineSchedule s;
    s.setTerminals(site(), ts0, 0ms);
    std::vector<LineSchedule::Job> jobs;
    // The first round gets one job from each line and ends because both lines are busy, with 02
    // still waiting. Handing these back frees the shared line for the second round, which ends
    // when all three are due at 10 s.
    while (auto j = s.take(ts0))
        jobs.push_back(*j);
    for (const auto &j : jobs)
        s.finish(j, ts0 + 10s);
    while (auto j = s.take(ts0))
        s.finish(*j, ts0 + 10s);
    // 02 on the first line goes, a terminal on a new line comes.
    auto next = site();
    next.erase(next.begin() + 1);
    next.push_back({"05,COM7,9600", "COM7"});
    // The new terminal is due at the time of the reload, 1 s, while the two that stay keep their
    // 10 s.
    s.setTerminals(next, ts0 + 1s, 0ms);
    EXPECT_EQ(s.terminalCount(), 3u);
    auto j = s.take(ts0 + 1s);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->entry, "05,COM7,9600");  // the others keep their time
    EXPECT_FALSE(s.take(ts0 + 1s));
    // COM7 is still in hand and cannot come again. A set is used because the order between the two
    // lines is not part of the check.
    std::set<QString> later;
    while (auto k = s.take(ts0 + 10s))
        later.insert(k->entry);
    EXPECT_EQ(later, (std::set<QString>{"01,127.0.0.1,8000", "01,127.0.0.2,8000"}));
}

TEST(LineSchedule, ATerminalDroppedWhileWorkedGoesWhenHandedBack)
{
    LineSchedule s;
    s.setTerminals({{"01,COM3,9600", "COM3"}}, ts0, 0ms);
    auto job = s.take(ts0);
    ASSERT_TRUE(job);
    s.setTerminals({}, ts0, 0ms);
    EXPECT_EQ(s.terminalCount(), 1u);  // still in hand
    // The due time handed back is already reached at the last take, so an empty result shows that
    // the terminal is gone and not merely waiting.
    s.finish(*job, ts0);
    EXPECT_EQ(s.terminalCount(), 0u);
    EXPECT_EQ(s.lineCount(), 0u);
    EXPECT_FALSE(s.take(ts0 + 1h));
}

// A command for a terminal takes its line at once; the poll keeps its time.
TEST(LineSchedule, HurriedTerminalIsTakenAtOnceAndItsPollKeepsItsTime)
{
    LineSchedule s;
    s.setTerminals({{"01,COM3,9600", "COM3"}}, ts0, 0ms);
    auto first = s.take(ts0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->pollDue);
    s.finish(*first, ts0 + 1h);
    EXPECT_FALSE(s.take(ts0 + 1s));
    EXPECT_TRUE(s.hurry("01,COM3,9600", "COM3", ts0 + 1s));
    EXPECT_EQ(s.nextDue(), ts0 + 1s);
    auto hurried = s.take(ts0 + 1s);
    ASSERT_TRUE(hurried);
    EXPECT_FALSE(hurried->pollDue);
    EXPECT_EQ(hurried->due, ts0 + 1h);
    // A turn taken for a command hands back the due time it came with, so the poll stays at 1 h.
    // The hurry is used up by that one turn: nothing is taken at 2 s.
    s.finish(*hurried, hurried->due);
    EXPECT_EQ(s.nextDue(), ts0 + 1h);
    EXPECT_FALSE(s.take(ts0 + 2s));
    auto polled = s.take(ts0 + 1h);
    ASSERT_TRUE(polled);
    EXPECT_TRUE(polled->pollDue);
}

// Hurried while its line (or the terminal itself) is worked: taken as soon as
// the turn ends, ahead of a neighbour due later.
TEST(LineSchedule, HurriedOnABusyLineIsTakenWhenTheTurnEnds)
{
    LineSchedule s;
    const QString line = "127.0.0.1:8000";
    s.setTerminals({{"01,127.0.0.1,8000", line}, {"02,127.0.0.1,8000", line}}, ts0, 0ms);
    auto a = s.take(ts0);
    ASSERT_TRUE(a);
    s.finish(*a, ts0 + 1h);
    auto b = s.take(ts0);
    ASSERT_TRUE(b);
    EXPECT_TRUE(s.hurry(a->entry, line, ts0 + 1s));
    // This terminal is itself in hand. The hurry is kept until its turn ends, and the 10 s handed
    // back below does not cancel it.
    EXPECT_TRUE(s.hurry(b->entry, line, ts0 + 1s));
    EXPECT_FALSE(s.take(ts0 + 1s)) << "the line is in hand";
    s.finish(*b, ts0 + 10s);
    auto next = s.take(ts0 + 2s);
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->pollDue);
    s.finish(*next, next->due);
    auto after = s.take(ts0 + 2s);
    ASSERT_TRUE(after);
    EXPECT_NE(after->entry, next->entry);
    EXPECT_FALSE(after->pollDue);
    s.finish(*after, after->due);
    EXPECT_EQ(s.nextDue(), ts0 + 10s) << "both polls at their own times";
}

TEST(LineSchedule, HurryOfNoTerminalOfTheScheduleIsRefused)
{
    LineSchedule s;
    s.setTerminals({{"01,COM3,9600", "COM3"}}, ts0, 0ms);
    // Entry and line must both match a terminal of the schedule; either one alone is refused.
    EXPECT_FALSE(s.hurry("02,COM3,9600", "COM3", ts0));
    EXPECT_FALSE(s.hurry("01,COM3,9600", "COM4", ts0));
    auto job = s.take(ts0);
    ASSERT_TRUE(job);
    s.setTerminals({}, ts0, 0ms);
    EXPECT_FALSE(s.hurry("01,COM3,9600", "COM3", ts0)) << "dropped while in hand";
}

// The jitter is a share from -1 to 1 of a fifth of the delay, either way.
struct DelayCase {
    const char *name;
    int failures;
    double jitter;
    int64_t ms;
};

void PrintTo(const DelayCase &c, std::ostream *os) { *os << c.name; }

class RetryDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(RetryDelay, DoublesFromOneSecondToAMinute)
{
    EXPECT_EQ(Clockd::retryDelay(GetParam().failures, GetParam().jitter).count(), GetParam().ms);
}

// The delay is 1000 ms doubled for each failure after the first: the sixth gives 32000, and the
// seventh would give 64000 but stops at 60000. Jitter comes after the cap, as 60000 less a fifth
// is 48000, and a jitter of 5.0 counts as 1.0. The hundredth shows that a long run of failures
// does not overflow the doubling.
const DelayCase delayCases[] = {
    {"first", 1, 0.0, 1000},         {"second", 2, 0.0, 2000},
    {"sixth", 6, 0.0, 32000},        {"seventh_capped", 7, 0.0, 60000},
    {"hundredth_capped", 100, 0.0, 60000}, {"jitter_up", 1, 1.0, 1200},
    {"jitter_down", 7, -1.0, 48000}, {"jitter_beyond_range", 1, 5.0, 1200},
};

INSTANTIATE_TEST_SUITE_P(Clockd, RetryDelay, testing::ValuesIn(delayCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
