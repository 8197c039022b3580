// The outbox's reads and writes on its own connection, with bound values,
// in the delivery order of docs/records-db.md: by id in SQLite, where
// writers take turns so ids commit in order; by transaction, then id, in
// PostgreSQL, where ids can commit out of order and only rows of
// transactions below every running one's are read. A destination's events
// are read as two runs, the events for every destination and those addressed
// to it, each from an index that holds no other destination's.
#include "archive/Outbox.h"

#include "archive/ArchiveConnection.h"
#include "archive/ArchiveOpening.h"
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
    // A default Place lies before the events of the outbox: start() stores it when it is not asked
    // for the end, and endPlace() gives it when there is nothing to read.
    int64_t id = 0;
    QString txid = QStringLiteral("0");
};

namespace {

// Columns 0 to 6 of eventSelect() are the event's, the last of them r.id, so the record's begin at
// 7. A column put in before them must raise this number, which eventAt() and parked() both count
// from.
constexpr int kEventColumns = 7; // before the record's

bool isPostgres(const ArchiveConnection &connection) { return connection.backend() == Backend::Postgres; }

// An event's place in the delivery order, for a comparison.
QString orderKey(const ArchiveConnection &connection, const QString &table)
{
    // A row comparison goes by txid first and by id only within one transaction: (5, 90) comes
    // before (6, 80), although 90 is the higher id. Comparing the ids alone would skip or repeat
    // events in PostgreSQL.
    return isPostgres(connection) ? QStringLiteral("(%1.txid, %1.id)").arg(table)
                                  : table + QStringLiteral(".id");
}

// A destination's position in the same order ("" or "p." before the columns).
QString positionKey(const ArchiveConnection &connection, const QString &lead)
{
    // The columns stand in the same sequence as in orderKey(), since the two are compared as rows.
    return isPostgres(connection) ? QStringLiteral("(%1last_txid, %1last_id)").arg(lead)
                                  : lead + QStringLiteral("last_id");
}

// The direction follows both columns, as "o.txid DESC, o.id DESC"; after the last one alone,
// PostgreSQL would still sort the transactions upwards. It is put straight after the column name,
// so it must bring its own leading blank.
QString orderBy(const ArchiveConnection &connection, const QString &table, const char *direction = "")
{
    const QString d = QLatin1String(direction);
    return isPostgres(connection) ? QStringLiteral("%1.txid%2, %1.id%2").arg(table, d)
                                  : QStringLiteral("%1.id%2").arg(table, d);
}

// Takes two bound values in PostgreSQL, the transaction and then the id, but one in SQLite.
// Whoever puts this into a statement must bind them in that order and at that place among the
// other parameters.
QString placeParameter(const ArchiveConnection &connection)
{
    return isPostgres(connection) ? QStringLiteral("(CAST(? AS xid8), ?)") : QStringLiteral("?");
}

// The two runs of a destination's events ("o." before the column): those
// for every destination, and those addressed to it (its name: an SQL
// expression, a parameter or a column).
QString forAll(const QString &lead) { return lead + QStringLiteral("destination IS NULL"); }

// The destination goes into the SQL as it stands, so a name from outside must be passed as "?" and
// bound. An event with a NULL destination never equals a name, so no event is in both runs and
// their counts can be added.
QString addressedTo(const QString &lead, const QString &destination)
{
    return lead + QStringLiteral("destination = ") + destination;
}

// In PostgreSQL, the rows of transactions below every transaction still
// running: those all ended, and whatever commits later has a higher
// transaction, so it can only come after them.
QString readable(const ArchiveConnection &connection, const QString &table)
{
    // With transactions 12 and 15 still running, the snapshot's xmin is 12: rows of 11 are read,
    // while those of 13 wait even if 13 has committed, because 12 may still add rows that come
    // before them. The text begins with " AND", so a condition must stand before it.
    return isPostgres(connection)
               ? QStringLiteral(" AND %1.txid < pg_snapshot_xmin(pg_current_snapshot())").arg(table)
               : QString();
}

// Scalar subqueries over one run of the events of position row p's
// destination after its position, each of which reads one range of an
// index: how many there are, and when the first was written.
QString waitingCount(const ArchiveConnection &c, const QString &runOf)
{
    // Only valid inside a statement that names outbox_positions p, whose row gives the position.
    // It leaves out the readable() condition, so in PostgreSQL the count can include committed
    // events that readAfter() does not hand out yet.
    return QStringLiteral("(SELECT COUNT(*) FROM outbox o WHERE %1 AND %2 > %3)")
        .arg(runOf, orderKey(c, QStringLiteral("o")), positionKey(c, QStringLiteral("p.")));
}

// The first by delivery order, not by the smallest created_at, so that the index range ends the
// search at one row. NULL when nothing in the run waits.
QString firstWaiting(const ArchiveConnection &c, const QString &runOf)
{
    return QStringLiteral("(SELECT %1 FROM outbox o WHERE %2 AND %3 > %4 ORDER BY %5 LIMIT 1)")
        .arg(timestampSelect(c.backend(), QStringLiteral("o.created_at")), runOf,
             orderKey(c, QStringLiteral("o")), positionKey(c, QStringLiteral("p.")),
             orderBy(c, QStringLiteral("o")));
}

// Ties the event's row o to the position's row p, so it needs both names in the statement around
// it.
QString ownRun() { return addressedTo(QStringLiteral("o."), QStringLiteral("p.destination")); }

// The columns of an event, its record's after them, then `extra`.
QString eventSelect(const ArchiveConnection &connection, const QString &extra = {})
{
    // The LEFT JOIN keeps events that have no record, such as those of writeTerminalEvent(). The
    // columns are read by number in eventAt(), so the two must change together, and `extra` must
    // begin with its own comma because it follows the record's last column directly.
    const Backend backend = connection.backend();
    return QStringLiteral("SELECT o.id, o.kind, o.terminal, o.payload, %1, o.replay_of, r.id, %2%3"
                          " FROM outbox o LEFT JOIN records r ON r.id = o.record_id")
        .arg(timestampSelect(backend, QStringLiteral("o.created_at")),
             storedRecordColumns(backend, QStringLiteral("r")), extra);
}

OutboxEvent eventAt(const QSqlQuery &query)
{
    // The query must stand on a row of eventSelect(); columns after the record's are left to the
    // caller, as parked() does with its own two.
    OutboxEvent event;
    event.id = query.value(0).toLongLong();
    event.kind = query.value(1).toString();
    event.terminal = query.value(2).toString();
    event.payload = query.value(3).toString();
    // A time that cannot be read gives an invalid QDateTime and does not fail the whole page.
    event.createdAt = timestampValue(query.value(4)).value_or(QDateTime());
    if (!query.isNull(5))
        event.replayOf = query.value(5).toLongLong();
    // Column 6 is r.id, NULL when the join found no record. Testing it keeps event.record empty
    // then, instead of holding a record made of NULL columns.
    if (!query.isNull(6)) {
        event.record.emplace();
        readStoredRecord(query, kEventColumns, *event.record);
    }
    return event;
}

// Refuses a limit below 1 before any SQL runs: SQLite takes a negative LIMIT as no limit at all,
// so -1 would load the whole outbox, and 0 would give an empty page that looks like the end of the
// events.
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

// SQLite: the outbox is read in the order it was written, and each count of
// a destination's depth passes once over every event waiting, so a page
// cache beside the file system's holds little that is read again soon: the
// outbox's connections keep SQLite's default of about 2 MB rather than the
// archive's 32 MB (which a large download's card index needs). A backlog of
// a million events then costs the delivery and the upkeep 2 MB each, not 32.
bool smallPageCache(ArchiveConnection &connection, QString *error)
{
    // A negative cache_size counts KiB rather than pages, so -2000 is about 2 MB whatever the page
    // size. SQLite keeps the setting for the one connection only, so it has to be made at each
    // opening. PostgreSQL passes without a statement.
    return connection.backend() != Backend::Sqlite ||
           connection.exec(QStringLiteral("PRAGMA cache_size = -2000"),
                           QStringLiteral("cannot open the archive"), error);
}

} // namespace

