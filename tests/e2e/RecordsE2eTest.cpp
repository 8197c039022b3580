// Record download: read-all and batch reads field by field, stopping and
// clearing (nothing is lost), a dropped link, corrupted records, live swipes.
#include "tests/e2e/E2eFixture.h"

#include <cstring>
#include <functional>
#include <deque>
#include <vector>

using namespace e2e;

namespace {

// One Download serves one read: the test sets the callback's answers in it beforehand, the
// callbacks fill in what they saw. The defaults accept everything; stopAt of -1 never equals a
// record count, so the stream runs to its end.
struct Download {
    std::vector<HxClockRecord> records;
    int stopAt = -1;       // answer stop at this record (0-based)
    int acceptDamaged = 1; // answer to a record with a check error: 1 go on, 0 stop
    int firstBatchCalls = 0;
    intptr_t estimateMs = -1;
};

// The first-batch callback receives two integers and no info pointer, so it can reach the current
// Download only through this global. readAll points it at the caller's object before each read.
Download *g_download = nullptr;

// The record is copied before checkStatus is overwritten, so tests see the status as it was
// delivered. The record that gets the stop answer is kept as well: with stopAt 300 the vector ends
// up with 301 entries.
int32_t onRecord(void *info, HxClockRecord *rec)
{
    auto *d = static_cast<Download *>(info);
    // Must be taken before the push: at this moment the size is the 0-based index of the record in
    // hand.
    const bool stop = static_cast<int>(d->records.size()) == d->stopAt;
    d->records.push_back(*rec);
    // A damaged record is answered from acceptDamaged alone; stopAt has no say for it. The status
    // is written back to match the answer, 0 for going on and 1 for stopping.
    if (rec->checkStatus != 0) {
        rec->checkStatus = d->acceptDamaged ? 0 : 1;
        return d->acceptDamaged;
    }
    return stop ? 0 : 1;
}

void onFirstBatch(intptr_t, intptr_t ms)
{
    ++g_download->firstBatchCalls;
    g_download->estimateMs = ms;
}

int32_t readAll(HxHandle h, Download &d)
{
    g_download = &d;
    return ReadAllRecord(h, &d, onRecord, onFirstBatch);
}

// The unary plus makes a promoted temporary of each number, so the macros bind no reference to a
// struct member and a narrow field prints as a number. checkStatus, recordCount and recordNo are
// left to the callers, as they describe the download and not the stored swipe.
void expectSameRecord(const HxClockRecord &got, const sim::SwipeRecord &want)
{
    EXPECT_EQ(text20(got.cardNo), want.cardNo);
    EXPECT_EQ(text20(got.swipeTime), want.swipeTime);
    EXPECT_EQ(+got.flag, want.flag);
    EXPECT_EQ(+got.amount, want.amount);
    EXPECT_EQ(+got.balance, want.balance);
    EXPECT_EQ(+got.rechargeCount, want.rechargeCount);
    EXPECT_EQ(+got.tradeType, want.tradeType);
    EXPECT_EQ(+got.serialNo, want.serialNo);
    EXPECT_EQ(text20(got.version), want.version);
    EXPECT_EQ(+got.extraValue, want.extraValue);
}

} // namespace

class Records : public LinkTest {
protected:
    // Returns a copy made inside withTerminal, so an expectation taken before a download does not
    // move when the terminal's records change later.
    std::deque<sim::SwipeRecord> stored()
    {
        std::deque<sim::SwipeRecord> r;
        sim->withTerminal(1, [&](sim::TerminalState &t) { r = t.records; });
        return r;
    }
};

