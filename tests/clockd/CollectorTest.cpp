// The continuous collection against the emulator in this process and a real
// SQLite archive: every swipe stored once and cleared, terminals offline and
// back, the keep mode's polls without a download, a reload.
#include "clockd/Collector.h"

#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "clockd/StoreWriter.h"
#include "device/Halvex.h"
#include "sim/Simulator.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clockd::TerminalWatch;

// Long enough for any machine; every wait ends as soon as its condition holds.
constexpr auto kPatience = 60s;

// What the listener gathered about one terminal over a case. The two callbacks that carry live
// swipes both append to live, so a swipe handed over twice shows up there as a repeat.
struct Seen {
    int polls = 0;
    int skipped = 0;
    int broken = 0; // downloads that ended early
    std::vector<TerminalWatch::Change> changes;
    bool online = false;
    std::vector<QString> live; // the cards of the live swipes, as the polls read them
    int early = 0;             // of them, handed over before their poll's end
    QString liveTerminal;      // the identity the last one carried
};

// Turns the collector's callbacks into state a case can wait on. The callbacks arrive while the
// test's own thread reads, so m_seen is touched under m_mutex alone, and each callback that
// changes it wakes the waiters.
class RecordingListener : public Clockd::CollectorListener {
public:
    void polled(const TerminalWatch &w, const Clockd::PollOutcome &o, std::chrono::nanoseconds) override
    {
        std::lock_guard lock(m_mutex);
        Seen &s = m_seen[w.entry()];
        ++s.polls;
        s.skipped += o.skipped ? 1 : 0;
        // The collect result counts only when this poll collected at all; a poll that was skipped
        // or got no answer is not a broken download.
        s.broken += o.collected && o.collect.result == Archive::Collected::DownloadFailed ? 1 : 0;
        // These are the live swipes reported with the poll's end; the ones handed over sooner come
        // through liveRead and are counted in early as well.
        for (const Clockd::LiveSwipe &swipe : o.live)
            s.live.push_back(swipe.card);
        m_changed.notify_all();
    }
    void changed(const TerminalWatch &w, TerminalWatch::Change change) override
    {
        std::lock_guard lock(m_mutex);
        m_seen[w.entry()].changes.push_back(change);
        // Read from the watch and not worked out from the change, so the flag stays right
        // whichever kind of change was told.
        m_seen[w.entry()].online = w.online();
        m_changed.notify_all();
    }
    // Left empty: the cases look into the archive themselves and need no word of its state.
    void archiveState(bool, const QString &) override {}
    void statusWriteFailed(const QString &) override {}
    // One call may carry swipes of several terminals, so each swipe is filed under its own entry.
    void liveRead(const std::vector<Clockd::LiveSwipe> &swipes) override
    {
        std::lock_guard lock(m_mutex);
        for (const Clockd::LiveSwipe &swipe : swipes) {
            Seen &s = m_seen[swipe.entry];
            s.live.push_back(swipe.card);
            ++s.early;
            s.liveTerminal = swipe.terminal;
        }
        m_changed.notify_all();
    }

    // Waits until pred holds for what was seen (false when it never did).
    bool waitFor(const std::function<bool(const std::map<QString, Seen> &)> &pred)
    {
        // pred runs with m_mutex held, so it must work on the map it is given: calling seen() in
        // it would lock the same mutex again. It is tried again when a callback notifies. A pred
        // that looks at the archive or the emulator therefore depends on polls still coming, which
        // the short interval provides.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return pred(m_seen); });
    }
    // Hands out a copy, so the caller can look through it without the lock while polls go on.
    // Writing to the result, as operator[] does for a missing entry, leaves the listener's own map
    // alone.
    std::map<QString, Seen> seen()
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<QString, Seen> m_seen;
};

