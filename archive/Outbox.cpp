// The outbox's reads and writes on its own connection, with bound values,
// in the delivery order of docs/records-db.md: by id in SQLite, where
// writers take turns so ids commit in order; by transaction, then id, in
// PostgreSQL, where ids can commit out of order and only rows of
// transactions below every running one's are read.
#include "archive/Outbox.h"

#include "archive/ArchiveConnection.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveTimes.h"
#include "archive/StoredRecordRow.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVariant>

namespace Archive {

// A place in the delivery order: after the event with this id, which in
// PostgreSQL was written by transaction txid (decimal; "0" before every
// transaction).
struct Outbox::Place {
    int64_t id = 0;
    QString txid = QStringLiteral("0");
};

namespace {

constexpr int kEventColumns = 6; // before the record's

bool isPostgres(const ArchiveConnection &connection) { return connection.backend() == Backend::Postgres; }

// An event's place in the delivery order, for a comparison.
QString orderKey(const ArchiveConnection &connection, const QString &table)
{
    return isPostgres(connection) ? QStringLiteral("(%1.txid, %1.id)").arg(table)
                                  : table + QStringLiteral(".id");
}

// A destination's position in the same order ("" or "p." before the columns).
QString positionKey(const ArchiveConnection &connection, const QString &lead)
{
    return isPostgres(connection) ? QStringLiteral("(%1last_txid, %1last_id)").arg(lead)
                                  : lead + QStringLiteral("last_id");
}

QString orderBy(const ArchiveConnection &connection, const QString &table, const char *direction = "")
{
    const QString d = QLatin1String(direction);
    return isPostgres(connection) ? QStringLiteral("%1.txid%2, %1.id%2").arg(table, d)
                                  : QStringLiteral("%1.id%2").arg(table, d);
}

QString placeParameter(const ArchiveConnection &connection)
{
    return isPostgres(connection) ? QStringLiteral("(CAST(? AS xid8), ?)") : QStringLiteral("?");
}

// In PostgreSQL, the rows of transactions below every transaction still
// running: those all ended, and whatever commits later has a higher
// transaction, so it can only come after them.
QString readable(const ArchiveConnection &connection, const QString &table)
{
    return isPostgres(connection)
               ? QStringLiteral(" AND %1.txid < pg_snapshot_xmin(pg_current_snapshot())").arg(table)
               : QString();
}

// The columns of an event, its record's after them, then `extra`.
QString eventSelect(const ArchiveConnection &connection, const QString &extra = {})
{
    const Backend backend = connection.backend();
    return QStringLiteral("SELECT o.id, o.kind, o.terminal, o.payload, %1, r.id, %2%3"
                          " FROM outbox o LEFT JOIN records r ON r.id = o.record_id")
        .arg(timestampSelect(backend, QStringLiteral("o.created_at")),
             storedRecordColumns(backend, QStringLiteral("r")), extra);
}

OutboxEvent eventAt(const QSqlQuery &query)
{
    OutboxEvent event;
    event.id = query.value(0).toLongLong();
    event.kind = query.value(1).toString();
    event.terminal = query.value(2).toString();
    event.payload = query.value(3).toString();
    event.createdAt = timestampValue(query.value(4)).value_or(QDateTime());
    if (!query.isNull(5)) {
        event.record.emplace();
        readStoredRecord(query, kEventColumns, *event.record);
    }
    return event;
}

bool checkLimit(const ArchiveConnection &connection, int limit, QString *error)
{
    if (limit >= 1)
        return true;
    *error =
        QStringLiteral("cannot read %1 events from the outbox of the archive %2: a read takes at least one")
            .arg(limit)
            .arg(connection.target().display);
    return false;
}

} // namespace

Outbox::Outbox(std::unique_ptr<ArchiveConnection> connection) : m_connection(std::move(connection)) {}

Outbox::~Outbox() = default;

std::unique_ptr<Outbox> Outbox::open(const QString &location, QString *error)
{
    const auto target = Target::fromLocation(location, error);
    if (!target)
        return nullptr;
    auto connection = ArchiveConnection::open(*target, error);
    if (!connection || !ensureSchema(*connection, error))
        return nullptr;
    return std::unique_ptr<Outbox>(new Outbox(std::move(connection)));
}

QString Outbox::unknownDestination(const QString &destination) const
{
    return QStringLiteral("the outbox of the archive %1 has no destination \"%2\" (it was never started)")
        .arg(m_connection->target().display, destination);
}

bool Outbox::storedPosition(const QString &destination, Place *place, QString *error)
{
    QSqlQuery query(m_connection->db());
    query.prepare(isPostgres(*m_connection)
                      ? QStringLiteral("SELECT last_id, CAST(last_txid AS TEXT) FROM outbox_positions"
                                       " WHERE destination = ?")
                      : QStringLiteral("SELECT last_id FROM outbox_positions WHERE destination = ?"));
    query.addBindValue(destination);
    if (!m_connection->exec(query, QStringLiteral("cannot read a position in the outbox"), error))
        return false;
    if (!query.next()) {
        *error = unknownDestination(destination);
        return false;
    }
    place->id = query.value(0).toLongLong();
    if (isPostgres(*m_connection))
        place->txid = query.value(1).toString();
    return true;
}

bool Outbox::eventPlace(int64_t id, Place *place, QString *error)
{
    *place = Place();
    place->id = id;
    if (id == 0 || !isPostgres(*m_connection))
        return true;
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("SELECT CAST(txid AS TEXT) FROM outbox WHERE id = ?"));
    query.addBindValue(static_cast<qlonglong>(id));
    if (!m_connection->exec(query, QStringLiteral("cannot read the outbox"), error))
        return false;
    if (!query.next()) {
        *error = QStringLiteral("the outbox of the archive %1 has no event %2")
                     .arg(m_connection->target().display)
                     .arg(id);
        return false;
    }
    place->txid = query.value(0).toString();
    return true;
}

