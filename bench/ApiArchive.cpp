// api_load_bench's archive (bench/ApiArchive.h): the schema made by the
// archive's own code, then the swipes inserted by one statement a million,
// with the records' secondary indexes and the outbox's trigger set aside
// meanwhile and made again after from their own SQL, so that the archive ends
// exactly as the schema has it (an index built once is far quicker than ten
// million inserts into five, and the generated swipes are no events).
#include "bench/ApiArchive.h"

#include "archive/RecordArchive.h"
#include "tests/support/PgTestServer.h"

#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

namespace {

// The most swipes one INSERT and its transaction take: the default 10,000,000 make ten chunks,
// each followed by a progress line.
constexpr int64_t kChunk = 1000000;

// A connection of its own to the archive file for one task, closed after.
template <typename Task>
bool withFile(const fs::path &archive, std::string *error, Task task)
{
    // The connection name is fixed, so calls must not be nested or overlap: adding a second
    // connection under the same name would replace the first.
    const QString name = QStringLiteral("api-archive");
    // Stays false when the file does not open, in which case the task is not run at all.
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(archive.string()));
        // In milliseconds: a statement that meets a lock waits up to ten seconds before it fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (db.open())
            ok = task(db);
        else
            *error = db.lastError().text().toStdString();
        db.close();
    }
    // Comes after the inner block because Qt wants no QSqlDatabase handle left when a connection
    // is removed. For the same reason a task must not keep a copy of db or a query beyond its
    // return.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The error quotes only the first 120 characters of the statement, enough to recognise one of the
