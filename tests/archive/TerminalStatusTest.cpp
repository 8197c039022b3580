// The table terminal_status on both back ends: rows written and read back
// field for field (unknowns as NULL, times in the archive's form), a second
// write replacing a terminal's row, many rows in one transaction that a
// refusal undoes whole, removal, and older archives brought up to it with
// their records kept.
#include "archive/TerminalStatus.h"
#include "archive/ArchiveSchema.h"
#include "archive/RecordArchive.h"
#include "tests/archive/ArchiveLocationFixture.h"
#include "tests/archive/TerminalModel.h"
#include "tests/support/QtPrinters.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <ostream>
#include <sstream>

using Archive::Backend;
using archivetest::ArchiveLocationFixture;

namespace Archive {

// A failed comparison names the row's fields.
void PrintTo(const TerminalStatus &s, std::ostream *os)
{
    // Writes the time through the PrintTo for QDateTime into a string, so that it can stand in the
    // middle of the chain below and in a conditional beside a plain text such as "never".
    const auto time = [](const QDateTime &t) {
        std::ostringstream text;
        PrintTo(t, &text);
        return text.str();
    };
    *os << "{" << s.terminal.toStdString() << ", " << s.entry.toStdString() << ", "
        << (s.online ? "online" : "offline") << ", since " << time(s.since) << ", last seen "
        << (s.lastSeen ? time(*s.lastSeen) : "never") << ", error \"" << s.lastError.toStdString()
        << "\", held " << (s.recordsHeld ? std::to_string(*s.recordsHeld) : "unknown") << ", drift "
        << (s.clockDriftS ? std::to_string(*s.clockDriftS) : "unknown") << ", version \""
        << s.version.toStdString() << "\", updated " << time(s.updatedAt) << ", by "
        << s.collector.toStdString() << "}";
}

} // namespace Archive

namespace {

using Archive::TerminalStatus;
using Archive::TerminalStatusStore;

// The month is fixed, so localTime(5, 8, 0, 30) is 2026-03-05 08:00:30. No time zone is given, so
// Qt takes it as this machine's local time, which the texts the tests expect from the table rest
// on.
QDateTime localTime(int day, int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute, second));
}

// The base row that the tests vary. Equal arguments give equal rows, so a test can build the row
// it expects anew instead of keeping the one it wrote. lastError is left as the type sets it.
TerminalStatus statusRow(const QString &terminal, bool online)
{
    TerminalStatus s;
    s.terminal = terminal;
    s.entry = QStringLiteral("01,127.0.0.1,8000");
    s.online = online;
    // The times are whole seconds because the table keeps no fraction. With milliseconds here, a
    // row read back would differ from the row written and the comparisons of whole rows would
    // fail.
    s.since = localTime(5, 8, 0, 0);
    s.lastSeen = localTime(5, 8, 0, 30);
    s.recordsHeld = 120;
    s.clockDriftS = 2;
    s.version = QStringLiteral("V3.2");
    s.updatedAt = localTime(5, 8, 0, 31);
    s.collector = QStringLiteral("site-1:4242");
    return s;
}

// Runs each of its tests once for each back end, on a location and a store made anew for that
// test, so no rows carry over from one test to the next.
class StatusTable : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // A fatal failure inside create() only returns from create(). This wrapper makes SetUp
        // stop too, so that no store is opened on a location that could not be made.
        ASSERT_NO_FATAL_FAILURE(m_location.create());
        QString error;
        // This has to be open and not openExisting: after create() on SQLite there is still no
        // archive file, and openExisting refuses a missing one.
        m_store = TerminalStatusStore::open(m_location.location(), &error);
        ASSERT_TRUE(m_store) << error.toStdString();
    }

    // Checks with EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failed read the test goes on with whatever was read, so a failed comparison may follow the
    // first message.
    std::vector<TerminalStatus> rows()
    {
        std::vector<TerminalStatus> all;
        QString error;
        EXPECT_TRUE(m_store->readAll(all, &error)) << error.toStdString();
        return all;
    }

    // Asks the database with plain SQL, past the store, so a test sees the form in which a value
    // is kept and not only that the store reads back its own writing.
    QString raw(const QString &sql) { return m_location.rawAnswer(sql); }

    // Declared before the store on purpose: members are destroyed in reverse order, so the store
    // is gone before the location it works on.
    ArchiveLocationFixture m_location{GetParam()};
    std::unique_ptr<TerminalStatusStore> m_store;
};

