// A private PostgreSQL server for one test program: a fresh cluster in a
// temporary folder on a free loopback port, started on first use and removed
// at the end. As root it runs the server as the postgres account (the server
// refuses root). Missing server binaries are a failure, never a skip.
// ctest runs each case (or, in the sanitizer build, each program) in a
// process of its own and initdb is most of a start, so under ctest the
// cluster is a copy of one template that the first case makes
// (CLOCKTOOL_PG_TEMPLATE, cmake/Testing.cmake).
// A test that stops the server for a while (halt) makes a PgTestServer of its
// own, so that the other cases of its program keep theirs.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace PgTest {

class PgTestServer {
public:
    // The role whose password is checked (scram-sha-256); every other role
    // is trusted.
    static constexpr const char *kPasswordUser = "secured";
    static constexpr const char *kPassword = "right horse";

    ~PgTestServer();

    // Starts the server unless it runs (again, after halt: the same cluster
    // on the same port); false and *error when it cannot.
    bool ensureStarted(std::string *error);
    // Stops the server at once, as a crash would, keeping its cluster and its
    // port: its clients lose their connections and new ones are refused.
    bool halt(std::string *error);
    // Stops the server and removes its cluster.
    void stop();

    int port() const { return m_port; }
    // What the server logged so far (empty before its first start).
    std::string logText() const;
    // postgresql://user[:password]@127.0.0.1:port/database[?schema=...]
    QString uri(const QString &database, const QString &user = QStringLiteral("postgres"),
                const QString &password = {}) const;
    // Runs statements on a database as postgres (CREATE DATABASE on "postgres").
    bool exec(const QString &database, const QString &sql, std::string *error) const;
    // The first column of the first row a query answers, as text (empty when
    // it answers no row); nullopt and *error when it fails.
    std::optional<QString> firstValue(const QString &database, const QString &sql, std::string *error) const;
    // A new empty database, owned by owner.
    bool createDatabase(const QString &name, std::string *error,
                        const QString &owner = QStringLiteral("postgres")) const;

private:
    bool initdb(const std::string &data, std::string *error) const;
    // data: a new cluster, copied from the template when one is named.
    bool makeCluster(const std::string &data, std::string *error) const;
    bool run(const std::string &what, const std::vector<std::string> &command, std::string *error) const;
    bool startServer(std::string *error);

    std::string m_root;
    int m_port = 0;
    bool m_running = false;
};

// The server of this test program; stopped by the GoogleTest environment
// that PgTestServer.cpp registers.
PgTestServer &server();

} // namespace PgTest