Outbox::Outbox(std::unique_ptr<ArchiveConnection> connection) : m_connection(std::move(connection)) {}

// Defined here, where ArchiveConnection is a complete type, which deleting it through the
// unique_ptr requires.
Outbox::~Outbox() = default;

std::unique_ptr<Outbox> Outbox::open(const QString &location, QString *error)
{
    // The cache is set before an Outbox exists. If that fails the result is null and the
    // connection, still owned by the local pointer, is released on return.
    auto connection = openArchive(location, error);
    return connection && smallPageCache(*connection, error)
               ? std::unique_ptr<Outbox>(new Outbox(std::move(connection)))
               : nullptr;
}

std::unique_ptr<Outbox> Outbox::openExisting(const QString &location, QString *error)
{
    auto connection = openExistingArchive(location, error);
    return connection && smallPageCache(*connection, error)
               ? std::unique_ptr<Outbox>(new Outbox(std::move(connection)))
               : nullptr;
}

// Returns the text instead of setting an error, so that replay() can add the names that do exist.
QString Outbox::unknownDestination(const QString &destination) const
{
    return QStringLiteral("the outbox of the archive %1 has no destination \"%2\" (it was never started)")
        .arg(m_connection->target().display, destination);
}

// Uses the same connection as the callers' statements, so within replay() the names are read
// inside its open transaction. An empty list with a true result means that no destination has been
// started.
bool Outbox::destinationNames(QStringList *names, QString *error)
{
    names->clear();
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("SELECT destination FROM outbox_positions ORDER BY destination"));
    if (!m_connection->exec(query, QStringLiteral("cannot read the destinations of the outbox"), error))
        return false;
    while (query.next())
        names->append(query.value(0).toString());
    return true;
}

