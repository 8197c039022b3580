/*
 * Runs a throw-away PostgreSQL 15 server for the test process, started on demand and removed after
 * the last test. ensureStarted() makes the folder, gets a cluster from initdb or a template shared
 * between processes, adds the password rule and leaves the start to startServer(). halt() keeps
 * the folder and port for another start, while stop() gives up both. Commands go through run(),
 * which needs m_root set because its log lies there, and which changes to the postgres account
 * when the tests run as root. SQL goes over TCP through Qt's QPSQL driver.
 */
#include "tests/support/PgTestServer.h"

#include "archive/DriverText.h"
#include "tests/support/FreePort.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace PgTest {

namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin";


// googletest calls TearDown() after the last test, still inside main, so the server ends before
// static objects are destroyed. The destructor's own stop() then finds nothing left to do.
class ServerEnvironment : public testing::Environment {
public:
    void TearDown() override { server().stop(); }
};

// Registered during static initialisation, before main runs the tests. googletest owns the object
// and deletes it, so nothing here may.
const auto *const environment = testing::AddGlobalTestEnvironment(new ServerEnvironment);

} // namespace

PgTestServer &server()
{
    static PgTestServer instance;
    return instance;
}

PgTestServer::~PgTestServer() { stop(); }

bool PgTestServer::run(const std::string &what, const std::vector<std::string> &command,
                       std::string *error) const
{
    std::vector<std::string> args;
    // initdb and pg_ctl refuse to run as root, so runuser is put in front of the command.
    if (::geteuid() == 0)
        args = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    args.insert(args.end(), command.begin(), command.end());
    // Points into the strings of args, which must not change from here until the spawn.
    // posix_spawn() does not search PATH, so the first entry has to be a full path.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = m_root + "/commands.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is appended to the log and standard error follows it. The log is opened
    // before the program begins, so as root it is opened before runuser changes the account.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // waitpid() is reached only after a successful spawn. An end by a signal counts as a failure,
    // like an exit code other than 0. The commands share one log, so the error text also holds
    // what earlier ones wrote.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        *error = what + " failed: " + output;
        return false;
    }
    return true;
}

bool PgTestServer::initdb(const std::string &data, std::string *error) const
{
    // With trust the superuser postgres needs no password, which exec() and firstValue() rely on.
    // --no-sync skips flushing to disk, needless for a cluster that is thrown away.
    return run("initdb", {kBin + "/initdb", "--no-sync", "-A", "trust", "-U", "postgres", "-D", data}, error);
}

