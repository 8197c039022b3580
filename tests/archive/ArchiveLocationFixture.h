// A new empty archive location on either back end for one test (an SQLite file
// in a temporary folder, or a database of its own on the test program's
// PostgreSQL server), and plain SQL on it beside the archive: to break it on
// purpose or to look at what was stored.
#pragma once

#include "archive/DriverText.h"
#include "tests/support/ArchiveBackends.h"
#include "tests/support/PgTestServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace archivetest {

using Archive::Backend;

class ArchiveLocationFixture {
public:
    explicit ArchiveLocationFixture(Backend backend) : m_backend(backend) {}

    // Fails the test (fatally) when the location cannot be made.
    void create()
    {
        if (m_backend == Backend::Sqlite) {
            ASSERT_TRUE(m_dir.isValid());
            m_location = m_dir.filePath(QStringLiteral("records.sqlite"));
            return;
        }
        std::string error;
        ASSERT_TRUE(PgTest::server().ensureStarted(&error)) << error;
        static std::atomic<int> counter{0};
        m_database = QStringLiteral("archive_%1_%2").arg(::getpid()).arg(++counter);
        ASSERT_TRUE(PgTest::server().createDatabase(m_database, &error)) << error;
        m_location = PgTest::server().uri(m_database);
    }

    const QString &location() const { return m_location; }
    const QString &database() const { return m_database; }
    QString folder() const { return m_dir.path(); }

    bool rawExec(const QString &sql, std::string *error) const { return rawText(sql, error).has_value(); }

    // rawText for a query that must answer: a failure fails the test (not
    // fatally) and reads "(failed)".
    QString rawAnswer(const QString &sql) const
    {
        std::string error;
        const auto text = rawText(sql, &error);
        EXPECT_TRUE(text) << sql.toStdString() << ": " << error;
        return text.value_or(QStringLiteral("(failed)"));
    }

    // Makes the archive one of an older program: takes away what the schema
    // steps after `version` added (newest first), then sets the version.
    bool downgradeTo(int version, std::string *error) const
    {
        const bool pg = m_backend == Backend::Postgres;
        const std::vector<std::pair<int, const char *>> undo = {
            {7, "DROP INDEX records_time"},
            {6, "DROP TABLE audit"},
            {6, "DROP TABLE login_failures"},
            {6, "DROP TABLE api_tokens"},
            {6, "DROP TABLE users"},
            // PostgreSQL drops a column's indexes with it; SQLite refuses to.
            {5, pg ? nullptr : "DROP INDEX outbox_destination"},
            {5, "ALTER TABLE outbox DROP COLUMN replay_of"},
            {5, "ALTER TABLE outbox DROP COLUMN destination"},
            {4, pg ? "DROP TRIGGER records_outbox ON records" : "DROP TRIGGER records_outbox"},
            {4, pg ? "DROP FUNCTION records_outbox()" : nullptr},
            {4, "DROP TABLE outbox_parked"},
            {4, "DROP TABLE outbox_positions"},
            {4, "DROP TABLE outbox"},
            {3, "DROP TABLE terminal_status"},
            {2, "DROP TABLE cards"},
        };
        for (const auto &[step, statement] : undo) {
            if (step > version && statement && !rawExec(QString::fromLatin1(statement), error))
                return false;
        }
        return rawExec(QStringLiteral("UPDATE clocktool_schema SET version = %1").arg(version), error);
    }

    // The first column of the first row a query answers, as text (empty when
    // it answers no row); nullopt and *error when it fails.
    std::optional<QString> rawText(const QString &sql, std::string *error) const
    {
        if (m_backend == Backend::Postgres)
            return PgTest::server().firstValue(m_database, sql, error);
        std::optional<QString> answer;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(m_location);
            if (!db.open()) {
                *error = Archive::driverErrorText(db.lastError()).toStdString();
            } else {
                QSqlQuery query(db);
                if (query.exec(sql))
                    answer = query.next() ? query.value(0).toString() : QString();
                else
                    *error = Archive::driverErrorText(query.lastError()).toStdString();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        return answer;
    }

private:
    Backend m_backend;
    QTemporaryDir m_dir;
    QString m_location;
    QString m_database;
};

} // namespace archivetest