TEST_P(StatusTable, SecondWriteOfATerminalReplacesItsRow)
{
    QString error;
    ASSERT_TRUE(m_store->upsert(statusRow(QStringLiteral("SN-1"), true), &error)) << error.toStdString();
    TerminalStatus later = statusRow(QStringLiteral("SN-1"), false);
    later.entry = QStringLiteral("01,127.0.0.2,8000");
    later.since = localTime(5, 9, 0, 0);
    later.lastError = QStringLiteral("不能打开设备");
    // The first write set these to 120 and 2. The new row must take them back to unknown, so a
    // write that left the old value where the new one is missing would fail here.
    later.recordsHeld = std::nullopt;
    later.clockDriftS = std::nullopt;
    later.updatedAt = localTime(5, 9, 0, 1);
    later.collector = QStringLiteral("site-2:77");
    ASSERT_TRUE(m_store->upsert(later, &error)) << error.toStdString();
    EXPECT_EQ(rows(), std::vector{later});
}

// SN-2 is already there and online, so the batch both replaces a row and adds two new ones.
TEST_P(StatusTable, ManyRowsGoInOneWriteAndComeBackByTerminal)
{
    QString error;
    ASSERT_TRUE(m_store->upsert(statusRow(QStringLiteral("SN-2"), true), &error)) << error.toStdString();
    std::vector<TerminalStatus> batch;
    for (const char *terminal : {"SN-3", "SN-1", "SN-2"})
        batch.push_back(statusRow(QString::fromLatin1(terminal), false));
    ASSERT_TRUE(m_store->upsertMany(batch, &error)) << error.toStdString();
    // The batch was written as SN-3, SN-1, SN-2, and readAll gives the rows in order of terminal:
    // SN-1 is batch[1], SN-2 is batch[2] and SN-3 is batch[0].
    EXPECT_EQ(rows(), (std::vector{batch[1], batch[2], batch[0]}));
    // An empty batch counts as a success and leaves the three rows alone.
    EXPECT_TRUE(m_store->upsertMany({}, &error)) << error.toStdString();
    EXPECT_EQ(rows().size(), 3u);
}

// A row the database refuses in the middle of a batch: the rows before it in
// the same batch are not kept either, and the table is as it was.
TEST_P(StatusTable, RowRefusedByTheDatabaseUndoesItsWholeBatch)
{
    QString error;
    const TerminalStatus before = statusRow(QStringLiteral("SN-1"), true);
    ASSERT_TRUE(m_store->upsert(before, &error)) << error.toStdString();
    std::string sqlError;
    // SQLite takes the trigger's body in the trigger itself, while PostgreSQL needs a function for
    // the trigger to call, hence the two forms of the same refusal.
    if (GetParam() == Backend::Sqlite) {
        ASSERT_TRUE(m_location.rawExec(
            QStringLiteral("CREATE TRIGGER refuse_bad BEFORE INSERT ON terminal_status"
                           " WHEN NEW.terminal = 'BAD' BEGIN SELECT RAISE(ABORT, 'no such terminal'); END"),
            &sqlError))
            << sqlError;
    } else {
        // RETURN NEW lets the other rows through. A BEFORE row trigger that returned NULL would
        // make PostgreSQL skip the row without an error.
        ASSERT_TRUE(m_location.rawExec(
            QStringLiteral("CREATE FUNCTION refuse_bad() RETURNS trigger LANGUAGE plpgsql AS"
                           " $$ BEGIN IF NEW.terminal = 'BAD' THEN RAISE EXCEPTION 'no such terminal';"
                           " END IF; RETURN NEW; END $$"),
            &sqlError))
            << sqlError;
        // Comes after the function, which must exist when the trigger that names it is created.
        ASSERT_TRUE(
            m_location.rawExec(QStringLiteral("CREATE TRIGGER refuse_bad BEFORE INSERT ON terminal_status"
                                              " FOR EACH ROW EXECUTE FUNCTION refuse_bad()"),
                               &sqlError))
            << sqlError;
    }
    TerminalStatus changed = statusRow(QStringLiteral("SN-1"), false);
    changed.lastError = QStringLiteral("changed");
    // BAD stands third, after a row that replaces SN-1 and one that adds SN-2, so the undoing has
    // to bring back an old row as well as take away a new one.
    const std::vector batch{changed, statusRow(QStringLiteral("SN-2"), true),
                            statusRow(QStringLiteral("BAD"), true), statusRow(QStringLiteral("SN-3"), true)};
    EXPECT_FALSE(m_store->upsertMany(batch, &error));
    // The text raised in the trigger must reach the caller, so the error carries the database's
    // own reason.
    EXPECT_TRUE(error.contains(QStringLiteral("no such terminal"))) << error.toStdString();
    EXPECT_EQ(rows(), std::vector{before});
    // The store goes on serving after the refusal.
    EXPECT_TRUE(m_store->upsert(changed, &error)) << error.toStdString();
    EXPECT_EQ(rows(), std::vector{changed});
}