// False means either a failed statement or a destination that was never started, with the error
// saying which. advance(), park() and parked() rely on that to report an unknown destination.
bool Outbox::storedPosition(const QString &destination, Place *place, QString *error)
{
    QSqlQuery query(m_connection->db());
    // The transaction is cast to text because xid8 is an unsigned 64-bit number, which a signed
    // integer cannot hold in full. As text it goes back unchanged through placeParameter().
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
    // Id 0 stands for the start and needs no row. In SQLite the id is the whole place, so reading
    // after event 500 works even when 500 is gone; in PostgreSQL its transaction must be looked
    // up, so the event has to exist there.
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
    // The last event in delivery order, which in PostgreSQL need not have the highest id: of (5,
    // 90) and (6, 80) it is 80. "1 = 1" is there so that the " AND" of readable() has a condition
    // to follow.
    query.prepare(QStringLiteral("SELECT o.id%1 FROM outbox o WHERE 1 = 1%2 ORDER BY %3 LIMIT 1")
                      .arg(pg ? QStringLiteral(", CAST(o.txid AS TEXT)") : QString(),
                           readable(*m_connection, QStringLiteral("o")),
                           orderBy(*m_connection, QStringLiteral("o"), " DESC")));
    if (!m_connection->exec(query, QStringLiteral("cannot read the outbox"), error))
        return false;
    *place = Place();
    // An outbox with nothing to read is no error: the place stays at the start.
    if (query.next()) {
        place->id = query.value(0).toLongLong();
        if (pg)
            place->txid = query.value(1).toString();
    }
    return true;
}

// By default a new destination gets only what comes after the events readable now, not the
// backlog.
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
    // For any other StartAt the place stays at its default, so every event still in the outbox
    // waits for the destination. An event written between this read and the INSERT lies after the
    // place found and is not lost.
    if (at == StartAt::End && !endPlace(&place, error))
        return false;
    const bool pg = isPostgres(*m_connection);
    QSqlQuery query(m_connection->db());
    // DO NOTHING makes a repeated start harmless: a destination that already has a position keeps
    // it, and the call still succeeds. Overwriting the row would skip or repeat its events.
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
    // Both deletes share one transaction, so a failure leaves the parked events and the position
    // as they were. A name that was never started deletes nothing and still succeeds.
    if (!m_connection->beginWrite(error))
        return false;
    for (const char *table : {"outbox_parked", "outbox_positions"}) {
        QSqlQuery query(m_connection->db());
        // A table's name cannot be a bound value; it is put into the text from the fixed list
        // above, while the destination is bound.
        query.prepare(QStringLiteral("DELETE FROM %1 WHERE destination = ?").arg(QLatin1String(table)));
        query.addBindValue(destination);
        if (!m_connection->exec(query, what, error)) {
            m_connection->rollback();
            return false;
        }
    }
    return m_connection->commit(error);
}

// Gives the id without its transaction. readAfter() gets the transaction back from the stored row
// when it is passed this same id. On failure *lastId is left as it was.
bool Outbox::position(const QString &destination, int64_t *lastId, QString *error)
{
    Place place;
    if (!storedPosition(destination, &place, error))
        return false;
    *lastId = place.id;
    return true;
}