// Three emulated terminals on two lines: 01 and 02 share port A, 03 is alone on port B. Cases put
// their faults on B and use A's terminals as the neighbours that must not suffer.
class Collection : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Port 0 lets the system pick a free port; the port really bound comes back and goes into
        // the entries and the fault plans.
        portA = sim.addTcp("127.0.0.1", 0, {1, 2});
        portB = sim.addTcp("127.0.0.1", 0, {3});
        // Static, so the library is loaded once per process, while its outcome is still checked
        // for each case that runs in it.
        static const std::string missing = Halvex::load(HALVEX_LIBRARY_DIR);
        ASSERT_EQ(missing, "");
        // Must stay well below the 1000 ms by which AHangingLineHoldsUpNoOtherLine delays its
        // replies, or those would arrive in time and the case would test nothing.
        hx().SetPortTimeOut(200);
        settings.archive = dir.filePath("records.sqlite");
        settings.interval = 50ms;
        // Several intervals long: at 50 ms a poll, one missed answer is not yet enough to call a
        // terminal offline.
        settings.offlineAfter = 400ms;
        // As many workers as there are lines, so that one stuck on line B still leaves one for
        // line A.
        settings.workers = 2;
        settings.retryMost = 200ms;
    }

    QString entry(int id) const
    {
        return QString("%1,127.0.0.1,%2").arg(id, 2, 16, QLatin1Char('0')).arg(id == 3 ? portB : portA);
    }

    // The second field names the line. 01 and 02 get the same text and so share a line, which the
    // cases on neighbours and on queued commands rely on.
    std::vector<Clockd::LineSchedule::Terminal> terminals(std::initializer_list<int> ids) const
    {
        std::vector<Clockd::LineSchedule::Terminal> ts;
        for (int id : ids)
            ts.push_back({entry(id), QString("127.0.0.1:%1").arg(id == 3 ? portB : portA)});
        return ts;
    }

    // The archived cards, in the order stored.
    std::vector<QString> archivedCards()
    {
        // Opens the archive afresh on each call, beside the collector's own use of it, and so sees
        // what has really been stored. Many cases call it from a waitFor condition, where it runs
        // again with each callback until enough records are there.
        QString error;
        auto archive = Archive::RecordArchive::open(settings.archive, &error);
        EXPECT_TRUE(archive) << error.toStdString();
        std::vector<QString> cards;
        // The failed expectation does not end the case, so an archive that cannot be opened reads
        // as empty here and is not dereferenced.
        if (!archive)
            return cards;
        Archive::Query q;
        q.from = QDateTime::fromString("2000-01-01", "yyyy-MM-dd");
        q.to = QDateTime::fromString("2100-01-01", "yyyy-MM-dd");
        archive->query(
            q, [&](const Archive::StoredRecord &r) { return cards.push_back(r.record.card), true; }, &error);
        return cards;
    }

    // Counts the records still in the emulated terminal itself. Next to archivedCards() this tells
    // a record that was stored and cleared from one that was just stored.
    size_t held(int id)
    {
        size_t n = 0;
        sim.withTerminal(id, [&](sim::TerminalState &t) { n = t.records.size(); });
        return n;
    }

    // Waits for every terminal listed to be polled n more times.
    bool morePolls(RecordingListener &l, std::initializer_list<int> ids, int n)
    {
        // Counts from the polls already seen, or from 0 for a terminal not heard of yet: with 4
        // seen and n = 3 it waits for the seventh. Failed and skipped polls count too. A poll
        // already under way when this is called may be the first of the n, so cases that need a
        // poll begun afterwards ask for more than one.
        const auto before = l.seen();
        return l.waitFor([&](const std::map<QString, Seen> &seen) {
            for (int id : ids) {
                const auto it = seen.find(entry(id));
                const int was = before.count(entry(id)) ? before.at(entry(id)).polls : 0;
                if (it == seen.end() || it->second.polls < was + n)
                    return false;
            }
            return true;
        });
    }

    QTemporaryDir dir;
    sim::Simulator sim;
    int portA = 0;
    int portB = 0;
    Clockd::CollectorSettings settings;
    // A member of the fixture, so it outlives the Collector that each case makes as a local and
    // that calls it from its workers.
    RecordingListener listener;
};