TEST_P(StatusTable, RemovedTerminalGoesAndTheOthersStay)
{
    QString error;
    ASSERT_TRUE(m_store->upsertMany(
        {statusRow(QStringLiteral("SN-1"), true), statusRow(QStringLiteral("SN-2"), true)}, &error))
        << error.toStdString();
    ASSERT_TRUE(m_store->remove(QStringLiteral("SN-1"), &error)) << error.toStdString();
    // Removing a terminal that has no row is a success, so a caller need not look first whether it
    // is there.
    EXPECT_TRUE(m_store->remove(QStringLiteral("SN-9"), &error)) << error.toStdString();
    EXPECT_EQ(rows(), std::vector{statusRow(QStringLiteral("SN-2"), true)});
}

// The form other programs read with SQL: times as the archive's other times
// ("yyyy-MM-dd HH:mm:ss", this machine's local time), unknowns as NULL,
// online usable as a condition.
TEST_P(StatusTable, KeepsTimesInTheArchivesFormAndUnknownsAsNull)
{
    TerminalStatus s = statusRow(QStringLiteral("SN-1"), false);
    // The 789 milliseconds show that the fraction is cut off and not rounded: 08:00:00.789 is kept
    // as 08:00:00, not as 08:00:01.
    s.since = localTime(5, 8, 0, 0).addMSecs(789);
    s.lastSeen = std::nullopt;
    s.recordsHeld = std::nullopt;
    s.clockDriftS = std::nullopt;
    QString error;
    ASSERT_TRUE(m_store->upsert(s, &error)) << error.toStdString();
    // The cast gives text on either back end, so one expected string serves for both.
    EXPECT_EQ(raw(QStringLiteral("SELECT CAST(since AS TEXT) FROM terminal_status")),
              QStringLiteral("2026-03-05 08:00:00"));
    // The conditions are joined with AND, so the count is 1 only if all three columns of the
    // single row are NULL. A zero or an empty text in one of them would give 0.
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM terminal_status WHERE last_seen IS NULL"
                                 " AND records_held IS NULL AND clock_drift_s IS NULL")),
              QStringLiteral("1"));
    EXPECT_EQ(raw(QStringLiteral("SELECT terminal FROM terminal_status WHERE NOT online")),
              QStringLiteral("SN-1"));
    const auto back = rows();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].since, localTime(5, 8, 0, 0)); // to the second
    EXPECT_FALSE(back[0].lastSeen);
    EXPECT_FALSE(back[0].recordsHeld);
    EXPECT_FALSE(back[0].clockDriftS);
}