// Expects a query that is prepared and has all its values bound; it runs it and turns the rows
// into events. The three paged reads all end here.
bool Outbox::readEvents(QSqlQuery &query, std::vector<OutboxEvent> &out, QString *error)
{
    out.clear();
    const QString what = QStringLiteral("cannot read the outbox");
    if (!m_connection->exec(query, what, error))
        return false;
    while (query.next())
        out.push_back(eventAt(query));
    // next() returns false both at the end and when fetching a row fails, so only lastError()
    // tells them apart. The events read so far are dropped, so that a broken page is not taken for
    // a short one.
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
    // Also makes an unknown destination an error rather than an empty page.
    if (!storedPosition(destination, &after, error))
        return false;
    // Only an id other than the stored one is looked up, so in PostgreSQL that event must still be
    // in the outbox.
    if (afterId != after.id && !eventPlace(afterId, &after, error))
        return false;
    // Each run is read up to the limit from its own index, then the two are
    // merged: a condition "for all or addressed to it" would walk every row
    // addressed to another destination.
    const ArchiveConnection &c = *m_connection;
    // The ids of one run's first events after the place. Its parameters come in the order of the
    // text: whatever runOf holds, the place, then the limit.
    const auto first = [&](const QString &a, const QString &runOf) {
        return QStringLiteral("SELECT %1.id FROM outbox %1 WHERE %2 AND %3 > %4%5 ORDER BY %6 LIMIT ?")
            .arg(a, runOf, orderKey(c, a), placeParameter(c), readable(c, a), orderBy(c, a));
    };
    // Any event among the first `limit` overall is also among the first `limit` of its own run, so
    // cutting each run loses nothing. With limit 3, runs 4, 7, 9 and 5, 6, 12 give 4, 5, 6. Each
    // part is wrapped in a SELECT of its own because SQLite allows no ORDER BY or LIMIT directly
    // within a part of a UNION ALL.
    const QString sql =
        eventSelect(c) +
        QStringLiteral(" WHERE o.id IN (SELECT f.id FROM (%1) f UNION ALL SELECT g.id FROM (%2) g)"
                       " ORDER BY %3 LIMIT ?")
            .arg(first(QStringLiteral("a"), forAll(QStringLiteral("a."))),
                 first(QStringLiteral("b"), addressedTo(QStringLiteral("b."), QStringLiteral("?"))),
                 orderBy(c, QStringLiteral("o")));
    QSqlQuery query(m_connection->db());
    // The rows are walked once, from first to last, so Qt need not keep those already passed. It
    // has to be set before the query runs.
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        *error = m_connection->failure(QStringLiteral("cannot read the outbox"), query.lastError());
        return false;
    }
    const auto bindPlace = [&] {
        if (isPostgres(c))
            query.addBindValue(after.txid);
        query.addBindValue(static_cast<qlonglong>(after.id));
    };
    // Values are bound by position: place and limit for the first run, destination, place and
    // limit for the second, then the limit of the merged list. That makes six values in SQLite and
    // eight in PostgreSQL, where each place takes two.
    bindPlace();
    query.addBindValue(limit);
    query.addBindValue(destination);
    bindPlace();
    query.addBindValue(limit);
    query.addBindValue(limit);
    return readEvents(query, out, error);
}

// Pages through events whatever their destination, leaving out replayed copies. The time is a
// filter, inclusive, while afterId sets where the page begins; a caller goes on by passing the
// last id it received with the same time.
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
    if (!eventPlace(afterId, &after, error))
        return false;
    const ArchiveConnection &c = *m_connection;
    QSqlQuery query(m_connection->db());
    query.setForwardOnly(true);
    const QString sql =
        eventSelect(c) + QStringLiteral(" WHERE %1 > %2 AND o.replay_of IS NULL"
                                        " AND o.created_at >= %3%4 ORDER BY %5 LIMIT ?")
                             .arg(orderKey(c, QStringLiteral("o")), placeParameter(c), c.timestampParameter(),
                                  readable(c, QStringLiteral("o")), orderBy(c, QStringLiteral("o")));
    if (!query.prepare(sql)) {
        *error = m_connection->failure(QStringLiteral("cannot read the outbox"), query.lastError());
        return false;
    }
    // Place, time, limit, as the placeholders stand in the text; the transaction goes before the
    // id.
    if (isPostgres(c))
        query.addBindValue(after.txid);
    query.addBindValue(static_cast<qlonglong>(after.id));
    query.addBindValue(timestampText(since));
    query.addBindValue(limit);
    return readEvents(query, out, error);
}

