// Opening the archive's connections: SQLite with its write-ahead log, full
// synchronisation and a busy time-out; PostgreSQL with the URI's parts and
// its schema on the search path.
#include "archive/ArchiveConnection.h"

#include "archive/ArchiveTesting.h"
#include "archive/DriverText.h"
#include "archive/RecordArchive.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace Archive {

namespace Testing {

namespace {
std::mutex limitsMutex;
SqliteLimits limits;
} // namespace

void setSqliteLimits(const SqliteLimits &newLimits)
{
    const std::lock_guard lock(limitsMutex);
    limits = newLimits;
}

SqliteLimits sqliteLimits()
{
    const std::lock_guard lock(limitsMutex);
    return limits;
}

} // namespace Testing

namespace {

QString uniqueConnectionName()
{
    static std::atomic<quint64> counter{0};
    return QStringLiteral("clocktool-archive-%1").arg(++counter);
}

// One mutex per SQLite file for the writers of this process.
std::shared_ptr<std::timed_mutex> writersOf(const QString &path)
{
    static std::mutex registryMutex;
    static std::map<QString, std::shared_ptr<std::timed_mutex>> registry;
    const std::lock_guard lock(registryMutex);
    auto &writers = registry[QFileInfo(path).absoluteFilePath()];
    if (!writers)
        writers = std::make_shared<std::timed_mutex>();
    return writers;
}

// SQLITE_BUSY; the driver may give an extended code, whose low byte is the
// primary one.
bool isBusy(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && (code & 0xff) == 5;
}

} // namespace

std::optional<Target> Target::fromLocation(const QString &location, QString *error)
{
    Target target;
    target.display = displayLocation(location);
    if (isPostgresLocation(location)) {
        auto parts = parsePostgresLocation(location, error);
        if (!parts)
            return std::nullopt;
        target.backend = Backend::Postgres;
        target.postgres = *parts;
        return target;
    }
    if (location.trimmed().isEmpty()) {
        *error = QStringLiteral("no archive location given");
        return std::nullopt;
    }
    target.path = location;
    return target;
}

ArchiveConnection::ArchiveConnection(const Target &target, const QString &name)
    : m_target(target), m_name(name)
{
}

ArchiveConnection::~ArchiveConnection()
{
    if (m_db.isValid())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

std::unique_ptr<ArchiveConnection> ArchiveConnection::open(const Target &target, QString *error)
{
    const bool postgres = target.backend == Backend::Postgres;
    const QString driver = postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        *error = QStringLiteral("cannot open the archive %1: Qt SQL has no %2 driver (Debian package %3)")
                     .arg(target.display, driver,
                          postgres ? QStringLiteral("libqt6sql6-psql") : QStringLiteral("libqt6sql6-sqlite"));
        return nullptr;
    }
    std::unique_ptr<ArchiveConnection> connection(new ArchiveConnection(target, uniqueConnectionName()));
    QSqlDatabase &db = connection->m_db;
    db = QSqlDatabase::addDatabase(driver, connection->m_name);

    if (postgres) {
        const PostgresLocation &pg = target.postgres;
        if (!pg.host.isEmpty())
            db.setHostName(pg.host);
        if (pg.port > 0)
            db.setPort(pg.port);
        db.setDatabaseName(pg.database);
        if (!pg.user.isEmpty())
            db.setUserName(pg.user);
        // An empty password is never passed: libpq then reads PGPASSWORD and
        // ~/.pgpass itself.
        if (!pg.password.isEmpty())
            db.setPassword(pg.password);
        db.setConnectOptions(QStringLiteral("connect_timeout=10;application_name=clocktool"));
        if (!db.open()) {
            *error = connection->failure(QStringLiteral("cannot connect to the archive"), db.lastError());
            return nullptr;
        }
        // The schema server notices ("already exists, skipping") are no news.
        if (!connection->exec(QStringLiteral("SET client_min_messages = warning"),
                              QStringLiteral("cannot set up the connection to the archive"), error))
            return nullptr;
        // No JIT compilation: every statement here is a short read or write
        // by an index, but the planner's guess for a range of a bound
        // parameter (half a percent of the table) makes some look long
        // enough to compile, which costs 50 to 70 ms each time (the hours
        // of GET /api/v1/records/hourly: 2 ms without, 80 ms with). A server
        // older than JIT (before PostgreSQL 11) has no such setting.
        if (!connection->exec(
                QStringLiteral("SELECT set_config(name, 'off', false) FROM pg_settings WHERE name = 'jit'"),
                QStringLiteral("cannot set up the connection to the archive"), error))
            return nullptr;
        if (!pg.schema.isEmpty() &&
            !connection->exec(QStringLiteral("SET search_path TO %1").arg(pg.schema),
                              QStringLiteral("cannot choose the schema %1 in the archive").arg(pg.schema),
                              error))
            return nullptr;
        return connection;
    }

    const Testing::SqliteLimits limits = Testing::sqliteLimits();
    const QFileInfo file(target.path);
    if (!file.dir().exists() && !QDir().mkpath(file.absolutePath())) {
        *error = QStringLiteral("cannot open the archive %1: cannot create the folder %2")
                     .arg(target.display, file.absolutePath());
        return nullptr;
    }
    connection->m_busyTimeoutMs = limits.busyTimeoutMs;
    connection->m_writers = writersOf(target.path);
    db.setDatabaseName(target.path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(limits.busyTimeoutMs));
    if (!db.open()) {
        *error = connection->failure(QStringLiteral("cannot open the archive"), db.lastError());
        return nullptr;
    }
    // The first statement reads the file's header: a file that is no
    // database fails here. WAL lets readers go on beside the one writer;
    // FULL makes a commit survive a power cut before a clear is sent. A page
    // cache of 32 MB holds the card index of a large download, which is
    // written in no order.
    const QString setUp = QStringLiteral("cannot open the archive");
    if (!connection->exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(limits.busyTimeoutMs), setUp,
                          error) ||
        !connection->enterWal(setUp, error) ||
        !connection->exec(QStringLiteral("PRAGMA synchronous = FULL"), setUp, error) ||
        !connection->exec(QStringLiteral("PRAGMA cache_size = -32768"), setUp, error))
        return nullptr;
    if (limits.maxPageCount > 0 &&
        !connection->exec(QStringLiteral("PRAGMA max_page_count = %1").arg(limits.maxPageCount), setUp,
                          error))
        return nullptr;
    return connection;
}