// long INSERTs.
bool run(QSqlDatabase &db, const QString &sql, std::string *error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    *error = (sql.left(120) + QStringLiteral(": ") + q.lastError().text()).toStdString();
    return false;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The archive is opened only for its effect of making the tables; the result serves as a yes or no
// and is not kept. The local message bridges the archive's QString errors and the std::string ones
// used here.
bool schemaMade(const QString &location, std::string *error)
{
    QString message;
    if (Archive::RecordArchive::open(location, &message))
        return true;
    *error = message.toStdString();
    return false;
}

// The swipes inserted a chunk a statement (`insert` gives the chunk's
// statement from its first and end number), with the records' indexes and
// triggers set aside meanwhile: `definitions` answers the kind ("index",
// "trigger"), name and CREATE statement of each, `dropped` gives its DROP.
bool insertSwipes(QSqlDatabase &db, const QString &definitions,
                  const std::function<QString(const QString &kind, const QString &name)> &dropped,
                  const ApiArchiveShape &shape, const std::function<QString(int64_t, int64_t)> &insert,
                  std::string *error)
{
    const auto start = std::chrono::steady_clock::now();
    struct SetAside {
        QString name, drop, create;
    };
    // The whole list is read before anything is dropped, since the definitions come from the very
    // catalogue that the DROPs change.
    std::vector<SetAside> made;
    {
        // The query ends with this block, before the first DROP: SQLite refuses to drop an index
        // while a SELECT is still pending on the connection.
        QSqlQuery q(db);
        if (!q.exec(definitions)) {
            *error = q.lastError().text().toStdString();
            return false;
        }
        while (q.next())
            made.push_back({q.value(1).toString(), dropped(q.value(0).toString(), q.value(1).toString()),
                            q.value(2).toString()});
    }
    // A failure from here on returns with definitions still missing from the database. The callers
    // then report failure, and cachedArchive writes no marker, so such a file is not taken for a
    // finished archive.
    for (const SetAside &s : made)
        if (!run(db, s.drop, error))
            return false;
    // Chunks are half open, from included and to excluded. With 2,500,000 swipes they are 0 to
    // 1,000,000, then to 2,000,000, then to 2,500,000; with none the loop is skipped and the
    // definitions are still made again.
    for (int64_t from = 0; from < shape.swipes; from += kChunk) {
        const int64_t to = std::min(shape.swipes, from + kChunk);
        if (!run(db, QStringLiteral("BEGIN"), error) || !run(db, insert(from, to), error) ||
            !run(db, QStringLiteral("COMMIT"), error))
            return false;
        std::printf("  %lld of %lld swipes inserted (%.0f s)\n", static_cast<long long>(to),
                    static_cast<long long>(shape.swipes), secondsSince(start));
        // Flushed so that progress shows at once even when standard output is a pipe or a file.
        std::fflush(stdout);
    }
    // Runs only after the last COMMIT: a trigger made earlier would fire for the generated swipes,
    // and an index would be kept up row by row.
    for (const SetAside &s : made) {
        if (!run(db, s.create, error))
            return false;
        std::printf("  %s made again (%.0f s)\n", s.name.toUtf8().constData(), secondsSince(start));
        std::fflush(stdout);
    }
    return true;
}

// The statements are built as plain text: the SQL's printf and to_char forms
// would read as QString::arg's places.
QString sqliteInsert(const ApiArchiveShape &shape, int64_t from, int64_t to)
{
    // Traced for the default shape, swipe 2345 is terminal bench-0345 at position 3, clock_id 89
    // (345 % 256, written 59 in the entry), card 0000010415 (10000 + 16415 % 2000) and time
    // 2026-01-05 01:07:32.
    const std::string t = std::to_string(shape.terminals);
    // Spreads the swipes evenly by integer division: 200 days are 17,280,000 seconds, so swipe
    // 5,000,000 of 10,000,000 falls 8,640,000 seconds, or 100 days, after the first. The cast
    // comes before the multiplication so that the product is not formed in int.
    const std::string at = "datetime('" + shape.firstDay + "', '+' || (i * " +
                           std::to_string(static_cast<int64_t>(shape.days) * 86400) + " / " +
                           std::to_string(shape.swipes) + ") || ' seconds')";
    // The recursion yields from unconditionally and then counts on while i + 1 < to, so it needs
    // from < to, which the loop in insertSwipes ensures. The CTE s names the time once for the
    // three columns built from it.
    return QString::fromStdString(
        "INSERT INTO records (terminal, position, entry, clock_id, card, swiped_at, swipe_time, flag,"
        " recharge_count, amount, balance, batch, fingerprint, collected_at)"
        " WITH RECURSIVE n(i) AS (SELECT " +
        std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(to) +
        "), s(i, at) AS (SELECT i, " + at + " FROM n) SELECT printf('bench-%04d', i % " + t + "), i / " + t +
        " + 1, printf('%02X,127.0.0.1,9000', i % " + t + " % 256), i % " + t +
        " % 256, printf('%010d', 10000 + (i * 7) % " + std::to_string(shape.cards) +
        "), at, strftime('%Y%m%d%H%M%S', at), 1, 0, 0, 0, 0, i, datetime(at, '+1 minute') FROM s");
}

// Must give the same swipes as sqliteInsert, so a change to one formula belongs in both. The batch
// column is a boolean here and 0 there.
QString postgresInsert(const ApiArchiveShape &shape, int64_t from, int64_t to)
{
    const std::string t = std::to_string(shape.terminals);
    const std::string at = "TIMESTAMP '" + shape.firstDay + "' + (i * " +
                           std::to_string(static_cast<int64_t>(shape.days) * 86400) + " / " +
                           std::to_string(shape.swipes) + ") * INTERVAL '1 second'";
    // generate_series includes its end, hence to - 1. The bigint cast makes i 64 bits wide;
    // otherwise i times the seconds of the span would overflow an integer. lpad also cuts longer
    // texts, so terminal numbers have to fit in four digits.
    return QString::fromStdString(
        "INSERT INTO records (terminal, position, entry, clock_id, card, swiped_at, swipe_time, flag,"
        " recharge_count, amount, balance, batch, fingerprint, collected_at)"
        " SELECT 'bench-' || lpad((i % " +
        t + ")::text, 4, '0'), i / " + t + " + 1, lpad(upper(to_hex(i % " + t +
        " % 256)), 2, '0') || ',127.0.0.1,9000', i % " + t + " % 256, lpad((10000 + (i * 7) % " +
        std::to_string(shape.cards) +
        ")::text, 10, '0'), at, to_char(at, 'YYYYMMDDHH24MISS'), 1, 0, 0, 0, false, i,"
        " at + INTERVAL '1 minute' FROM (SELECT i, " +
        at + " AS at FROM generate_series(" + std::to_string(from) + "::bigint, " + std::to_string(to - 1) +
        ") i) s");
}

bool fillSqlite(const fs::path &archive, const ApiArchiveShape &shape, std::string *error)
{
    // The tables have to exist first, since insertSwipes reads their indexes and triggers from
    // sqlite_master.
    if (!schemaMade(QString::fromStdString(archive.string()), error))
        return false;
    return withFile(archive, error, [&](QSqlDatabase &db) {
        // With no journal and no syncing, a crash can ruin the file, which is acceptable only
        // because an unfinished archive is made anew. The negative cache size counts KiB, about 1
        // GB. The test for sql IS NOT NULL leaves out the indexes SQLite makes for constraints,
        // which cannot be dropped. WAL is set last and, unlike the other settings, stays with the
        // file.
        return run(db, QStringLiteral("PRAGMA journal_mode = OFF"), error) &&
               run(db, QStringLiteral("PRAGMA synchronous = OFF"), error) &&
               run(db, QStringLiteral("PRAGMA cache_size = -1000000"), error) &&
               insertSwipes(
                   db,
                   QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = 'records'"
                                  " AND type IN ('index', 'trigger') AND sql IS NOT NULL"),
                   [](const QString &kind, const QString &name) {
                       return QStringLiteral("DROP %1 %2").arg(kind.toUpper(), name);
                   },
                   shape, [&](int64_t from, int64_t to) { return sqliteInsert(shape, from, to); }, error) &&
               run(db, QStringLiteral("PRAGMA journal_mode = WAL"), error);
    });
}

} // namespace

