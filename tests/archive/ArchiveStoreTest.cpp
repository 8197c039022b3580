// The record archive on both back ends, SQLite in a temporary folder and
// PostgreSQL on the tests' own server: downloads with every way a clear can
// end (or a collector can die) against a modelled terminal, each swipe kept
// exactly once with exactly one outbox event; queries; the per-terminal lock;
// and every error a site meets.
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveTesting.h"
#include "archive/DriverText.h"
#include "archive/RecordArchive.h"
#include "tests/archive/ArchiveLocationFixture.h"
#include "tests/archive/OutboxCheck.h"
#include "tests/archive/TerminalModel.h"
#include "tests/support/ArchiveBackends.h"
#include "tests/support/PgTestServer.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace Archive;
using archivetest::ArchiveLocationFixture;
using archivetest::TerminalModel;
using archivetest::WireRecord;

namespace {

const QString kTerminal = QStringLiteral("SN-0001");
constexpr int kBatch = kRowsPerTransaction;

std::vector<StoredRecord> storedOf(RecordArchive &archive, const Query &query = {})
{
    std::vector<StoredRecord> records;
    QString error;
    EXPECT_TRUE(archive.query(
        query,
        [&](const StoredRecord &r) {
            records.push_back(r);
            return true;
        },
        &error))
        << error.toStdString();
    return records;
}

using Swipe = std::pair<QString, QString>; // card, time text

std::vector<Swipe> swipesOf(const std::vector<StoredRecord> &records)
{
    std::vector<Swipe> swipes;
    for (const StoredRecord &r : records)
        swipes.emplace_back(r.record.card, r.record.swipeTime);
    return swipes;
}

std::vector<Swipe> swipesOf(const std::vector<WireRecord> &records)
{
    std::vector<Swipe> swipes;
    for (const WireRecord &w : records)
        swipes.emplace_back(QString::fromLatin1(w.card), QString::fromLatin1(w.time));
    return swipes;
}

// --- downloads against a modelled terminal -----------------------------------

// How a download ends.
enum class End {
    NoClear,                  // commit, then finish(NotSent)
    FinishedWithoutCommit,    // finish(NotSent) alone: the records go with the downloads row
    Confirmed,                // the terminal cleared and said so
    LostReplyCleared,         // the terminal cleared; its reply was lost
    LostReplyKept,            // the clear or its reply was lost; nothing removed
    Refused,                  // the terminal refused the clear
    KilledAfterCommitCleared, // the clear went out, the collector died before finish
    KilledAfterCommitKept,    // the collector died after commit, before the clear
    KilledWhileWriting,       // the collector died after `count` records, before commit
};

struct Step {
    enum Kind { Swipes, Twin, DropOldest, Download } kind;
    int count = 0;
    End end = End::NoClear;
    bool batch = false;
    int64_t expectNew = -1; // -1: not checked
    int64_t expectAlready = -1;
};

Step swipes(int count) { return {Step::Swipes, count}; }
Step twin() { return {Step::Twin}; }
Step dropOldest(int count) { return {Step::DropOldest, count}; }
Step download(End end, int64_t expectNew, int64_t expectAlready, bool batch = false)
{
    return {Step::Download, 0, end, batch, expectNew, expectAlready};
}
Step killedWhileWriting(int after) { return {Step::Download, after, End::KilledWhileWriting}; }

struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

const Scenario kScenarios[] = {
    {"first_download_stores_all", {swipes(5), download(End::NoClear, 5, 0)}},
    {"same_records_again_store_nothing",
     {swipes(5), download(End::NoClear, 5, 0), download(End::NoClear, 0, 5)}},
    {"confirmed_clear_then_new_swipes",
     {swipes(5), download(End::Confirmed, 5, 0), swipes(3), download(End::NoClear, 3, 0)}},
    {"lost_clear_reply_that_did_clear",
     {swipes(5), download(End::LostReplyCleared, 5, 0), swipes(3), download(End::NoClear, 3, 0)}},
    {"lost_clear_reply_that_did_not_clear",
     {swipes(5), download(End::LostReplyKept, 5, 0), swipes(3), download(End::NoClear, 3, 5)}},
    {"lost_reply_that_cleared_then_nothing_new",
     {swipes(3), download(End::LostReplyCleared, 3, 0), download(End::NoClear, 0, 0), swipes(2),
      download(End::NoClear, 2, 0)}},
    {"two_lost_replies_in_a_row",
     {swipes(3), download(End::LostReplyCleared, 3, 0), swipes(2), download(End::LostReplyKept, 2, 0),
      swipes(1), download(End::NoClear, 1, 2)}},
    {"refused_clear", {swipes(4), download(End::Refused, 4, 0), swipes(1), download(End::NoClear, 1, 4)}},
    {"killed_between_commit_and_clear_that_cleared",
     {swipes(5), download(End::KilledAfterCommitCleared, 5, 0), swipes(3), download(End::NoClear, 3, 0)}},
    {"killed_between_commit_and_clear_that_did_not_clear",
     {swipes(5), download(End::KilledAfterCommitKept, 5, 0), swipes(2), download(End::NoClear, 2, 5)}},
    // Two transactions written, half of the third lost.
    {"killed_while_writing_batches",
     {swipes(3 * kBatch), killedWhileWriting(5 * kBatch / 2), swipes(2),
      download(End::NoClear, kBatch + 2, 2 * kBatch)}},
    {"killed_while_writing_batches_past_a_tail",
     {swipes(3), download(End::NoClear, 3, 0), swipes(3 * kBatch), killedWhileWriting(3 + 5 * kBatch / 2),
      swipes(2), download(End::NoClear, kBatch + 2, 3 + 2 * kBatch)}},
    {"killed_before_the_tail_was_matched",
     {swipes(10), download(End::NoClear, 10, 0), swipes(2), killedWhileWriting(6),
      download(End::Confirmed, 2, 10)}},
    {"exact_twins_both_kept", {swipes(2), twin(), twin(), download(End::Confirmed, 4, 0)}},
    {"twin_of_a_stored_record_is_new",
     {swipes(1), download(End::NoClear, 1, 0), twin(), download(End::NoClear, 1, 1)}},
    {"twins_after_a_lost_reply_that_did_not_clear",
     {swipes(1), twin(), download(End::LostReplyKept, 2, 0), twin(), download(End::NoClear, 1, 2)}},
    {"full_store_dropping_stored_records_does_not_double",
     {swipes(6), download(End::NoClear, 6, 0), dropOldest(2), swipes(2), download(End::NoClear, 2, 4)}},
    {"full_store_dropping_records_never_downloaded",
     {swipes(4), download(End::NoClear, 4, 0), swipes(3), dropOldest(6), swipes(1),
      download(End::NoClear, 2, 0)}},
    {"batch_read_then_read_all_of_the_same_records",
     {swipes(14), download(End::NoClear, 14, 0, true), download(End::NoClear, 0, 14, false)}},
    {"read_all_then_batch_read_of_the_same_records",
     {swipes(14), download(End::NoClear, 14, 0, false), swipes(1), download(End::Confirmed, 1, 14, true)}},
    {"empty_terminal", {download(End::Confirmed, 0, 0), swipes(2), download(End::NoClear, 2, 0)}},
    {"finished_without_commit_stores_all",
     {swipes(5), download(End::FinishedWithoutCommit, 5, 0), swipes(2), download(End::NoClear, 2, 5)}},
    {"finished_without_commit_past_a_tail_and_a_batch",
     {swipes(3), download(End::NoClear, 3, 0), swipes(kBatch + 5),
      download(End::FinishedWithoutCommit, kBatch + 5, 3),
      download(End::FinishedWithoutCommit, 0, kBatch + 8)}},
};

class Downloads : public testing::TestWithParam<std::tuple<Scenario, Backend>> {};

void runDownload(RecordArchive &archive, TerminalModel &terminal, const Step &step)
{
    const auto records = terminal.download(step.batch);
    QString error;
    auto intake = archive.begin(kTerminal, QStringLiteral("127.0.0.1:8000:1"), 5000, &error);
    ASSERT_TRUE(intake) << error.toStdString();
    if (step.end == End::KilledWhileWriting) {
        for (int i = 0; i < step.count; ++i)
            ASSERT_TRUE(intake->add(records[static_cast<std::size_t>(i)])) << intake->error().toStdString();
        return; // the intake goes without commit or finish, as with a kill
    }
    for (const auto &record : records)
        ASSERT_TRUE(intake->add(record)) << intake->error().toStdString();
    if (step.end == End::FinishedWithoutCommit)
        ASSERT_TRUE(intake->finish(ClearOutcome::NotSent)) << intake->error().toStdString();
    else
        ASSERT_TRUE(intake->commit()) << intake->error().toStdString();
    EXPECT_EQ(intake->taken(), static_cast<int64_t>(records.size()));
    if (step.expectNew >= 0) {
        EXPECT_EQ(intake->storedNew(), step.expectNew);
    }
    if (step.expectAlready >= 0) {
        EXPECT_EQ(intake->alreadyStored(), step.expectAlready);
    }
    const auto cleared = [&] { terminal.clear(records.size()); };
    switch (step.end) {
    case End::NoClear:
        EXPECT_TRUE(intake->finish(ClearOutcome::NotSent)) << intake->error().toStdString();
        break;
    case End::Confirmed:
        cleared();
        EXPECT_TRUE(intake->finish(ClearOutcome::Confirmed)) << intake->error().toStdString();
        break;
    case End::LostReplyCleared:
        cleared();
        EXPECT_TRUE(intake->finish(ClearOutcome::Unconfirmed)) << intake->error().toStdString();
        break;
    case End::LostReplyKept:
        EXPECT_TRUE(intake->finish(ClearOutcome::Unconfirmed)) << intake->error().toStdString();
        break;
    case End::Refused:
        EXPECT_TRUE(intake->finish(ClearOutcome::Refused)) << intake->error().toStdString();
        break;
    case End::KilledAfterCommitCleared: cleared(); break;
    case End::FinishedWithoutCommit:
    case End::KilledAfterCommitKept:
    case End::KilledWhileWriting: break;
    }
}

TEST_P(Downloads, KeepEverySwipeExactlyOnce)
{
    const auto &[scenario, store] = GetParam();
    ArchiveLocationFixture location(store);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto archive = RecordArchive::open(location.location(), &error);
    ASSERT_TRUE(archive) << error.toStdString();

    TerminalModel terminal;
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step &step = scenario.steps[i];
        switch (step.kind) {
        case Step::Swipes: terminal.swipe(step.count); break;
        case Step::Twin: terminal.twin(); break;
        case Step::DropOldest: terminal.dropOldest(static_cast<std::size_t>(step.count)); break;
        case Step::Download: ASSERT_NO_FATAL_FAILURE(runDownload(*archive, terminal, step)); break;
        }
    }
    // One more download of whatever the terminal holds: then every swipe is
    // in the archive, once, in the terminal's order.
    ASSERT_NO_FATAL_FAILURE(runDownload(*archive, terminal, download(End::NoClear, -1, -1)));
    const auto stored = storedOf(*archive);
    EXPECT_EQ(swipesOf(stored), swipesOf(terminal.expectedInArchive()));
    for (std::size_t i = 1; i < stored.size(); ++i)
        EXPECT_EQ(stored[i].position, stored[i - 1].position + 1) << "at " << i;
    // However the downloads went, the outbox has one event a stored record.
    archivetest::expectOneEventPerStoredRecord(location.location(), *archive);
}

