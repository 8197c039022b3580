// The archive's outbox on both back ends: a swipe event for each record
// stored, in the record's own transaction, and none for a record not stored;
// terminal events written with their status rows; destinations' positions,
// depth, parked events, the purge, the read by time and the replay that
// sends events again to one destination or to each; and on PostgreSQL the
// rule that no reader passes an event that commits later below it.
#include "archive/Outbox.h"
#include "archive/ArchiveConnection.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveTimes.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"
#include "tests/archive/ArchiveLocationFixture.h"
#include "tests/archive/OutboxCheck.h"
#include "tests/archive/TerminalModel.h"
#include "tests/support/ArchiveBackends.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace Archive;
using archivetest::ArchiveLocationFixture;

namespace Archive {
// This overload stands in the type's own namespace because GoogleTest finds PrintTo by
// argument-dependent lookup. It is used when the comparison of two vectors of states fails in
// DestinationsSayHowFarBehindEachIs.
void PrintTo(const DestinationState &d, std::ostream *os)
{
    *os << d.destination.toStdString() << " at " << d.lastId << ": " << d.depth << " waiting, " << d.parked
        << " parked, the oldest ";
    // A destination with nothing waiting has no oldest event, so the optional must be tested
    // before it is dereferenced.
    if (d.oldestWaiting)
        PrintTo(*d.oldestWaiting, os);
    else
        *os << "none";
}
} // namespace Archive
using archivetest::TerminalModel;

namespace {

using Placed = std::pair<QString, int64_t>; // terminal, record position

// Reduces events to what tells them apart in a test and keeps the order they were read in, so that
// a comparison checks the order as well as the content. An event without a record gets position
// -1, which cannot pass for a terminal's first record at position 0.
std::vector<Placed> placesOf(const std::vector<OutboxEvent> &events)
{
    std::vector<Placed> places;
    for (const OutboxEvent &e : events)
        places.emplace_back(e.terminal, e.record ? e.record->position : -1);
    return places;
}

// Keeps the order of the read and does not sort, so a comparison of two results also fails when
// the same events come in another order.
std::vector<int64_t> idsOf(const std::vector<OutboxEvent> &events)
{
    std::vector<int64_t> ids;
    for (const OutboxEvent &e : events)
        ids.push_back(e.id);
    return ids;
}

// Day n of March 2026 at eight.
QDateTime day(int n) { return QDateTime(QDate(2026, 3, n), QTime(8, 0)); }

// A status with fixed values for an online terminal. All of its times are the same, so a test can
// say what time the event must carry without depending on which field it is taken from.
TerminalStatus statusOf(const QString &terminal, const QDateTime &at)
{
    TerminalStatus s;
    s.terminal = terminal;
    s.entry = QStringLiteral("01,127.0.0.1,8000");
    s.online = true;
    s.since = at;
    s.lastSeen = at;
    s.updatedAt = at;
    s.collector = QStringLiteral("site-1:4242");
    return s;
}

// Makes the database refuse an insert into the table when the condition on
// the new row holds, as a site's own rule or a broken disk would.
void refuseInserts(const ArchiveLocationFixture &location, Backend backend, const QString &table,
                   const QString &condition)
{
    // The ASSERT macros return from this helper alone, not from the test, which is why callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    std::string error;
    // SQLite takes the condition in the trigger's WHEN clause. RAISE(ABORT) undoes the statement
    // and leaves the transaction open, so the rollback that the tests look for has to come from
    // the code that stores. The trigger is named after its table, as in refuse_records, and
    // RefusedStoreLeavesNoEvent drops it by that name.
    if (backend == Backend::Sqlite) {
        ASSERT_TRUE(location.rawExec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE INSERT ON %1 WHEN %2"
                                                    " BEGIN SELECT RAISE(ABORT, 'refused by the site'); END")
                                         .arg(table, condition),
                                     &error))
            << error;
        return;
    }
    // PostgreSQL wants a function for the trigger to call. RETURN NEW lets the other rows through:
    // a BEFORE trigger that returned null would skip the row silently, and the insert would seem
    // to succeed.
    ASSERT_TRUE(
        location.rawExec(QStringLiteral("CREATE FUNCTION refuse_%1() RETURNS trigger LANGUAGE plpgsql AS"
                                        " $$ BEGIN IF %2 THEN RAISE EXCEPTION 'refused by the site';"
                                        " END IF; RETURN NEW; END $$")
                             .arg(table, condition),
                         &error))
        << error;
    // The trigger runs for each row, since the condition reads NEW, which a statement trigger does
    // not have. The one arg call fills all three places of %1.
    ASSERT_TRUE(location.rawExec(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE INSERT ON %1"
                                                " FOR EACH ROW EXECUTE FUNCTION refuse_%1()")
                                     .arg(table),
                                 &error))
        << error;
}

// A record inserted with plain SQL, as another program of the site may.
QString recordInsert(Backend backend, const QString &terminal, int64_t position)
{
    // The conflict clause makes a second insert of the same terminal and position succeed and
    // store nothing. The flag for a batch is written as false or 0 because PostgreSQL does not
    // accept an integer literal for a boolean column. The fixed collection time is what
    // RecordStoredByAnotherProgramHasItsEventOnce expects as the event's time.
    return QStringLiteral("INSERT INTO records (terminal, position, entry, clock_id, card, swipe_time, flag,"
                          " recharge_count, amount, balance, batch, fingerprint, collected_at)"
                          " VALUES ('%1', %2, 'by hand', 1, '12345678', '20240305080000', 0, 0, 0, 0, %3, 0,"
                          " '2024-03-05 08:00:00') ON CONFLICT (terminal, position) DO NOTHING")
        .arg(terminal)
        .arg(position)
        .arg(backend == Backend::Postgres ? QStringLiteral("false") : QStringLiteral("0"));
}

// Each test runs once on each back end with an archive of its own. Records go in through m_archive
// and events come out through m_outbox, two objects opened separately on the same location, while
// raw SQL serves to age rows and to count them without the classes under test.
class OutboxTable : public testing::TestWithParam<Backend> {
protected:
    // A fatal failure here makes GoogleTest skip the test's body, so the tests use both pointers
    // without testing them.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(m_location.create());
        QString error;
        m_archive = RecordArchive::open(m_location.location(), &error);
        ASSERT_TRUE(m_archive) << error.toStdString();
        m_outbox = Outbox::open(m_location.location(), &error);
        ASSERT_TRUE(m_outbox) << error.toStdString();
    }

    // The terminal's new swipes, then a download of all it holds, no clear.
    void swipeAndDownload(const QString &terminal, int swipes, int64_t expectNew)
    {
        // The model is made at a terminal's first use and kept for the test, so a later download
        // offers the earlier swipes again. With 3 swipes, then 0, then 2, the downloads offer 3, 3
        // and 5 records, of which 3, 0 and 2 are new. The caller passes that last number as
        // expectNew.
        TerminalModel &model = m_terminals[terminal];
        model.swipe(swipes);
        QString error;
        auto intake = m_archive->begin(terminal, terminal + QStringLiteral(" entry"), 1000, &error);
        ASSERT_TRUE(intake) << error.toStdString();
        for (const auto &r : model.download(false))
            ASSERT_TRUE(intake->add(r)) << intake->error().toStdString();
        // The count of new records is read after finish has succeeded, when it stands for what was
        // stored and not for what was offered.
        ASSERT_TRUE(intake->finish(ClearOutcome::NotSent)) << intake->error().toStdString();
        EXPECT_EQ(intake->storedNew(), expectNew);
    }

    // Reads after the id given by the caller, not after the destination's stored position, and
    // does not move that position. The check is an EXPECT because GoogleTest's ASSERT macros
    // cannot be used in a function that returns a value.
    std::vector<OutboxEvent> read(const QString &destination, int64_t after, int limit = 1000)
    {
        std::vector<OutboxEvent> events;
        QString error;
        EXPECT_TRUE(m_outbox->readAfter(destination, after, limit, events, &error)) << error.toStdString();
        return events;
    }

    // Starting a destination that already exists keeps its position, so the second argument counts
    // only for a new one.
    void startAt(const QString &destination, StartAt at)
    {
        QString error;
        ASSERT_TRUE(m_outbox->start(destination, at, &error)) << error.toStdString();
    }

    // The -1 stays if the call fails, and no test expects it, so a failed call cannot look like
    // position 0, the valid place before the first event.
    int64_t positionOf(const QString &destination)
    {
        int64_t id = -1;
        QString error;
        EXPECT_TRUE(m_outbox->position(destination, &id, &error)) << error.toStdString();
        return id;
    }

    // As with the position, -1 marks a failed call, because 0 is a proper depth for a destination
    // that has read it all.
    int64_t depthOf(const QString &destination)
    {
        int64_t events = -1;
        QString error;
        EXPECT_TRUE(m_outbox->depth(destination, &events, &error)) << error.toStdString();
        return events;
    }

    // The answer comes back as text whatever the column's type, so the tests compare counts with
    // strings such as "0".
    QString raw(const QString &sql) { return m_location.rawAnswer(sql); }

    // For changes a test needs in the tables themselves, mostly to give events another age. A
    // failure is reported with its statement, and the test goes on.
    void rawExec(const QString &sql)
    {
        std::string error;
        EXPECT_TRUE(m_location.rawExec(sql, &error)) << sql.toStdString() << ": " << error;
    }

    // n swipes of one terminal, event i created on day i + 1; every event.
    void swipesOnDays(int n, std::vector<OutboxEvent> *events)
    {
        // The test must not have stored anything before this call: n is expected both as the
        // number of new records and as the number of all events in the outbox.
        ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), n, n));
        *events = archivetest::everyEvent(*m_outbox);
        // Checked before the loop, which indexes the vector up to n - 1.
        ASSERT_EQ(events->size(), static_cast<std::size_t>(n));
        // Only the rows are changed here. The vector was read before, so its createdAt members
        // still hold the time of the download; callers use the ids, records and order from it and
        // take the times from day().
        for (int i = 0; i < n; ++i) {
            rawExec(QStringLiteral("UPDATE outbox SET created_at = '%1' WHERE id = %2")
                        .arg(timestampText(day(i + 1)))
                        .arg((*events)[static_cast<std::size_t>(i)].id));
        }
    }

    // Returns how many events were chosen for the replay, not how many copies were written: two
    // events replayed to two destinations give 2, though four rows are added. An empty destination
    // means all that were started, and their names are then put in the list if one is given.
    int64_t replayTo(const QDateTime &since, const std::optional<QString> &destination,
                     QStringList *to = nullptr)
    {
        int64_t queued = -1;
        QString error;
        EXPECT_TRUE(m_outbox->replay(since, destination, &queued, &error, to)) << error.toStdString();
        return queued;
    }

    // The events after the destination's position.
    std::vector<OutboxEvent> waiting(const QString &destination)
    {
        return read(destination, positionOf(destination));
    }

    // Declared before the archive and the outbox so that it is destroyed after them: members go in
    // reverse order, and the database must outlast the objects that are open on it.
    ArchiveLocationFixture m_location{GetParam()};
    std::unique_ptr<RecordArchive> m_archive;
    std::unique_ptr<Outbox> m_outbox;
    // What each clock holds, by terminal. It outlives the single downloads, which is what makes a
    // repeated download possible.
    std::map<QString, TerminalModel> m_terminals;
};