// Takes the card's number, not the swipe's: swipe i has card((i * 7) % cards), so card(415) gives
// the 0000010415 of swipe 2345. Numbers from cards upwards wrap around.
std::string ApiArchiveShape::card(int64_t n) const
{
    char text[16];
    std::snprintf(text, sizeof text, "%010lld", static_cast<long long>(10000 + n % cards));
    return text;
}

// day(31) is 2026-02-05. A firstDay that is no ISO date gives an empty text.
std::string ApiArchiveShape::day(int n) const
{
    return QDate::fromString(QString::fromStdString(firstDay), Qt::ISODate)
        .addDays(n)
        .toString(Qt::ISODate)
        .toStdString();
}

// cachedArchive compares this text exactly. A change to the generated rows that leaves it the same
// would let an old cache pass as current, so the text has to change along with them.
std::string ApiArchiveShape::describe() const
{
    std::ostringstream s;
    s << "api archive 1: " << swipes << " swipes, " << terminals << " terminals, " << cards << " cards, "
      << days << " days from " << firstDay << "\n";
    return s.str();
}

fs::path cachedArchive(const fs::path &cache, const ApiArchiveShape &shape, std::string *error)
{
    const fs::path archive = cache / "records.sqlite";
    const fs::path marker = cache / "shape.txt";
    // A missing marker reads as an empty text, which matches no shape, so it needs no case of its
    // own.
    std::ifstream in(marker);
    std::stringstream had;
    had << in.rdbuf();
    // Both are asked for, as the marker alone does not show that the archive is still there.
    if (had.str() == shape.describe() && fs::exists(archive))
        return archive;
    std::printf("making the archive %s: %s", archive.c_str(), shape.describe().c_str());
    std::fflush(stdout);
    std::error_code ignored;
    // Deletes the whole folder, including the old marker and any files SQLite keeps beside the
    // archive, so cache must be a folder that holds nothing else of value.
    fs::remove_all(cache, ignored);
    fs::create_directories(cache);
    if (!fillSqlite(archive, shape, error))
        return {};
    // Written last, as the sign of a finished archive: a run that is interrupted while filling
    // leaves no marker, and the next one starts over.
    std::ofstream(marker) << shape.describe();
    return archive;
}

