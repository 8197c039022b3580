// One poll of a terminal against the emulator in this process and a real
// SQLite archive: the live queue read on the poll's connection (each swipe
// once, in order, with its fields; a bound; a lost reply), and nothing of it
// when not asked.
#include "clockd/TerminalPoll.h"

#include "archive/RecordArchive.h"
#include "device/Halvex.h"
#include "halvex/wire/Commands.h"
#include "sim/Simulator.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace {

class Poll : public testing::Test {
protected:
    Poll() : sim(options()) {}

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        static const std::string missing = Halvex::load(HALVEX_LIBRARY_DIR);
        ASSERT_EQ(missing, "");
        hx().SetPortTimeOut(200);
        port = sim.addTcp("127.0.0.1", 0, {1});
        entry = QString("01,127.0.0.1,%1").arg(port);
        QString error;
        archive = Archive::RecordArchive::open(dir.filePath("records.sqlite"), &error);
        ASSERT_TRUE(archive) << error.toStdString();
        sim.withTerminal(1, [&](sim::TerminalState &t) { serial = QString::fromStdString(t.params.at(1)); });
    }

    sim::SimOptions options()
    {
        sim::SimOptions o;
        o.trace = hxwire::TraceFile::open(dir.filePath("sim.trace").toStdString());
        return o;
    }

    // A swipe with every field the live text carries, stored and queued.
    void swipe(const std::string &card, const std::string &time = "20270103080000", int flag = 0,
               int amount = 0, int balance = 0)
    {
        sim::SwipeRecord r;
        r.cardNo = card;
        r.swipeTime = time;
        r.flag = flag;
        r.amount = amount;
        r.balance = balance;
        r.tradeType = amount != 0 ? 2 : 0;
        ASSERT_TRUE(sim.withTerminal(1, [&](sim::TerminalState &t) { ASSERT_TRUE(t.addRecord(r)); }));
    }

    Clockd::PollOutcome poll() { return Clockd::pollTerminal(*archive, entry, settings, stop); }

    // The cards of every live swipe of polls until the queue is empty (at most a few).
    std::vector<QString> liveCardsUntilEmpty()
    {
        std::vector<QString> cards;
        for (int i = 0; i < 10 && liveQueued() > 0; ++i)
            for (const Clockd::LiveSwipe &s : poll().live)
                cards.push_back(s.card);
        return cards;
    }

    size_t liveQueued()
    {
        size_t n = 0;
        sim.withTerminal(1, [&](sim::TerminalState &t) { n = t.liveQueue.size(); });
        return n;
    }

    std::string trace()
    {
        QFile f(dir.filePath("sim.trace"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    QTemporaryDir dir;
    sim::Simulator sim;
    int port = 0;
    QString entry;
    QString serial;
    std::unique_ptr<Archive::RecordArchive> archive;
    Clockd::PollSettings settings;
    std::atomic<bool> stop{false};
};

TEST_F(Poll, LiveSwipesComeOnceInOrderWithTheirFields)
{
    settings.readLive = true;
    swipe("A1", "20270103080001", 3);
    swipe("B2", "20270103080002", 0, -25, 1175);
    swipe("C3", "20270103080003");
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Clockd::PollOutcome first = poll();
    ASSERT_EQ(first.live.size(), 3u);
    EXPECT_EQ(first.liveFailed, 0);
    const Clockd::LiveSwipe &b = first.live[1];
    EXPECT_EQ(b.card, "B2");
    EXPECT_EQ(b.terminal, serial);
    EXPECT_EQ(b.entry, entry);
    EXPECT_EQ(b.clockId, 1);
    EXPECT_EQ(b.swipeTime, "20270103080002");
    EXPECT_EQ(b.swipedAt, QDateTime(QDate(2027, 1, 3), QTime(8, 0, 2)));
    EXPECT_EQ(b.amount, -25);
    EXPECT_EQ(b.balance, 1175);
    EXPECT_EQ(first.live[0].flag, 3);
    EXPECT_EQ(first.live[0].card, "A1");
    EXPECT_EQ(first.live[2].card, "C3");
    EXPECT_GE(b.readAt, before);
    // The records themselves went the usual way.
    EXPECT_EQ(first.collect.result, Archive::Collected::Done);
    EXPECT_EQ(first.collect.storedNew, 3);
    EXPECT_EQ(liveQueued(), 0u);
    EXPECT_TRUE(poll().live.empty());
}

TEST_F(Poll, AnIdlePollNamesTheTerminalOfItsLiveSwipes)
{
    // The record was collected before its live swipe is read (keep mode, the
    // count unchanged): no download names the terminal.
    settings.readLive = true;
    settings.clear = false;
    swipe("K1");
    settings.nothingNewAt = 1;
    const Clockd::PollOutcome o = poll();
    EXPECT_TRUE(o.skipped);
    ASSERT_EQ(o.live.size(), 1u);
    EXPECT_EQ(o.live[0].terminal, serial);
    EXPECT_EQ(o.watch.terminal, serial);
}

TEST_F(Poll, NothingOfTheLiveQueueWhenNotAsked)
{
    swipe("A1");
    const Clockd::PollOutcome o = poll();
    EXPECT_TRUE(o.live.empty());
    EXPECT_EQ(o.collect.storedNew, 1);
    EXPECT_EQ(liveQueued(), 1u);
    EXPECT_EQ(trace().find("LIVE_READ"), std::string::npos);
}

TEST_F(Poll, TheBoundLeavesTheRestForTheNextPollsWithoutARepeat)
{
    settings.readLive = true;
    settings.liveMost = 2;
    for (const char *card : {"A", "B", "C", "D", "E"})
        swipe(card);
    EXPECT_EQ(poll().live.size(), 2u);
    EXPECT_EQ(liveQueued(), 3u); // the second acknowledged by the stop
    EXPECT_EQ(liveCardsUntilEmpty(), (std::vector<QString>{"C", "D", "E"}));
}

TEST_F(Poll, AStopEndsTheLiveReading)
{
    settings.readLive = true;
    swipe("A");
    stop = true;
    EXPECT_TRUE(poll().live.empty());
    EXPECT_EQ(liveQueued(), 1u);
}

struct LostCase {
    const char *name;
    bool requestPassedOver; // else executed, its reply swallowed
    std::vector<QString> cards;
};
void PrintTo(const LostCase &c, std::ostream *os) { *os << c.name; }

class LostLiveReply : public Poll, public testing::WithParamInterface<LostCase> {};

// The second live request of A, B, C is hit: the poll goes on without live
// reading, and the next polls bring the rest, the swipe in hand at most twice.
TEST_P(LostLiveReply, EndsTheLiveReadingOnlyAndRepeatsAtMostTheSwipeInHand)
{
    settings.readLive = true;
    for (const char *card : {"A", "B", "C"})
        swipe(card);
    sim::FaultPlan plan;
    sim::Faults &f = plan.global;
    (GetParam().requestPassedOver ? f.ignoreRequest : f.noAnswer) = true;
    f.command = static_cast<int>(hxwire::Command::LiveRead);
    f.skipFrames = 1;
    f.limit = 1;
    sim.setFaults(plan);
    const Clockd::PollOutcome first = poll();
    EXPECT_NE(first.liveFailed, 0);
    EXPECT_TRUE(first.watch.answered);
    EXPECT_TRUE(first.watch.error.isEmpty()) << first.watch.error.toStdString();
    EXPECT_EQ(first.collect.storedNew, 3);
    std::vector<QString> cards;
    for (const Clockd::LiveSwipe &s : first.live)
        cards.push_back(s.card);
    const auto rest = liveCardsUntilEmpty();
    cards.insert(cards.end(), rest.begin(), rest.end());
    EXPECT_EQ(cards, GetParam().cards);
}

const LostCase kLost[] = {
    {"reply_lost", false, {"A", "B", "C"}},
    {"request_lost", true, {"A", "A", "B", "C"}},
};

INSTANTIATE_TEST_SUITE_P(Poll, LostLiveReply, testing::ValuesIn(kLost),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