INSTANTIATE_TEST_SUITE_P(Archive, Downloads,
                         testing::Combine(testing::ValuesIn(kScenarios),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" + backendName(std::get<1>(info.param));
                         });

// --- one store, several checks ---------------------------------------------------

class ArchiveStore : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_location.create());
        QString error;
        m_archive = RecordArchive::open(m_location.location(), &error);
        ASSERT_TRUE(m_archive) << error.toStdString();
    }

    void store(const QString &terminal, const std::vector<ArchivedRecord> &records)
    {
        QString error;
        auto intake = m_archive->begin(terminal, terminal + QStringLiteral(" entry"), 1000, &error);
        ASSERT_TRUE(intake) << error.toStdString();
        for (const auto &r : records)
            ASSERT_TRUE(intake->add(r)) << intake->error().toStdString();
        ASSERT_TRUE(intake->commit()) << intake->error().toStdString();
        ASSERT_TRUE(intake->finish(ClearOutcome::Confirmed)) << intake->error().toStdString();
    }

    ArchiveLocationFixture m_location{GetParam()};
    std::unique_ptr<RecordArchive> m_archive;
};

ArchivedRecord swipeAt(const std::string &card, const std::string &time, int32_t clockId = 1)
{
    WireRecord w;
    w.card = card;
    w.time = time;
    return ArchivedRecord::fromClockRecord(clockId, archivetest::readAllLayout(w));
}