TEST_F(Collection, EverySwipeStoredOnceAndClearedFromTheTerminal)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 2, 3}));
    collector.start();
    // Ten swipes for each terminal, made while the polls are running, so that some can land
    // between a download and the clearing after it.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(sim.swipe(1 + i % 3, "C" + std::to_string(i)), sim::SwipeResult::Stored);
    // Waits for at least 30 and not for exactly 30: a record stored twice then fails the count
    // below at once and does not run out the wait.
    ASSERT_TRUE(listener.waitFor([&](const auto &) { return archivedCards().size() >= 30; }));
    // Further polls give a wrong second store the chance to happen before the counts are taken.
    ASSERT_TRUE(morePolls(listener, {1, 2, 3}, 3));
    const auto cards = archivedCards();
    EXPECT_EQ(cards.size(), 30u);
    // The total alone would miss one swipe lost and another stored twice: that is still 30 rows,
    // but 29 different cards.
    EXPECT_EQ(std::set<QString>(cards.begin(), cards.end()).size(), 30u);
    EXPECT_EQ(held(1) + held(2) + held(3), 0u);
    const auto summary = collector.summary();
    EXPECT_EQ(summary.terminals, 3u);
    EXPECT_EQ(summary.online, 3u);
    for (const auto &[entry, seen] : listener.seen())
        EXPECT_TRUE(seen.live.empty()) << entry.toStdString(); // not asked for
}

TEST_F(Collection, LiveSwipesReachTheListenerOnceInTheirTerminalsOrder)
{
    settings.readLive = true;
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 2, 3}));
    collector.start();
    std::map<QString, std::vector<QString>> swiped;
    for (int i = 0; i < 12; ++i) {
        const int id = 1 + i % 3;
        const std::string card = "L" + std::to_string(i);
        ASSERT_EQ(sim.swipe(id, card), sim::SwipeResult::Stored);
        // The expected order is kept for each terminal by itself. Nothing is promised between
        // terminals, as their lines are polled side by side.
        swiped[entry(id)].push_back(QString::fromStdString(card));
    }
    ASSERT_TRUE(listener.waitFor([&](const std::map<QString, Seen> &seen) {
        return std::all_of(swiped.begin(), swiped.end(), [&](const auto &kv) {
            const auto it = seen.find(kv.first);
            return it != seen.end() && it->second.live.size() >= kv.second.size();
        });
    }));
    // A swipe handed over early could wrongly be told again at a later poll; these polls let such
    // a repeat reach the list before it is compared.
    ASSERT_TRUE(morePolls(listener, {1, 2, 3}, 2));
    const auto seen = listener.seen();
    for (const auto &[e, cards] : swiped)
        EXPECT_EQ(seen.at(e).live, cards) << e.toStdString();
}

TEST_F(Collection, LiveSwipesOfATerminalKnownByItsAnswersGoBeforeItsPollEnds)
{
    settings.readLive = true;
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1}));
    collector.start();
    // Its first answers name it; from then on a live swipe need not wait
    // for the download and store that follow it in the same poll.
    ASSERT_TRUE(listener.waitFor([&](const std::map<QString, Seen> &seen) {
        // Online means that the terminal has answered a poll. A swipe made before that might have
        // to wait for its poll's end and would not count as early.
        const auto it = seen.find(entry(1));
        return it != seen.end() && it->second.online;
    }));
    ASSERT_EQ(sim.swipe(1, "EARLY"), sim::SwipeResult::Stored);
    ASSERT_TRUE(listener.waitFor([&](const std::map<QString, Seen> &seen) {
        const auto it = seen.find(entry(1));
        return it != seen.end() && it->second.early == 1;
    }));
    const Seen seen = listener.seen().at(entry(1));
    EXPECT_EQ(seen.live, std::vector<QString>{"EARLY"});
    EXPECT_FALSE(seen.liveTerminal.isEmpty());
    EXPECT_NE(seen.liveTerminal, entry(1)); // the emulator's terminals have serial numbers
}

// The rows of the archive's downloads table: one a download that ran.
int downloadRows(const QString &file)
{
    // Stays -1 when the database cannot be opened or the query fails, which the caller's check for
    // more than 0 turns into a failure.
    int rows = -1;
    {
        // The inner block ends the lives of the connection object and the query before
        // removeDatabase; Qt wants no object still using a connection when it is removed. The name
        // "look" keeps this one apart from other connections in the process.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(QStringLiteral("SELECT count(*) FROM downloads"), db);
            rows = q.next() ? q.value(0).toInt() : -1;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("look"));
    return rows;
}