// Reads only events for every destination, which leaves out the copies replay() makes, since each
// of those has a destination. throughId is inclusive; with afterId 10 and throughId 20 in SQLite,
// event 20 is the last that can come.
bool Outbox::readOriginals(int64_t afterId, std::optional<int64_t> throughId, int limit,
                           std::vector<OutboxEvent> &out, QString *error)
{
    out.clear();
    if (!checkLimit(*m_connection, limit, error))
        return false;
    Place after, through;
    // In PostgreSQL both ids, unless 0, must name events that still exist, or the read fails
    // instead of starting or ending at a guessed place.
    if (!eventPlace(afterId, &after, error) || (throughId && !eventPlace(*throughId, &through, error)))
        return false;
    const ArchiveConnection &c = *m_connection;
    const QString key = orderKey(c, QStringLiteral("o"));
    QSqlQuery query(m_connection->db());
    query.setForwardOnly(true);
    const QString sql =
        eventSelect(c) +
        QStringLiteral(" WHERE %1 AND %2 > %3%4%5 ORDER BY %6 LIMIT ?")
            .arg(forAll(QStringLiteral("o.")), key, placeParameter(c),
                 throughId ? QStringLiteral(" AND %1 <= %2").arg(key, placeParameter(c)) : QString(),
                 readable(c, QStringLiteral("o")), orderBy(c, QStringLiteral("o")));
    if (!query.prepare(sql)) {
        *error = m_connection->failure(QStringLiteral("cannot read the outbox"), query.lastError());
        return false;
    }
    // Binds the lower place and then the upper one, matching the text, where the upper comparison
    // is present only if throughId is given. The null entry stands for its absence, since a value
    // too many would not fit the statement.
    for (const Place *place : {&after, throughId ? &through : nullptr}) {
        if (!place)
            continue;
        if (isPostgres(c))
            query.addBindValue(place->txid);
        query.addBindValue(static_cast<qlonglong>(place->id));
    }
    query.addBindValue(limit);
    return readEvents(query, out, error);
}

// Gives 0 when nothing can be read. In PostgreSQL events of unfinished or later transactions are
// left out, so higher ids may already exist.
bool Outbox::lastReadable(int64_t *id, QString *error)
{
    Place place;
    if (!endPlace(&place, error))
        return false;
    *id = place.id;
    return true;
}

bool Outbox::swipeEventOf(const QString &terminal, int64_t position, std::optional<int64_t> *id,
                          QString *error)
{
    // Not finding an event is a success with an empty id; false is kept for a failed statement.
    id->reset();
    // The record by its unique (terminal, position), then its event among
    // those of its download's time (outbox_created): the outbox has no
    // index of record_id, which every swipe stored would cost.
    QSqlQuery query(m_connection->db());
    // The join needs the event's created_at to equal its record's collected_at exactly, so
    // whatever writes the two must give them the same time. Replayed copies carry the time of the
    // replay and a destination, and forAll() leaves them out.
    query.prepare(QStringLiteral("SELECT o.id FROM records r JOIN outbox o ON o.created_at = r.collected_at"
                                 " AND o.record_id = r.id WHERE r.terminal = ? AND r.position = ? AND %1")
                      .arg(forAll(QStringLiteral("o."))));
    query.addBindValue(terminal);
    query.addBindValue(static_cast<qlonglong>(position));
    if (!m_connection->exec(query, QStringLiteral("cannot read the outbox"), error))
        return false;
    if (query.next())
        *id = query.value(0).toLongLong();
    return true;
}

// The id alone is not enough: an event of another kind or terminal, or one addressed to a single
// destination, gives false in *is. The result of the call only says whether the question could be
// asked.
bool Outbox::isOriginal(int64_t id, const QString &kind, const QString &terminal, bool *is, QString *error)
{
    QSqlQuery query(m_connection->db());
    query.prepare(
        QStringLiteral("SELECT 1 FROM outbox o WHERE o.id = ? AND o.kind = ? AND o.terminal = ? AND %1")
            .arg(forAll(QStringLiteral("o."))));
    query.addBindValue(static_cast<qlonglong>(id));
    query.addBindValue(kind);
    query.addBindValue(terminal);
    if (!m_connection->exec(query, QStringLiteral("cannot read the outbox"), error))
        return false;
    *is = query.next();
    return true;
}