TEST_P(Records, ReadAllDeliversEveryFieldOfMixedRecords)
{
    ASSERT_TRUE(sim->fill(1, 1000));
    const auto want = stored();
    ASSERT_EQ(want.size(), 1000u);
    ASSERT_TRUE(openClock(1));
    int32_t total = 0;
    ASSERT_TRUE(ReadClockRecordTotal(handle, &total));
    EXPECT_EQ(total, 1000);

    Download d;
    EXPECT_EQ(readAll(handle, d), 1000);
    EXPECT_EQ(d.firstBatchCalls, 1);
    EXPECT_GE(d.estimateMs, 1);
    // Has to be an ASSERT, because the loop below indexes d.records by the positions of want.
    ASSERT_EQ(d.records.size(), 1000u);
    bool consumption = false, swipe = false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameRecord(d.records[i], want[i]);
        EXPECT_EQ(+d.records[i].checkStatus, 0);
        EXPECT_EQ(+d.records[i].recordCount, 1000);
        // recordNo counts from 1: index 0 carries 1 and index 999 carries 1000.
        EXPECT_EQ(+d.records[i].recordNo, static_cast<int32_t>(i + 1));
        (want[i].amount != 0 ? consumption : swipe) = true;
    }
    EXPECT_TRUE(consumption && swipe) << "the fill mixes both kinds";
    // Releasing after a download leaves every record stored.
    ASSERT_TRUE(UnCallClock(handle));
    EXPECT_EQ(stored().size(), 1000u);
}

TEST_P(Records, EmptyTerminalGivesZero)
{
    ASSERT_TRUE(openClock(1));
    Download d;
    EXPECT_EQ(readAll(handle, d), 0);
    EXPECT_TRUE(d.records.empty());
    HxBatchRecord batch[HX_BATCH_MAX];
    EXPECT_EQ(BatchReadRecord(handle, batch, 49), 0);
}

TEST_P(Records, StopThenClearRemovesOnlyWhatWasTaken)
{
    ASSERT_TRUE(sim->fill(1, 1000));
    const auto want = stored();
    ASSERT_TRUE(openClock(1));
    Download d;
    d.stopAt = 300; // records 0..299 go on, the stop comes on record 300
    // The result counts accepted records only. The callback saw 301, but the last one was refused,
    // so the clear below takes 300 away and leaves 700.
    EXPECT_EQ(readAll(handle, d), 300);
    EXPECT_EQ(d.records.size(), 301u);
    // The link is usable right after a stopped stream.
    int32_t total = 0;
    ASSERT_TRUE(ReadClockRecordTotal(handle, &total));
    EXPECT_EQ(total, 1000);
    ASSERT_TRUE(ClearAllReadCard(handle));
    const auto left = stored();
    ASSERT_EQ(left.size(), 700u);
    EXPECT_EQ(left.front().uid, want[300].uid); // the record in hand at the stop stays

    Download again;
    EXPECT_EQ(readAll(handle, again), 700);
    ASSERT_EQ(again.records.size(), 700u);
    expectSameRecord(again.records.front(), want[300]);
    expectSameRecord(again.records.back(), want[999]);
    // A clear without a new download in the session clears nothing more.
    ASSERT_TRUE(ClearAllReadCard(handle));
    // The clear just before removed the 700 records of the second download. This one has nothing
    // left to remove and still succeeds, unlike a clear in a session that has had no download,
    // which returns false.
    ASSERT_TRUE(ClearAllReadCard(handle));
    EXPECT_EQ(stored().size(), 0u);
}

TEST_P(Records, SwipesDuringTheSessionAreNotCleared)
{
    ASSERT_TRUE(sim->fill(1, 50));
    ASSERT_TRUE(openClock(1));
    Download d;
    EXPECT_EQ(readAll(handle, d), 50);
    // The swipe has to land between the download and the clear: it shows that the clear covers the
    // 50 records taken, not whatever is stored when it runs.
    ASSERT_EQ(sim->swipe(1, "99990001"), sim::SwipeResult::Stored);
    ASSERT_TRUE(ClearAllReadCard(handle));
    const auto left = stored();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().cardNo, "99990001");
}

TEST_P(Records, ReleaseOrNewConnectionClearsNothing)
{
    ASSERT_TRUE(sim->fill(1, 20));
    ASSERT_TRUE(openClock(1));
    Download d;
    EXPECT_EQ(readAll(handle, d), 20);
    // The handle stays open; releasing and calling the clock again is enough to forget that 20
    // records were taken.
    ASSERT_TRUE(UnCallClock(handle));
    ASSERT_TRUE(CallClock(handle, 1));
    // Nothing taken in this session: nothing is cleared, and the clear says so.
    EXPECT_FALSE(ClearAllReadCard(handle));
    EXPECT_EQ(stored().size(), 20u);
}

// result and records differ when the callback stops: the refused record is seen but not counted.
struct DamagedCase {
    const char *name;
    int acceptDamaged; // the callback's answer to the record that failed its check
    int32_t result;
    std::size_t records; // records the callback saw
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const DamagedCase &c, std::ostream *os) { *os << c.name; }