bool Outbox::endPlace(Place *place, QString *error)
{
    const bool pg = isPostgres(*m_connection);
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("SELECT o.id%1 FROM outbox o WHERE 1 = 1%2 ORDER BY %3 LIMIT 1")
                      .arg(pg ? QStringLiteral(", CAST(o.txid AS TEXT)") : QString(),
                           readable(*m_connection, QStringLiteral("o")),
                           orderBy(*m_connection, QStringLiteral("o"), " DESC")));
    if (!m_connection->exec(query, QStringLiteral("cannot read the outbox"), error))
        return false;
    *place = Place();
    if (query.next()) {
        place->id = query.value(0).toLongLong();
        if (pg)
            place->txid = query.value(1).toString();
    }
    return true;
}

bool Outbox::start(const QString &destination, QString *error)
{
    return start(destination, StartAt::End, error);
}

bool Outbox::start(const QString &destination, StartAt at, QString *error)
{
    if (destination.isEmpty()) {
        *error = QStringLiteral("cannot start a destination without a name in the outbox of the archive %1")
                     .arg(m_connection->target().display);
        return false;
    }
    Place place;
    if (at == StartAt::End && !endPlace(&place, error))
        return false;
    const bool pg = isPostgres(*m_connection);
    QSqlQuery query(m_connection->db());
    query.prepare(pg ? QStringLiteral("INSERT INTO outbox_positions (destination, last_id, last_txid)"
                                      " VALUES (?, ?, CAST(? AS xid8)) ON CONFLICT (destination) DO NOTHING")
                     : QStringLiteral("INSERT INTO outbox_positions (destination, last_id) VALUES (?, ?)"
                                      " ON CONFLICT (destination) DO NOTHING"));
    query.addBindValue(destination);
    query.addBindValue(static_cast<qlonglong>(place.id));
    if (pg)
        query.addBindValue(place.txid);
    return m_connection->exec(query, QStringLiteral("cannot start a destination in the outbox"), error);
}