// Sets TZ for one test and puts it back.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone)
    {
        // The old value is copied before setenv, which may change or free the text that getenv
        // points to. If TZ was not set, m_old stays empty.
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Runs also when an ASSERT leaves the test early, so the zone does not reach later tests. A TZ
    // that was not set is removed again, since an empty TZ is not the same as none. tzset makes
    // the C library take up the change.
    ~ScopedTimeZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

// A time given in UTC (as a service may take it) is kept in local time like
// every other time of the archive, and reads back as the same moment.
TEST_P(StatusTable, TimeGivenInUtcIsKeptInLocalTime)
{
    // Stands before the row is built and lives to the end of the test, so writing, reading and
    // comparing all use the same zone. Shanghai is eight hours ahead of UTC, so 00:00:31Z must be
    // kept as 08:00:31.
    const ScopedTimeZone zone("Asia/Shanghai");
    TerminalStatus s = statusRow(QStringLiteral("SN-1"), true);
    s.updatedAt = QDateTime::fromString(QStringLiteral("2026-03-05T00:00:31Z"), Qt::ISODate);
    // Makes sure that the Z was read as UTC. A time already in local form would pass through
    // without any conversion and the test would show nothing.
    ASSERT_EQ(s.updatedAt.timeSpec(), Qt::UTC);
    QString error;
    ASSERT_TRUE(m_store->upsert(s, &error)) << error.toStdString();
    EXPECT_EQ(raw(QStringLiteral("SELECT CAST(updated_at AS TEXT) FROM terminal_status")),
              QStringLiteral("2026-03-05 08:00:31"));
    const auto back = rows();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].updatedAt.toUTC(), s.updatedAt);
}

TEST_P(StatusTable, EmptyTableReadsAsNoRows) { EXPECT_TRUE(rows().empty()); }

INSTANTIATE_TEST_SUITE_P(Archive, StatusTable, testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto &info) { return Archive::backendName(info.param); });

// --- rows read back field for field -------------------------------------------------

struct RoundTrip {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the other cases.
    std::string name;
    TerminalStatus row;
};

// Without this, googletest would show the parameter as raw bytes.
void PrintTo(const RoundTrip &c, std::ostream *os) { *os << c.name; }

std::vector<RoundTrip> roundTrips()
{
    std::vector<RoundTrip> cases;
    cases.push_back({"every_field_known", statusRow(QStringLiteral("SN-0001"), true)});

    TerminalStatus unknown = statusRow(QStringLiteral("SN-0002"), false);
    unknown.lastSeen = std::nullopt;
    unknown.recordsHeld = std::nullopt;
    unknown.clockDriftS = std::nullopt;
    unknown.version.clear();
    unknown.collector.clear();
    cases.push_back({"never_seen_and_nothing_known", unknown});

    // A known zero must come back as a value that is present, not as unknown. Code that tested the
    // number instead of whether there is one would fail here.
    TerminalStatus zeros = statusRow(QStringLiteral("SN-0003"), true);
    zeros.recordsHeld = 0;
    zeros.clockDriftS = 0.0;
    cases.push_back({"zero_held_and_no_drift_are_not_unknown", zeros});

    TerminalStatus far = statusRow(QStringLiteral("SN-0004"), false);
    // 9223372036854775807 has more digits than a double holds, so a count that passed through
    // floating point on its way would come back changed.
    far.recordsHeld = std::numeric_limits<int64_t>::max();
    // A quarter is exact in binary, so the drift can be compared for equality without a tolerance.
    // It is also the one negative drift among the cases.
    far.clockDriftS = -3600.25;
    cases.push_back({"largest_count_and_a_fractional_drift_behind", far});

    TerminalStatus texts = statusRow(QStringLiteral("01,127.0.0.1,8000"), false);
    // The quotes, the semicolon and the dashes would end or alter a statement if the text were
    // pasted into the SQL. Coming back unchanged shows that it travelled as a value.
    texts.lastError = QStringLiteral("不能打开设备 'it said \"no\"'; DROP TABLE records; --");
    texts.version = QStringLiteral("Ver 1.0 ,{}\\");
    cases.push_back({"texts_with_quotes_and_chinese_as_written", texts});
    return cases;
}