class DamagedRecord : public LinkCaseTest<DamagedCase> {};

TEST_P(DamagedRecord, ArrivesFlaggedAndTheCallbackDecides)
{
    const DamagedCase &c = row();
    ASSERT_TRUE(sim->fill(1, 30));
    sim->withTerminal(1, [](sim::TerminalState &t) { t.records[10].damaged = true; });
    ASSERT_TRUE(openClock(1));
    Download d;
    d.acceptDamaged = c.acceptDamaged;
    const int32_t n = readAll(handle, d);
    ASSERT_GE(d.records.size(), 11u);
    EXPECT_NE(+d.records[10].checkStatus, 0);
    for (std::size_t i = 0; i < d.records.size(); ++i) {
        if (i != 10) {
            EXPECT_EQ(+d.records[i].checkStatus, 0) << i;
        }
    }
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(d.records.size(), c.records);
}

// Two links times two cases give four runs. Record 10 is the eleventh, so "Stop" accepts 10 and
// sees 11, while "GoOn" accepts and sees all 30.
INSTANTIATE_TEST_SUITE_P(Links, DamagedRecord,
                         ::testing::Combine(::testing::Values(Link::Tcp, Link::Pty),
                                            ::testing::Values(DamagedCase{"GoOn", 1, 30, 30},
                                                              DamagedCase{"Stop", 0, 10, 11})),
                         linkCaseName<DamagedCase>);

TEST_P(Records, WithoutVerificationNothingIsChecked)
{
    ASSERT_TRUE(sim->fill(1, 30));
    sim->withTerminal(1, [](sim::TerminalState &t) { t.records[10].damaged = true; });
    ASSERT_TRUE(openClock(1));
    // The setting takes no handle, so it is put back at the end of the test. Keep to EXPECT in
    // between: a failing ASSERT would return before the restore.
    SetCmdVerify(0);
    Download d;
    EXPECT_EQ(readAll(handle, d), 30);
    EXPECT_EQ(+d.records[10].checkStatus, 0);
    SetCmdVerify(1);
}

// The emulator keeps the records it encoded for a connection; a record
// changed in the terminal between two downloads must arrive changed.
TEST_P(Records, RecordsChangedBetweenDownloadsArriveChanged)
{
    ASSERT_TRUE(sim->fill(1, 300));
    ASSERT_TRUE(openClock(1));
    using Stored = std::deque<sim::SwipeRecord>;
    // A null edit selects the other branch, where the records change through a stopped download
    // and a clear instead of directly in the terminal.
    struct Case {
        const char *name;
        std::function<void(Stored &)> edit; // in the terminal (withTerminal) and in want
        int clearAfterTaking = 0;           // or: this many taken and cleared by the handle
    };
    const Case cases[] = {
        {"edited in place",
         [](Stored &r) {
             // Index 5 lies within the 10 records of the batch read below; index 299 is the last
             // of the 300.
             r[5].cardNo = "EDITED05";
             r[299].amount = 4321;
         }},
        {"front removed", [](Stored &r) { r.pop_front(); }},
        {"cleared by this handle", nullptr, 100},
    };
    // Follows the terminal through all cases, which build on each other: 300 records after the
    // edit, 299 after the removal, 199 after the clear. The edit of index 299 therefore has to
    // come first.
    auto want = stored();
    Download first;
    // This download gives the emulator encoded records to hold on to before the first change is
    // made.
    ASSERT_EQ(readAll(handle, first), 300);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.edit) {
            sim->withTerminal(1, [&](sim::TerminalState &t) { c.edit(t.records); });
            c.edit(want);
        } else {
            Download taken;
            taken.stopAt = c.clearAfterTaking;
            ASSERT_EQ(readAll(handle, taken), c.clearAfterTaking);
            ASSERT_TRUE(ClearAllReadCard(handle));
            want.erase(want.begin(), want.begin() + c.clearAfterTaking);
        }
        // No look at the terminal in between: the emulator is told of nothing.
        Download again;
        ASSERT_EQ(readAll(handle, again), static_cast<int32_t>(want.size()));
        for (std::size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            expectSameRecord(again.records[i], want[i]);
        }
        HxBatchRecord batch[HX_BATCH_MAX];
        // The batch is compared with the front of want, so it gets a session of its own after the
        // full download.
        ASSERT_TRUE(UnCallClock(handle) && CallClock(handle, 1));
        ASSERT_EQ(BatchReadRecord(handle, batch, 10), 10);
        // Index 5 is the edited card in the first case, then the original record 6, then the
        // original record 106.
        EXPECT_EQ(text20(batch[5].cardNo), want[5].cardNo);
        // Starts the next case in a fresh session, so the clear in the last case follows only its
        // own stopped download.
        ASSERT_TRUE(UnCallClock(handle) && CallClock(handle, 1));
    }
}

