// A terminal's watch: offline after offline_after without an answer, online
// at the first answer, each change once, the status row due on change.
#include "clockd/TerminalWatch.h"

#include <gtest/gtest.h>

namespace {

using Clockd::PollResult;
using Clockd::TerminalWatch;
using Change = TerminalWatch::Change;
using namespace std::chrono_literals;

const TerminalWatch::Clock::time_point tw0{std::chrono::hours(1)};
const QDateTime wallStart = QDateTime::fromString("2027-01-03 08:00:00", "yyyy-MM-dd HH:mm:ss");

PollResult answer(const QString &terminal = "SN-1")
{
    PollResult r;
    r.answered = true;
    r.terminal = terminal;
    return r;
}

PollResult silence()
{
    PollResult r;
    r.error = "不能联接到 01 机";
    return r;
}

TEST(TerminalWatch, OnlineAtTheFirstAnswerOnce)
{
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart);
    EXPECT_EQ(w.terminal(), "01,127.0.0.1,8000");
    EXPECT_EQ(w.observe(answer(), tw0 + 1s, wallStart.addSecs(1)), Change::Online);
    EXPECT_EQ(w.observe(answer(), tw0 + 2s, wallStart.addSecs(2)), Change::None);
    EXPECT_TRUE(w.online());
    EXPECT_EQ(w.since(), wallStart.addSecs(1));
    EXPECT_EQ(w.lastSeen(), wallStart.addSecs(2));
    EXPECT_EQ(w.terminal(), "SN-1");
}

TEST(TerminalWatch, OfflineOnlyAfterTheSilenceLastedAndOnce)
{
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart);
    ASSERT_EQ(w.observe(answer(), tw0, wallStart), Change::Online);
    EXPECT_EQ(w.observe(silence(), tw0 + 29s, wallStart.addSecs(29)), Change::None);
    EXPECT_TRUE(w.online());
    EXPECT_EQ(w.offlineDeadline(), tw0 + 30s);
    EXPECT_EQ(w.observe(silence(), tw0 + 30s, wallStart.addSecs(30)), Change::Offline);
    EXPECT_EQ(w.observe(silence(), tw0 + 90s, wallStart.addSecs(90)), Change::None);
    EXPECT_FALSE(w.online());
    EXPECT_FALSE(w.offlineDeadline());
    EXPECT_EQ(w.since(), wallStart.addSecs(30));
    EXPECT_EQ(w.failures(), 3);
    EXPECT_EQ(w.lastError(), "不能联接到 01 机");
    EXPECT_EQ(w.observe(answer(), tw0 + 91s, wallStart.addSecs(91)), Change::Online);
    EXPECT_EQ(w.failures(), 0);
    EXPECT_TRUE(w.lastError().isEmpty());
}

TEST(TerminalWatch, NeverSeenIsOfflineFromTheStart)
{
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart);
    EXPECT_EQ(w.observe(silence(), tw0 + 1s, wallStart.addSecs(1)), Change::None);
    EXPECT_EQ(w.offlineDeadline(), tw0 + 30s);
    EXPECT_EQ(w.observe(silence(), tw0 + 31s, wallStart.addSecs(31)), Change::Offline);
    EXPECT_FALSE(w.lastSeen());
}

TEST(TerminalWatch, RowDueOnChangeOrRefresh)
{
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart);
    EXPECT_TRUE(w.rowDue(tw0, 10s));
    w.observe(answer(), tw0, wallStart);
    w.rowWritten(tw0);
    EXPECT_EQ(w.writtenTerminal(), "SN-1");
    // Only the times moved: not due before the refresh.
    w.observe(answer(), tw0 + 1s, wallStart.addSecs(1));
    EXPECT_FALSE(w.rowDue(tw0 + 1s, 10s));
    EXPECT_TRUE(w.rowDue(tw0 + 10s, 10s));
    PollResult held = answer();
    held.recordsHeld = 12;
    w.observe(held, tw0 + 2s, wallStart.addSecs(2));
    EXPECT_TRUE(w.rowDue(tw0 + 2s, 10s));
    w.rowWritten(tw0 + 2s);
    // A drift that moves by less than a second is no change.
    PollResult drift = answer();
    drift.clockDriftS = 3.2;
    w.observe(drift, tw0 + 3s, wallStart.addSecs(3));
    w.rowWritten(tw0 + 3s);
    drift.clockDriftS = 3.9;
    w.observe(drift, tw0 + 4s, wallStart.addSecs(4));
    EXPECT_FALSE(w.rowDue(tw0 + 4s, 10s));
    drift.clockDriftS = 5.0;
    w.observe(drift, tw0 + 5s, wallStart.addSecs(5));
    EXPECT_TRUE(w.rowDue(tw0 + 5s, 10s));
}

} // namespace