// Each case is paired with each back end: five rows on two back ends make ten tests.
class StatusRoundTrip : public testing::TestWithParam<std::tuple<RoundTrip, Backend>> {};

TEST_P(StatusRoundTrip, ReadsBackWhatWasWritten)
{
    ArchiveLocationFixture location(std::get<1>(GetParam()));
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = TerminalStatusStore::open(location.location(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    const TerminalStatus &row = std::get<0>(GetParam()).row;
    // This store stays open while the second one reads, so the row must be committed by the time
    // upsert returns. Closing the store is not what makes it visible.
    ASSERT_TRUE(store->upsert(row, &error)) << error.toStdString();
    // A second connection, as clockctl status reads what clockd wrote.
    auto reader = TerminalStatusStore::openExisting(location.location(), &error);
    ASSERT_TRUE(reader) << error.toStdString();
    std::vector<TerminalStatus> back;
    ASSERT_TRUE(reader->readAll(back, &error)) << error.toStdString();
    EXPECT_EQ(back, std::vector{row});
}

INSTANTIATE_TEST_SUITE_P(Archive, StatusRoundTrip,
                         testing::Combine(testing::ValuesIn(roundTrips()),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    Archive::backendName(std::get<1>(info.param));
                         });

// --- rows that are refused before anything is written ---------------------------------

struct RefusedRow {
    std::string name;
    TerminalStatus row;
    // A part of the error that the refusal must contain. The whole message also names the
    // archive's location, which is known only when the test runs.
    QString says;
};

void PrintTo(const RefusedRow &c, std::ostream *os) { *os << c.name; }

// Each row has a single thing wrong with it, so the message shows which check refused it.
std::vector<RefusedRow> refusedRows()
{
    TerminalStatus noTerminal = statusRow({}, true);
    TerminalStatus noSince = statusRow(QStringLiteral("SN-1"), true);
    // A default QDateTime is invalid. It is no way to say unknown: only lastSeen among the times
    // may be missing.
    noSince.since = {};
    TerminalStatus noUpdate = statusRow(QStringLiteral("SN-1"), true);
    noUpdate.updatedAt = {};
    TerminalStatus badDrift = statusRow(QStringLiteral("SN-1"), true);
    // The optional does hold a value here, so this is not an unknown drift, which would be
    // accepted.
    badDrift.clockDriftS = std::nan("");
    return {
        {"without_a_terminal", noTerminal, QStringLiteral("without a terminal")},
        {"without_since", noSince, QStringLiteral("terminal SN-1's status has a time that is no time")},
        {"without_updated_at", noUpdate, QStringLiteral("terminal SN-1's status has a time that is no time")},
        {"drift_no_number", badDrift, QStringLiteral("a clock drift that is no number")}};
}

class StatusRefused : public testing::TestWithParam<RefusedRow> {};

TEST_P(StatusRefused, InABatchLeavesTheTableAsItWas)
{
    ArchiveLocationFixture location(Backend::Sqlite);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = TerminalStatusStore::open(location.location(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // The good row SN-0 goes first, so the empty table below shows that one bad row keeps out the
    // rows ahead of it too.
    EXPECT_FALSE(store->upsertMany({statusRow(QStringLiteral("SN-0"), true), GetParam().row}, &error));
    EXPECT_TRUE(error.contains(GetParam().says)) << error.toStdString();
    EXPECT_TRUE(error.contains(location.location())) << error.toStdString();
    std::vector<TerminalStatus> back;
    ASSERT_TRUE(store->readAll(back, &error)) << error.toStdString();
    EXPECT_TRUE(back.empty());
}

INSTANTIATE_TEST_SUITE_P(Archive, StatusRefused, testing::ValuesIn(refusedRows()),
                         [](const auto &info) { return info.param.name; });

// --- older archives and missing ones --------------------------------------------------

struct OlderArchive {
    std::string name;
    int version;
};

void PrintTo(const OlderArchive &c, std::ostream *os) { *os << c.name; }

const OlderArchive kOlderArchives[] = {
    {"from_version_1", 1},
    {"from_version_2", 2},
};

class StatusUpgrade : public testing::TestWithParam<std::tuple<OlderArchive, Backend>> {};

// An archive written by an older program gains the table when the status
// store opens it, every record it held kept.
TEST_P(StatusUpgrade, OlderArchiveGainsTheTableWithItsRecordsKept)
{
    const OlderArchive &older = std::get<0>(GetParam());
    ArchiveLocationFixture location(std::get<1>(GetParam()));
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    {
        // The archive is made in today's form, filled, and only then taken back to the older
        // version. The block closes the archive and its intake before downgradeTo changes the
        // tables.
        auto archive = Archive::RecordArchive::open(location.location(), &error);
        ASSERT_TRUE(archive) << error.toStdString();
        auto intake =
            archive->begin(QStringLiteral("SN-1"), QStringLiteral("01,127.0.0.1,8000"), 1000, &error);
        ASSERT_TRUE(intake) << error.toStdString();
        // The three records share one second and differ only by card, so each counts as a record
        // of its own and the count of 3 below holds.
        for (const char *card : {"00000001", "00000002", "00000003"}) {
            archivetest::WireRecord w;
            w.card = card;
            w.time = "20260305080000";
            ASSERT_TRUE(
                intake->add(Archive::ArchivedRecord::fromClockRecord(1, archivetest::readAllLayout(w))))
                << intake->error().toStdString();
        }
        ASSERT_TRUE(intake->finish(Archive::ClearOutcome::NotSent)) << intake->error().toStdString();
    }
    std::string sqlError;
    ASSERT_TRUE(location.downgradeTo(older.version, &sqlError)) << sqlError;

    // Opened with openExisting, so bringing the tables up to date must also work for a caller that
    // only wants an archive that is already there.
    auto store = TerminalStatusStore::openExisting(location.location(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    const TerminalStatus row = statusRow(QStringLiteral("SN-1"), true);
    ASSERT_TRUE(store->upsert(row, &error)) << error.toStdString();
    std::vector<TerminalStatus> back;
    ASSERT_TRUE(store->readAll(back, &error)) << error.toStdString();
    EXPECT_EQ(back, std::vector{row});
    const auto raw = [&](const char *sql) {
        // A query that fails gives "(failed)", which equals none of the expected answers, so the
        // comparison fails and prints sqlError.
        return location.rawText(QString::fromLatin1(sql), &sqlError).value_or(QStringLiteral("(failed)"));
    };
    EXPECT_EQ(raw("SELECT version FROM clocktool_schema"), QString::number(Archive::schemaVersion()))
        << sqlError;
    EXPECT_EQ(raw("SELECT COUNT(*) FROM records WHERE terminal = 'SN-1'"), QStringLiteral("3")) << sqlError;
    // Zero here also means that the table cards exists after the upgrade, since a missing table
    // would give "(failed)".
    EXPECT_EQ(raw("SELECT COUNT(*) FROM cards"), QStringLiteral("0")) << sqlError;
}

INSTANTIATE_TEST_SUITE_P(Archive, StatusUpgrade,
                         testing::Combine(testing::ValuesIn(kOlderArchives),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    Archive::backendName(std::get<1>(info.param));
                         });

// A reader names a file that is not there: said, and nothing is created.
TEST(StatusStoreOpening, ReaderOfAMissingFileCreatesNothing)
{
    ArchiveLocationFixture location(Backend::Sqlite);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    EXPECT_FALSE(TerminalStatusStore::openExisting(location.location(), &error));
    // The whole message is compared, so rewording it in the store means changing this line too.
    EXPECT_EQ(error, QStringLiteral("there is no archive file %1").arg(location.location()));
    // SQLite by default creates a missing file when it opens it, so the refusal alone would not
    // prove that the disk was left untouched.
    EXPECT_FALSE(QFileInfo::exists(location.location()));
}

} // namespace