// What the callback writes into the record it is given stays there: the next
// record arrives whole, its unused bytes zero.
TEST_P(Records, CallbackScribblingDoesNotReachTheNextRecord)
{
    ASSERT_TRUE(sim->fill(1, 3));
    const auto want = stored();
    ASSERT_TRUE(openClock(1));
    std::vector<HxClockRecord> got;
    // Captures nothing, so it converts to the plain function pointer that ReadAllRecord takes; the
    // vector travels through info.
    auto scribble = [](void *info, HxClockRecord *rec) -> int32_t {
        static_cast<std::vector<HxClockRecord> *>(info)->push_back(*rec);
        std::memset(reinterpret_cast<unsigned char *>(rec), 0xA5, sizeof *rec);
        // The fill leaves checkStatus nonzero, which is how onRecord marks a refused record; zero
        // goes with the answer 1.
        rec->checkStatus = 0;
        return 1;
    };
    ASSERT_EQ(ReadAllRecord(handle, &got, scribble, nullptr), 3);
    ASSERT_EQ(got.size(), 3u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameRecord(got[i], want[i]);
        const HxClockRecord &r = got[i];
        // The time fills the first 14 bytes of swipeTime, and the 6 after it must be zero. With
        // the reserved fields of 8, 20, 10 and 44 bytes that makes 88 bytes, checked in one
        // comparison.
        std::vector<unsigned char> unused(r.swipeTime + 14, r.swipeTime + 20);
        for (const auto &part : {std::vector<unsigned char>(r.reserved1, r.reserved1 + 8),
                                 std::vector<unsigned char>(r.reserved2, r.reserved2 + 20),
                                 std::vector<unsigned char>(r.reserved3, r.reserved3 + 10),
                                 std::vector<unsigned char>(r.reserved4, r.reserved4 + 44)})
            unused.insert(unused.end(), part.begin(), part.end());
        EXPECT_EQ(unused, std::vector<unsigned char>(unused.size(), 0));
    }
}

TEST_P(Records, BatchReadsEveryRecordOnceAndClearsThem)
{
    ASSERT_TRUE(sim->fill(1, 130));
    const auto want = stored();
    ASSERT_TRUE(openClock(1));
    std::vector<HxBatchRecord> got;
    // Exactly 50 records of room: the library never writes past it.
    auto buffer = std::make_unique<HxBatchRecord[]>(HX_BATCH_MAX);
    // The bound keeps the test from hanging if 0 never comes. With full batches the 130 records
    // arrive as 50, 49 and 31, and the fourth call returns 0.
    for (int guard = 0; guard < 10; ++guard) {
        const int32_t n = BatchReadRecord(handle, buffer.get(), guard == 0 ? 1000 : 49);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        EXPECT_LE(n, guard == 0 ? HX_BATCH_MAX : 49);
        // The same buffer serves each call, so the n records are copied out before the next one
        // overwrites them.
        got.insert(got.end(), buffer.get(), buffer.get() + n);
    }
    ASSERT_EQ(got.size(), 130u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(text20(got[i].cardNo), want[i].cardNo);
        EXPECT_EQ(text20(got[i].swipeTime), want[i].swipeTime);
        // A batch record carries the flag as a character: 3 arrives as '3', and a value above 9,
        // such as 12, as '*'.
        EXPECT_EQ(+got[i].flag, want[i].flag <= 9 ? '0' + want[i].flag : '*');
        EXPECT_EQ(+got[i].rechargeCount, want[i].rechargeCount);
        // Amount and balance are compared by their low 16 bits: a stored 70000 would be expected
        // as 4464.
        EXPECT_EQ(+got[i].amount, static_cast<uint16_t>(want[i].amount));
        EXPECT_EQ(+got[i].balance, static_cast<uint16_t>(want[i].balance));
    }
    // Bad arguments give -1, which keeps them apart from the 0 that means no more records. They do
    // not disturb the clear below, which still removes all 130.
    EXPECT_EQ(BatchReadRecord(handle, nullptr, 49), -1);
    EXPECT_EQ(BatchReadRecord(handle, buffer.get(), 0), -1);
    ASSERT_TRUE(ClearAllReadCard(handle));
    EXPECT_EQ(stored().size(), 0u);
}