bool Outbox::forget(const QString &destination, QString *error)
{
    const QString what = QStringLiteral("cannot remove a destination from the outbox");
    if (!m_connection->beginWrite(error))
        return false;
    for (const char *table : {"outbox_parked", "outbox_positions"}) {
        QSqlQuery query(m_connection->db());
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE destination = ?").arg(QLatin1String(table)));
        query.addBindValue(destination);
        if (!m_connection->exec(query, what, error)) {
            m_connection->rollback();
            return false;
        }
    }
    return m_connection->commit(error);
}

bool Outbox::position(const QString &destination, int64_t *lastId, QString *error)
{
    Place place;
    if (!storedPosition(destination, &place, error))
        return false;
    *lastId = place.id;
    return true;
}

bool Outbox::readEvents(const Place &after, const std::optional<QDateTime> &since, int limit,
                        std::vector<OutboxEvent> &out, QString *error)
{
    out.clear();
    QSqlQuery query(m_connection->db());
    query.setForwardOnly(true);
    const QString sql =
        eventSelect(*m_connection) +
        QStringLiteral(" WHERE %1 > %2%3%4 ORDER BY %5 LIMIT ?")
            .arg(orderKey(*m_connection, QStringLiteral("o")), placeParameter(*m_connection),
                 since ? QStringLiteral(" AND o.created_at >= ") + m_connection->timestampParameter()
                       : QString(),
                 readable(*m_connection, QStringLiteral("o")), orderBy(*m_connection, QStringLiteral("o")));
    const QString what = QStringLiteral("cannot read the outbox");
    if (!query.prepare(sql)) {
        *error = m_connection->failure(what, query.lastError());
        return false;
    }
    if (isPostgres(*m_connection))
        query.addBindValue(after.txid);
    query.addBindValue(static_cast<qlonglong>(after.id));
    if (since)
        query.addBindValue(timestampText(*since));
    query.addBindValue(limit);
    if (!m_connection->exec(query, what, error))
        return false;
    while (query.next())
        out.push_back(eventAt(query));
    if (query.lastError().isValid()) {
        *error = m_connection->failure(what, query.lastError());
        out.clear();
        return false;
    }
    return true;
}

bool Outbox::readAfter(const QString &destination, int64_t afterId, int limit, std::vector<OutboxEvent> &out,
                       QString *error)
{
    out.clear();
    if (!checkLimit(*m_connection, limit, error))
        return false;
    // The destination's own position is read from its row, which keeps the
    // transaction of an event that may have been purged since.
    Place after;
    if (!storedPosition(destination, &after, error))
        return false;
    if (afterId != after.id && !eventPlace(afterId, &after, error))
        return false;
    return readEvents(after, std::nullopt, limit, out, error);
}

bool Outbox::readSince(const QDateTime &since, int64_t afterId, int limit, std::vector<OutboxEvent> &out,
                       QString *error)
{
    out.clear();
    if (!checkLimit(*m_connection, limit, error))
        return false;
    if (!since.isValid()) {
        *error = QStringLiteral("cannot read the outbox of the archive %1 since a time that is no time")
                     .arg(m_connection->target().display);
        return false;
    }
    Place after;
    return eventPlace(afterId, &after, error) && readEvents(after, since, limit, out, error);
}

