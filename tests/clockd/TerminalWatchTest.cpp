// A terminal's watch: offline after offline_after without an answer, online
// at the first answer, each change once, the status row due on change; which
// rows carry a terminal event (each change of state once, also through failed
// writes).
#include "clockd/TerminalWatch.h"

#include "clockd/Collector.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using Clockd::PollResult;
using Clockd::TerminalWatch;
using Change = TerminalWatch::Change;
using namespace std::chrono_literals;

// The watch takes two times at each poll: the time point decides silences and row refreshes, and
// the wall time is what since() and lastSeen() report. The cases move both by the same offset,
// such as tw0 + 30s with wallStart.addSecs(30), so an expected wall time can be read off the poll
// that caused it.
const TerminalWatch::Clock::time_point tw0{std::chrono::hours(1)};
const QDateTime wallStart = QDateTime::fromString("2027-01-03 08:00:00", "yyyy-MM-dd HH:mm:ss");

// Leaves the clock drift and the held records at their defaults, so a case sets only the field
// whose change it is about.
PollResult answer(const QString &terminal = "SN-1")
{
    PollResult r;
    r.answered = true;
    r.terminal = terminal;
    return r;
}

// Leaves answered at its default and carries an error text, which the cases expect back from
// lastError().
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
    // A new watch is not online yet, so the first answer is itself a change. The second one moves
    // lastSeen() but not since(), which stays at the time of the change.
    EXPECT_EQ(w.observe(answer(), tw0 + 1s, wallStart.addSecs(1)), Change::Online);
    EXPECT_EQ(w.observe(answer(), tw0 + 2s, wallStart.addSecs(2)), Change::None);
    EXPECT_TRUE(w.online());
    EXPECT_EQ(w.since(), wallStart.addSecs(1));
    EXPECT_EQ(w.lastSeen(), wallStart.addSecs(2));
    // Until a terminal has answered it goes by its configured entry; the name in the answer then
    // takes over.
    EXPECT_EQ(w.terminal(), "SN-1");
}

TEST(TerminalWatch, OfflineOnlyAfterTheSilenceLastedAndOnce)
{
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart);
    ASSERT_EQ(w.observe(answer(), tw0, wallStart), Change::Online);
    // The silence counts from the last answer at tw0, not from this first failed poll, so at 29 s
    // one second is still left.
    EXPECT_EQ(w.observe(silence(), tw0 + 29s, wallStart.addSecs(29)), Change::None);
    EXPECT_TRUE(w.online());
    EXPECT_EQ(w.offlineDeadline(), tw0 + 30s);
    // The bound is inclusive: exactly 30 s without an answer is already offline.
    EXPECT_EQ(w.observe(silence(), tw0 + 30s, wallStart.addSecs(30)), Change::Offline);
    EXPECT_EQ(w.observe(silence(), tw0 + 90s, wallStart.addSecs(90)), Change::None);
    EXPECT_FALSE(w.online());
    // Once offline there is nothing left to wait for, so the deadline is empty.
    EXPECT_FALSE(w.offlineDeadline());
    EXPECT_EQ(w.since(), wallStart.addSecs(30));
    // Counts the silent polls at 29, 30 and 90 s, also those that returned Change::None. The next
    // answer sets the count and the error back.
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
    // With no answer to count from, the silence starts at the time given to the constructor, not
    // at the first poll a second later.
    EXPECT_EQ(w.offlineDeadline(), tw0 + 30s);
    // Offline is reported as a change although the terminal was never online, so one that is dead
    // from the start is still told.
    EXPECT_EQ(w.observe(silence(), tw0 + 31s, wallStart.addSecs(31)), Change::Offline);
    EXPECT_FALSE(w.lastSeen());
}

TEST(TerminalWatch, RowDueOnChangeOrRefresh)
{
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart);
    // Due before any poll, as no row has been written yet.
    EXPECT_TRUE(w.rowDue(tw0, 10s));
    w.observe(answer(), tw0, wallStart);
    // The first row, which tells that it is online.
    EXPECT_TRUE(w.rowDue(tw0, 10s));
    w.rowWritten(tw0);
    // Writing the row does not settle the waiting online event; the row stays due until told()
    // takes that event off.
    EXPECT_TRUE(w.rowDue(tw0, 10s));
    w.told();
    EXPECT_EQ(w.writtenTerminal(), "SN-1");
    // Only the times moved: not due before the refresh.
    w.observe(answer(), tw0 + 1s, wallStart.addSecs(1));
    EXPECT_FALSE(w.rowDue(tw0 + 1s, 10s));
    // The refresh counts from the last rowWritten(), here tw0, and is due at exactly 10 s.
    EXPECT_TRUE(w.rowDue(tw0 + 10s, 10s));
    PollResult held = answer();
    held.recordsHeld = 12;
    w.observe(held, tw0 + 2s, wallStart.addSecs(2));
    EXPECT_TRUE(w.rowDue(tw0 + 2s, 10s));
    w.rowWritten(tw0 + 2s);
    // A drift that moves by less than a second is no change.
    PollResult drift = answer();
    // The drift is compared with the one in the written row: 3.9 is 0.7 s from 3.2 and stays
    // quiet, while 5.0 is 1.8 s away and makes the row due.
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

