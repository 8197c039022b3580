// Where the archive is: the default file, the choice between an option, the
// environment and the default, and the reading of a PostgreSQL URI.
#pragma once

#include <QString>

#include <optional>

namespace Archive {

// A location postgresql://user[:password]@host[:port]/dbname[?schema=NAME],
// percent-decoded. Empty fields are left to libpq (its defaults, PGPASSWORD,
// ~/.pgpass).
struct PostgresLocation {
    QString user;
    QString password;
    QString host;
    int port = -1; // -1: libpq's default
    QString database;
    QString schema; // empty: the connection's default schema
};

bool isPostgresLocation(const QString &location);
// The parts of a PostgreSQL location; nullopt and *error (without the
// password) when the text is no such URI.
std::optional<PostgresLocation> parsePostgresLocation(const QString &location, QString *error);
// A schema name the archive accepts: a plain identifier, at most 63 characters.
bool isPlainIdentifier(const QString &name);

} // namespace Archive