// --- one event a stored record ----------------------------------------------------

TEST_P(OutboxTable, EachTerminalsEventsFollowItsRecordsAndARepeatedDownloadAddsNone)
{
    // The expected order shows that events follow the order of storing, not the terminal's name:
    // the last two of SN-A come after those of SN-B, with positions 3 and 4 carried on from the
    // first download.
    const QString a = QStringLiteral("SN-A");
    const QString b = QStringLiteral("SN-B");
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(a, 3, 3));
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(b, 2, 2));
    // No new swipe, so the three records already stored are offered once more, and none may add an
    // event.
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(a, 0, 0));
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(a, 2, 2));
    startAt(QStringLiteral("d"), StartAt::Beginning);
    EXPECT_EQ(placesOf(read(QStringLiteral("d"), 0)),
              (std::vector<Placed>{{a, 0}, {a, 1}, {a, 2}, {b, 0}, {b, 1}, {a, 3}, {a, 4}}));
    archivetest::expectOneEventPerStoredRecord(m_location.location(), *m_archive);
}

// The record that comes with the event is compared both with a query of the archive and with the
// values put in. Agreement with the archive alone would not notice a value that both reads lose in
// the same way.
TEST_P(OutboxTable, SwipeEventCarriesItsRecordAsTheArchiveHoldsIt)
{
    archivetest::WireRecord w;
    w.card = "80000001";
    w.time = "20240305080910";
    w.flag = 7;
    w.tradeType = 2;
    w.amount = 125;
    w.balance = 3000;
    w.rechargeCount = 4;
    w.serialNo = 99;
    // Above 2147483647, the largest signed value of 32 bits, so a step that narrowed or signed the
    // number on its way through the database would change it.
    w.extraValue = 4000000000u;
    w.version = "V3.2";
    QString error;
    auto intake = m_archive->begin(QStringLiteral("SN-1"), QStringLiteral("01,127.0.0.1,8000"), 1000, &error);
    ASSERT_TRUE(intake) << error.toStdString();
    // The record has clock id 5 but becomes the terminal's first, at position 0; the two numbers
    // are independent, and both are checked below.
    ASSERT_TRUE(intake->add(ArchivedRecord::fromClockRecord(5, archivetest::readAllLayout(w))));
    ASSERT_TRUE(intake->finish(ClearOutcome::NotSent)) << intake->error().toStdString();
    std::vector<StoredRecord> stored;
    ASSERT_TRUE(m_archive->query(
        {},
        [&](const StoredRecord &r) {
            stored.push_back(r);
            return true;
        },
        &error));
    // A fatal check, because stored[0] is used from here on.
    ASSERT_EQ(stored.size(), 1u);

    startAt(QStringLiteral("d"), StartAt::Beginning);
    const auto events = read(QStringLiteral("d"), 0);
    ASSERT_EQ(events.size(), 1u);
    const OutboxEvent &e = events[0];
    EXPECT_EQ(e.kind, QStringLiteral("swipe"));
    EXPECT_EQ(e.terminal, QStringLiteral("SN-1"));
    // A swipe event carries its data in the record and leaves the payload empty. A terminal event
    // is the other way round, as TerminalEventIsWrittenWithItsStatusRow shows.
    EXPECT_TRUE(e.payload.isEmpty());
    // The event takes its time from the record's collection, not from a second look at the clock,
    // so the two are equal and not merely close.
    EXPECT_EQ(e.createdAt, stored[0].collectedAt);
    ASSERT_TRUE(e.record);
    const StoredRecord &s = stored[0];
    const StoredRecord &r = *e.record;
    EXPECT_EQ(r.terminal, s.terminal);
    EXPECT_EQ(r.entry, QStringLiteral("01,127.0.0.1,8000"));
    EXPECT_EQ(r.position, 0);
    EXPECT_EQ(r.collectedAt, s.collectedAt);
    EXPECT_EQ(r.record.clockId, 5);
    EXPECT_EQ(r.record.card, QStringLiteral("80000001"));
    EXPECT_EQ(r.record.swipeTime, QStringLiteral("20240305080910"));
    // The swipe time is held twice, as the clock's text and as a parsed time, and the two must
    // name the same second.
    EXPECT_EQ(r.record.swipedAt, QDateTime(QDate(2024, 3, 5), QTime(8, 9, 10)));
    EXPECT_EQ(r.record.flag, 7);
    EXPECT_EQ(r.record.rechargeCount, 4);
    EXPECT_EQ(r.record.amount, 125);
    EXPECT_EQ(r.record.balance, 3000);
    EXPECT_EQ(r.record.version, std::optional(QStringLiteral("V3.2")));
    EXPECT_EQ(r.record.serialNo, std::optional(99));
    EXPECT_EQ(r.record.tradeType, std::optional(2));
    EXPECT_EQ(r.record.extraValue, std::optional(4000000000u));
    EXPECT_FALSE(r.record.batch);
    EXPECT_EQ(r.record.fingerprint(), s.record.fingerprint());
}

// A batch the database refuses is rolled back whole with its events; the
// next download, with the refusal gone, stores every record with one event.
TEST_P(OutboxTable, RefusedStoreLeavesNoEvent)
{
    // The positions run from 0 to 3, so the third of four records is refused. The two before it
    // would be accepted on their own, and the empty tables below show that they were rolled back
    // with it.
    ASSERT_NO_FATAL_FAILURE(
        refuseInserts(m_location, GetParam(), QStringLiteral("records"), QStringLiteral("NEW.position = 2")));
    TerminalModel &model = m_terminals[QStringLiteral("SN-1")];
    model.swipe(4);
    QString error;
    {
        // The block ends the intake before the rows are counted and the trigger is dropped, so
        // neither statement runs beside an intake that is still open.
        auto intake = m_archive->begin(QStringLiteral("SN-1"), QStringLiteral("e"), 1000, &error);
        ASSERT_TRUE(intake) << error.toStdString();
        for (const auto &r : model.download(false))
            ASSERT_TRUE(intake->add(r)) << intake->error().toStdString();
        // The adds above succeed and the refusal comes out here: an accepted add does not yet mean
        // a stored record, and a caller must look at the result of commit.
        EXPECT_FALSE(intake->commit());
        EXPECT_TRUE(intake->error().contains(QStringLiteral("refused by the site")))
            << intake->error().toStdString();
    }
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM records")), QStringLiteral("0"));
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("0"));

    std::string sqlError;
    // PostgreSQL names triggers within their table and needs the ON part; SQLite takes the
    // trigger's name alone.
    ASSERT_TRUE(m_location.rawExec(
        QStringLiteral("DROP TRIGGER refuse_records%1")
            .arg(GetParam() == Backend::Postgres ? QStringLiteral(" ON records") : QString()),
        &sqlError))
        << sqlError;
    // No new swipes but four new records: the model still holds the four that were refused, and
    // none of them may count as already stored.
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 0, 4));
    archivetest::expectOneEventPerStoredRecord(m_location.location(), *m_archive);
}

// The event is written in the record's own transaction: an outbox that
// refuses it keeps the record out too.
TEST_P(OutboxTable, RefusedEventKeepsItsRecordOut)
{
    // The table of records accepts the rows here, and the outbox refuses swipe events alone. If
    // the event were written after the record's commit, the records would be left standing without
    // events.
    ASSERT_NO_FATAL_FAILURE(refuseInserts(m_location, GetParam(), QStringLiteral("outbox"),
                                          QStringLiteral("NEW.kind = 'swipe'")));
    TerminalModel &model = m_terminals[QStringLiteral("SN-1")];
    model.swipe(3);
    QString error;
    auto intake = m_archive->begin(QStringLiteral("SN-1"), QStringLiteral("e"), 1000, &error);
    ASSERT_TRUE(intake) << error.toStdString();
    for (const auto &r : model.download(false))
        ASSERT_TRUE(intake->add(r)) << intake->error().toStdString();
    EXPECT_FALSE(intake->commit());
    // A commit that failed reports nothing as stored, so a caller that adds up this count does not
    // include rows that were rolled back.
    EXPECT_EQ(intake->storedNew(), 0);
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM records")), QStringLiteral("0"));
}