// --- terminal events -------------------------------------------------------

using State = TerminalWatch::State;

// Keeps what each write carried; fails the writes it is told to.
class RecordingWriter : public Clockd::StatusWriter {
public:
    // The count goes up before the failure check, so writes includes refused attempts, while rows
    // and events hold only what was accepted. A null event means a row that carries no change of
    // state.
    bool write(const TerminalWatch &w, const TerminalWatch::Event *event, QString *error) override
    {
        ++writes;
        if (failNext) {
            *error = "the archive is away";
            return false;
        }
        rows.push_back(w.status());
        if (event)
            events.push_back(*event);
        return true;
    }

    // Not reset by write(): every write fails until the caller clears it, which matters when
    // several events are waiting.
    bool failNext = false;
    int writes = 0;
    std::vector<Archive::TerminalStatus> rows;
    std::vector<TerminalWatch::Event> events;
};

// One poll (or a reload) at a second after the start, and whether the
// archive takes the writes after it.
struct Step {
    enum What { Answer, Silence, Reload } what = Answer;
    int at = 0;                       // seconds
    std::optional<double> drift = {}; // the clock read at an answer
    bool writeFails = false;
    int maxDriftS = 0; // a reload's
};

struct EventCase {
    const char *name;
    int maxDriftS;
    std::vector<Step> steps;
    std::vector<State> told; // the events written, in order
};
// Lets GoogleTest print a case by its name instead of its raw bytes.
void PrintTo(const EventCase &c, std::ostream *os) { *os << c.name; }

class TerminalEvents : public testing::TestWithParam<EventCase> {};

TEST_P(TerminalEvents, EachChangeOfStateIsWrittenOnceInOrder)
{
    const EventCase &c = GetParam();
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart, c.maxDriftS);
    RecordingWriter writer;
    for (const Step &step : c.steps) {
        const auto now = tw0 + std::chrono::seconds(step.at);
        if (step.what == Step::Reload) {
            // No poll happens here: the watch judges the drift it already holds by the new bound.
            // A held 45.0 becomes Drift when the maximum goes from 0 to 30, and Online again when
            // it returns to 0.
            w.setRules(30s, step.maxDriftS);
        } else {
            PollResult poll = step.what == Step::Answer ? answer() : silence();
            poll.clockDriftS = step.drift;
            w.observe(poll, now, wallStart.addSecs(step.at));
        }
        writer.failNext = step.writeFails;
        // Asked before writeStatus(), since a successful write clears what made the row due.
        const bool due = w.rowDue(now, 10s);
        QString error;
        // With nothing due no write is tried and the call succeeds, even in a step whose writes
        // would fail.
        EXPECT_EQ(Clockd::writeStatus(writer, w, now, 10s, &error), !(due && step.writeFails));
    }
    std::vector<State> told;
    for (const auto &e : writer.events) {
        told.push_back(e.state);
        // The event tells the terminal as it was at its change.
        EXPECT_EQ(e.status.online, e.state != State::Offline);
        EXPECT_EQ(e.status.terminal,
                  e.state == State::Offline && !e.status.lastSeen ? "01,127.0.0.1,8000" : "SN-1");
    }
    EXPECT_EQ(told, c.told);
    EXPECT_TRUE(w.untold().empty());
}