TEST_P(ArchiveStore, QueryAnswersACardsSwipesInATimeRangeOldestFirst)
{
    ASSERT_NO_FATAL_FAILURE(
        store(QStringLiteral("A"), {swipeAt("77", "20240305235959"), swipeAt("77", "20240306080000"),
                                    swipeAt("88", "20240306080001"), swipeAt("77", "20240307000000")}));
    ASSERT_NO_FATAL_FAILURE(
        store(QStringLiteral("B"), {swipeAt("77", "20240306075959", 2), swipeAt("77", "20240306080000", 2),
                                    swipeAt("77", "bad time", 2)}));
    Query day;
    day.from = QDateTime(QDate(2024, 3, 6), QTime(0, 0));
    day.to = QDateTime(QDate(2024, 3, 7), QTime(0, 0));
    day.card = QStringLiteral("77");
    const auto found = storedOf(*m_archive, day);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].record.swipeTime, QStringLiteral("20240306075959"));
    EXPECT_EQ(found[0].terminal, QStringLiteral("B"));
    // The same second on two terminals: by terminal.
    EXPECT_EQ(found[1].terminal, QStringLiteral("A"));
    EXPECT_EQ(found[2].terminal, QStringLiteral("B"));
    EXPECT_EQ(found[1].entry, QStringLiteral("A entry"));
    EXPECT_TRUE(found[1].collectedAt.isValid());

    Query device = day;
    device.card.reset();
    device.clockId = 2;
    EXPECT_EQ(storedOf(*m_archive, device).size(), 2u);
    Query terminal;
    terminal.terminal = QStringLiteral("B");
    const auto ofB = storedOf(*m_archive, terminal);
    ASSERT_EQ(ofB.size(), 3u);
    EXPECT_EQ(ofB[2].record.swipeTime, QStringLiteral("bad time")); // no time: last
    EXPECT_FALSE(ofB[2].record.swipedAt.isValid());

    int calls = 0;
    QString error;
    EXPECT_TRUE(m_archive->query(
        {}, [&](const StoredRecord &) { return ++calls < 2; }, &error));
    EXPECT_EQ(calls, 2);
}