// Whoever stores a record gets its event written: a record inserted with
// plain SQL has one, and inserting it again adds none.
TEST_P(OutboxTable, RecordStoredByAnotherProgramHasItsEventOnce)
{
    std::string sqlError;
    // Neither insert goes through RecordArchive, so the event has to come from the database's own
    // side. The second insert meets the conflict clause and stores no row, and with no row there
    // must be no event.
    ASSERT_TRUE(m_location.rawExec(recordInsert(GetParam(), QStringLiteral("SN-9"), 0), &sqlError))
        << sqlError;
    ASSERT_TRUE(m_location.rawExec(recordInsert(GetParam(), QStringLiteral("SN-9"), 0), &sqlError))
        << sqlError;
    startAt(QStringLiteral("d"), StartAt::Beginning);
    const auto events = read(QStringLiteral("d"), 0);
    EXPECT_EQ(placesOf(events), (std::vector<Placed>{{QStringLiteral("SN-9"), 0}}));
    ASSERT_EQ(events.size(), 1u);
    // This is the collection time written by the plain insert, years before the test runs, so an
    // event stamped with the current time would fail here.
    EXPECT_EQ(events[0].createdAt, QDateTime(QDate(2024, 3, 5), QTime(8, 0)));
}

// Records of an archive from before the outbox have no events; those stored
// after it was added have theirs.
TEST_P(OutboxTable, OlderArchiveGetsEventsOnlyForRecordsStoredAfterward)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 3, 3));
    // Both objects are closed before the schema is taken back, so that neither stays open on
    // tables that change beneath it.
    m_outbox.reset();
    m_archive.reset();
    std::string sqlError;
    // Schema version 3 is one without the outbox. Opening the archive again below brings it up to
    // date, and the three records from before must come through that without events being made up
    // for them.
    ASSERT_TRUE(m_location.downgradeTo(3, &sqlError)) << sqlError;
    QString error;
    m_archive = RecordArchive::open(m_location.location(), &error);
    ASSERT_TRUE(m_archive) << error.toStdString();
    m_outbox = Outbox::open(m_location.location(), &error);
    ASSERT_TRUE(m_outbox) << error.toStdString();
    startAt(QStringLiteral("d"), StartAt::Beginning);
    EXPECT_TRUE(read(QStringLiteral("d"), 0).empty());
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 2, 2));
    // Positions go on at 3 and 4 after the upgrade, which shows that the older records are still
    // there though the outbox does not know them.
    EXPECT_EQ(placesOf(read(QStringLiteral("d"), 0)),
              (std::vector<Placed>{{QStringLiteral("SN-1"), 3}, {QStringLiteral("SN-1"), 4}}));
}

// --- terminal events -----------------------------------------------------------

TEST_P(OutboxTable, TerminalEventIsWrittenWithItsStatusRow)
{
    QString error;
    auto store = TerminalStatusStore::open(m_location.location(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    const QDateTime at(QDate(2026, 3, 5), QTime(8, 0, 31));
    // The error text is not ASCII on purpose: the payload must come back character for character,
    // so the encoding has to hold through both the write and the read.
    const QString payload = QStringLiteral(R"({"online":false,"error":"不能打开设备"})");
    ASSERT_TRUE(store->upsertWithEvent(statusOf(QStringLiteral("SN-1"), at), payload, &error))
        << error.toStdString();
    std::vector<TerminalStatus> rows;
    ASSERT_TRUE(store->readAll(rows, &error)) << error.toStdString();
    EXPECT_EQ(rows.size(), 1u);
    startAt(QStringLiteral("d"), StartAt::Beginning);
    const auto events = read(QStringLiteral("d"), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, QStringLiteral("terminal"));
    EXPECT_EQ(events[0].terminal, QStringLiteral("SN-1"));
    EXPECT_EQ(events[0].payload, payload);
    // The event's time is that of the status, a fixed moment, and not the time of the write.
    EXPECT_EQ(events[0].createdAt, at);
    EXPECT_FALSE(events[0].record);
}

// One way for a status row or its event to be refused. Either the payload itself is turned down,
// with no trigger set, or the payload is good and a trigger refuses one of the two inserts. The
// last member is a part of the error that the call must give.
struct RefusedTerminalEvent {
    std::string name;
    QString payload;
    QString refusedTable; // a table the database refuses the insert into; empty: none
    QString says;
};

// Without this GoogleTest would print the parameter as raw bytes in its messages.
void PrintTo(const RefusedTerminalEvent &c, std::ostream *os) { *os << c.name; }

// The list is valid JSON and still refused, since the payload must be an object. The last two
// cases refuse one insert each, so whichever of the two rows is written first, one case lets it
// through and needs it rolled back.
const RefusedTerminalEvent kRefusedTerminalEvents[] = {
    {"payload_that_is_no_json", QStringLiteral("online: no"), {}, QStringLiteral("no JSON object")},
    {"payload_that_is_a_list", QStringLiteral("[1, 2]"), {}, QStringLiteral("no JSON object")},
    {"empty_payload", QString(), {}, QStringLiteral("no JSON object")},
    {"status_row_refused", QStringLiteral("{}"), QStringLiteral("terminal_status"),
     QStringLiteral("refused by the site")},
    {"event_refused", QStringLiteral("{}"), QStringLiteral("outbox"), QStringLiteral("refused by the site")},
};

// Has no fixture state: each of the ten combinations makes its own location in the test, because
// the trigger depends on the case.
class TerminalEventRefused : public testing::TestWithParam<std::tuple<RefusedTerminalEvent, Backend>> {};

// Neither the row nor its event is written when either cannot be.
TEST_P(TerminalEventRefused, LeavesNeitherRowNorEvent)
{
    const auto &[refused, backend] = GetParam();
    ArchiveLocationFixture location(backend);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = TerminalStatusStore::open(location.location(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    if (!refused.refusedTable.isEmpty()) {
        // The condition holds for any row, and it is written as a comparison that both a WHEN
        // clause and a PL/pgSQL IF accept.
        ASSERT_NO_FATAL_FAILURE(
            refuseInserts(location, backend, refused.refusedTable, QStringLiteral("1 = 1")));
    }
    EXPECT_FALSE(store->upsertWithEvent(statusOf(QStringLiteral("SN-1"), QDateTime::currentDateTime()),
                                        refused.payload, &error));
    EXPECT_TRUE(error.contains(refused.says)) << error.toStdString();
    std::string sqlError;
    // The answer is compared as an optional, so a query that fails and gives no value does not
    // pass for a count of 0.
    EXPECT_EQ(location.rawText(QStringLiteral("SELECT COUNT(*) FROM terminal_status"), &sqlError),
              std::optional(QStringLiteral("0")))
        << sqlError;
    EXPECT_EQ(location.rawText(QStringLiteral("SELECT COUNT(*) FROM outbox"), &sqlError),
              std::optional(QStringLiteral("0")))
        << sqlError;
}

INSTANTIATE_TEST_SUITE_P(Archive, TerminalEventRefused,
                         testing::Combine(testing::ValuesIn(kRefusedTerminalEvents),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             // GoogleTest allows letters, digits and underscores in these names
                             // and wants each one once. The cases are therefore named with
                             // underscores, and the back end's name keeps the two runs of a case
                             // apart.
                             return std::get<0>(info.param).name + "_" + backendName(std::get<1>(info.param));
                         });

// --- positions -------------------------------------------------------------------

TEST_P(OutboxTable, NewDestinationStartsAtTheEndUnlessToldTheBeginning)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 3, 3));
    QString error;
    // The overload without a StartAt starts at the end. That is the default because a new
    // destination is not meant to receive the whole history unasked.
    ASSERT_TRUE(m_outbox->start(QStringLiteral("late"), &error)) << error.toStdString();
    startAt(QStringLiteral("all"), StartAt::Beginning);
    const auto all = read(QStringLiteral("all"), 0);
    ASSERT_EQ(all.size(), 3u);
    // Starting at the end means standing on the last event as if it had been delivered; starting
    // at the beginning means position 0, below all ids.
    EXPECT_EQ(positionOf(QStringLiteral("late")), all.back().id);
    EXPECT_EQ(positionOf(QStringLiteral("all")), 0);
    EXPECT_EQ(depthOf(QStringLiteral("late")), 0);
    EXPECT_EQ(depthOf(QStringLiteral("all")), 3);
    EXPECT_TRUE(read(QStringLiteral("late"), all.back().id).empty());

    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 2, 2));
    // The three old events count for the destination that started at the beginning and not for the
    // late one: 2 against 3 + 2 = 5.
    EXPECT_EQ(depthOf(QStringLiteral("late")), 2);
    EXPECT_EQ(depthOf(QStringLiteral("all")), 5);
    // Starting again (a restart) keeps the position.
    startAt(QStringLiteral("late"), StartAt::Beginning);
    EXPECT_EQ(positionOf(QStringLiteral("late")), all.back().id);
    EXPECT_EQ(placesOf(read(QStringLiteral("late"), all.back().id)),
              (std::vector<Placed>{{QStringLiteral("SN-1"), 3}, {QStringLiteral("SN-1"), 4}}));
}

