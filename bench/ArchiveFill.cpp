// The event runs' archive filled and read over SQL (bench/ArchiveFill.h).
#include "bench/ArchiveFill.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace bench {

namespace {

// Rows per transaction: a run from 0 of 120,000 records commits three times, with 50,000, 50,000
// and 20,000 rows.
constexpr int64_t kChunk = 50000;

// A connection of its own to the archive file for one task, closed after.
template <typename Task>
bool withArchive(const std::filesystem::path &archive, bool readOnly, Task task)
{
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("bench-archive-%1").arg(serial++);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(archive.string()));
        // Opened read-only, a missing archive file is an error; SQLite would otherwise create an
        // empty one. A locked database is retried for up to 10 s before a statement fails.
        db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000")
                                      : QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        if (db.open())
            ok = task(db);
        db.close();
    }
    // Qt wants no QSqlDatabase or query still using a connection when it is removed. The block
    // above ends db's life first, and a task's queries end with the task.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

bool insertRecords(const std::filesystem::path &archive, int terminals, int64_t first, int64_t count,
                   std::string *error)
{
    error->clear();
    const std::string t = std::to_string(terminals);
    const bool ok = withArchive(archive, false, [&](QSqlDatabase &db) {
        // The range is half-open, so a count of 0 inserts nothing and still succeeds if the
        // archive opens.
        for (int64_t from = first; from < first + count; from += kChunk) {
            const int64_t to = std::min(first + count, from + kChunk);
            // Terminal i % t at position i / t + 1; card, device number and
            // fingerprint from i.
            const std::string insert =
                "INSERT INTO records (terminal, position, entry, clock_id, card, swiped_at, swipe_time, flag,"
                " recharge_count, amount, balance, batch, fingerprint, collected_at)"
                " WITH RECURSIVE n(i) AS (SELECT " +
                std::to_string(from) + " UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(to) +
                ") SELECT printf('bench-%04d', i % " + t + "), i / " + t +
                " + 1, printf('%02X,127.0.0.1,9000', i % " + t + " % 256), i % " + t +
                " % 256, printf('%010d', i), '2027-01-04 08:00:00', '20270104080000', 1, 0, 0, 0, 0, i,"
                " strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime') FROM n";
            QSqlQuery q(db);
            // BEGIN IMMEDIATE: the write lock at once, as the archive's writers take it.
            if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")) || !q.exec(QString::fromStdString(insert)) ||
                !q.exec(QStringLiteral("COMMIT"))) {
                *error = q.lastError().text().toStdString();
                // The error text is read before this, since another exec on the same query
                // replaces it. Only the current chunk is undone: chunks committed earlier stay in
                // the archive although the call returns false.
                q.exec(QStringLiteral("ROLLBACK"));
                return false;
            }
        }
        return true;
    });
    // The task stores the query's error text before it returns false, so a text still empty here
    // is taken to mean that the archive was never opened.
    if (!ok && error->empty())
        *error = "the archive " + archive.string() + " does not open";
    return ok;
}

std::optional<int64_t> destinationPosition(const std::filesystem::path &archive,
                                           const std::string &destination)
{
    std::optional<int64_t> position;
    // The result is not looked at: an archive that does not open or a query that fails also gives
    // nullopt, just like a destination without a row.
    withArchive(archive, true, [&](QSqlDatabase &db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT last_id FROM outbox_positions WHERE destination = ?"));
        q.addBindValue(QString::fromStdString(destination));
        if (q.exec() && q.next())
            position = q.value(0).toLongLong();
        return true;
    });
    return position;
}

} // namespace bench