TEST_F(Collection, AnIdleTerminalCostsTheArchiveNothing)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1}));
    sim.swipe(1, "IDLE");
    collector.start();
    ASSERT_TRUE(listener.waitFor([&](const auto &) { return archivedCards().size() >= 1; }));
    // The record can be in the archive before its poll has ended, so one more finished poll is
    // awaited before the rows are counted as the baseline.
    ASSERT_TRUE(morePolls(listener, {1}, 1));
    const int rows = downloadRows(settings.archive);
    ASSERT_GT(rows, 0);
    ASSERT_TRUE(morePolls(listener, {1}, 5));
    EXPECT_EQ(downloadRows(settings.archive), rows);
    // The five polls just awaited found nothing new, so each of them must have been a skipped one.
    EXPECT_GE(listener.seen()[entry(1)].skipped, 5);
}

TEST_F(Collection, ASilentLineGoesOfflineOnceAndComesBack)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 2, 3}));
    collector.start();
    ASSERT_TRUE(listener.waitFor([&](const auto &seen) {
        // The size is checked first because all_of holds for an empty map, and the wait would then
        // end before any terminal had been heard of.
        return seen.size() == 3 &&
               std::all_of(seen.begin(), seen.end(), [](auto &kv) { return kv.second.online; });
    }));
    sim::FaultPlan plan;
    // The fault is set by endpoint and so silences the whole of line B, which is terminal 03
    // alone.
    plan.perEndpoint["127.0.0.1:" + std::to_string(portB)].noAnswer = true;
    sim.setFaults(plan);
    ASSERT_TRUE(listener.waitFor([&](const auto &seen) { return !seen.at(entry(3)).online; }));
    // Its neighbours on the other line never noticed.
    ASSERT_TRUE(morePolls(listener, {1, 2}, 3));
    // These polls fail as well, and the list of changes below must still hold a single Offline:
    // the change is told when the state turns, not at each failure.
    ASSERT_TRUE(morePolls(listener, {3}, 2));
    auto seen = listener.seen();
    EXPECT_EQ(seen[entry(3)].changes,
              (std::vector{TerminalWatch::Change::Online, TerminalWatch::Change::Offline}));
    EXPECT_EQ(seen[entry(1)].changes, std::vector{TerminalWatch::Change::Online});
    EXPECT_EQ(collector.summary().offline, 1u);
    sim.setFaults({});
    ASSERT_TRUE(listener.waitFor([&](const auto &seen) { return seen.at(entry(3)).online; }));
    EXPECT_EQ(collector.summary().offline, 0u);
}

// The states the outbox's terminal events tell, terminal by terminal, in
// the order written (a destination started before the collection).
std::map<QString, std::vector<QString>> toldStates(Archive::Outbox &outbox)
{
    // Reads the outbox from its beginning on every call, so each result is the full history and
    // calls can be compared with one another. The 100 rounds are a bound, so that a read that
    // keeps failing cannot loop for ever.
    std::map<QString, std::vector<QString>> states;
    std::vector<Archive::OutboxEvent> events;
    QString error;
    int64_t after = 0;
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(outbox.readAfter("test", after, 100, events, &error)) << error.toStdString();
        if (events.empty())
            break;
        for (const auto &e : events)
            if (e.kind == "terminal")
                states[e.terminal].push_back(
                    QJsonDocument::fromJson(e.payload.toUtf8()).object()["state"].toString());
        // Moves past the whole batch, events of other kinds included; otherwise the next round
        // would read the same events again.
        after = events.back().id;
    }
    return states;
}