// With no event yet, the end and the beginning are the same place, so the event stored after both
// starts belongs to both destinations.
TEST_P(OutboxTable, EmptyOutboxStartsEitherWayBeforeTheFirstEvent)
{
    QString error;
    ASSERT_TRUE(m_outbox->start(QStringLiteral("end"), &error)) << error.toStdString();
    startAt(QStringLiteral("beginning"), StartAt::Beginning);
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 1, 1));
    for (const char *destination : {"end", "beginning"}) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(placesOf(read(QString::fromLatin1(destination), 0)),
                  (std::vector<Placed>{{QStringLiteral("SN-1"), 0}}));
    }
}

// Five events in pages of two come as 2, 2, 1 and then an empty page, which ends the loop. The
// loop is bounded all the same, so that a read that kept giving the same page would fail the test
// and not hang it.
TEST_P(OutboxTable, ReadsInPagesInDeliveryOrder)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 5, 5));
    startAt(QStringLiteral("d"), StartAt::Beginning);
    const auto all = read(QStringLiteral("d"), 0);
    ASSERT_EQ(all.size(), 5u);
    std::vector<int64_t> paged;
    int64_t after = 0;
    for (int page = 0; page < 5; ++page) {
        const auto events = read(QStringLiteral("d"), after, 2);
        EXPECT_LE(events.size(), 2u);
        if (events.empty())
            break;
        // The next page starts after the last event of this one. That works because readAfter
        // gives events in delivery order, so nothing still unread lies before it.
        after = events.back().id;
        for (const auto &e : events)
            paged.push_back(e.id);
    }
    EXPECT_EQ(paged, idsOf(all));
    std::vector<OutboxEvent> events;
    QString error;
    // A limit of 0 is an error and not an empty page: a reader would take an empty page to mean
    // that nothing waits.
    EXPECT_FALSE(m_outbox->readAfter(QStringLiteral("d"), 0, 0, events, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("at least one"))) << error.toStdString();
}

TEST_P(OutboxTable, PositionMovesOnlyForward)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 4, 4));
    startAt(QStringLiteral("d"), StartAt::Beginning);
    const auto all = read(QStringLiteral("d"), 0);
    ASSERT_EQ(all.size(), 4u);
    QString error;
    // Passing the third of four events acknowledges the first two as well. The position is one
    // mark and not a set of delivered ids, so one event is left.
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("d"), all[2].id, &error)) << error.toStdString();
    EXPECT_EQ(positionOf(QStringLiteral("d")), all[2].id);
    EXPECT_EQ(depthOf(QStringLiteral("d")), 1);
    // A late acknowledgement of an earlier event, and the same one again.
    EXPECT_TRUE(m_outbox->advance(QStringLiteral("d"), all[0].id, &error)) << error.toStdString();
    // Both late calls succeed without moving anything, so a sender may repeat an acknowledgement
    // and need not treat the answer as an error.
    EXPECT_TRUE(m_outbox->advance(QStringLiteral("d"), all[2].id, &error)) << error.toStdString();
    EXPECT_EQ(positionOf(QStringLiteral("d")), all[2].id);
    // An id that no event has would skip the events up to it.
    EXPECT_FALSE(m_outbox->advance(QStringLiteral("d"), all[3].id + 100, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no event %1").arg(all[3].id + 100))) << error.toStdString();
    EXPECT_EQ(positionOf(QStringLiteral("d")), all[2].id);
    // The fourth event is still waiting after the refused call, which shows that the check comes
    // before the position is written.
    EXPECT_EQ(idsOf(read(QStringLiteral("d"), positionOf(QStringLiteral("d")))), std::vector{all[3].id});
}

// Positions are kept for each destination, so a slow one does not hold up a fast one. After forget
// the name is unknown again, and its depth is an error and not 0.
TEST_P(OutboxTable, DestinationsMoveApart)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 3, 3));
    startAt(QStringLiteral("broker"), StartAt::Beginning);
    startAt(QStringLiteral("webhook"), StartAt::Beginning);
    const auto all = read(QStringLiteral("broker"), 0);
    ASSERT_EQ(all.size(), 3u);
    QString error;
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("webhook"), all[2].id, &error)) << error.toStdString();
    EXPECT_EQ(depthOf(QStringLiteral("broker")), 3);
    EXPECT_EQ(depthOf(QStringLiteral("webhook")), 0);
    ASSERT_TRUE(m_outbox->forget(QStringLiteral("broker"), &error)) << error.toStdString();
    int64_t depth = -1;
    EXPECT_FALSE(m_outbox->depth(QStringLiteral("broker"), &depth, &error));
    EXPECT_EQ(depthOf(QStringLiteral("webhook")), 0);
}

// One call of the outbox that names a destination, wrapped so that a single test can run them all.
// The function gives back the call's own result and fills its error.
struct DestinationCall {
    std::string name;
    std::function<bool(Outbox &, QString *)> call;
};

void PrintTo(const DestinationCall &c, std::ostream *os) { *os << c.name; }

// No test starts a destination of this name; the expected message quotes it.
const QString kNobody = QStringLiteral("nobody");

// The other arguments are ordinary ones, such as a limit above zero and a valid time, so that the
// name is what the call has to refuse. Results go to locals that are thrown away, as the test
// looks at the answer and the error alone.
std::vector<DestinationCall> destinationCalls()
{
    return {
        {"position",
         [](Outbox &o, QString *e) {
             int64_t id = 0;
             return o.position(kNobody, &id, e);
         }},
        {"read_after",
         [](Outbox &o, QString *e) {
             std::vector<OutboxEvent> events;
             return o.readAfter(kNobody, 0, 10, events, e);
         }},
        {"advance", [](Outbox &o, QString *e) { return o.advance(kNobody, 1, e); }},
        {"depth",
         [](Outbox &o, QString *e) {
             int64_t n = 0;
             return o.depth(kNobody, &n, e);
         }},
        {"park", [](Outbox &o, QString *e) { return o.park(kNobody, 1, QStringLiteral("400"), e); }},
        {"replay",
         [](Outbox &o, QString *e) {
             int64_t queued = 0;
             // A time before the test's record was collected, so there is an event that the replay
             // could have copied.
             return o.replay(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), kNobody, &queued, e);
         }},
        {"parked",
         [](Outbox &o, QString *e) {
             std::vector<ParkedEvent> parked;
             return o.parked(kNobody, parked, e);
         }},
    };
}

// Runs each call of destinationCalls on both back ends, in an archive where no destination was
// ever started.
class UnknownDestination : public testing::TestWithParam<std::tuple<DestinationCall, Backend>> {};

// A destination never started (a misspelt name) is said to be unknown, and
// gets no position by being named.
TEST_P(UnknownDestination, IsRefused)
{
    const auto &[call, backend] = GetParam();
    ArchiveLocationFixture location(backend);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto archive = RecordArchive::open(location.location(), &error);
    ASSERT_TRUE(archive) << error.toStdString();
    std::string sqlError;
    // Puts one event in the outbox, so that the refusal cannot be owed to an empty one.
    ASSERT_TRUE(location.rawExec(recordInsert(backend, QStringLiteral("SN-1"), 0), &sqlError)) << sqlError;
    auto outbox = Outbox::open(location.location(), &error);
    ASSERT_TRUE(outbox) << error.toStdString();
    EXPECT_FALSE(call.call(*outbox, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("has no destination \"nobody\""))) << error.toStdString();
    // A call that created the missing position on its way, as an insert-or-update would, leaves a
    // row here even if it then fails.
    EXPECT_EQ(location.rawText(QStringLiteral("SELECT COUNT(*) FROM outbox_positions"), &sqlError),
              std::optional(QStringLiteral("0")))
        << sqlError;
}

INSTANTIATE_TEST_SUITE_P(Archive, UnknownDestination,
                         testing::Combine(testing::ValuesIn(destinationCalls()),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" + backendName(std::get<1>(info.param));
                         });

// --- parked events ---------------------------------------------------------------