bool ArchiveConnection::enterWal(const QString &what, QString *error)
{
    // Turning a new file to WAL takes an exclusive lock without SQLite's busy
    // wait, so a thread or program opening the same new file at the same
    // moment is told at once that the database is locked. It tries again
    // while the file is busy, within the busy time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_busyTimeoutMs);
    for (;;) {
        QSqlQuery query(m_db);
        if (query.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
            return true;
        if (!isBusy(query.lastError()) || std::chrono::steady_clock::now() >= deadline) {
            *error = failure(what, query.lastError());
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QString ArchiveConnection::timestampParameter() const
{
    return m_target.backend == Backend::Postgres ? QStringLiteral("CAST(? AS TIMESTAMP)")
                                                 : QStringLiteral("?");
}

QString ArchiveConnection::failure(const QString &what, const QSqlError &error) const
{
    QString text = driverErrorText(error);
    if (text.isEmpty())
        text = QStringLiteral("unknown database error");
    return QStringLiteral("%1 (%2): %3").arg(what, m_target.display, text);
}

bool ArchiveConnection::exec(const QString &sql, const QString &what, QString *error)
{
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return true;
    *error = failure(what, query.lastError());
    return false;
}

bool ArchiveConnection::exec(QSqlQuery &query, const QString &what, QString *error)
{
    if (query.exec())
        return true;
    *error = failure(what, query.lastError());
    return false;
}

bool ArchiveConnection::beginWrite(QString *error)
{
    if (m_target.backend == Backend::Postgres)
        return exec(QStringLiteral("BEGIN"), QStringLiteral("cannot start writing to the archive"), error);
    // A turn not had within the busy time-out leaves the wait to SQLite,
    // which then says the database is locked.
    if (m_writers && !m_writing.owns_lock())
        m_writing = std::unique_lock(*m_writers, std::chrono::milliseconds(m_busyTimeoutMs));
    if (exec(QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("cannot start writing to the archive"), error))
        return true;
    endTurn();
    return false;
}

bool ArchiveConnection::commit(QString *error)
{
    if (exec(QStringLiteral("COMMIT"), QStringLiteral("cannot commit to the archive"), error)) {
        endTurn();
        return true;
    }
    rollback();
    return false;
}

void ArchiveConnection::endTurn()
{
    if (m_writing.owns_lock())
        m_writing.unlock();
    m_writing = {};
}

void ArchiveConnection::rollback()
{
    // After some failures (a full disk) SQLite has already rolled back; the
    // second ROLLBACK's complaint about that is no news.
    QSqlQuery query(m_db);
    query.exec(QStringLiteral("ROLLBACK"));
    endTurn();
}

} // namespace Archive
