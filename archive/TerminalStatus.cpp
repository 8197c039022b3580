// The table "terminal_status": one upsert statement with bound values for
// writing, one select for reading, on the store's own connection.
#include "archive/TerminalStatus.h"

#include "archive/ArchiveConnection.h"
#include "archive/ArchiveOpening.h"
#include "archive/ArchiveTimes.h"
#include "archive/Outbox.h"

#include <QSysInfo>
#include <QVariant>

#include <cmath>
#include <unistd.h>

namespace Archive {

namespace {

// A value to bind, NULL of the bound type when there is none.
template <typename Bound, typename T>
QVariant nullable(const std::optional<T> &value)
{
    // The cast fixes the type the driver sees: an int64_t is bound as qlonglong, whichever integer
    // type it is on the platform. Without a value the QVariant is null but still typed, so a
    // recordsHeld of nullopt is stored as NULL and not as 0.
    return value ? QVariant::fromValue(static_cast<Bound>(*value)) : QVariant(QMetaType::fromType<Bound>());
}

// Qt SQL binds a null QString as NULL: an empty text is bound as one.
QString textValue(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }

// Times are bound as text, so a missing one is a null of type QString. It must not go through
// textValue, which would turn that NULL into an empty text.
QVariant nullableTime(const std::optional<QDateTime> &time)
{
    return time ? QVariant(timestampText(*time)) : QVariant(QMetaType::fromType<QString>());
}

// The eleven values are bound by position in write, in the order of this column list, so a new
// column needs its name, its place, its excluded assignment and its bind at the same position. On
// a conflict every column but the key is overwritten: a lastSeen of nullopt clears a time stored
// before.
QString upsertStatement(const ArchiveConnection &connection)
{
    // The single arg call fills all three %1 (since, last_seen and updated_at), since QString::arg
    // replaces each occurrence of the lowest-numbered place.
    const QString t = connection.timestampParameter();
    return QStringLiteral(
               "INSERT INTO terminal_status (terminal, entry, online, since, last_seen, last_error,"
               " records_held, clock_drift_s, version, updated_at, collector)"
               " VALUES (?, ?, ?, %1, %1, ?, ?, ?, ?, %1, ?)"
               " ON CONFLICT (terminal) DO UPDATE SET entry = excluded.entry,"
               " online = excluded.online, since = excluded.since, last_seen = excluded.last_seen,"
               " last_error = excluded.last_error, records_held = excluded.records_held,"
               " clock_drift_s = excluded.clock_drift_s, version = excluded.version,"
               " updated_at = excluded.updated_at, collector = excluded.collector")
        .arg(t);
}

// Why a row cannot be written; empty when it can.
QString rowProblem(const TerminalStatus &row)
{
    if (row.terminal.isEmpty())
        return QStringLiteral("a terminal status without a terminal");
    // A lastSeen of nullopt passes, as it means never; one that is set but invalid is refused.
    if (!row.since.isValid() || !row.updatedAt.isValid() || (row.lastSeen && !row.lastSeen->isValid()))
        return QStringLiteral("terminal %1's status has a time that is no time").arg(row.terminal);
    // NaN and both infinities are refused, while a drift of nullopt passes and is stored as NULL.
    if (row.clockDriftS && !std::isfinite(*row.clockDriftS))
        return QStringLiteral("terminal %1's status has a clock drift that is no number").arg(row.terminal);
    return {};
}

} // namespace

// Process 4321 on host "gate" gives "gate:4321". The process id is part of it, so the text is not
// a lasting name for a collector across restarts.
QString thisCollector() { return QStringLiteral("%1:%2").arg(QSysInfo::machineHostName()).arg(::getpid()); }

TerminalStatusStore::TerminalStatusStore(std::unique_ptr<ArchiveConnection> connection)
    : m_connection(std::move(connection))
{
}

// Defined here because the header only declares ArchiveConnection, and unique_ptr needs the
// complete type to delete it.
TerminalStatusStore::~TerminalStatusStore() = default;

std::unique_ptr<TerminalStatusStore> TerminalStatusStore::open(const QString &location, QString *error)
{
    return opened(openArchive(location, error));
}

std::unique_ptr<TerminalStatusStore> TerminalStatusStore::openExisting(const QString &location,
                                                                       QString *error)
{
    return opened(openExistingArchive(location, error));
}

// Both ways of opening end here: a null connection becomes a null store, so the other methods can
// use m_connection without testing it.
std::unique_ptr<TerminalStatusStore>
TerminalStatusStore::opened(std::unique_ptr<ArchiveConnection> connection)
{
    if (!connection)
        return nullptr;
    // The constructor is private, which std::make_unique could not reach, hence the plain new.
    return std::unique_ptr<TerminalStatusStore>(new TerminalStatusStore(std::move(connection)));
}

bool TerminalStatusStore::upsert(const TerminalStatus &row, QString *error)
{
    return write(std::span(&row, 1), nullptr, error);
}

// An empty vector is a success that begins no transaction.
bool TerminalStatusStore::upsertMany(const std::vector<TerminalStatus> &rows, QString *error)
{
    return write(rows, nullptr, error);
}

// The payload's address is what tells write that there is an event, so even an empty payload is
// handed on to the outbox.
bool TerminalStatusStore::upsertWithEvent(const TerminalStatus &row, const QString &payloadJson,
                                          QString *error)
{
    return write(std::span(&row, 1), &payloadJson, error);
}

// The upserts and the event share one transaction: once beginWrite has succeeded, each failure
// before the commit rolls back before it returns, so a new step added here must do the same.
bool TerminalStatusStore::write(std::span<const TerminalStatus> rows, const QString *event, QString *error)
{
    // Every row is checked before the transaction, so that a bad one leaves
    // the table as it was without a round trip.
    for (const TerminalStatus &row : rows) {
        if (const QString problem = rowProblem(row); !problem.isEmpty()) {
            *error = QStringLiteral("cannot write %1 to the archive %2")
                         .arg(problem, m_connection->target().display);
            return false;
        }
    }
    // Returning here also keeps rows.front() valid for the event further down.
    if (rows.empty())
        return true;
    const QString what = QStringLiteral("cannot write the terminal status to the archive");
    if (!m_connection->beginWrite(error))
        return false;
    QSqlQuery query(m_connection->db());
    // Prepared once and run again for each row with new values.
    if (!query.prepare(upsertStatement(*m_connection))) {
        *error = m_connection->failure(what, query.lastError());
        m_connection->rollback();
        return false;
    }
    // These calls follow the statement's column order exactly; swapping two of them would put
    // values into the wrong columns, often without an error.
    for (const TerminalStatus &row : rows) {
        query.addBindValue(textValue(row.terminal));
        query.addBindValue(textValue(row.entry));
        query.addBindValue(row.online);
        query.addBindValue(timestampText(row.since));
        query.addBindValue(nullableTime(row.lastSeen));
        query.addBindValue(textValue(row.lastError));
        query.addBindValue(nullable<qlonglong>(row.recordsHeld));
        query.addBindValue(nullable<double>(row.clockDriftS));
        query.addBindValue(textValue(row.version));
        query.addBindValue(timestampText(row.updatedAt));
        query.addBindValue(textValue(row.collector));
        if (!m_connection->exec(query, what, error)) {
            m_connection->rollback();
            return false;
        }
    }
    // The event takes its terminal and its time from the first row. That fits upsertWithEvent, the
    // one caller that passes an event, which hands over a single row.
    if (event &&
        !writeTerminalEvent(*m_connection, rows.front().terminal, *event, rows.front().updatedAt, error)) {
        m_connection->rollback();
        return false;
    }
    return m_connection->commit(error);
}

// One statement needs no explicit transaction. A null terminal is bound as NULL, which equals no
// key, so it deletes nothing.
bool TerminalStatusStore::remove(const QString &terminal, QString *error)
{
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("DELETE FROM terminal_status WHERE terminal = ?"));
    query.addBindValue(terminal);
    return m_connection->exec(query, QStringLiteral("cannot remove a terminal's status from the archive"),
                              error);
}