TEST_P(OutboxTable, ParkedEventsKeepTheLastAnswerForAReplay)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 3, 3));
    startAt(QStringLiteral("webhook"), StartAt::Beginning);
    startAt(QStringLiteral("broker"), StartAt::Beginning);
    const auto all = read(QStringLiteral("webhook"), 0);
    ASSERT_EQ(all.size(), 3u);
    QString error;
    // The third event is parked before the first, so the order checked below, by event, is not the
    // order in which they were parked.
    ASSERT_TRUE(m_outbox->park(QStringLiteral("webhook"), all[2].id, QStringLiteral("422 late"), &error))
        << error.toStdString();
    ASSERT_TRUE(m_outbox->park(QStringLiteral("webhook"), all[0].id, QStringLiteral("400 bad"), &error))
        << error.toStdString();
    // Parking the same event again replaces the answer and adds no second entry: three calls leave
    // two entries, and the first event says 410 and no longer 400.
    ASSERT_TRUE(m_outbox->park(QStringLiteral("webhook"), all[0].id, QStringLiteral("410 gone"), &error))
        << error.toStdString();
    std::vector<ParkedEvent> parked;
    ASSERT_TRUE(m_outbox->parked(QStringLiteral("webhook"), parked, &error)) << error.toStdString();
    ASSERT_EQ(parked.size(), 2u);
    EXPECT_EQ(parked[0].event.id, all[0].id);
    EXPECT_EQ(parked[0].answer, QStringLiteral("410 gone"));
    // A parked entry brings the whole event with its record, so the cause can be looked into
    // without a second read.
    ASSERT_TRUE(parked[0].event.record);
    EXPECT_EQ(parked[0].event.record->position, 0);
    EXPECT_TRUE(parked[0].parkedAt.isValid());
    EXPECT_EQ(parked[1].event.id, all[2].id);
    EXPECT_EQ(parked[1].answer, QStringLiteral("422 late"));
    // Parking moves no position, and is the destination's own.
    EXPECT_EQ(positionOf(QStringLiteral("webhook")), 0);
    // The vector still holds the other destination's two entries when it is passed in, so finding
    // it empty also shows that the call replaces the contents and does not append.
    ASSERT_TRUE(m_outbox->parked(QStringLiteral("broker"), parked, &error)) << error.toStdString();
    EXPECT_TRUE(parked.empty());

    ASSERT_TRUE(m_outbox->unpark(QStringLiteral("webhook"), all[0].id, &error)) << error.toStdString();
    // The second event was never parked. Taking it off succeeds even so, which lets a sender
    // unpark after a delivery without asking first.
    EXPECT_TRUE(m_outbox->unpark(QStringLiteral("webhook"), all[1].id, &error)) << error.toStdString();
    ASSERT_TRUE(m_outbox->parked(QStringLiteral("webhook"), parked, &error)) << error.toStdString();
    EXPECT_EQ(parked.size(), 1u);

    // An id without an event is refused, so a parked entry has an event behind it from the start.
    EXPECT_FALSE(m_outbox->park(QStringLiteral("webhook"), all[2].id + 100, QStringLiteral("400"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no such event"))) << error.toStdString();
}

// --- purge and replay --------------------------------------------------------------

TEST_P(OutboxTable, PurgeTakesOnlyOldEventsEveryDestinationPassed)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 5, 5));
    startAt(QStringLiteral("fast"), StartAt::Beginning);
    startAt(QStringLiteral("slow"), StartAt::Beginning);
    const auto all = read(QStringLiteral("fast"), 0);
    ASSERT_EQ(all.size(), 5u);
    // The first four are old; the fast destination passed all but the last,
    // the slow one the first three.
    std::string sqlError;
    // The age is set by hand because the purge goes by created_at, and freshly stored events would
    // all be too new.
    ASSERT_TRUE(m_location.rawExec(QStringLiteral("UPDATE outbox SET created_at = '2020-01-01 00:00:00'"
                                                  " WHERE id <= %1")
                                       .arg(all[3].id),
                                   &sqlError))
        << sqlError;
    QString error;
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("fast"), all[3].id, &error)) << error.toStdString();
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("slow"), all[2].id, &error)) << error.toStdString();
    // One parked event lies before the slow destination's position and one after it, so the purge
    // must remove the first with its event and keep the second.
    ASSERT_TRUE(m_outbox->park(QStringLiteral("slow"), all[1].id, QStringLiteral("400"), &error));
    ASSERT_TRUE(m_outbox->park(QStringLiteral("slow"), all[3].id, QStringLiteral("400"), &error));

    const QDateTime before(QDate(2021, 1, 1), QTime(0, 0));
    int64_t removed = -1;
    ASSERT_TRUE(m_outbox->purge(before, &removed, &error)) << error.toStdString();
    // Four events are old enough, but the slow destination has passed three. The purge goes by the
    // one furthest behind, so the fourth stays although the fast one has passed it.
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(idsOf(read(QStringLiteral("fast"), 0)), (std::vector{all[3].id, all[4].id}));
    // The slow destination goes on from its position, whose event went.
    EXPECT_EQ(idsOf(read(QStringLiteral("slow"), positionOf(QStringLiteral("slow")))),
              (std::vector{all[3].id, all[4].id}));
    // The depth counts the events that remain after the position, and removing those before it
    // does not change the number.
    EXPECT_EQ(depthOf(QStringLiteral("slow")), 2);
    std::vector<ParkedEvent> parked;
    ASSERT_TRUE(m_outbox->parked(QStringLiteral("slow"), parked, &error)) << error.toStdString();
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].event.id, all[3].id);
    // Counted in the table itself, since parked() might hide an entry whose event is gone and
    // leave the row behind.
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox_parked")), QStringLiteral("1"));

    // Once the slow one passed it, the fourth (old) goes too; the fifth is
    // new and stays though everyone passed it.
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("slow"), all[4].id, &error)) << error.toStdString();
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("fast"), all[4].id, &error)) << error.toStdString();
    ASSERT_TRUE(m_outbox->purge(before, &removed, &error)) << error.toStdString();
    // Being old and being passed by all must both hold. The fourth event now meets both, while the
    // fifth has been passed but is newer than the limit.
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("1"));
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox_parked")), QStringLiteral("0"));
}

// With no destination there is no position to hold an event back, and age alone decides. The first
// limit, a week ago, is before all three events; the second, a day ahead, is after them.
TEST_P(OutboxTable, PurgeWithoutDestinationsTakesEveryOldEvent)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 3, 3));
    QString error;
    int64_t removed = -1;
    ASSERT_TRUE(m_outbox->purge(QDateTime::currentDateTime().addDays(-7), &removed, &error))
        << error.toStdString();
    EXPECT_EQ(removed, 0);
    ASSERT_TRUE(m_outbox->purge(QDateTime::currentDateTime().addDays(1), &removed, &error))
        << error.toStdString();
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("0"));
    // The newest ids went too, and are still not handed out again: a
    // destination past them would skip the new events.
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 1, 1));
    // The three removed events had the ids up to 3. The smallest id in the table now must be
    // higher, so numbering goes on even after the table was emptied. The text is turned into a
    // number because "10" would sort before "3".
    EXPECT_GT(raw(QStringLiteral("SELECT MIN(id) FROM outbox")).toLongLong(), 3);
}

TEST_P(OutboxTable, ReplayReadsTheEventsSinceATimeInPages)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 5, 5));
    startAt(QStringLiteral("d"), StartAt::Beginning);
    const auto all = read(QStringLiteral("d"), 0);
    ASSERT_EQ(all.size(), 5u);
    std::string sqlError;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // The day is written behind a fixed 0, which gives 01 to 05 for these five events and
        // would not do for a tenth.
        ASSERT_TRUE(m_location.rawExec(QStringLiteral("UPDATE outbox SET created_at = '2026-03-0%1 08:00:00'"
                                                      " WHERE id = %2")
                                           .arg(i + 1)
                                           .arg(all[i].id),
                                       &sqlError))
            << sqlError;
    }
    // Exactly the time of the second event, which must be part of the answer: the limit is
    // inclusive.
    const QDateTime since(QDate(2026, 3, 2), QTime(8, 0));
    std::vector<int64_t> replayed;
    int64_t after = 0;
    std::vector<OutboxEvent> page;
    QString error;
    // Four events match in pages of three, so the rounds give 3, 1 and then none. The time stays
    // the same in each call, and the id of the last event moves the reading on.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(m_outbox->readSince(since, after, 3, page, &error)) << error.toStdString();
        if (page.empty())
            break;
        after = page.back().id;
        for (const auto &e : page) {
            replayed.push_back(e.id);
            EXPECT_GE(e.createdAt, since);
        }
    }
    EXPECT_EQ(replayed, (std::vector{all[1].id, all[2].id, all[3].id, all[4].id}));
    // A time that is not set is an error and does not mean the whole outbox.
    EXPECT_FALSE(m_outbox->readSince(QDateTime(), 0, 3, page, &error));
}

// --- a reader that keeps no position (clockd's event stream) ----------------------

// The originals after one event and up to another, in pages, never a
// replay's copy; the end a reader starting now starts from; and no position
// written, so that nothing holds back the purge.
TEST_P(OutboxTable, ReaderWithoutPositionReadsTheOriginalsBetweenTwoEventsInPages)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 3, 3));
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-2"), 3, 3));
    const std::vector<OutboxEvent> all = archivetest::everyEvent(*m_outbox);
    ASSERT_EQ(all.size(), 6u);
    // This destination is here to receive copies; the reader under test does not use it. It starts
    // at the end, so the copies are all that waits for it.
    startAt(QStringLiteral("mqtt"), StartAt::End);
    EXPECT_EQ(replayTo(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QStringLiteral("mqtt")), 6);
    QString error;
    int64_t end = -1;
    // The last readable id includes a replay's copies. A reader that starts there has passed them,
    // and later originals get higher ids still.
    ASSERT_TRUE(m_outbox->lastReadable(&end, &error)) << error.toStdString();
    EXPECT_GT(end, all.back().id) << "the copies are the last events";
    std::vector<int64_t> read;
    std::vector<OutboxEvent> page;
    // The lower bound is left out and the upper one included: after the first event and up to the
    // fifth, in pages of two, come the second and third, then the fourth and fifth, then an empty
    // page. The increment may use page.back() because an empty page has already left the loop.
    for (int64_t after = all[0].id, round = 0; round < 10; ++round, after = page.back().id) {
        ASSERT_TRUE(m_outbox->readOriginals(after, all[4].id, 2, page, &error)) << error.toStdString();
        if (page.empty())
            break;
        for (const OutboxEvent &e : page)
            read.push_back(e.id);
    }
    EXPECT_EQ(read, (std::vector{all[1].id, all[2].id, all[3].id, all[4].id}));
    // Without an upper bound the read goes to the end, yet it gives the sixth event alone: the six
    // copies stored after it are passed over.
    ASSERT_TRUE(m_outbox->readOriginals(all[4].id, std::nullopt, 100, page, &error)) << error.toStdString();
    EXPECT_EQ(idsOf(page), (std::vector{all[5].id}));
    ASSERT_TRUE(m_outbox->readOriginals(all[5].id, all[2].id, 100, page, &error)) << error.toStdString();
    EXPECT_TRUE(page.empty()) << "after the upper bound";
    // The one row belongs to the destination started above. The reader's calls take no
    // destination's name and leave nothing behind.
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox_positions")), QStringLiteral("1"));
}