TEST_P(ArchiveStore, KeepsEveryFieldOfBothLayouts)
{
    WireRecord w;
    w.card = "\xB2\xE2\xCA\xD4"; // "测试" in code page 936
    w.time = "20240305140709";
    w.flag = 12;
    w.tradeType = 2;
    w.amount = 125;
    w.balance = -30;
    w.rechargeCount = 4;
    w.serialNo = 99;
    w.extraValue = 4000000000u;
    w.version = "V2";
    const auto readAll = ArchivedRecord::fromClockRecord(10, archivetest::readAllLayout(w));
    w.time = "20240305140710";
    const auto batch = ArchivedRecord::fromBatchRecord(11, archivetest::batchLayout(w));
    ASSERT_NO_FATAL_FAILURE(store(QStringLiteral("A"), {readAll, batch}));
    const auto stored = storedOf(*m_archive);
    ASSERT_EQ(stored.size(), 2u);
    const ArchivedRecord &r = stored[0].record;
    EXPECT_EQ(r.card, QStringLiteral("测试"));
    EXPECT_EQ(r.clockId, 10);
    EXPECT_EQ(r.swipedAt, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(r.flag, 12);
    EXPECT_EQ(r.amount, 125);
    EXPECT_EQ(r.balance, -30);
    EXPECT_EQ(r.rechargeCount, 4);
    EXPECT_EQ(r.version, QStringLiteral("V2"));
    EXPECT_EQ(r.serialNo, 99);
    EXPECT_EQ(r.tradeType, 2);
    EXPECT_EQ(r.extraValue, 4000000000u);
    EXPECT_FALSE(r.batch);
    EXPECT_EQ(r.fingerprint(), readAll.fingerprint());
    const ArchivedRecord &b = stored[1].record;
    EXPECT_TRUE(b.batch);
    EXPECT_EQ(b.flag, ArchivedRecord::kFlagAboveNine);
    EXPECT_EQ(b.balance, 0);
    EXPECT_FALSE(b.version);
    EXPECT_FALSE(b.serialNo);
    EXPECT_FALSE(b.tradeType);
    EXPECT_FALSE(b.extraValue);
}

TEST_P(ArchiveStore, TimeTextWithoutSecondsIsKeptAsItsWholeMinute)
{
    ASSERT_NO_FATAL_FAILURE(store(QStringLiteral("A"), {swipeAt("77", "202403060800")}));
    Query minute;
    minute.from = QDateTime(QDate(2024, 3, 6), QTime(8, 0, 0));
    minute.to = QDateTime(QDate(2024, 3, 6), QTime(8, 0, 1));
    const auto found = storedOf(*m_archive, minute);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].record.swipeTime, QStringLiteral("202403060800"));
}