std::string filledPostgres(const std::string &database, const ApiArchiveShape &shape, std::string *error)
{
    PgTest::PgTestServer &server = PgTest::server();
    const QString name = QString::fromStdString(database);
    // clockd holds about two connections a polling worker, beside those of
    // its other threads: 50 lines take more than the 100 the server allows
    // unless told (ALTER SYSTEM takes effect at a start).
    if (!server.ensureStarted(error) ||
        !server.exec(QStringLiteral("postgres"), QStringLiteral("ALTER SYSTEM SET max_connections = 400"),
                     error) ||
        !server.halt(error) || !server.ensureStarted(error) || !server.createDatabase(name, error))
        return {};
    const QString location = server.uri(name);
    // Goes through the archive's own code over the URI, and only then does a second, plain
    // connection do the filling.
    if (!schemaMade(location, error))
        return {};
    std::printf("filling %s: %s", location.toUtf8().constData(), shape.describe().c_str());
    std::fflush(stdout);
    const QString connection = QStringLiteral("api-archive-pg");
    bool ok = false;
    {
        // The block ends the handle before removeDatabase, as in withFile, which itself serves
        // only SQLite files.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(server.port());
        db.setUserName(QStringLiteral("postgres"));
        db.setDatabaseName(name);
        // The chain stops at the first step that fails and leaves ok false. synchronous_commit is
        // set for this session alone, so commits do not wait for the disk here while later
        // connections keep the server's setting. ANALYZE comes last, when the rows and indexes it
        // should describe are in place.
        if (!db.open())
            *error = db.lastError().text().toStdString();
        else
            // The indexes but those of constraints, and the outbox's trigger;
            // ANALYZE as a site's server does by itself (the private server
            // runs without autovacuum).
            ok = run(db, QStringLiteral("SET synchronous_commit = off"), error) &&
                 insertSwipes(
                     db,
                     QStringLiteral(
                         "SELECT 'index', indexname, indexdef FROM pg_indexes WHERE tablename = 'records'"
                         " AND schemaname = current_schema() AND indexname NOT IN (SELECT conname FROM "
                         "pg_constraint)"
                         " UNION ALL SELECT 'trigger', tgname, pg_get_triggerdef(oid) FROM pg_trigger"
                         " WHERE tgrelid = 'records'::regclass AND NOT tgisinternal"),
                     [](const QString &kind, const QString &object) {
                         // In PostgreSQL a trigger's name belongs to its table, so its DROP has to
                         // name the table; an index is dropped by its name alone.
                         return kind == QLatin1String("trigger")
                                    ? QStringLiteral("DROP TRIGGER %1 ON records").arg(object)
                                    : QStringLiteral("DROP INDEX %1").arg(object);
                     },
                     shape, [&](int64_t from, int64_t to) { return postgresInsert(shape, from, to); },
                     error) &&
                 run(db, QStringLiteral("ANALYZE records"), error);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    // The location is returned only when each step succeeded, so a partly filled database is not
    // handed to a caller.
    return ok ? location.toStdString() : std::string();
}

// The count is asked for through the database "postgres", so the asking connection does not add to
// the count of another database. An answer of 0 therefore differs from -1, which means no answer;
// the error text is dropped.
int postgresConnections(const std::string &database)
{
    std::string error;
    const auto n = PgTest::server().firstValue(
        QStringLiteral("postgres"),
        QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1'")
            .arg(QString::fromStdString(database)),
        &error);
    return n ? n->toInt() : -1;
}

// The records table is left alone, so the cached archive still fits its marker. Each DELETE
// commits by itself: when one fails, the tables before it stay emptied, and calling again is
// harmless.
bool clearRunTables(const fs::path &archive, std::string *error)
{
    return withFile(archive, error, [&](QSqlDatabase &db) {
        for (const char *sql : {"DELETE FROM terminal_status", "DELETE FROM downloads",
                                "DELETE FROM terminals", "DELETE FROM outbox", "DELETE FROM api_tokens"})
            if (!run(db, QString::fromLatin1(sql), error))
                return false;
        return true;
    });
}

} // namespace bench