// Both vectors are emptied first and again when reading breaks off, so a caller that gets false
// never holds part of the table.
bool TerminalStatusStore::readAll(std::vector<TerminalStatus> &rows, QString *error,
                                  std::vector<std::optional<QDateTime>> *lastSwipes)
{
    rows.clear();
    if (lastSwipes)
        lastSwipes->clear();
    const Backend backend = m_connection->backend();
    const QString what = QStringLiteral("cannot read the terminal status from the archive");
    QSqlQuery query(m_connection->db());
    // Has to be set before exec; the result is then read once from front to back, without the
    // driver having to keep earlier rows for going back.
    query.setForwardOnly(true);
    // The last record by the unique key (terminal, position), read backwards
    // from its end: its time, not the latest time, since a clock set wrong
    // once would otherwise show its wrong time for good.
    const QString lastSwipe = lastSwipes
                                  ? QStringLiteral(", (SELECT %1 FROM records r WHERE r.terminal = s.terminal"
                                                   " ORDER BY r.position DESC LIMIT 1)")
                                        .arg(timestampSelect(backend, QStringLiteral("r.swiped_at")))
                                  : QString();
    // The texts are filled in by one arg call with several arguments, so a percent sign within an
    // inserted text is not taken for a place. The %4 is either empty or a twelfth column, whose
    // subselect refers to the alias s.
    const QString sql = QStringLiteral("SELECT terminal, entry, online, %1, %2, last_error, records_held,"
                                       " clock_drift_s, version, %3, collector%4"
                                       " FROM terminal_status s ORDER BY terminal")
                            .arg(timestampSelect(backend, QStringLiteral("since")),
                                 timestampSelect(backend, QStringLiteral("last_seen")),
                                 timestampSelect(backend, QStringLiteral("updated_at")), lastSwipe);
    if (!query.exec(sql)) {
        *error = m_connection->failure(what, query.lastError());
        return false;
    }
    while (query.next()) {
        TerminalStatus row;
        row.terminal = query.value(0).toString();
        row.entry = query.value(1).toString();
        row.online = query.value(2).toBool();
        // A time that cannot be read becomes an invalid QDateTime instead of failing the whole
        // read. Such a row would be refused by rowProblem if it were written back unchanged.
        row.since = timestampValue(query.value(3)).value_or(QDateTime());
        row.lastSeen = timestampValue(query.value(4));
        row.lastError = query.value(5).toString();
        // toLongLong turns NULL into 0, so the test is what keeps an unknown count apart from a
        // terminal that holds no records; the drift below is handled alike.
        if (!query.isNull(6))
            row.recordsHeld = query.value(6).toLongLong();
        if (!query.isNull(7))
            row.clockDriftS = query.value(7).toDouble();
        row.version = query.value(8).toString();
        row.updatedAt = timestampValue(query.value(9)).value_or(QDateTime());
        row.collector = query.value(10).toString();
        rows.push_back(std::move(row));
        // Pushed once for each row, right after it, so that index n means the same terminal in
        // both vectors. Column 11 exists only when lastSwipes was given.
        if (lastSwipes)
            lastSwipes->push_back(timestampValue(query.value(11)));
    }
    // next() returns false at the end of the rows and on an error alike; only lastError tells them
    // apart.
    if (query.lastError().isValid()) {
        *error = m_connection->failure(what, query.lastError());
        rows.clear();
        if (lastSwipes)
            lastSwipes->clear();
        return false;
    }
    return true;
}

} // namespace Archive