bool Outbox::advance(const QString &destination, int64_t lastId, QString *error)
{
    const bool pg = isPostgres(*m_connection);
    QSqlQuery query(m_connection->db());
    // One statement, so that two acknowledgements at once leave the later
    // event.
    query.prepare(QStringLiteral("UPDATE outbox_positions SET last_id = o.id%1 FROM outbox o"
                                 " WHERE destination = ? AND o.id = ?%2 AND %3 > %4")
                      .arg(pg ? QStringLiteral(", last_txid = o.txid") : QString(),
                           readable(*m_connection, QStringLiteral("o")),
                           orderKey(*m_connection, QStringLiteral("o")),
                           positionKey(*m_connection, QString())));
    query.addBindValue(destination);
    query.addBindValue(static_cast<qlonglong>(lastId));
    if (!m_connection->exec(query, QStringLiteral("cannot move a position in the outbox"), error))
        return false;
    if (query.numRowsAffected() > 0)
        return true;
    // Nothing moved: the position is there or past it already, or the
    // destination or the event is not there.
    Place position;
    if (!storedPosition(destination, &position, error))
        return false;
    if (lastId == position.id)
        return true;
    QSqlQuery event(m_connection->db());
    event.prepare(QStringLiteral("SELECT 1 FROM outbox o WHERE o.id = ?%1")
                      .arg(readable(*m_connection, QStringLiteral("o"))));
    event.addBindValue(static_cast<qlonglong>(lastId));
    if (!m_connection->exec(event, QStringLiteral("cannot read the outbox"), error))
        return false;
    if (event.next())
        return true;
    *error = QStringLiteral("cannot move the position of \"%1\" in the outbox of the archive %2: there is no "
                            "event %3 to be read")
                 .arg(destination, m_connection->target().display)
                 .arg(lastId);
    return false;
}

bool Outbox::depth(const QString &destination, int64_t *events, QString *error)
{
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("SELECT (SELECT COUNT(*) FROM outbox o WHERE %1 > %2)"
                                 " FROM outbox_positions p WHERE p.destination = ?")
                      .arg(orderKey(*m_connection, QStringLiteral("o")),
                           positionKey(*m_connection, QStringLiteral("p."))));
    query.addBindValue(destination);
    if (!m_connection->exec(query, QStringLiteral("cannot count the events in the outbox"), error))
        return false;
    if (!query.next()) {
        *error = unknownDestination(destination);
        return false;
    }
    *events = query.value(0).toLongLong();
    return true;
}

bool Outbox::park(const QString &destination, int64_t eventId, const QString &answer, QString *error)
{
    QSqlQuery query(m_connection->db());
    // The WHERE also keeps SQLite from reading ON CONFLICT as a join's ON.
    query.prepare(
        QStringLiteral("INSERT INTO outbox_parked (destination, event_id, answer, parked_at)"
                       " SELECT p.destination, o.id, ?, %1 FROM outbox o, outbox_positions p"
                       " WHERE o.id = ? AND p.destination = ?"
                       " ON CONFLICT (destination, event_id) DO UPDATE SET answer = excluded.answer,"
                       " parked_at = excluded.parked_at")
            .arg(m_connection->timestampParameter()));
    query.addBindValue(answer.isNull() ? QStringLiteral("") : answer);
    query.addBindValue(timestampText(QDateTime::currentDateTime()));
    query.addBindValue(static_cast<qlonglong>(eventId));
    query.addBindValue(destination);
    if (!m_connection->exec(query, QStringLiteral("cannot park an event in the outbox"), error))
        return false;
    if (query.numRowsAffected() > 0)
        return true;
    Place position;
    if (!storedPosition(destination, &position, error))
        return false;
    *error =
        QStringLiteral("cannot park event %1 for \"%2\" in the outbox of the archive %3: there is no such "
                       "event")
            .arg(eventId)
            .arg(destination, m_connection->target().display);
    return false;
}

bool Outbox::unpark(const QString &destination, int64_t eventId, QString *error)
{
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("DELETE FROM outbox_parked WHERE destination = ? AND event_id = ?"));
    query.addBindValue(destination);
    query.addBindValue(static_cast<qlonglong>(eventId));
    return m_connection->exec(query, QStringLiteral("cannot take a parked event out of the outbox"), error);
}