TEST_F(Collection, ATerminalThatStopsAnsweringTellsOneOfflineEventAndOneOnlineWhenBack)
{
    QString error;
    auto outbox = Archive::Outbox::open(settings.archive, &error);
    ASSERT_TRUE(outbox) << error.toStdString();
    ASSERT_TRUE(outbox->start("test", &error)) << error.toStdString();
    // The terminal events reach the outbox through this writer, opened on the same archive the
    // outbox above reads.
    settings.makeStatusWriter = [this](QString *e) { return Clockd::openStoreWriter(settings.archive, e); };
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 3}));
    collector.start();
    QString serial1, serial3;
    // The outbox names a terminal by its serial number, not by its entry. The emulator keeps that
    // number as parameter 1.
    sim.withTerminal(1, [&](sim::TerminalState &t) { serial1 = QString::fromStdString(t.params.at(1)); });
    sim.withTerminal(3, [&](sim::TerminalState &t) { serial3 = QString::fromStdString(t.params.at(1)); });
    // Looks in the outbox again whenever the listener is called. A terminal without events yet
    // gives an empty list, so the count is 0 and the wait goes on.
    const auto told = [&](const QString &terminal, std::size_t n) {
        return listener.waitFor([&](const auto &) { return toldStates(*outbox)[terminal].size() >= n; });
    };
    ASSERT_TRUE(told(serial1, 1));
    ASSERT_TRUE(told(serial3, 1));
    sim::FaultPlan plan;
    plan.perEndpoint["127.0.0.1:" + std::to_string(portB)].noAnswer = true;
    sim.setFaults(plan);
    ASSERT_TRUE(told(serial3, 2));
    // More failed polls tell nothing more.
    ASSERT_TRUE(morePolls(listener, {3}, 3));
    EXPECT_EQ(toldStates(*outbox)[serial3], (std::vector<QString>{"online", "offline"}));
    sim.setFaults({});
    ASSERT_TRUE(told(serial3, 3));
    // Both terminals are polled on after the return, so a repeated "online" for 03 or a stray
    // event for 01 would be there to see.
    ASSERT_TRUE(morePolls(listener, {1, 3}, 3));
    const auto states = toldStates(*outbox);
    EXPECT_EQ(states.at(serial3), (std::vector<QString>{"online", "offline", "online"}));
    EXPECT_EQ(states.at(serial1), std::vector<QString>{"online"});
    // Two names and no more: no event was filed under an entry text in place of a serial number.
    EXPECT_EQ(states.size(), 2u);
}

TEST_F(Collection, AClockSetForItsDriftTellsDriftThenWithinAtTheNextPoll)
{
    // The emulated clock below is 120 s off against the 30 s allowed, so the first check finds a
    // drift and sets the clock. The poll after it must look again and tell "online".
    settings.maxDriftS = 30;
    QString error;
    auto outbox = Archive::Outbox::open(settings.archive, &error);
    ASSERT_TRUE(outbox) << error.toStdString();
    ASSERT_TRUE(outbox->start("test", &error)) << error.toStdString();
    settings.makeStatusWriter = [this](QString *e) { return Clockd::openStoreWriter(settings.archive, e); };
    QString serial;
    sim.withTerminal(1, [&](sim::TerminalState &t) {
        serial = QString::fromStdString(t.params.at(1));
        t.clockOffsetSeconds = 120;
    });
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1}));
    collector.start();
    // The next check is an hour away but for the clock just set.
    ASSERT_TRUE(listener.waitFor([&](const auto &) { return toldStates(*outbox)[serial].size() >= 2; }));
    ASSERT_TRUE(morePolls(listener, {1}, 3));
    EXPECT_EQ(toldStates(*outbox)[serial], (std::vector<QString>{"drift", "online"}));
    int64_t offset = -1;
    sim.withTerminal(1, [&](sim::TerminalState &t) { offset = t.clockOffsetSeconds; });
    // Not compared with 0: setting a clock takes time and works in whole seconds, so a small
    // remainder is fine.
    EXPECT_LE(std::abs(offset), 2);
}

TEST_F(Collection, AHangingLineHoldsUpNoOtherLine)
{
    // Every reply on B's line comes after the library gave up waiting for
    // it: each of its polls costs its time-outs, and only its own worker.
    sim::FaultPlan plan;
    plan.perEndpoint["127.0.0.1:" + std::to_string(portB)].lateAnswerMs = 1000;
    sim.setFaults(plan);
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 2, 3}));
    collector.start();
    // Makes sure that line B has already been through a slow poll before the swipes on line A
    // begin.
    ASSERT_TRUE(morePolls(listener, {3}, 1));
    for (int i = 0; i < 10; ++i)
        sim.swipe(1 + i % 2, "H" + std::to_string(i));
    ASSERT_TRUE(listener.waitFor([&](const auto &) { return archivedCards().size() >= 10; }));
    EXPECT_EQ(held(1) + held(2), 0u);
}