TEST_P(OutboxTable, StoredRecordsEventAndAnOriginalAreFoundByTheirKeysParts)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 3, 3));
    QString error;
    auto store = TerminalStatusStore::open(m_location.location(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // Adds an event of the other kind for the same terminal, which the checks of kind and terminal
    // below need.
    ASSERT_TRUE(store->upsertWithEvent(statusOf(QStringLiteral("SN-1"), QDateTime::currentDateTime()),
                                       QStringLiteral("{}"), &error))
        << error.toStdString();
    const std::vector<OutboxEvent> all = archivetest::everyEvent(*m_outbox);
    ASSERT_EQ(all.size(), 4u);
    ASSERT_TRUE(all[1].record);
    std::optional<int64_t> id;
    ASSERT_TRUE(m_outbox->swipeEventOf(QStringLiteral("SN-1"), all[1].record->position, &id, &error))
        << error.toStdString();
    EXPECT_EQ(id, std::optional(all[1].id));
    // The id still holds the match from the call before. Finding nothing is a success that clears
    // it, so a caller must look at the optional and not only at the result.
    ASSERT_TRUE(m_outbox->swipeEventOf(QStringLiteral("SN-2"), all[1].record->position, &id, &error));
    EXPECT_FALSE(id) << "another terminal's";
    ASSERT_TRUE(m_outbox->swipeEventOf(QStringLiteral("SN-1"), 99, &id, &error));
    EXPECT_FALSE(id) << "no such record";
    bool is = false;
    // Id, kind and terminal must all agree. The two calls below change one of them each and expect
    // a plain no, not an error.
    ASSERT_TRUE(
        m_outbox->isOriginal(all[3].id, QStringLiteral("terminal"), QStringLiteral("SN-1"), &is, &error))
        << error.toStdString();
    EXPECT_TRUE(is);
    ASSERT_TRUE(
        m_outbox->isOriginal(all[3].id, QStringLiteral("swipe"), QStringLiteral("SN-1"), &is, &error));
    EXPECT_FALSE(is) << "of another kind";
    ASSERT_TRUE(
        m_outbox->isOriginal(all[3].id, QStringLiteral("terminal"), QStringLiteral("SN-2"), &is, &error));
    EXPECT_FALSE(is) << "of another terminal";
    // A replay's copy is no original.
    startAt(QStringLiteral("mqtt"), StartAt::End);
    ASSERT_EQ(replayTo(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QStringLiteral("mqtt")), 4);
    const std::vector<OutboxEvent> copies = waiting(QStringLiteral("mqtt"));
    ASSERT_EQ(copies.size(), 4u);
    // The fourth copy is that of the terminal event and agrees with it in kind and terminal, so
    // being a copy is the one thing left that can make the answer no.
    ASSERT_TRUE(
        m_outbox->isOriginal(copies[3].id, QStringLiteral("terminal"), QStringLiteral("SN-1"), &is, &error));
    EXPECT_FALSE(is);
}

// --- replay: events sent again -----------------------------------------------------

// A copy goes to its destination only, after what it had, numbered in the
// originals' order and created when it was written.
TEST_P(OutboxTable, ReplayCopiesTheEventsSinceATimeForOneDestination)
{
    std::vector<OutboxEvent> all;
    ASSERT_NO_FATAL_FAILURE(swipesOnDays(5, &all));
    startAt(QStringLiteral("webhook"), StartAt::End);
    startAt(QStringLiteral("broker"), StartAt::End);
    QDateTime before = QDateTime::currentDateTime();
    // Cut to the full second, so that a time kept in whole seconds does not seem to lie before the
    // replay: a copy written at 08:00:00.9 and kept as 08:00:00 would be earlier than a start
    // taken at 08:00:00.7.
    before.setTime(QTime(before.time().hour(), before.time().minute(), before.time().second()));
    // The limit is inclusive, so the events of days 3, 4 and 5 are copied.
    EXPECT_EQ(replayTo(day(3), QStringLiteral("webhook")), 3);
    const QDateTime after = QDateTime::currentDateTime();

    const auto copies = waiting(QStringLiteral("webhook"));
    ASSERT_EQ(copies.size(), 3u);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        SCOPED_TRACE(i);
        // The first copied event is that of day 3, at index 2, so copy i belongs to the event at i
        // + 2.
        const OutboxEvent &original = all[i + 2];
        // The destination stands on the last original, so a copy with a lower id would never be
        // read.
        EXPECT_GT(copies[i].id, all.back().id);
        EXPECT_EQ(copies[i].replayOf, std::optional(original.id));
        EXPECT_EQ(copies[i].kind, original.kind);
        EXPECT_EQ(copies[i].terminal, original.terminal);
        ASSERT_TRUE(copies[i].record);
        EXPECT_EQ(copies[i].record->position, original.record->position);
        EXPECT_GE(copies[i].createdAt, before);
        EXPECT_LE(copies[i].createdAt, after);
    }
    EXPECT_FALSE(all[0].replayOf);
    EXPECT_EQ(depthOf(QStringLiteral("webhook")), 3);

    // The other destination neither reads, counts, passes nor parks them.
    EXPECT_TRUE(waiting(QStringLiteral("broker")).empty());
    EXPECT_EQ(depthOf(QStringLiteral("broker")), 0);
    QString error;
    // Another destination's copy is answered just as an id that does not exist. Accepting it would
    // move this one to a place in a sequence that it cannot read.
    EXPECT_FALSE(m_outbox->advance(QStringLiteral("broker"), copies[0].id, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no event %1").arg(copies[0].id))) << error.toStdString();
    EXPECT_FALSE(m_outbox->park(QStringLiteral("broker"), copies[0].id, QStringLiteral("400"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no such event"))) << error.toStdString();
    EXPECT_EQ(positionOf(QStringLiteral("broker")), all.back().id);

    ASSERT_TRUE(m_outbox->advance(QStringLiteral("webhook"), copies.back().id, &error))
        << error.toStdString();
    EXPECT_EQ(depthOf(QStringLiteral("webhook")), 0);
    // A new event goes to both, after the copies.
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 1, 1));
    // The sixth swipe has position 5 and is the one event waiting for each of the two: webhook has
    // passed its copies, and broker never had them.
    EXPECT_EQ(placesOf(waiting(QStringLiteral("webhook"))),
              (std::vector<Placed>{{QStringLiteral("SN-1"), 5}}));
    EXPECT_EQ(placesOf(waiting(QStringLiteral("broker"))),
              (std::vector<Placed>{{QStringLiteral("SN-1"), 5}}));
}

// A read of a destination's events in pages merges its copies with the
// events for all in delivery order, whatever the page's size.
TEST_P(OutboxTable, DestinationReadsItsCopiesAndTheEventsForAllInOnePagedOrder)
{
    std::vector<OutboxEvent> all;
    ASSERT_NO_FATAL_FAILURE(swipesOnDays(2, &all));
    startAt(QStringLiteral("webhook"), StartAt::Beginning);
    startAt(QStringLiteral("broker"), StartAt::Beginning);
    // Broker's copies are written first, so they lie between the originals and the copies for
    // webhook, and a read for webhook has to step over them.
    EXPECT_EQ(replayTo(day(1), QStringLiteral("broker")), 2);
    EXPECT_EQ(replayTo(day(1), QStringLiteral("webhook")), 2);
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 1, 1));
    const auto whole = read(QStringLiteral("webhook"), 0);
    // The outbox holds seven events: two originals, two copies for each destination and one new
    // event. Broker's two are not for this reader, which leaves five.
    ASSERT_EQ(whole.size(), 5u);
    EXPECT_TRUE(std::is_sorted(whole.begin(), whole.end(),
                               [](const OutboxEvent &a, const OutboxEvent &b) { return a.id < b.id; }));
    std::vector<std::optional<int64_t>> replayOf;
    for (const OutboxEvent &e : whole)
        replayOf.push_back(e.replayOf);
    // The two originals come first, then their copies in the same order, then the new event, which
    // is no copy.
    EXPECT_EQ(replayOf, (std::vector<std::optional<int64_t>>{std::nullopt, std::nullopt, all[0].id, all[1].id,
                                                             std::nullopt}));
    std::vector<int64_t> paged;
    int64_t after = 0;
    // Five events in pages of two give 2, 2, 1 and an empty page. Broker's copies must not use up
    // a page's limit or end the reading early.
    for (int page = 0; page < 10; ++page) {
        const auto events = read(QStringLiteral("webhook"), after, 2);
        if (events.empty())
            break;
        after = events.back().id;
        for (const auto &e : events)
            paged.push_back(e.id);
    }
    EXPECT_EQ(paged, idsOf(whole));
    EXPECT_EQ(depthOf(QStringLiteral("webhook")), 5);
}

// What a destination parked is sent again by a replay of its time; the
// copy's delivery, not the replay, takes it off the parked ones.
TEST_P(OutboxTable, ReplaySendsAgainWhatTheDestinationParked)
{
    std::vector<OutboxEvent> all;
    ASSERT_NO_FATAL_FAILURE(swipesOnDays(3, &all));
    startAt(QStringLiteral("webhook"), StartAt::Beginning);
    QString error;
    // Parked first and passed afterwards, the order in which a sender gives up an event: parking
    // moves no position, so the event would otherwise still wait.
    ASSERT_TRUE(
        m_outbox->park(QStringLiteral("webhook"), all[1].id, QStringLiteral("422 no such card"), &error))
        << error.toStdString();
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("webhook"), all[2].id, &error)) << error.toStdString();
    EXPECT_EQ(replayTo(day(1), QStringLiteral("webhook")), 3);
    const auto copies = waiting(QStringLiteral("webhook"));
    std::vector<std::optional<int64_t>> replayOf;
    for (const OutboxEvent &e : copies)
        replayOf.push_back(e.replayOf);
    EXPECT_EQ(replayOf, (std::vector<std::optional<int64_t>>{all[0].id, all[1].id, all[2].id}));
    std::vector<ParkedEvent> parked;
    ASSERT_TRUE(m_outbox->parked(QStringLiteral("webhook"), parked, &error)) << error.toStdString();
    // The entry still names the original and not its copy, so whoever delivers the copy finds the
    // parked entry through replayOf.
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].event.id, all[1].id);
}