bool Outbox::parked(const QString &destination, std::vector<ParkedEvent> &out, QString *error)
{
    out.clear();
    Place position;
    if (!storedPosition(destination, &position, error))
        return false;
    QSqlQuery query(m_connection->db());
    query.setForwardOnly(true);
    const QString what = QStringLiteral("cannot read the parked events of the outbox");
    const QString sql =
        eventSelect(*m_connection,
                    QStringLiteral(", k.answer, ") +
                        timestampSelect(m_connection->backend(), QStringLiteral("k.parked_at"))) +
        QStringLiteral(" JOIN outbox_parked k ON k.event_id = o.id WHERE k.destination = ? ORDER BY %1")
            .arg(orderBy(*m_connection, QStringLiteral("o")));
    if (!query.prepare(sql)) {
        *error = m_connection->failure(what, query.lastError());
        return false;
    }
    query.addBindValue(destination);
    if (!m_connection->exec(query, what, error))
        return false;
    constexpr int kAnswer = kEventColumns + kStoredRecordColumns;
    while (query.next()) {
        out.push_back({eventAt(query), query.value(kAnswer).toString(),
                       timestampValue(query.value(kAnswer + 1)).value_or(QDateTime())});
    }
    if (query.lastError().isValid()) {
        *error = m_connection->failure(what, query.lastError());
        out.clear();
        return false;
    }
    return true;
}

bool Outbox::purge(const QDateTime &before, int64_t *removed, QString *error)
{
    *removed = 0;
    if (!before.isValid()) {
        *error = QStringLiteral("cannot purge the outbox of the archive %1 before a time that is no time")
                     .arg(m_connection->target().display);
        return false;
    }
    const QString purged =
        QStringLiteral(
            "outbox.created_at < %1 AND NOT EXISTS (SELECT 1 FROM outbox_positions p WHERE %2 > %3)")
            .arg(m_connection->timestampParameter(), orderKey(*m_connection, QStringLiteral("outbox")),
                 positionKey(*m_connection, QStringLiteral("p.")));
    const QString what = QStringLiteral("cannot purge the outbox");
    if (!m_connection->beginWrite(error))
        return false;
    QSqlQuery parked(m_connection->db());
    parked.prepare(
        QStringLiteral("DELETE FROM outbox_parked WHERE event_id IN (SELECT outbox.id FROM outbox WHERE %1)")
            .arg(purged));
    parked.addBindValue(timestampText(before));
    QSqlQuery events(m_connection->db());
    events.prepare(QStringLiteral("DELETE FROM outbox WHERE %1").arg(purged));
    events.addBindValue(timestampText(before));
    if (!m_connection->exec(parked, what, error) || !m_connection->exec(events, what, error)) {
        m_connection->rollback();
        return false;
    }
    const int64_t count = events.numRowsAffected();
    if (!m_connection->commit(error))
        return false;
    *removed = count;
    return true;
}

bool writeTerminalEvent(ArchiveConnection &connection, const QString &terminal, const QString &payloadJson,
                        const QDateTime &createdAt, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument payload = QJsonDocument::fromJson(payloadJson.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !payload.isObject()) {
        *error = QStringLiteral(
                     "cannot write terminal %1's event to the archive %2: its payload is no JSON object")
                     .arg(terminal, connection.target().display);
        return false;
    }
    if (terminal.isEmpty() || !createdAt.isValid()) {
        *error =
            QStringLiteral("cannot write a terminal event without a terminal or a time to the archive %1")
                .arg(connection.target().display);
        return false;
    }
    QSqlQuery query(connection.db());
    query.prepare(QStringLiteral("INSERT INTO outbox (kind, terminal, payload, created_at)"
                                 " VALUES ('terminal', ?, ?, %1)")
                      .arg(connection.timestampParameter()));
    query.addBindValue(terminal);
    query.addBindValue(payloadJson);
    query.addBindValue(timestampText(createdAt));
    return connection.exec(query, QStringLiteral("cannot write terminal %1's event").arg(terminal), error);
}

} // namespace Archive