bool Outbox::advance(const QString &destination, int64_t lastId, QString *error)
{
    // In PostgreSQL the transaction has to move together with the id, as the position is compared
    // by both.
    const bool pg = isPostgres(*m_connection);
    QSqlQuery query(m_connection->db());
    // One statement, so that two acknowledgements at once leave the later
    // event.
    query.prepare(
        QStringLiteral("UPDATE outbox_positions SET last_id = o.id%1 FROM outbox o"
                       " WHERE outbox_positions.destination = ? AND o.id = ? AND (%2 OR %3)%4"
                       " AND %5 > %6")
            .arg(pg ? QStringLiteral(", last_txid = o.txid") : QString(), forAll(QStringLiteral("o.")),
                 addressedTo(QStringLiteral("o."), QStringLiteral("outbox_positions.destination")),
                 readable(*m_connection, QStringLiteral("o")), orderKey(*m_connection, QStringLiteral("o")),
                 positionKey(*m_connection, QString())));
    query.addBindValue(destination);
    query.addBindValue(static_cast<qlonglong>(lastId));
    if (!m_connection->exec(query, QStringLiteral("cannot move a position in the outbox"), error))
        return false;
    // The last condition lets a position only move forward. From 10, if 15 is acknowledged before
    // 12, the second update changes no row and the position stays at 15; the checks below then
    // count 12 as done.
    if (query.numRowsAffected() > 0)
        return true;
    // Nothing moved: the position is there or past it already, or the
    // destination or the event is not there.
    Place position;
    if (!storedPosition(destination, &position, error))
        return false;
    // The event at the position may have been purged since, so acknowledging it again succeeds
    // without looking for its row.
    if (lastId == position.id)
        return true;
    // An event that exists, can be read and belongs to this destination but did not move the
    // position is already behind it, so the call succeeds. Any other id is refused: one never
    // written, addressed elsewhere, purged, or not readable yet.
    QSqlQuery event(m_connection->db());
    event.prepare(QStringLiteral("SELECT 1 FROM outbox o WHERE o.id = ? AND (%1 OR %2)%3")
                      .arg(forAll(QStringLiteral("o.")),
                           addressedTo(QStringLiteral("o."), QStringLiteral("?")),
                           readable(*m_connection, QStringLiteral("o"))));
    event.addBindValue(static_cast<qlonglong>(lastId));
    event.addBindValue(destination);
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

// Adds the two runs, say 5 events for every destination and 2 addressed to this one for a depth of
// 7. The count hangs on the position's row, so an unknown destination yields no row and an error,
// not a depth of 0.
bool Outbox::depth(const QString &destination, int64_t *events, QString *error)
{
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("SELECT %1 + %2 FROM outbox_positions p WHERE p.destination = ?")
                      .arg(waitingCount(*m_connection, forAll(QStringLiteral("o."))),
                           waitingCount(*m_connection, ownRun())));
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

bool Outbox::destinations(std::vector<DestinationState> &out, QString *error)
{
    out.clear();
    const ArchiveConnection &c = *m_connection;
    QSqlQuery query(m_connection->db());
    query.setForwardOnly(true);
    // One row for each position, its counts and times from subqueries over p. The two runs' first
    // times stay separate columns, 4 and 5, and are compared below.
    query.prepare(
        QStringLiteral("SELECT p.destination, p.last_id, %1 + %2,"
                       " (SELECT COUNT(*) FROM outbox_parked k WHERE k.destination = p.destination),"
                       " %3, %4 FROM outbox_positions p ORDER BY p.destination")
            .arg(waitingCount(c, forAll(QStringLiteral("o."))), waitingCount(c, ownRun()),
                 firstWaiting(c, forAll(QStringLiteral("o."))), firstWaiting(c, ownRun())));
    const QString what = QStringLiteral("cannot read the destinations of the outbox");
    if (!m_connection->exec(query, what, error))
        return false;
    while (query.next()) {
        DestinationState d;
        d.destination = query.value(0).toString();
        d.lastId = query.value(1).toLongLong();
        d.depth = query.value(2).toLongLong();
        d.parked = query.value(3).toLongLong();
        // A run with nothing waiting gives no time and is passed over. With 10:05 in one run and
        // 10:02 in the other the result is 10:02; with neither, oldestWaiting stays empty.
        for (int column : {4, 5}) {
            const auto at = timestampValue(query.value(column));
            if (at && (!d.oldestWaiting || *at < *d.oldestWaiting))
                d.oldestWaiting = at;
        }
        out.push_back(std::move(d));
    }
    if (query.lastError().isValid()) {
        *error = m_connection->failure(what, query.lastError());
        out.clear();
        return false;
    }
    return true;
}

// Notes an event with the answer it got, without moving the destination's position; that takes
// advance(). The row is selected from the event and the position together, so nothing is inserted
// unless both exist and the event is meant for this destination. Parking it again replaces the
// answer and the time.
bool Outbox::park(const QString &destination, int64_t eventId, const QString &answer, QString *error)
{
    QSqlQuery query(m_connection->db());
    // The WHERE also keeps SQLite from reading ON CONFLICT as a join's ON.
    query.prepare(
        QStringLiteral("INSERT INTO outbox_parked (destination, event_id, answer, parked_at)"
                       " SELECT p.destination, o.id, ?, %1 FROM outbox o, outbox_positions p"
                       " WHERE o.id = ? AND p.destination = ? AND (%2 OR %3)"
                       " ON CONFLICT (destination, event_id) DO UPDATE SET answer = excluded.answer,"
                       " parked_at = excluded.parked_at")
            .arg(m_connection->timestampParameter(), forAll(QStringLiteral("o.")), ownRun()));
    // Qt binds a null QString as SQL NULL, so a null answer is replaced by a text that is not
    // null.
    query.addBindValue(answer.isNull() ? QStringLiteral("") : answer);
    // The time comes second because its placeholder is in the SELECT list, before those of the
    // WHERE.
    query.addBindValue(timestampText(QDateTime::currentDateTime()));
    query.addBindValue(static_cast<qlonglong>(eventId));
    query.addBindValue(destination);
    if (!m_connection->exec(query, QStringLiteral("cannot park an event in the outbox"), error))
        return false;
    if (query.numRowsAffected() > 0)
        return true;
    Place position;
    // No row was written, so either the destination or the event is missing. This call reports the
    // first case; the error below is left for the second.
    if (!storedPosition(destination, &position, error))
        return false;
    *error =
        QStringLiteral("cannot park event %1 for \"%2\" in the outbox of the archive %3: there is no such "
                       "event")
            .arg(eventId)
            .arg(destination, m_connection->target().display);
    return false;
}

// An event that is not parked deletes no row, and the call still succeeds.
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
    // Read only so that an unknown destination gives an error instead of an empty list; the place
    // itself is not used.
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
    // The two columns passed as `extra` follow the event's and the record's: the answer first, the
    // time of parking one after it.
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
    // The time is only half the condition: an event also stays while a destination it is meant for
    // has its position before it. With positions 40 and 25, event 30 for every destination stays,
    // as 30 is after 25; addressed to the first one it can go. With no destinations, age alone
    // decides.
    if (!before.isValid()) {
        *error = QStringLiteral("cannot purge the outbox of the archive %1 before a time that is no time")
                     .arg(m_connection->target().display);
        return false;
    }
    // An event for every destination waits for each of them, one addressed
    // to a destination only for that one (and for none once it is forgotten).
    const QString purged =
        QStringLiteral("outbox.created_at < %1 AND NOT EXISTS (SELECT 1 FROM outbox_positions p"
                       " WHERE (%2 OR %3) AND %4 > %5)")
            .arg(m_connection->timestampParameter(), forAll(QStringLiteral("outbox.")),
                 addressedTo(QStringLiteral("outbox."), QStringLiteral("p.destination")),
                 orderKey(*m_connection, QStringLiteral("outbox")),
                 positionKey(*m_connection, QStringLiteral("p.")));
    const QString what = QStringLiteral("cannot purge the outbox");
    if (!m_connection->beginWrite(error))
        return false;
    // The parked rows must go first: they are found through the outbox rows that the second
    // statement deletes. Both use the same condition and the same time, and one transaction holds
    // them, so no parked row is left without its event.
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
    // Counts the events, not the parked rows. It reaches *removed only after the commit, so a
    // failed purge reports 0.
    const int64_t count = events.numRowsAffected();
    if (!m_connection->commit(error))
        return false;
    *removed = count;
    return true;
}