// Without a destination each one gets a copy of the same events; a copy is
// never copied again, and a read by time answers the originals alone.
TEST_P(OutboxTable, ReplayToEveryDestinationNeverCopiesACopy)
{
    std::vector<OutboxEvent> all;
    ASSERT_NO_FATAL_FAILURE(swipesOnDays(2, &all));
    startAt(QStringLiteral("webhook.crm"), StartAt::End);
    startAt(QStringLiteral("mqtt"), StartAt::End);
    QStringList to;
    // The result counts the two events once, although each of the two destinations gets its own
    // pair of copies.
    EXPECT_EQ(replayTo(day(1), std::nullopt, &to), 2);
    // The names come in alphabetical order, not in the order of starting.
    EXPECT_EQ(to, (QStringList{QStringLiteral("mqtt"), QStringLiteral("webhook.crm")}));
    for (const QString &destination : to) {
        SCOPED_TRACE(destination.toStdString());
        const auto copies = waiting(destination);
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(copies[0].replayOf, std::optional(all[0].id));
        EXPECT_EQ(copies[1].replayOf, std::optional(all[1].id));
    }
    // The table holds six rows by now, and the replay still takes two. If it took copies too, each
    // replay would add to what the next one sends.
    EXPECT_EQ(replayTo(day(1), QStringLiteral("mqtt")), 2);
    std::vector<std::optional<int64_t>> replayOf;
    for (const OutboxEvent &e : waiting(QStringLiteral("mqtt")))
        replayOf.push_back(e.replayOf);
    EXPECT_EQ(replayOf, (std::vector<std::optional<int64_t>>{all[0].id, all[1].id, all[0].id, all[1].id}));
    // Two originals, four copies from the first replay and two from the second.
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("8"));

    std::vector<OutboxEvent> since;
    QString error;
    ASSERT_TRUE(m_outbox->readSince(day(1), 0, 100, since, &error)) << error.toStdString();
    EXPECT_EQ(idsOf(since), idsOf(all));
}

TEST_P(OutboxTable, ReplayToAnUnknownDestinationNamesTheKnownOnesAndWritesNothing)
{
    std::vector<OutboxEvent> all;
    ASSERT_NO_FATAL_FAILURE(swipesOnDays(1, &all));
    QString error;
    int64_t queued = -1;
    // A replay to every destination fails when there is none, since a success with nothing queued
    // would hide that no one receives anything.
    EXPECT_FALSE(m_outbox->replay(day(1), std::nullopt, &queued, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("cannot replay the outbox of the archive ")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral(": it has no destination yet (clockd starts one")))
        << error.toStdString();
    startAt(QStringLiteral("mqtt"), StartAt::End);
    startAt(QStringLiteral("webhook.crm"), StartAt::End);
    // The message lists the destinations that exist, so a misspelt name can be put right from the
    // error alone.
    EXPECT_FALSE(m_outbox->replay(day(1), QStringLiteral("webhook.erp"), &queued, &error));
    EXPECT_TRUE(
        error.contains(QStringLiteral("has no destination \"webhook.erp\" (it was never started); it has "
                                      "mqtt, webhook.crm")))
        << error.toStdString();
    EXPECT_FALSE(m_outbox->replay(QDateTime(), QStringLiteral("mqtt"), &queued, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no time"))) << error.toStdString();
    // The variable began at -1, so the refused calls did write to it: after a refusal it says that
    // nothing was queued.
    EXPECT_EQ(queued, 0);
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("1"));
    // The transaction ended with the refusal: the outbox goes on.
    EXPECT_EQ(replayTo(day(1), QStringLiteral("mqtt")), 1);
}

// Each destination's position, depth (its copies and the events for all),
// parked events and when the first event it waits for was written.
TEST_P(OutboxTable, DestinationsSayHowFarBehindEachIs)
{
    std::vector<OutboxEvent> all;
    ASSERT_NO_FATAL_FAILURE(swipesOnDays(3, &all));
    std::vector<DestinationState> states;
    QString error;
    // Unlike a replay, asking for the states before any destination was started is no error and
    // gives an empty list.
    ASSERT_TRUE(m_outbox->destinations(states, &error)) << error.toStdString();
    EXPECT_TRUE(states.empty());

    startAt(QStringLiteral("mqtt"), StartAt::End);
    startAt(QStringLiteral("webhook.behind"), StartAt::Beginning);
    startAt(QStringLiteral("webhook.replayed"), StartAt::End);
    ASSERT_TRUE(m_outbox->park(QStringLiteral("webhook.behind"), all[0].id, QStringLiteral("400"), &error))
        << error.toStdString();
    // Parking does not move the position, so the event has to be passed as well; otherwise it
    // would count both as parked and as waiting.
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("webhook.behind"), all[0].id, &error))
        << error.toStdString();
    // Its copy is newer than the next event for all, which it waits for too.
    EXPECT_EQ(replayTo(day(3), QStringLiteral("webhook.behind")), 1);
    // Makes the copy newer than the events for all, so the oldest waiting event must be found by
    // its time among both kinds.
    rawExec(QStringLiteral("UPDATE outbox SET created_at = '%1' WHERE destination = 'webhook.behind'")
                .arg(timestampText(day(9))));
    // The copies waiting are the oldest when nothing for all waits.
    EXPECT_EQ(replayTo(day(2), QStringLiteral("webhook.replayed")), 2);
    rawExec(QStringLiteral("UPDATE outbox SET created_at = '2020-01-01 00:00:00'"
                           " WHERE destination = 'webhook.replayed'"));

    ASSERT_TRUE(m_outbox->destinations(states, &error)) << error.toStdString();
    // The list is ordered by name. The destination webhook.behind passed the first event, so the
    // second and third wait for it with one copy, 3 in all, the oldest from day 2. The copies for
    // webhook.replayed stand for days 2 and 3. None of them counts for mqtt, which waits for
    // nothing and so has no oldest time.
    const std::vector<DestinationState> expected = {
        {QStringLiteral("mqtt"), all[2].id, 0, 0, std::nullopt},
        {QStringLiteral("webhook.behind"), all[0].id, 3, 1, day(2)},
        {QStringLiteral("webhook.replayed"), all[2].id, 2, 0, QDateTime(QDate(2020, 1, 1), QTime(0, 0))},
    };
    EXPECT_EQ(states, expected);
    // The list and the single call must give the same number for each destination, so that two
    // ways of asking never disagree.
    for (const DestinationState &state : states)
        EXPECT_EQ(depthOf(state.destination), state.depth) << state.destination.toStdString();
}

// A copy waits only for its own destination: the purge takes it once that
// one passed it (or was forgotten), whatever the others' positions.
TEST_P(OutboxTable, PurgeTakesACopyOnceItsDestinationPassedIt)
{
    std::vector<OutboxEvent> all;
    ASSERT_NO_FATAL_FAILURE(swipesOnDays(2, &all));
    startAt(QStringLiteral("fast"), StartAt::End);
    startAt(QStringLiteral("slow"), StartAt::End);
    // Two events for two destinations: the result is 2, and four copies are written.
    EXPECT_EQ(replayTo(day(1), std::nullopt), 2);
    // The copies are old; the originals (2026) are not.
    rawExec(
        QStringLiteral("UPDATE outbox SET created_at = '2020-01-01 00:00:00' WHERE replay_of IS NOT NULL"));
    // The position is moved with the last copy's id, so both of fast's copies count as passed
    // while those for slow still wait.
    const auto fastCopies = waiting(QStringLiteral("fast"));
    ASSERT_EQ(fastCopies.size(), 2u);
    QString error;
    ASSERT_TRUE(m_outbox->advance(QStringLiteral("fast"), fastCopies.back().id, &error))
        << error.toStdString();

    const QDateTime before(QDate(2021, 1, 1), QTime(0, 0));
    int64_t removed = -1;
    ASSERT_TRUE(m_outbox->purge(before, &removed, &error)) << error.toStdString();
    // Fast's two copies go although slow has passed neither it nor its own. For an event meant for
    // all, the destination furthest behind would have held it back.
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(waiting(QStringLiteral("slow")).size(), 2u);
    EXPECT_EQ(depthOf(QStringLiteral("fast")), 0);
    // Forgetting a destination takes away the one reader its copies were for, so the next purge
    // may remove them although no one read them.
    ASSERT_TRUE(m_outbox->forget(QStringLiteral("slow"), &error)) << error.toStdString();
    ASSERT_TRUE(m_outbox->purge(before, &removed, &error)) << error.toStdString();
    EXPECT_EQ(removed, 2);
    // The same count with and without the condition shows that the two originals are all that is
    // left.
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE replay_of IS NULL")),
              QStringLiteral("2"));
    EXPECT_EQ(raw(QStringLiteral("SELECT COUNT(*) FROM outbox")), QStringLiteral("2"));
}