// Texts go to PostgreSQL inside array literals: every character that such a
// literal quotes or escapes comes back as sent.
TEST_P(ArchiveStore, KeepsTextsWithQuotesCommasAndBracesAsSent)
{
    const std::vector<std::string> cards = {
        "a\"b", "c\\d", "e,f", "{g}", "NULL", "", " h ", "\\\"", "\xB2\xE2,\xCA\xD4"};
    std::vector<ArchivedRecord> records;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        WireRecord w;
        w.card = cards[i];
        w.time = "2024030514070" + std::to_string(i);
        w.version = cards[i];
        records.push_back(ArchivedRecord::fromClockRecord(1, archivetest::readAllLayout(w)));
    }
    ASSERT_NO_FATAL_FAILURE(store(QStringLiteral("A"), records));
    const auto stored = storedOf(*m_archive);
    ASSERT_EQ(stored.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(stored[i].record.card, records[i].card) << "card " << i;
        EXPECT_EQ(stored[i].record.version, records[i].version) << "version " << i;
    }
}

TEST_P(ArchiveStore, SecondCollectorOfOneTerminalTimesOutWithTheReason)
{
    QString error;
    auto first = m_archive->begin(kTerminal, QStringLiteral("e"), 0, &error);
    ASSERT_TRUE(first) << error.toStdString();
    NotBegun why = NotBegun::Failed;
    EXPECT_FALSE(m_archive->begin(kTerminal, QStringLiteral("e"), 150, &error, &why));
    EXPECT_TRUE(error.contains(QStringLiteral("another collector is taking terminal SN-0001's records")))
        << error.toStdString();
    // Told apart from a database failure: the terminal is in good hands.
    EXPECT_EQ(why, NotBegun::Taken);
    // Another terminal is not held up.
    EXPECT_TRUE(m_archive->begin(QStringLiteral("SN-0002"), QStringLiteral("e"), 0, &error))
        << error.toStdString();
    EXPECT_TRUE(first->finish(ClearOutcome::NotSent));
    EXPECT_TRUE(m_archive->begin(kTerminal, QStringLiteral("e"), 0, &error)) << error.toStdString();
}

TEST_P(ArchiveStore, SecondCollectorWaitsForTheFirstAndSeesItsRecords)
{
    TerminalModel terminal;
    terminal.swipe(3);
    QString error;
    auto first = m_archive->begin(kTerminal, QStringLiteral("e"), 0, &error);
    ASSERT_TRUE(first) << error.toStdString();
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondStartedAfter{false};
    int64_t secondNew = -1;
    std::thread second([&] {
        // A thread opens its own archive.
        QString threadError;
        auto archive = RecordArchive::open(m_location.location(), &threadError);
        auto intake = archive ? archive->begin(kTerminal, QStringLiteral("e"), 20000, &threadError) : nullptr;
        if (!intake)
            return;
        secondStartedAfter = firstDone.load();
        for (const auto &r : terminal.download(false))
            intake->add(r);
        intake->commit();
        secondNew = intake->storedNew();
        intake->finish(ClearOutcome::NotSent);
    });
    // Give the second collector time to start waiting; the checks below do
    // not depend on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto records = terminal.download(false);
    for (const auto &r : records)
        ASSERT_TRUE(first->add(r));
    ASSERT_TRUE(first->commit());
    firstDone = true;
    ASSERT_TRUE(first->finish(ClearOutcome::NotSent));
    second.join();
    EXPECT_TRUE(secondStartedAfter);
    EXPECT_EQ(secondNew, 0);
    EXPECT_EQ(storedOf(*m_archive).size(), 3u);
}

