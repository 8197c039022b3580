// The schema steps, numbered from 1: each future change of the tables is a new
// step appended to kSteps, run once by every program that finds the database
// at an older version. Types that differ between the back ends are written as
// %ID%, %SERIAL%, %TIMESTAMP% and %BOOLEAN%; a statement that only one back
// end has is marked with it.
#include "archive/ArchiveSchema.h"

#include "archive/StableHash.h"

#include <QVariant>

#include <optional>
#include <vector>

namespace Archive {

namespace {

struct Statement {
    // Implicit, so that a statement of both back ends is written as its text.
    Statement(const char *text) : sql(text) {}
    Statement(Backend backend, const char *text) : sql(text), only(backend) {}

    const char *sql;
    std::optional<Backend> only;
};

struct SchemaStep {
    int number;
    std::vector<Statement> statements;
};

// clang-format off
const std::vector<SchemaStep> kSteps = {
    {1, {
        "CREATE TABLE records ("
        " id %ID%,"
        " terminal TEXT NOT NULL,"
        " position BIGINT NOT NULL,"
        " entry TEXT NOT NULL,"
        " clock_id INTEGER NOT NULL,"
        " card TEXT NOT NULL,"
        " swiped_at %TIMESTAMP%,"
        " swipe_time TEXT NOT NULL,"
        " flag INTEGER NOT NULL,"
        " recharge_count INTEGER NOT NULL,"
        " amount INTEGER NOT NULL,"
        " balance INTEGER NOT NULL,"
        " version TEXT,"
        " serial_no INTEGER,"
        " trade_type INTEGER,"
        " extra_value BIGINT,"
        " batch %BOOLEAN% NOT NULL,"
        " fingerprint BIGINT NOT NULL,"
        " collected_at %TIMESTAMP% NOT NULL,"
        " UNIQUE (terminal, position))",
        "CREATE INDEX records_card_time ON records (card, swiped_at)",
        "CREATE INDEX records_terminal_time ON records (terminal, swiped_at)",
        "CREATE INDEX records_clock_time ON records (clock_id, swiped_at)",
        "CREATE TABLE terminals ("
        " terminal TEXT PRIMARY KEY,"
        " front BIGINT NOT NULL,"
        " unsure BIGINT NOT NULL DEFAULT 0)",
        "CREATE TABLE downloads ("
        " id %ID%,"
        " terminal TEXT NOT NULL,"
        " entry TEXT NOT NULL,"
        " started_at %TIMESTAMP% NOT NULL,"
        " ended_at %TIMESTAMP% NOT NULL,"
        " taken BIGINT NOT NULL,"
        " stored_new BIGINT NOT NULL,"
        " already_stored BIGINT NOT NULL,"
        " clear_outcome TEXT NOT NULL"
        "  CHECK (clear_outcome IN ('none', 'confirmed', 'unconfirmed', 'refused')))",
    }},
    // The card lists a site keeps for clockctl cards push: one row an entry,
    // the columns of the kind's CSV file, the others left empty.
    {2, {
        "CREATE TABLE cards ("
        " id %ID%,"
        " kind TEXT NOT NULL CHECK (kind IN ('door', 'attendance', 'black', 'super',"
        "  'door-range', 'attendance-range', 'black-range')),"
        " card TEXT,"
        " pwd6 TEXT,"
        " pwd4 TEXT,"
        " right2 TEXT,"
        " readers TEXT,"
        " name TEXT,"
        " nn TEXT,"
        " pwd8 TEXT,"
        " duress8 TEXT,"
        " first TEXT,"
        " last TEXT)",
        "CREATE INDEX cards_kind ON cards (kind, id)",
    }},
    // How each terminal fares, one row a terminal, rewritten by clockd after
    // every poll and read by clockctl status. DOUBLE PRECISION is REAL in
    // SQLite.
    {3, {
        "CREATE TABLE terminal_status ("
        " terminal TEXT PRIMARY KEY,"
        " entry TEXT NOT NULL,"
        " online %BOOLEAN% NOT NULL,"
        " since %TIMESTAMP% NOT NULL,"
        " last_seen %TIMESTAMP%,"
        " last_error TEXT NOT NULL DEFAULT '',"
        " records_held BIGINT,"
        " clock_drift_s DOUBLE PRECISION,"
        " version TEXT NOT NULL DEFAULT '',"
        " updated_at %TIMESTAMP% NOT NULL,"
        " collector TEXT NOT NULL DEFAULT '')",
    }},
    // The outbox of the events clockd delivers: one row a stored record,
    // written by a trigger in the record's own transaction, and one row a
    // terminal event; each destination's position and what it refused.
    // SQLite's AUTOINCREMENT never hands out an id again after the newest
    // rows were purged. In PostgreSQL, where ids can commit out of order,
    // each row keeps its transaction, which orders first (docs/records-db.md).
    {4, {
        "CREATE TABLE outbox ("
        " id %SERIAL%,"
        " kind TEXT NOT NULL,"
        " terminal TEXT NOT NULL,"
        " record_id BIGINT,"
        " payload TEXT,"
        " created_at %TIMESTAMP% NOT NULL,"
        " CHECK ((kind = 'swipe' AND record_id IS NOT NULL AND payload IS NULL)"
        "  OR (kind = 'terminal' AND record_id IS NULL AND payload IS NOT NULL)))",
        {Backend::Postgres,
         "ALTER TABLE outbox ADD COLUMN txid xid8 NOT NULL DEFAULT pg_current_xact_id()"},
        {Backend::Postgres, "CREATE INDEX outbox_order ON outbox (txid, id)"},
        "CREATE INDEX outbox_created ON outbox (created_at)",
        "CREATE TABLE outbox_positions ("
        " destination TEXT PRIMARY KEY,"
        " last_id BIGINT NOT NULL)",
        {Backend::Postgres, "ALTER TABLE outbox_positions ADD COLUMN last_txid xid8 NOT NULL DEFAULT '0'"},
        "CREATE TABLE outbox_parked ("
        " destination TEXT NOT NULL,"
        " event_id BIGINT NOT NULL,"
        " answer TEXT NOT NULL,"
        " parked_at %TIMESTAMP% NOT NULL,"
        " PRIMARY KEY (destination, event_id))",
        // A row skipped by ON CONFLICT DO NOTHING fires no row trigger, and
        // is in no transition table: exactly the stored records get events.
        {Backend::Sqlite,
         "CREATE TRIGGER records_outbox AFTER INSERT ON records BEGIN"
         " INSERT INTO outbox (kind, terminal, record_id, created_at)"
         " VALUES ('swipe', NEW.terminal, NEW.id, NEW.collected_at);"
         " END"},
        // PostgreSQL: once a statement (the intake inserts thousands of rows
        // in one), in the records' order.
        {Backend::Postgres,
         "CREATE FUNCTION records_outbox() RETURNS trigger LANGUAGE plpgsql AS $$"
         " BEGIN"
         " INSERT INTO outbox (kind, terminal, record_id, created_at)"
         " SELECT 'swipe', terminal, id, collected_at FROM stored ORDER BY id;"
         " RETURN NULL;"
         " END $$"},
        // The function finds the outbox beside the records whoever inserts
        // them, whatever that session's search path.
        {Backend::Postgres,
         "DO $$ BEGIN"
         " EXECUTE format('ALTER FUNCTION records_outbox() SET search_path = %I', current_schema());"
         " END $$"},
        {Backend::Postgres,
         "CREATE TRIGGER records_outbox AFTER INSERT ON records"
         " REFERENCING NEW TABLE AS stored FOR EACH STATEMENT EXECUTE FUNCTION records_outbox()"},
    }},
    // Events sent again by a replay: a copy addressed to one destination
    // (NULL: an event for every destination), naming the event it copies.
    // A destination reads the rows for all and its own, each from an index
    // that holds no other destination's, so that a replay of a million
    // events to one destination costs the others nothing. In SQLite one
    // index serves both (IS NULL is an equality to it); PostgreSQL orders
    // by an IS NULL column only from an index that leaves the others out.
    {5, {
        "ALTER TABLE outbox ADD COLUMN destination TEXT",
        "ALTER TABLE outbox ADD COLUMN replay_of BIGINT",
        {Backend::Sqlite, "CREATE INDEX outbox_destination ON outbox (destination, id)"},
        {Backend::Postgres, "CREATE INDEX outbox_for_all ON outbox (txid, id) WHERE destination IS NULL"},
        {Backend::Postgres,
         "CREATE INDEX outbox_addressed ON outbox (destination, txid, id) WHERE destination IS NOT NULL"},
    }},
    // Who may use the site console and its API, and what was done there:
    // users with their password hashes and lockouts, API tokens kept only as
    // their hashes, the failed logins of each address, and the audit trail.
    // No account exists until one is added. Times are the archive's other
    // times (local, to the second); a past locked_until is no lock.
    {6, {
        "CREATE TABLE users ("
        " name TEXT PRIMARY KEY,"
        " role TEXT NOT NULL CHECK (role IN ('viewer', 'operator', 'admin')),"
        " password_hash TEXT NOT NULL,"
        " created_at %TIMESTAMP% NOT NULL,"
        " failed_logins INTEGER NOT NULL DEFAULT 0,"
        " locked_until %TIMESTAMP%,"
        " last_login %TIMESTAMP%)",
        "CREATE TABLE api_tokens ("
        " name TEXT PRIMARY KEY,"
        " role TEXT NOT NULL CHECK (role IN ('viewer', 'operator', 'admin')),"
        " token_hash TEXT NOT NULL UNIQUE,"
        " created_at %TIMESTAMP% NOT NULL,"
        " last_used %TIMESTAMP%)",
        "CREATE TABLE login_failures ("
        " address TEXT PRIMARY KEY,"
        " failures INTEGER NOT NULL,"
        " locked_until %TIMESTAMP%,"
        " last_failure %TIMESTAMP% NOT NULL)",
        // AUTOINCREMENT: an id is never handed out again, so a reader's
        // cursor never meets a new row below it after old ones were removed.
        "CREATE TABLE audit ("
        " id %SERIAL%,"
        " at %TIMESTAMP% NOT NULL,"
        " actor TEXT NOT NULL,"
        " address TEXT NOT NULL DEFAULT '',"
        " action TEXT NOT NULL,"
        " parameters TEXT NOT NULL DEFAULT '{}',"
        " outcome TEXT NOT NULL)",
        "CREATE INDEX audit_at ON audit (at, id)",
    }},
    // Every swipe in the query's order (swipe time, terminal, position), so
    // that a page of them read by keyset starts where it is in the index:
    // the API's pages deep in ten million swipes, and an export without a
    // sort of its whole range. A filter by card, terminal or device number
    // keeps its own index of step 1.
    {7, {
        "CREATE INDEX records_time ON records (swiped_at, terminal, position)",
    }},
};
// clang-format on

QString statementFor(Backend backend, const char *statement)
{
    const bool pg = backend == Backend::Postgres;
    QString sql = QString::fromLatin1(statement);
    sql.replace(QLatin1String("%ID%"),
                pg ? QLatin1String("BIGSERIAL PRIMARY KEY") : QLatin1String("INTEGER PRIMARY KEY"));
    sql.replace(QLatin1String("%SERIAL%"), pg ? QLatin1String("BIGSERIAL PRIMARY KEY")
                                              : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT"));
    sql.replace(QLatin1String("%TIMESTAMP%"), pg ? QLatin1String("TIMESTAMP") : QLatin1String("TEXT"));
    sql.replace(QLatin1String("%BOOLEAN%"), pg ? QLatin1String("BOOLEAN") : QLatin1String("INTEGER"));
    return sql;
}

// A table of that name in the schema the connection writes to.
bool tableExists(ArchiveConnection &connection, const QString &name, bool *exists, QString *error)
{
    QSqlQuery query(connection.db());
    // Without the current_schema() test, a table of the same name elsewhere in the PostgreSQL
    // database would count. The relkind list takes in views and foreign tables too, since CREATE
    // TABLE would collide with those as well.
    query.prepare(connection.backend() == Backend::Sqlite
                      ? QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?")
                      : QStringLiteral("SELECT 1 FROM pg_catalog.pg_class c"
                                       " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                                       " WHERE n.nspname = current_schema() AND c.relname = ?"
                                       " AND c.relkind IN ('r', 'p', 'v', 'm', 'f')"));
    query.addBindValue(name);
    if (!connection.exec(query, QStringLiteral("cannot read the archive's tables"), error))
        return false;
    *exists = query.next();
    return true;
}

// The stored version; 0 when there is no version table.
bool storedVersion(ArchiveConnection &connection, int *version, QString *error)
{
    // Looked up first because a SELECT on a missing table is an error, and in PostgreSQL that
    // error would also abort the transaction createOrUpgrade calls this in.
    bool exists = false;
    if (!tableExists(connection, QStringLiteral("clocktool_schema"), &exists, error))
        return false;
    *version = 0;
    if (!exists)
        return true;
    QSqlQuery query(connection.db());
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM clocktool_schema"))) {
        *error =
            connection.failure(QStringLiteral("cannot read the archive's schema version"), query.lastError());
        return false;
    }
    // MAX over an empty table still returns one row, holding NULL. That is an error here and not
    // version 0, because 0 makes createOrUpgrade create clocktool_schema, which already exists.
    if (!query.next() || query.value(0).isNull()) {
        *error = QStringLiteral("the archive %1 has a clocktool_schema table without a version")
                     .arg(connection.target().display);
        return false;
    }
    *version = query.value(0).toInt();
    return true;
}

// True means refused, with *error set: the opposite sense of the other helpers, which is why
// callers join it to storedVersion with || and return false on either.
bool refuseNewer(const ArchiveConnection &connection, int version, QString *error)
{
    if (version <= schemaVersion())
        return false;
    *error = QStringLiteral("the archive %1 has schema version %2, which is newer than this program's %3; "
                            "use a newer clocktool")
                 .arg(connection.target().display)
                 .arg(version)
                 .arg(schemaVersion());
    return true;
}

// Runs under the write lock: looks again (another program may have created
// the tables meanwhile), then creates or upgrades.
bool createOrUpgrade(ArchiveConnection &connection, QString *error)
{
    const Backend backend = connection.backend();
    const QString &schema = connection.target().postgres.schema;
    if (backend == Backend::Postgres) {
        const auto key = static_cast<qint64>(stableHash("clocktool schema creation"));
        if (!connection.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(key),
                             QStringLiteral("cannot lock the archive to create its tables"), error))
            return false;
        if (!schema.isEmpty() &&
            !connection.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(schema),
                             QStringLiteral("cannot create the schema %1").arg(schema), error))
            return false;
    }
    int version = 0;
    if (!storedVersion(connection, &version, error) || refuseNewer(connection, version, error))
        return false;
    if (version == schemaVersion())
        return true;
    if (version == 0) {
        bool foreign = false;
        if (!tableExists(connection, QStringLiteral("records"), &foreign, error))
            return false;
        if (foreign) {
            *error = QStringLiteral("the archive %1 holds a table \"records\" that clocktool did not create "
                                    "(it has no clocktool_schema table); it is left untouched")
                         .arg(connection.target().display);
            return false;
        }
        if (!connection.exec(QStringLiteral("CREATE TABLE clocktool_schema (version INTEGER NOT NULL)"),
                             QStringLiteral("cannot create the archive's tables"), error) ||
            !connection.exec(QStringLiteral("INSERT INTO clocktool_schema (version) VALUES (0)"),
                             QStringLiteral("cannot create the archive's tables"), error))
            return false;
    }
    for (const SchemaStep &step : kSteps) {
        if (step.number <= version)
            continue;
        const QString what =
            QStringLiteral("cannot bring the archive's tables to version %1").arg(step.number);
        for (const Statement &statement : step.statements) {
            if (statement.only && *statement.only != backend)
                continue;
            if (!connection.exec(statementFor(backend, statement.sql), what, error))
                return false;
        }
    }
    return connection.exec(QStringLiteral("UPDATE clocktool_schema SET version = %1").arg(schemaVersion()),
                           QStringLiteral("cannot write the archive's schema version"), error);
}

} // namespace

// Takes the last element, so kSteps must not be empty and its last step must carry the highest
// number.
int schemaVersion() { return kSteps.back().number; }

bool ensureSchema(ArchiveConnection &connection, QString *error)
{
    int version = 0;
    if (!storedVersion(connection, &version, error) || refuseNewer(connection, version, error))
        return false;
    if (version == schemaVersion())
        return true;
    // createOrUpgrade leaves ending the transaction to this function. Both back ends keep CREATE
    // TABLE inside a transaction, so the rollback removes half-made tables too.
    if (!connection.beginWrite(error))
        return false;
    if (!createOrUpgrade(connection, error)) {
        connection.rollback();
        return false;
    }
    return connection.commit(error);
}

} // namespace Archive