TEST_P(Records, LiveSwipesAreShownOnceAndStayStored)
{
    ASSERT_TRUE(openClock(1));
    ASSERT_TRUE(UnCallClock(handle)); // the real-time loop runs released
    char buffer[HX_REPLY_SIZE];
    // The return value reports whether the exchange worked; having no new swipe is a success with
    // the text "0".
    ASSERT_EQ(RealReadRecordEx(handle, 0, 1, buffer), 0);
    EXPECT_STREQ(buffer, "0");
    ASSERT_EQ(sim->swipe(1, "0012345"), sim::SwipeResult::Stored);
    ASSERT_EQ(sim->swipe(1, "0067890"), sim::SwipeResult::Stored);
    ASSERT_EQ(RealReadRecordEx(handle, 0, 1, buffer), 0);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the line open.
    EXPECT_EQ(std::string(buffer).rfind("1,01,0012345,", 0), 0u) << buffer;
    // A repeated command 1 after a lost reply must not skip the next swipe.
    ASSERT_EQ(RealReadRecordEx(handle, 1, 1, buffer), 0);
    EXPECT_EQ(std::string(buffer).rfind("1,01,0067890,", 0), 0u) << buffer;
    ASSERT_EQ(RealReadRecordEx(handle, 2, 1, buffer), 0);
    EXPECT_STREQ(buffer, "0");
    // Both swipes have been shown, so command 0 finds nothing new even though the two records are
    // still stored.
    ASSERT_EQ(RealReadRecordEx(handle, 0, 1, buffer), 0);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(stored().size(), 2u);
    // A command of 3 and a null buffer both give 2, while a clock that does not answer gives 10.
    EXPECT_EQ(RealReadRecordEx(handle, 3, 1, buffer), 2);
    EXPECT_EQ(RealReadRecordEx(handle, 0, 1, nullptr), 2);
    EXPECT_EQ(RealReadRecordEx(handle, 0, 9, buffer), 10); // nobody answers to 9
}

INSTANTIATE_TEST_SUITE_P(Links, Records, ::testing::Values(Link::Tcp, Link::Pty), linkName);

// A dropped connection in the middle of a download: a negative code, and
// every record still stored.
TEST(RecordsTcp, DroppedConnectionMidDownloadLosesNothing)
{
    // A plain TEST without the fixture, so it brings its own simulator and sets the timeout and
    // verification itself.
    sim::Simulator s;
    // Port 0 lets the system pick a free port; the returned number is the one to connect to.
    const int port = s.addTcp("127.0.0.1", 0, {1});
    ASSERT_TRUE(s.fill(1, 2000));
    SetPortTimeOut(kTimeoutMs);
    SetCmdVerify(1);
    const HxHandle h = OpenClientSocket("127.0.0.1", port);
    ASSERT_GT(h, 0);
    ASSERT_TRUE(CallClock(h, 1));
    sim::FaultPlan plan;
    plan.global.dropAfterFrames = 3; // the call's reply went before the plan
    // Set only after CallClock has succeeded, so that the three frames are counted from the
    // download on.
    s.setFaults(plan);
    Download d;
    const int32_t n = readAll(h, d);
    EXPECT_LT(n, 0);
    // Some records but not all must have arrived, which proves that the drop fell inside the
    // stream and not before or after it.
    EXPECT_GT(d.records.size(), 0u);
    EXPECT_LT(d.records.size(), 2000u);
    // Even the records already handed to the callback cannot be cleared now, so the terminal still
    // holds all 2000.
    EXPECT_FALSE(ClearAllReadCard(h));
    CloseClientSocket(h);
    s.withTerminal(1, [](sim::TerminalState &t) { EXPECT_EQ(t.records.size(), 2000u); });
}
