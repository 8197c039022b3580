// One Qt SQL connection to the archive, SQLite or PostgreSQL, with a name of
// its own; it belongs to the thread that opened it and is removed when the
// object goes. Every error text names the location without its password.
#pragma once

#include "archive/ArchiveLocation.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <memory>
#include <mutex>

namespace Archive {

enum class Backend { Sqlite, Postgres };

// A location read once: the file of SQLite, or the parts of a PostgreSQL URI.
struct Target {
    Backend backend = Backend::Sqlite;
    QString path;
    PostgresLocation postgres;
    QString display; // displayLocation(location)

    static std::optional<Target> fromLocation(const QString &location, QString *error);
};

class ArchiveConnection {
public:
    static std::unique_ptr<ArchiveConnection> open(const Target &target, QString *error);
    ~ArchiveConnection();
    ArchiveConnection(const ArchiveConnection &) = delete;
    ArchiveConnection &operator=(const ArchiveConnection &) = delete;

    const Target &target() const { return m_target; }
    Backend backend() const { return m_target.backend; }
    QSqlDatabase &db() { return m_db; }

    // A bound parameter of the timestamp columns: PostgreSQL needs the type
    // said, SQLite keeps the text.
    QString timestampParameter() const;

    // "what (location): the driver's text".
    QString failure(const QString &what, const QSqlError &error) const;
    bool exec(const QString &sql, const QString &what, QString *error);
    bool exec(QSqlQuery &query, const QString &what, QString *error);
    // A write transaction; in SQLite it takes the write lock at once (waiting
    // up to the busy time-out) rather than at its first write. The writers
    // of one SQLite file in this process take turns on a mutex first, so
    // that a waiting worker starts the moment the file is free instead of
    // at the next wake-up of SQLite's busy wait (which sleeps up to 100 ms).
    bool beginWrite(QString *error);
    bool commit(QString *error);
    void rollback();

private:
    ArchiveConnection(const Target &target, const QString &name);
    void endTurn();
    bool enterWal(const QString &what, QString *error);

    Target m_target;
    QString m_name;
    QSqlDatabase m_db;
    int m_busyTimeoutMs = 0;
    std::shared_ptr<std::timed_mutex> m_writers; // SQLite: this file's writers in this process
    std::unique_lock<std::timed_mutex> m_writing;
};

} // namespace Archive