// clang-format off
const EventCase kEventCases[] = {
    {"first_answer_tells_online", 0,
     {{Step::Answer, 1}, {Step::Answer, 2}, {Step::Answer, 12}},
     {State::Online}},
    {"never_answering_tells_offline_once_it_is", 0,
     {{Step::Silence, 1}, {Step::Silence, 29}, {Step::Silence, 30}, {Step::Silence, 60}},
     {State::Offline}},
    {"offline_and_back", 0,
     {{Step::Answer, 1}, {Step::Silence, 10}, {Step::Silence, 31}, {Step::Silence, 45}, {Step::Answer, 50}},
     {State::Online, State::Offline, State::Online}},
    {"a_silence_shorter_than_offline_after_tells_nothing", 0,
     {{Step::Answer, 1}, {Step::Silence, 10}, {Step::Silence, 30}, {Step::Answer, 31}},
     {State::Online}},
    {"drift_over_max_and_back_within", 30,
     {{Step::Answer, 1, 5.0}, {Step::Answer, 2, 45.0}, {Step::Answer, 3, -2.0}},
     {State::Online, State::Drift, State::Online}},
    {"drift_by_less_than_a_second_over_the_bound", 30,
     {{Step::Answer, 1, 29.6}, {Step::Answer, 2, 30.4}},
     {State::Online, State::Drift}},
    {"drift_behind_counts_as_its_size", 30,
     {{Step::Answer, 1, -31.0}},
     {State::Drift}},
    {"drift_at_the_bound_is_within", 30,
     {{Step::Answer, 1, 30.0}},
     {State::Online}},
    {"no_max_drift_no_drift_state", 0,
     {{Step::Answer, 1, 5.0}, {Step::Answer, 2, 4000.0}},
     {State::Online}},
    {"a_poll_without_a_clock_read_keeps_the_drift", 30,
     {{Step::Answer, 1, 45.0}, {Step::Answer, 2}, {Step::Answer, 3}},
     {State::Drift}},
    {"drifting_and_going_offline", 30,
     {{Step::Answer, 1, 45.0}, {Step::Silence, 31}},
     {State::Drift, State::Offline}},
    {"a_failed_write_is_told_by_the_next_once", 0,
     {{Step::Answer, 1, {}, true}, {Step::Answer, 2}, {Step::Answer, 3}},
     {State::Online}},
    {"changes_while_writes_fail_are_all_told_in_order", 0,
     {{Step::Answer, 1}, {Step::Silence, 31, {}, true}, {Step::Silence, 40, {}, true},
      {Step::Answer, 41, {}, true}, {Step::Answer, 42}},
     {State::Online, State::Offline, State::Online}},
    {"a_reload_lowering_max_drift_tells_drift", 0,
     {{Step::Answer, 1, 45.0}, {Step::Reload, 2, {}, false, 30}, {Step::Reload, 3, {}, false, 0}},
     {State::Online, State::Drift, State::Online}},
    {"a_reload_changing_nothing_tells_nothing", 30,
     {{Step::Answer, 1, 5.0}, {Step::Reload, 2, {}, false, 40}},
     {State::Online}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TerminalWatch, TerminalEvents, testing::ValuesIn(kEventCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TerminalWatch, AChangeIsWrittenAtOnceAlsoWhenTheRowWasJustWritten)
{
    // 29.6 s to 30.4 s is no change worth a row, but it is a change of state.
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart, 30);
    PollResult p = answer();
    p.clockDriftS = 29.6;
    w.observe(p, tw0 + 1s, wallStart.addSecs(1));
    RecordingWriter writer;
    QString error;
    ASSERT_TRUE(Clockd::writeStatus(writer, w, tw0 + 1s, 10s, &error));
    p.clockDriftS = 30.4;
    w.observe(p, tw0 + 2s, wallStart.addSecs(2));
    // Only a second has passed and the drift moved by 0.8 s, so it is the waiting Drift event
    // alone that makes the row due.
    EXPECT_TRUE(w.rowDue(tw0 + 2s, 10s));
    ASSERT_TRUE(Clockd::writeStatus(writer, w, tw0 + 2s, 10s, &error));
    EXPECT_EQ(writer.events.size(), 2u);
    // Row and event travel in the same write: one for Online, one for Drift.
    EXPECT_EQ(writer.writes, 2);
}

TEST(TerminalWatch, TheEventTellsTheTerminalAsItWasAtItsChange)
{
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart);
    w.observe(answer(), tw0 + 1s, wallStart.addSecs(1));
    w.observe(silence(), tw0 + 31s, wallStart.addSecs(31));
    w.observe(answer(), tw0 + 40s, wallStart.addSecs(40));
    // Nothing is written in this case, so all three changes wait, oldest first: online at 1 s,
    // offline at 31 s, online at 40 s. Each holds its own copy of the status, which the later
    // answer must not alter.
    ASSERT_EQ(w.untold().size(), 3u);
    const Archive::TerminalStatus &offline = w.untold()[1].status;
    EXPECT_FALSE(offline.online);
    EXPECT_EQ(offline.since, wallStart.addSecs(31));
    EXPECT_EQ(offline.lastSeen, wallStart.addSecs(1));
    EXPECT_EQ(offline.lastError, "不能联接到 01 机");
    EXPECT_TRUE(w.status().online);
    EXPECT_EQ(w.status().since, wallStart.addSecs(40));
}

TEST(TerminalWatch, ChangesNeverWrittenAreKeptUpToABound)
{
    TerminalWatch w("01,127.0.0.1,8000", 30s, tw0, wallStart);
    int at = 0;
    // Each round makes two changes, online and offline, so twice as many arise as are kept and the
    // older half has to go.
    for (std::size_t i = 0; i < TerminalWatch::kUntoldMost; ++i) {
        w.observe(answer(), tw0 + std::chrono::seconds(at), wallStart.addSecs(at));
        // 31 s is past the 30 s limit, so a single silent poll turns the terminal offline.
        at += 31;
        w.observe(silence(), tw0 + std::chrono::seconds(at), wallStart.addSecs(at));
        ++at;
    }
    EXPECT_EQ(w.untold().size(), TerminalWatch::kUntoldMost);
    // The newest are kept: the last is the offline just decided.
    EXPECT_EQ(w.untold().back().state, State::Offline);
    // The loop has already moved on by one after its last silent poll, hence at - 1.
    EXPECT_EQ(w.untold().back().status.since, wallStart.addSecs(at - 1));
}

} // namespace