TEST_F(Collection, ADownloadBrokenOffIsFinishedByTheNextPollsOnce)
{
    sim.fill(3, 600);
    // Every connection to B drops after its fourth reply: within the stream.
    sim::FaultPlan plan;
    plan.perEndpoint["127.0.0.1:" + std::to_string(portB)].dropAfterFrames = 4;
    sim.setFaults(plan);
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({3}));
    collector.start();
    // The fault stays on until at least one download has really ended early; lifting it sooner
    // could let the first download run through whole.
    ASSERT_TRUE(listener.waitFor(
        [&](const auto &seen) { return seen.count(entry(3)) && seen.at(entry(3)).broken > 0; }));
    sim.setFaults({});
    ASSERT_TRUE(listener.waitFor([&](const auto &) { return held(3) == 0; }));
    ASSERT_TRUE(morePolls(listener, {3}, 2));
    const auto cards = archivedCards();
    // Exactly 600: what the broken downloads had already brought in is neither lost nor stored a
    // second time when the rest is fetched.
    EXPECT_EQ(cards.size(), 600u);
}

TEST_F(Collection, KeepModeStoresOnceLeavesTheRecordsAndSkipsUnchangedTerminals)
{
    settings.clear = false;
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1}));
    for (int i = 0; i < 5; ++i)
        sim.swipe(1, "K" + std::to_string(i));
    collector.start();
    ASSERT_TRUE(listener.waitFor([&](const auto &) { return archivedCards().size() >= 5; }));
    // The records can be stored before the listener hears of their poll.
    ASSERT_TRUE(listener.waitFor([&](const auto &seen) {
        const auto it = seen.find(entry(1));
        return it != seen.end() && it->second.skipped >= 3;
    }));
    EXPECT_EQ(archivedCards().size(), 5u);
    EXPECT_EQ(held(1), 5u);
    // A new record must end the skipping. Six rows at the end, and not eleven, show that the five
    // already archived are not stored again.
    sim.swipe(1, "K5");
    ASSERT_TRUE(listener.waitFor([&](const auto &) { return archivedCards().size() >= 6; }));
    ASSERT_TRUE(morePolls(listener, {1}, 3));
    EXPECT_EQ(archivedCards().size(), 6u);
}

TEST_F(Collection, AReloadStopsRemovedTerminalsAndStartsAddedOnes)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 2}));
    collector.start();
    ASSERT_TRUE(morePolls(listener, {1, 2}, 1));
    collector.setTerminals(terminals({1, 3}));
    ASSERT_TRUE(morePolls(listener, {1, 3}, 1));
    // Taken only after 03 has been polled, so that a poll of 02 still under way at the reload has
    // had time to be counted. From here the number must stand still.
    const int polls2 = listener.seen()[entry(2)].polls;
    ASSERT_TRUE(morePolls(listener, {1, 3}, 3));
    EXPECT_EQ(listener.seen()[entry(2)].polls, polls2);
    EXPECT_EQ(collector.summary().terminals, 2u);
}

TEST_F(Collection, StopEndsEveryWorker)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 2, 3}));
    collector.start();
    ASSERT_TRUE(morePolls(listener, {1, 2, 3}, 1));
    collector.stop();
    const auto seen = listener.seen();
    // The collector clears what it takes, so a worker still alive would remove this record; it
    // must stay in the terminal.
    sim.swipe(1, "AFTER");
    collector.stop(); // twice is harmless
    EXPECT_EQ(held(1), 1u);
}

// --- commands on a terminal's line ------------------------------------------------------

// What the commands of a case did, in order, and a command that holds its
// line until released (or until the collection stops it).
class Commands {
public:
    Clockd::LineCommand noting(const std::string &name)
    {
        Clockd::LineCommand c;
        // The command holds a pointer to this object, so a Commands must outlive the collector it
        // is queued on. The fixture's member does, as each collector is a local of its case.
        c.run = [this, name](const std::atomic<bool> &) { note(name); };
        c.dropped = [this, name](const QString &why) { note(name + " dropped: " + why.toStdString()); };
        return c;
    }
    Clockd::LineCommand holding(const std::string &name)
    {
        Clockd::LineCommand c;
        c.run = [this, name](const std::atomic<bool> &stop) {
            // Noted before the lock is taken: note() locks the same mutex, which cannot be locked
            // twice by one thread.
            note(name + " began");
            std::unique_lock lock(m_mutex);
            // The stop flag is set without a call here: looked at now and then.
            while (!m_released && !stop)
                m_changed.wait_for(lock, 10ms);
            // Written to the list directly because the lock is already held here. When the command
            // was both released and stopped, it counts as ended.
            m_notes.push_back(name + (m_released ? " ended" : " stopped"));
            m_changed.notify_all();
        };
        return c;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // Stays set: after one release, a holding command begun later ends at once.
        m_released = true;
        m_changed.notify_all();
    }
    void note(const std::string &text)
    {
        std::lock_guard lock(m_mutex);
        m_notes.push_back(text);
        m_changed.notify_all();
    }
    // Matches a whole note, and one made before the call counts too, so a command that has already
    // run is not missed.
    bool waitFor(const std::string &text)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return has(text); });
    }
    std::vector<std::string> notes()
    {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }

private:
    // For callers that already hold m_mutex; it takes no lock itself.
    bool has(const std::string &text) const
    {
        return std::find(m_notes.begin(), m_notes.end(), text) != m_notes.end();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_notes;
    bool m_released = false;
};

class LineCommands : public Collection {
protected:
    // Polls only at the start and when a command brings one forward.
    void SetUp() override
    {
        Collection::SetUp();
        // Set after the base's SetUp, which would otherwise put the 50 ms back. With an hour
        // between polls, any poll past the first in a case was brought on by a command, so polls
        // can be counted exactly.
        settings.interval = std::chrono::hours(1);
    }
    Commands commands;
};

// A command runs on the terminal's turn without its poll, which keeps its
// time; one that asks for the poll has it at once, with what it stored.
TEST_F(LineCommands, CommandRunsAtOnceAndBringsThePollForwardOnlyWhenAsked)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1}));
    collector.start();
    ASSERT_TRUE(morePolls(listener, {1}, 1));
    ASSERT_TRUE(collector.queue(entry(1), commands.noting("first")));
    // No poll is due for an hour, so both records wait in the terminal until the second command
    // asks for one.
    for (const char *card : {"P1", "P2"})
        ASSERT_EQ(sim.swipe(1, card), sim::SwipeResult::Stored);
    Clockd::LineCommand poll = commands.noting("second");
    poll.poll = true;
    poll.polled = [this](const Clockd::PollOutcome &o) {
        // "taken 2" is P1 and P2. "polls 2" is the poll at the start and the one asked for: had
        // "first" brought one on, it would be 3. It also fixes an order, as the listener must hear
        // of a poll before the command does, or this would read 1.
        commands.note("polled: taken " + std::to_string(o.collect.taken) + ", polls " +
                      std::to_string(listener.seen()[entry(1)].polls));
    };
    ASSERT_TRUE(collector.queue(entry(1), std::move(poll)));
    ASSERT_TRUE(commands.waitFor("polled: taken 2, polls 2"));
    EXPECT_EQ(commands.notes(), (std::vector<std::string>{"first", "second", "polled: taken 2, polls 2"}));
    EXPECT_EQ(held(1), 0u);
    EXPECT_EQ(archivedCards(), (std::vector<QString>{"P1", "P2"}));
}

// A line carries one exchange at a time: a command waits for the one before
// it on its line, while other lines go on.
TEST_F(LineCommands, ALinesCommandsRunOneAtATimeAndOtherLinesBeside)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 2, 3}));
    collector.start();
    ASSERT_TRUE(collector.queue(entry(1), commands.holding("held")));
    ASSERT_TRUE(commands.waitFor("held began"));
    // Queued and awaited while line A is still held, so it can finish only if line B does not wait
    // for A.
    ASSERT_TRUE(collector.queue(entry(3), commands.noting("other line")));
    ASSERT_TRUE(commands.waitFor("other line"));
    ASSERT_TRUE(collector.queue(entry(2), commands.noting("same line")));
    commands.release();
    ASSERT_TRUE(commands.waitFor("same line"));
    const auto notes = commands.notes();
    // Compares places in the list of notes. Terminal 02 shares the line with 01, so its command
    // may be noted only after the holding one has ended; were "held ended" missing, its place
    // would be the list's end and the check would fail.
    const auto ended = std::find(notes.begin(), notes.end(), "held ended");
    const auto neighbour = std::find(notes.begin(), notes.end(), "same line");
    EXPECT_LT(ended, neighbour) << "the neighbour ran while the line was held";
}