bool PgTestServer::makeCluster(const std::string &data, std::string *error) const
{
    const char *const templateDir = std::getenv("CLOCKTOOL_PG_TEMPLATE");
    if (!templateDir || !*templateDir)
        return initdb(data, error);
    // The first process makes the template; the others wait on the lock and
    // copy it. As root the folder belongs to postgres, like m_root.
    const std::string folder = templateDir;
    const std::string cluster = folder + "/data";
    // The lock file lies beside the folder, because the folder itself may be removed and made anew
    // below. O_CLOEXEC keeps the descriptor out of the commands run meanwhile, where an inherited
    // copy could go on holding the lock.
    const int lock = ::open((folder + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *error = "cannot lock the cluster template " + folder + ".lock";
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    bool ok = true;
    // data appears only through the rename below, so this file in it marks a finished template.
    if (!std::filesystem::exists(cluster + "/PG_VERSION")) {
        std::error_code ignored;
        // Clears what a failed attempt left; create_directory() answers false for a folder that
        // already exists.
        std::filesystem::remove_all(folder, ignored);
        ok = std::filesystem::create_directory(folder, ignored);
        if (ok && ::geteuid() == 0) {
            const passwd *account = ::getpwnam("postgres");
            ok = account && ::chown(folder.c_str(), account->pw_uid, account->pw_gid) == 0;
        }
        if (!ok)
            *error = "cannot make the cluster template folder " + folder;
        // Made beside and renamed, so a failed initdb leaves no half template.
        ok = ok && initdb(folder + "/new", error);
        if (ok && ::rename((folder + "/new").c_str(), cluster.c_str()) != 0) {
            *error = "cannot rename the cluster template in " + folder;
            ok = false;
        }
    }
    // Still under the lock. -a keeps owner and modes, which matter because the server refuses a
    // data folder that belongs to another account or is open to others.
    ok = ok && run("copy of the cluster template", {"/bin/cp", "-a", cluster, data}, error);
    ::close(lock);
    return ok;
}

bool PgTestServer::ensureStarted(std::string *error)
{
    if (m_running)
        return true;
    // After halt() the cluster and its role are already there, and only the server has to start
    // again.
    if (!m_root.empty())
        return startServer(error);
    if (!std::filesystem::exists(kBin + "/initdb") || !std::filesystem::exists(kBin + "/pg_ctl")) {
        *error = "the PostgreSQL 15 server is not installed (" + kBin +
                 "/initdb missing); scripts/deps.sh installs the package postgresql";
        return false;
    }
    char pattern[] = "/tmp/clocktool-pg-XXXXXX";
    if (!::mkdtemp(pattern)) {
        *error = "cannot make a temporary folder";
        return false;
    }
    m_root = pattern;
    // mkdtemp() makes the folder for its owner alone, so as root it must be handed to postgres
    // before initdb can write in it.
    if (::geteuid() == 0) {
        const passwd *account = ::getpwnam("postgres");
        if (!account || ::chown(m_root.c_str(), account->pw_uid, account->pw_gid) != 0) {
            *error = "running as root, the server needs the postgres account to own " + m_root;
            return false;
        }
    }
    const std::string data = m_root + "/data";
    if (!makeCluster(data, error))
        return false;
    {
        // The first line that matches decides: the password role is checked,
        // everyone else is trusted.
        const std::string hba = data + "/pg_hba.conf";
        std::ifstream in(hba);
        // Read completely before the same file is opened for writing, which empties it. This
        // happens before the first start, so the server knows the rule from the beginning.
        const std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream out(hba, std::ios::trunc);
        out << "host all " << kPasswordUser << " 127.0.0.1/32 scram-sha-256\n" << rest;
    }
    if (!startServer(error))
        return false;
    std::string sqlError;
    // exec() connects as postgres, whom the rule just added does not concern, so it gets in
    // without a password.
    if (!exec(QStringLiteral("postgres"),
              QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'")
                  .arg(QString::fromLatin1(kPasswordUser), QString::fromLatin1(kPassword)),
              &sqlError)) {
        *error = "cannot create the password role: " + sqlError;
        return false;
    }
    return true;
}

bool PgTestServer::startServer(std::string *error)
{
    // A first start takes a port of its own, and another when a test that
    // chose the same number at the same moment has it; a start after halt()
    // keeps the port its clients know.
    const bool choose = m_port == 0;
    // Five tries only for a first start, each with a newly chosen port; with a kept port the first
    // failure returns. *error then holds the text of the last run().
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (choose)
            m_port = testsupport::freeLoopbackPort();
        // The socket folder is m_root, so the server needs no access to the system's own one.
        // Without fsync a commit can be lost only when the machine itself fails; it outlives the
        // immediate stop of halt().
        const std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(m_port) +
                                    " -c unix_socket_directories=" + m_root + " -c fsync=off" +
                                    // Autovacuum's ANALYZE takes a transaction id: while it runs
                                    // the outbox's readers, which read only below every running
                                    // transaction, see nothing new, and a case that reads right
                                    // after a commit would find nothing now and then.
                                    " -c autovacuum=off";
        // -w returns once the server takes connections, or fails after the 60 s of -t, so a caller
        // can connect at once.
        if (run("pg_ctl start",
                {kBin + "/pg_ctl", "start", "-w", "-t", "60", "-D", m_root + "/data", "-l",
                 m_root + "/server.log", "-o", options},
                error)) {
            m_running = true;
            return true;
        }
        if (!choose)
            return false;
    }
    return false;
}

// An immediate stop cuts the connections and skips the final checkpoint, like a crash; the next
// start recovers from the write-ahead log. m_running changes only on success, and m_root and
// m_port stay, so ensureStarted() starts the same cluster on the same port.
bool PgTestServer::halt(std::string *error)
{
    if (!m_running)
        return true;
    if (!run("pg_ctl stop", {kBin + "/pg_ctl", "stop", "-m", "immediate", "-w", "-D", m_root + "/data"},
             error))
        return false;
    m_running = false;
    return true;
}

void PgTestServer::stop()
{
    // The server is stopped before the folder goes, as pg_ctl finds it through the pid file in the
    // data folder.
    if (m_running) {
        std::string ignored;
        run("pg_ctl stop", {kBin + "/pg_ctl", "stop", "-m", "immediate", "-w", "-D", m_root + "/data"},
            &ignored);
        m_running = false;
    }
    if (!m_root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
        // Cleared with the port, so a second stop() does nothing and a later ensureStarted() makes
        // a new cluster on a new port.
        m_root.clear();
        m_port = 0;
    }
}

std::string PgTestServer::logText() const
{
    if (m_root.empty())
        return {};
    std::ifstream in(m_root + "/server.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

QString PgTestServer::uri(const QString &database, const QString &user, const QString &password) const
{
    const QString userPart =
        password.isEmpty() ? user
                           : user + QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(password));
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(userPart).arg(m_port).arg(database);
}

bool PgTestServer::exec(const QString &database, const QString &sql, std::string *error) const
{
    // A statement that returns no rows still gives a value, an empty string; only a failure gives
    // none.
    return firstValue(database, sql, error).has_value();
}

std::optional<QString> PgTestServer::firstValue(const QString &database, const QString &sql,
                                                std::string *error) const
{
    // Qt keeps connections by name for the whole process, so each call takes a name of its own and
    // calls at the same time do not replace each other's connection.
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("pg-test-server-%1").arg(++counter);
    std::optional<QString> answer;
    {
        // The block ends the lives of db and query before removeDatabase(), which would otherwise
        // find the connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(QStringLiteral("127.0.0.1"));
        db.setPort(m_port);
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql))
                answer = query.next() ? query.value(0).toString() : QString();
            else
                *error = Archive::driverErrorText(query.lastError()).toStdString();
        } else {
            *error = Archive::driverErrorText(db.lastError()).toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return answer;
}

// Connects to the postgres database, since a session cannot drop the one it is in. FORCE ends
// sessions that still use the old one. Drop and create are sent separately, as neither may run
// inside a transaction block. The name goes in unquoted, so the server folds it to lower case.
bool PgTestServer::createDatabase(const QString &name, std::string *error, const QString &owner) const
{
    // New and empty also when a case before in this process (a repeated run)
    // made one of the name.
    return exec(QStringLiteral("postgres"), QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name),
                error) &&
           exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(name, owner),
                error);
}

} // namespace PgTest