TEST_P(ArchiveStore, KilledCollectorsTerminalIsFreeAgain)
{
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = ARCHIVE_LOCK_HOLDER;
    std::string location = m_location.location().toStdString();
    std::string terminal = kTerminal.toStdString();
    char *argv[] = {program.data(), location.data(), terminal.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char said[8] = {};
    const ssize_t n = ::read(out[0], said, 5); // "held\n", or end of file when it failed
    ::close(out[0]);
    EXPECT_EQ(std::string(said, n > 0 ? static_cast<std::size_t>(n) : 0), "held\n");

    QString error;
    EXPECT_FALSE(m_archive->begin(kTerminal, QStringLiteral("e"), 100, &error));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // PostgreSQL ends the dead session (and its lock) when it notices.
    EXPECT_TRUE(m_archive->begin(kTerminal, QStringLiteral("e"), 10000, &error)) << error.toStdString();
}

TEST_P(ArchiveStore, ManyOpensAtOnceOnOneNewDatabaseAllSucceed)
{
    // A second location, empty, opened by several threads at the same moment.
    ArchiveLocationFixture fresh(GetParam());
    ASSERT_NO_FATAL_FAILURE(fresh.create());
    constexpr int kThreads = 6;
    std::vector<QString> errors(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            if (RecordArchive::open(fresh.location(), &errors[static_cast<std::size_t>(i)]))
                ++opened;
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(opened.load(), kThreads) << errors[0].toStdString() << errors[1].toStdString();
}

TEST_P(ArchiveStore, NewerSchemaIsRefused)
{
    std::string sqlError;
    const int newer = schemaVersion() + 1;
    ASSERT_TRUE(
        m_location.rawExec(QStringLiteral("UPDATE clocktool_schema SET version = %1").arg(newer), &sqlError))
        << sqlError;
    QString error;
    EXPECT_FALSE(RecordArchive::open(m_location.location(), &error));
    EXPECT_TRUE(
        error.contains(QStringLiteral("schema version %1, which is newer than this program's %2; use a newer "
                                      "clocktool")
                           .arg(newer)
                           .arg(schemaVersion())))
        << error.toStdString();
}

// An archive of the first schema version gains the later steps (the tables
// cards, terminal_status and the outbox's) when a newer program opens it, its
// records kept.
TEST_P(ArchiveStore, OlderSchemaIsBroughtUpToDate)
{
    std::string sqlError;
    ASSERT_TRUE(m_location.downgradeTo(1, &sqlError)) << sqlError;
    QString error;
    EXPECT_TRUE(RecordArchive::open(m_location.location(), &error)) << error.toStdString();
    EXPECT_TRUE(
        m_location.rawExec(QStringLiteral("INSERT INTO cards (kind, card) VALUES ('black', '1')"), &sqlError))
        << sqlError;
    EXPECT_TRUE(m_location.rawExec(QStringLiteral("SELECT COUNT(*) FROM records"), &sqlError)) << sqlError;
}

TEST_P(ArchiveStore, ForeignRecordsTableIsRefusedAndLeftAlone)
{
    ArchiveLocationFixture foreign(GetParam());
    ASSERT_NO_FATAL_FAILURE(foreign.create());
    std::string sqlError;
    ASSERT_TRUE(foreign.rawExec(QStringLiteral("CREATE TABLE records (who TEXT)"), &sqlError)) << sqlError;
    QString error;
    EXPECT_FALSE(RecordArchive::open(foreign.location(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("did not create"))) << error.toStdString();
    EXPECT_TRUE(foreign.rawExec(QStringLiteral("INSERT INTO records (who) VALUES ('still mine')"), &sqlError))
        << sqlError;
    EXPECT_FALSE(foreign.rawExec(QStringLiteral("SELECT * FROM clocktool_schema"), &sqlError));
}

INSTANTIATE_TEST_SUITE_P(Archive, ArchiveStore, testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendCaseName);

// --- SQLite files that cannot serve --------------------------------------------------

// Makes a file read-only, also for root (the immutable flag), and undoes it.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString &path) : m_path(QFile::encodeName(path).toStdString())
    {
        ::chmod(m_path.c_str(), 0444);
        if (::geteuid() == 0)
            m_immutable = setImmutable(true);
    }
    ~ReadOnlyFile()
    {
        if (m_immutable)
            setImmutable(false);
        ::chmod(m_path.c_str(), 0644);
    }
    bool readOnly() const { return ::geteuid() != 0 || m_immutable; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    std::string m_path;
    bool m_immutable = false;
};

class SqliteFile : public testing::Test {
protected:
    void TearDown() override { Testing::setSqliteLimits({}); }

    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath(QStringLiteral("records.sqlite")); }
};

TEST_F(SqliteFile, ReadOnlyFileFailsBeforeAnyRecordIsTaken)
{
    QString error;
    ASSERT_TRUE(RecordArchive::open(path(), &error)) << error.toStdString();
    const ReadOnlyFile readOnly(path());
    ASSERT_TRUE(readOnly.readOnly()) << "cannot make a file read-only here (root without the immutable flag)";
    auto archive = RecordArchive::open(path(), &error);
    NotBegun why = NotBegun::Taken;
    const bool begun = archive && archive->begin(kTerminal, QStringLiteral("e"), 0, &error, &why);
    EXPECT_FALSE(begun);
    EXPECT_EQ(why, NotBegun::Failed);
    EXPECT_TRUE(error.contains(path())) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("readonly")) || error.contains(QStringLiteral("read-only")) ||
                error.contains(QStringLiteral("unable to open")))
        << error.toStdString();
}