TEST_F(LineCommands, CommandTakenBackNeverRunsAndOneBegunCannotBe)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1}));
    collector.start();
    const auto held = collector.queue(entry(1), commands.holding("held"));
    ASSERT_TRUE(held);
    ASSERT_TRUE(commands.waitFor("held began"));
    const auto back = collector.queue(entry(1), commands.noting("taken back"));
    ASSERT_TRUE(back);
    // A withdrawal succeeds once, while the command still waits. The second try finds it gone, and
    // the one for "held" comes after that command has begun.
    EXPECT_TRUE(collector.withdraw(*back));
    EXPECT_FALSE(collector.withdraw(*back));
    EXPECT_FALSE(collector.withdraw(*held));
    // Queued behind the place of the withdrawn command: once it has run, that one would have run
    // too. The exact list below also shows that a command taken back is not told it was dropped.
    ASSERT_TRUE(collector.queue(entry(1), commands.noting("after")));
    commands.release();
    ASSERT_TRUE(commands.waitFor("after"));
    EXPECT_EQ(commands.notes(), (std::vector<std::string>{"held began", "held ended", "after"}));
}

TEST_F(LineCommands, QueuedCommandsStayOverARestartAndAreDroppedWhenTheirTerminalGoesOrTheCollectionStops)
{
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1, 2}));
    collector.start();
    // Terminal 03 is not on the list given to the collector, so the command is refused at once and
    // nothing is queued.
    EXPECT_FALSE(collector.queue(entry(3), commands.noting("of no terminal worked")));
    ASSERT_TRUE(collector.queue(entry(1), commands.holding("held")));
    ASSERT_TRUE(commands.waitFor("held began"));
    ASSERT_TRUE(collector.queue(entry(2), commands.noting("neighbour")));
    ASSERT_TRUE(collector.queue(entry(1), commands.noting("over the restart")));
    // The restart stops the one in hand; the queued one runs on the new workers.
    collector.restart(settings);
    ASSERT_TRUE(commands.waitFor("over the restart"));
    ASSERT_TRUE(commands.waitFor("neighbour"));
    // Nothing in this case calls release(), so this command keeps line A busy and the two queued
    // next are still waiting when their terminal goes and when the collection stops.
    ASSERT_TRUE(collector.queue(entry(1), commands.holding("held again")));
    ASSERT_TRUE(commands.waitFor("held again began"));
    ASSERT_TRUE(collector.queue(entry(2), commands.noting("of a terminal taken off")));
    ASSERT_TRUE(collector.queue(entry(1), commands.noting("at the stop")));
    collector.setTerminals(terminals({1}));
    ASSERT_TRUE(
        commands.waitFor("of a terminal taken off dropped: the terminal was taken off the device list"));
    collector.stop();
    EXPECT_TRUE(commands.waitFor("at the stop dropped: the collection stopped"));
    EXPECT_TRUE(commands.waitFor("held again stopped"));
    // After the stop no worker is left to run a command, so queue() refuses it even though the
    // terminal is still on the list.
    EXPECT_FALSE(collector.queue(entry(1), commands.noting("after the stop")));
    const auto notes = commands.notes();
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "held stopped"), 1)
        << "the restart stopped the one in hand";
    EXPECT_EQ(std::find(notes.begin(), notes.end(), "of no terminal worked"), notes.end());
}

// A command that waits for the poll hears why when the poll cannot run.
TEST_F(LineCommands, PollOfACommandWithoutAnArchiveIsDroppedSayingWhy)
{
    // Its folder is a file: the archive cannot be opened.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings.archive = dir.filePath("blocker/records.sqlite");
    Clockd::Collector collector(settings, listener);
    collector.setTerminals(terminals({1}));
    collector.start();
    // The command's own part needs no archive and still runs; it is the poll it asked for that
    // cannot. So dropped can follow a run that took place, and polled is then not called.
    Clockd::LineCommand poll = commands.noting("run");
    poll.poll = true;
    poll.polled = [this](const Clockd::PollOutcome &) { commands.note("polled"); };
    ASSERT_TRUE(collector.queue(entry(1), std::move(poll)));
    ASSERT_TRUE(commands.waitFor("run dropped: the archive does not answer"));
    EXPECT_EQ(commands.notes(),
              (std::vector<std::string>{"run", "run dropped: the archive does not answer"}));
}

} // namespace