bool Outbox::replay(const QDateTime &since, const std::optional<QString> &destination, int64_t *queued,
                    QString *error, QStringList *to)
{
    *queued = 0;
    if (to)
        to->clear();
    const QString &display = m_connection->target().display;
    if (!since.isValid()) {
        *error = QStringLiteral("cannot replay the outbox of the archive %1 since a time that is no time")
                     .arg(display);
        return false;
    }
    if (!m_connection->beginWrite(error))
        return false;
    // From beginWrite() up to the commit, each early return has to end the transaction, or the
    // connection would keep it open for its next use. The error is set before this is called.
    const auto fail = [this] {
        m_connection->rollback();
        return false;
    };
    QStringList known;
    if (!destinationNames(&known, error))
        return fail();
    const QString noneYet = QStringLiteral("no destination yet (clockd starts one for each it delivers to)");
    // A single destination must already have a position: copies addressed to an unknown name would
    // wait for no one. The message lists the known names so that a misspelt one is easy to spot.
    if (destination && !known.contains(*destination)) {
        *error = unknownDestination(*destination) + QStringLiteral("; it has ") +
                 (known.isEmpty() ? noneYet : known.join(QStringLiteral(", ")));
        return fail();
    }
    if (!destination && known.isEmpty()) {
        *error =
            QStringLiteral("cannot replay the outbox of the archive %1: it has %2").arg(display, noneYet);
        return fail();
    }
    const QStringList targets = destination ? QStringList{*destination} : known;
    // One statement copies every event for every destination named: the
    // database reads and writes the rows, none passes through this program,
    // and each destination gets the same events. The copies are numbered in
    // the originals' delivery order, so each terminal's stay in order.
    QStringList names;
    // Builds a small table d with one row for each target. The cast tells the database the type of
    // a parameter that stands alone in a SELECT.
    for (qsizetype i = 0; i < targets.size(); ++i)
        names << QStringLiteral("SELECT CAST(? AS TEXT) AS name");
    const ArchiveConnection &c = *m_connection;
    QSqlQuery query(m_connection->db());
    // Joining each original with each row of d gives one copy for each pair. replay_of keeps the
    // original's id, and the test for NULL keeps copies from being copied again by a later replay.
    // The copies get the current time, so purge() counts their age from the replay.
    query.prepare(
        QStringLiteral(
            "INSERT INTO outbox (kind, terminal, record_id, payload, created_at, destination, replay_of)"
            " SELECT o.kind, o.terminal, o.record_id, o.payload, %1, d.name, o.id"
            " FROM outbox o, (%2) d WHERE o.replay_of IS NULL AND o.created_at >= %1 ORDER BY %3")
            .arg(c.timestampParameter(), names.join(QStringLiteral(" UNION ALL ")),
                 orderBy(c, QStringLiteral("o"))));
    // The timestamp placeholder is used twice: first for the copies' created_at, then, after the
    // names, for the earliest original to take. Swapping the two would still run but select the
    // wrong events.
    query.addBindValue(timestampText(QDateTime::currentDateTime()));
    for (const QString &name : targets)
        query.addBindValue(name);
    query.addBindValue(timestampText(since));
    if (!m_connection->exec(query, QStringLiteral("cannot replay the outbox"), error))
        return fail();
    // Rows over all targets: 10 events for 3 destinations make 30, and the division below gives
    // back 10. There is at least one target by now, so it never divides by zero.
    const int64_t copies = query.numRowsAffected();
    if (!m_connection->commit(error))
        return false;
    *queued = copies / static_cast<int64_t>(targets.size());
    if (to)
        *to = targets;
    return true;
}

// Writes on the caller's connection and begins no transaction, so within one of the caller's the
// event commits or is undone with the rest of it.
bool writeTerminalEvent(ArchiveConnection &connection, const QString &terminal, const QString &payloadJson,
                        const QDateTime &createdAt, QString *error)
{
    // Parsed only as a check: a JSON array or a broken text is refused before it reaches the
    // outbox, while the text stored is payloadJson just as it was given.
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