TEST_F(SqliteFile, FileOfRandomBytesIsNoArchive)
{
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    std::mt19937 random(7);
    QByteArray bytes(64 * 1024, '\0');
    for (char &c : bytes)
        c = static_cast<char>(random());
    file.write(bytes);
    file.close();
    QString error;
    EXPECT_FALSE(RecordArchive::open(path(), &error));
    // One sentence: SQLite's text, then Qt's, each in its place.
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("cannot open the archive (%1): file is not a database; ").arg(path())))
        << error.toStdString();
}

TEST_F(SqliteFile, LockedDatabaseSaysSoAfterItsWait)
{
    QString error;
    auto archive = RecordArchive::open(path(), &error);
    ASSERT_TRUE(archive) << error.toStdString();
    Testing::setSqliteLimits({200, 0});
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery hold(db);
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        NotBegun why = NotBegun::Taken;
        EXPECT_FALSE(archive->begin(kTerminal, QStringLiteral("e"), 0, &error, &why));
        EXPECT_TRUE(error.contains(QStringLiteral("database is locked"))) << error.toStdString();
        // A locked file is the database's trouble, not another collector's terminal.
        EXPECT_EQ(why, NotBegun::Failed);
        hold.exec(QStringLiteral("ROLLBACK"));
        hold = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    EXPECT_TRUE(archive->begin(kTerminal, QStringLiteral("e"), 0, &error)) << error.toStdString();
}

// A new file that another connection is writing to (a second collector
// creating the archive at the same moment): the switch to the write-ahead log
// waits for it like any other statement, up to the busy time-out, instead of
// failing at once; and once the writer is done the archive opens.
TEST_F(SqliteFile, NewFileBeingWrittenIsWaitedForItsBusyTimeOut)
{
    constexpr int kBusyMs = 300;
    Testing::setSqliteLimits({kBusyMs, 0});
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
        db.setDatabaseName(path());
        ASSERT_TRUE(db.open());
        QSqlQuery hold(db);
        ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(RecordArchive::open(path(), &error));
        // Load can only lengthen the wait; failing at once was the fault.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBusyMs));
        EXPECT_TRUE(error.contains(QStringLiteral("database is locked"))) << error.toStdString();
        hold.exec(QStringLiteral("ROLLBACK"));
        hold = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("writer"));
    EXPECT_TRUE(RecordArchive::open(path(), &error)) << error.toStdString();
}

TEST_F(SqliteFile, FullDiskDuringTheWritesReportsOnlyWhatWasStored)
{
    QString error;
    ASSERT_TRUE(RecordArchive::open(path(), &error)) << error.toStdString();
    // The page limit (PRAGMA max_page_count on every new connection) stands
    // for a full disk.
    Testing::setSqliteLimits({10000, 2500});
    auto archive = RecordArchive::open(path(), &error);
    ASSERT_TRUE(archive) << error.toStdString();
    auto intake = archive->begin(kTerminal, QStringLiteral("e"), 0, &error);
    ASSERT_TRUE(intake) << error.toStdString();
    TerminalModel terminal;
    terminal.swipe(3 * kBatch);
    bool written = true;
    for (const auto &r : terminal.download(false)) {
        if (!(written = intake->add(r)))
            break;
    }
    written = written && intake->commit();
    EXPECT_FALSE(written);
    EXPECT_TRUE(intake->error().contains(QStringLiteral("database or disk is full")))
        << intake->error().toStdString();
    EXPECT_FALSE(intake->finish(ClearOutcome::NotSent));
    const int64_t reported = intake->storedNew();
    EXPECT_GT(reported, 0) << "the limit should let the first batch through";
    intake.reset();
    Testing::setSqliteLimits({});
    auto reader = RecordArchive::open(path(), &error);
    ASSERT_TRUE(reader) << error.toStdString();
    EXPECT_EQ(static_cast<int64_t>(storedOf(*reader).size()), reported);
    archivetest::expectOneEventPerStoredRecord(path(), *reader);
}