// An archive of the outbox's first version gains the replay's columns, its
// events kept as they were first written.
TEST_P(OutboxTable, OutboxOfTheFirstVersionKeepsItsEventsAndReplaysThem)
{
    ASSERT_NO_FATAL_FAILURE(swipeAndDownload(QStringLiteral("SN-1"), 2, 2));
    m_outbox.reset();
    m_archive.reset();
    std::string sqlError;
    // Schema version 4 has the outbox without the columns for a replay, unlike version 3, which
    // has no outbox at all.
    ASSERT_TRUE(m_location.downgradeTo(4, &sqlError)) << sqlError;
    QString error;
    // The outbox is opened without the archive before it, so this open must bring the schema up to
    // date by itself.
    m_outbox = Outbox::open(m_location.location(), &error);
    ASSERT_TRUE(m_outbox) << error.toStdString();
    EXPECT_EQ(raw(QStringLiteral("SELECT version FROM clocktool_schema")), QString::number(schemaVersion()));
    const auto events = archivetest::everyEvent(*m_outbox);
    ASSERT_EQ(events.size(), 2u);
    // An event from before the new column has no value there and must read as an original;
    // otherwise the replay below would not copy it.
    EXPECT_FALSE(events[0].replayOf);
    startAt(QStringLiteral("d"), StartAt::End);
    EXPECT_EQ(replayTo(QDateTime(QDate(2000, 1, 1), QTime(0, 0)), QStringLiteral("d")), 2);
    EXPECT_EQ(depthOf(QStringLiteral("d")), 2);
}

INSTANTIATE_TEST_SUITE_P(Archive, OutboxTable, testing::Values(Backend::Sqlite, Backend::Postgres),
                         backendCaseName);

// --- PostgreSQL: transactions that commit out of their ids' order -------------------

// Two writers A and B with a transaction each, and a destination that reads
// and advances to what it read.
struct CommitStep {
    // PostgreSQL gives a transaction its number when it first writes or asks for it, not at the
    // begin. TakeTransaction asks for it, so that a writer can have the older transaction without
    // having stored anything.
    enum Action { Begin, TakeTransaction, Store, Commit, Read } action;
    int writer = 0;                            // 0: A, 1: B
    std::vector<QString> expectTerminals = {}; // Read: the events' terminals, in the order read
    // Left false where the order of the ids is not the point, as with a read of a single event.
    bool inIdOrder = false;                    // Read: their ids ascend too
};

// Keeps the tables of steps short. The writer is set to 0 because a read belongs to neither of
// them.
CommitStep read(std::vector<QString> terminals, bool inIdOrder = false)
{
    return {CommitStep::Read, 0, std::move(terminals), inIdOrder};
}

// One interleaving of the two writers' steps. They run one after another in a single thread, so
// the order of the commits is fixed and does not depend on timing.
struct CommitOrder {
    std::string name;
    std::vector<CommitStep> steps;
};

void PrintTo(const CommitOrder &c, std::ostream *os) { *os << c.name; }

// Indexed by the writer's number, so the terminal of an event tells which transaction wrote it.
const QString kWriterTerminals[] = {QStringLiteral("A"), QStringLiteral("B")};

// An order by transaction and then by id fits both cases. In the second, with transactions 10 and
// 11 for A and B and ids 2 and 1, A's event comes first as (10, 2) and B's follows as (11, 1). In
// the first case nothing may be read after B's commit, because A's older transaction is still open
// and may bring events that belong before it.
const CommitOrder kCommitOrders[] = {
    // A's event takes the lower id and commits after B's: a reader that
    // handed out B's first and moved past it would never see A's.
    {"lower_id_commits_later",
     {{CommitStep::Begin, 0},
      {CommitStep::Store, 0},
      {CommitStep::Begin, 1},
      {CommitStep::Store, 1},
      {CommitStep::Commit, 1},
      read({}),
      {CommitStep::Commit, 0},
      read({QStringLiteral("A"), QStringLiteral("B")}, true)}},
    // A's transaction is the older, its event takes the higher id, and it
    // commits first: ordered by id alone, B's lower id would come after the
    // reader had passed it.
    {"older_transaction_takes_the_higher_id",
     {{CommitStep::Begin, 0},
      {CommitStep::TakeTransaction, 0},
      {CommitStep::Begin, 1},
      {CommitStep::Store, 1},
      {CommitStep::Store, 0},
      {CommitStep::Commit, 0},
      read({QStringLiteral("A")}),
      {CommitStep::Commit, 1},
      read({QStringLiteral("B")})}},
};

// For PostgreSQL alone: SQLite lets one transaction write at a time, so two open writers cannot
// take ids and commit in a different order.
class CommitOrderOnPostgres : public testing::TestWithParam<CommitOrder> {};

TEST_P(CommitOrderOnPostgres, ReaderNeverPassesAnEventStillToCommit)
{
    ArchiveLocationFixture location(Backend::Postgres);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto outbox = Outbox::open(location.location(), &error);
    ASSERT_TRUE(outbox) << error.toStdString();
    ASSERT_TRUE(outbox->start(QStringLiteral("d"), StartAt::Beginning, &error)) << error.toStdString();
    const auto target = Target::fromLocation(location.location(), &error);
    ASSERT_TRUE(target) << error.toStdString();
    std::unique_ptr<ArchiveConnection> writers[2];
    // Each writer has a connection of its own, because a connection holds one transaction at a
    // time.
    for (auto &writer : writers) {
        writer = ArchiveConnection::open(*target, &error);
        ASSERT_TRUE(writer) << error.toStdString();
    }
    // The next record position of each writer. It must rise with each store, since an insert at a
    // used position is skipped by the conflict clause and writes no event.
    int64_t positions[2] = {0, 0};
    int64_t lastId = 0;
    std::vector<int64_t> delivered;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const CommitStep &step = GetParam().steps[i];
        ArchiveConnection &writer = *writers[step.writer];
        const QString &terminal = kWriterTerminals[step.writer];
        switch (step.action) {
        case CommitStep::Begin: ASSERT_TRUE(writer.beginWrite(&error)) << error.toStdString(); break;
        case CommitStep::TakeTransaction:
            // The call's result is not needed; making it is what gives the transaction its number.
            ASSERT_TRUE(
                writer.exec(QStringLiteral("SELECT pg_current_xact_id()"), QStringLiteral("take"), &error))
                << error.toStdString();
            break;
        case CommitStep::Store:
            ASSERT_TRUE(writer.exec(recordInsert(Backend::Postgres, terminal, positions[step.writer]++),
                                    QStringLiteral("store"), &error))
                << error.toStdString();
            break;
        case CommitStep::Commit: ASSERT_TRUE(writer.commit(&error)) << error.toStdString(); break;
        case CommitStep::Read: {
            std::vector<OutboxEvent> events;
            // The last id marks a place in the delivery order and is not a lower limit for the
            // ids. In the second case the reader passes A's higher id and must still be given B's
            // lower one by this same call.
            ASSERT_TRUE(outbox->readAfter(QStringLiteral("d"), lastId, 100, events, &error))
                << error.toStdString();
            std::vector<QString> terminals;
            for (const OutboxEvent &e : events) {
                terminals.push_back(e.terminal);
                delivered.push_back(e.id);
            }
            EXPECT_EQ(terminals, step.expectTerminals);
            if (step.inIdOrder) {
                // Looks at the end of the list alone, the ids added by this read: with 2 events
                // read, the last 2. Ids from one read to the next may fall, as the second case
                // shows.
                EXPECT_TRUE(std::is_sorted(delivered.end() - static_cast<std::ptrdiff_t>(events.size()),
                                           delivered.end()));
            }
            // A read that gave nothing leaves the position where it was, so the events held back
            // are still ahead of it.
            if (!events.empty()) {
                lastId = events.back().id;
                ASSERT_TRUE(outbox->advance(QStringLiteral("d"), lastId, &error)) << error.toStdString();
            }
            break;
        }
        }
    }
    // Each event once, and nothing left behind the position.
    std::sort(delivered.begin(), delivered.end());
    // adjacent_find compares neighbours, so it finds an id delivered twice only once the list is
    // sorted. The order of delivery is lost by this, and nothing below needs it.
    EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end());
    int64_t depth = -1;
    ASSERT_TRUE(outbox->depth(QStringLiteral("d"), &depth, &error)) << error.toStdString();
    EXPECT_EQ(depth, 0);
    std::string sqlError;
    // With no id twice in the list, an equal count means that each event in the table was
    // delivered. The depth alone could not show this, since an event skipped by the position no
    // longer counts as waiting.
    EXPECT_EQ(location.rawText(QStringLiteral("SELECT COUNT(*) FROM outbox"), &sqlError),
              std::optional(QString::number(delivered.size())))
        << sqlError;
}

INSTANTIATE_TEST_SUITE_P(Archive, CommitOrderOnPostgres, testing::ValuesIn(kCommitOrders),
                         [](const auto &info) { return info.param.name; });

} // namespace