// Without a clear the last records go in with the downloads row: a full disk
// there leaves the counts saying what is stored, and the next download, with
// room again, stores the rest once.
TEST_F(SqliteFile, FullDiskAtTheFinishWithoutAClearIsPutRightByTheNextDownload)
{
    QString error;
    ASSERT_TRUE(RecordArchive::open(path(), &error)) << error.toStdString();
    // The page limit holds one batch (with its events) and not a batch and a
    // half.
    Testing::setSqliteLimits({10000, 2200});
    TerminalModel terminal;
    terminal.swipe(kBatch + kBatch / 2);
    int64_t reported = 0;
    {
        auto archive = RecordArchive::open(path(), &error);
        ASSERT_TRUE(archive) << error.toStdString();
        auto intake = archive->begin(kTerminal, QStringLiteral("e"), 0, &error);
        ASSERT_TRUE(intake) << error.toStdString();
        for (const auto &r : terminal.download(false))
            ASSERT_TRUE(intake->add(r))
                << "the limit should let the first batch through: " << intake->error().toStdString();
        EXPECT_FALSE(intake->finish(ClearOutcome::NotSent));
        EXPECT_TRUE(intake->error().contains(QStringLiteral("database or disk is full")))
            << intake->error().toStdString();
        reported = intake->storedNew();
        EXPECT_LT(reported + intake->alreadyStored(), intake->taken()) << "reported as all stored";
    }
    Testing::setSqliteLimits({});
    auto archive = RecordArchive::open(path(), &error);
    ASSERT_TRUE(archive) << error.toStdString();
    EXPECT_EQ(static_cast<int64_t>(storedOf(*archive).size()), reported);
    archivetest::expectOneEventPerStoredRecord(path(), *archive);

    auto again = archive->begin(kTerminal, QStringLiteral("e"), 0, &error);
    ASSERT_TRUE(again) << error.toStdString();
    for (const auto &r : terminal.download(false))
        ASSERT_TRUE(again->add(r)) << again->error().toStdString();
    ASSERT_TRUE(again->finish(ClearOutcome::NotSent)) << again->error().toStdString();
    EXPECT_EQ(again->alreadyStored(), reported);
    EXPECT_EQ(again->storedNew(), kBatch + kBatch / 2 - reported);
    EXPECT_EQ(static_cast<int64_t>(storedOf(*archive).size()), kBatch + kBatch / 2);
    archivetest::expectOneEventPerStoredRecord(path(), *archive);
}

// --- PostgreSQL connections ------------------------------------------------------------

class PostgresServer : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(PgTest::server().ensureStarted(&error)) << error;
    }
};

TEST_F(PostgresServer, ClosedPortIsAClearError)
{
    const int closed = PgTest::server().port() == 1 ? 2 : 1;
    QString error;
    EXPECT_FALSE(
        RecordArchive::open(QStringLiteral("postgresql://u:topsecret@127.0.0.1:%1/db").arg(closed), &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot connect to the archive (postgresql://u@127.0.0.1:")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("refused"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("topsecret"))) << error.toStdString();
}

TEST_F(PostgresServer, WrongPasswordIsRefusedAndTheRightOneServes)
{
    std::string sqlError;
    ASSERT_TRUE(PgTest::server().createDatabase(QStringLiteral("secured_db"), &sqlError,
                                                QString::fromLatin1(PgTest::PgTestServer::kPasswordUser)))
        << sqlError;
    const QString user = QString::fromLatin1(PgTest::PgTestServer::kPasswordUser);
    QString error;
    EXPECT_FALSE(RecordArchive::open(
        PgTest::server().uri(QStringLiteral("secured_db"), user, QStringLiteral("wrong horse")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("password authentication failed"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("wrong"))) << error.toStdString();
    EXPECT_TRUE(
        RecordArchive::open(PgTest::server().uri(QStringLiteral("secured_db"), user,
                                                 QString::fromLatin1(PgTest::PgTestServer::kPassword)),
                            &error))
        << error.toStdString();
}

TEST_F(PostgresServer, NamedSchemaHoldsTheTablesApart)
{
    std::string sqlError;
    ASSERT_TRUE(PgTest::server().createDatabase(QStringLiteral("schemas_db"), &sqlError)) << sqlError;
    const QString base = PgTest::server().uri(QStringLiteral("schemas_db"));
    QString error;
    auto site = RecordArchive::open(base + QStringLiteral("?schema=site_a"), &error);
    ASSERT_TRUE(site) << error.toStdString();
    auto plain = RecordArchive::open(base, &error);
    ASSERT_TRUE(plain) << error.toStdString();
    auto intake = site->begin(kTerminal, QStringLiteral("e"), 0, &error);
    ASSERT_TRUE(intake) << error.toStdString();
    ASSERT_TRUE(intake->add(swipeAt("1", "20240101000000")));
    ASSERT_TRUE(intake->commit());
    ASSERT_TRUE(intake->finish(ClearOutcome::NotSent));
    EXPECT_EQ(storedOf(*site).size(), 1u);
    EXPECT_EQ(storedOf(*plain).size(), 0u);
    EXPECT_TRUE(PgTest::server().exec(QStringLiteral("schemas_db"),
                                      QStringLiteral("SELECT 1 FROM site_a.records"), &sqlError))
        << sqlError;
}

} // namespace
