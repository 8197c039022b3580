// clockd as a process over a PostgreSQL archive, against the clocksim
// program: the database going away for a while and coming back while swipes
// keep coming, two clockd on one archive and one device list (one of them
// killed; both sharing the console's users and audit trail, each with its own
// sessions), and a terminal that another collector holds.
#include "tests/cli/SimSiteFixture.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/support/FreePort.h"
#include "tests/support/PgTestServer.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestLedger.h"

#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for any machine; every wait ends as soon as its condition holds.
constexpr auto kPatience = 90s;
// How often a wait looks at its condition again.
constexpr auto kLookAgain = 50ms;
// clockd's worker threads.
constexpr int kWorkers = 4;

// Waits until done() holds, looking again every kLookAgain; false when it
// never did within the bound.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = kPatience)
{
    const auto deadline = Clock::now() + bound;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kLookAgain);
    }
    return true;
}

// A loopback port free at the moment (clockd's configuration names a port of
// its own; it fails to start, and says so, in the rare case that another
// program takes the port first).
int freeLoopbackPort() { return testsupport::freeLoopbackPort(); }

// Whether a line of text holds both parts.
bool hasLine(const std::string &text, const std::string &a, const std::string &b = {})
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
            return true;
        start = end + 1;
    }
    return false;
}

// One clockd program: its log (standard error) read as it comes, its port;
// the log kept in the test run's ledger when it goes.
class ClockdProcess {
public:
    explicit ClockdProcess(const std::string &config) : m_process(CLOCKD_PATH, {"--config", config}) {}
    ~ClockdProcess()
    {
        m_process.readAvailable();
        testledger::keepLog("clockd", m_process.errText);
    }
    ClockdProcess(const ClockdProcess &) = delete;
    ClockdProcess &operator=(const ClockdProcess &) = delete;

    // Reads what the program wrote so far (it never waits for the pipe).
    void pump()
    {
        for (int round = 0; round < 64; ++round) {
            pollfd p[2] = {{m_process.out, POLLIN, 0}, {m_process.err, POLLIN, 0}};
            if (::poll(p, 2, 0) <= 0)
                return;
            char buf[4096];
            for (int i = 0; i < 2; ++i)
                if (p[i].revents & (POLLIN | POLLHUP)) {
                    const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                    if (n > 0)
                        (i == 0 ? m_process.outText : m_process.errText).append(buf, static_cast<size_t>(n));
                    else if (i == 1)
                        m_ended = true;
                }
            if (m_ended)
                return;
        }
    }

    const std::string &log()
    {
        pump();
        return m_process.errText;
    }

    // Waits for a log line holding both parts; false at once when the
    // program ended without it.
    bool waitLog(const std::string &a, const std::string &b = {})
    {
        return waitUntil([&] { return hasLine(log(), a, b) || m_ended; }) && hasLine(log(), a, b);
    }

    // Waits for the start line; the port it listens on.
    bool started()
    {
        if (!waitLog("<5>clockd ", " started: "))
            return false;
        m_port = numberAfter(log(), "listening on 127.0.0.1:");
        return m_port > 0;
    }

    std::optional<clockdtest::ParsedResponse> get(const std::string &path) const
    {
        return clockdtest::exchange(static_cast<unsigned short>(m_port),
                                    clockdtest::httpRequest("GET", path));
    }
    std::optional<clockdtest::ParsedResponse> ask(const std::string &method, const std::string &target,
                                                  const std::string &headers,
                                                  const std::string &body = {}) const
    {
        return clockdtest::exchange(static_cast<unsigned short>(m_port),
                                    clockdtest::httpRequest(method, target, headers, body));
    }

    QJsonObject healthz(int *status) const
    {
        const auto r = get("/healthz");
        *status = r ? r->status : 0;
        return r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object() : QJsonObject();
    }

    // A sample of /metrics without labels; -1 when there is none.
    double metric(const std::string &name) const
    {
        const auto r = get("/metrics");
        if (!r)
            return -1;
        const std::string text = "\n" + r->body;
        const std::size_t at = text.find("\n" + name + " ");
        return at == std::string::npos ? -1 : std::atof(text.c_str() + at + name.size() + 2);
    }

    // The `collector` of the status rows it writes.
    QString collector() const
    {
        return QStringLiteral("%1:%2").arg(QSysInfo::machineHostName()).arg(m_process.pid);
    }

    void kill()
    {
        ::kill(m_process.pid, SIGKILL);
        ::waitpid(m_process.pid, nullptr, 0);
        m_process.pid = -1;
    }

    int stop()
    {
        ::kill(m_process.pid, SIGTERM);
        return m_process.finish(kPatience);
    }

private:
    Process m_process;
    int m_port = -1;
    bool m_ended = false; // its standard error closed
};

// A clocksim site whose terminals clockd collects into a database of a
// PostgreSQL server.
class ClockdSite : public SimSiteFixture {
protected:
    ClockdSite(const std::string &name, int terminals) : SimSiteFixture(name, terminals), m_count(terminals)
    {
    }

    PgTest::PgTestServer *pg = nullptr;
    QString database;
    int swiped = 0;

    // A new database on the server for this case.
    void useDatabase(PgTest::PgTestServer &server, const QString &name)
    {
        std::string error;
        ASSERT_TRUE(server.ensureStarted(&error)) << error;
        ASSERT_TRUE(server.createDatabase(name, &error)) << error;
        pg = &server;
        database = name;
    }

    QString uri() const { return pg->uri(database); }

    // clockd's configuration: every terminal of the site on the device list,
    // short intervals, the listener on any free loopback port.
    std::string config(const std::string &offlineAfter = "30s") const
    {
        std::string devices = "[Clock]\n";
        for (int id = 1; id <= m_count; ++id)
            devices += entry(id) + "=1\n";
        const std::string list = file("Config.ini", devices);
        return file("clockd-" + std::to_string(++m_configs) + ".conf",
                    "[site]\nname=pg-site\ndevices=" + list + "\narchive=" + uri().toStdString() +
                        "\n[collect]\ninterval=100ms\noffline_after=" + offlineAfter +
                        "\nworkers=" + std::to_string(kWorkers) +
                        "\n[http]\nlisten=127.0.0.1:" + std::to_string(freeLoopbackPort()) + "\n");
    }

    // Starts clockd and waits until every terminal is online.
    std::unique_ptr<ClockdProcess> startClockd()
    {
        auto clockd = std::make_unique<ClockdProcess>(config());
        EXPECT_TRUE(clockd->started()) << clockd->log();
        for (int id = 1; id <= m_count; ++id)
            EXPECT_TRUE(clockd->waitLog("<5>" + entry(id), ": online")) << clockd->log();
        return clockd;
    }

    // A new swipe with a card of its own, on the terminals in turn.
    void swipe()
    {
        const int id = 1 + swiped % m_count;
        const std::string card = std::to_string(70000000 + swiped);
        ASSERT_EQ(control(controlPort, "swipe 0" + std::to_string(id) + " " + card + "\n"), "ok\n");
        ++swiped;
    }

    // The records the terminals still hold.
    int heldEverywhere() const
    {
        int n = 0;
        for (int id = 1; id <= m_count; ++id) {
            const std::string reply = stored(id, "records");
            for (std::size_t at = 0; (at = reply.find('\n', at)) != std::string::npos; ++at)
                ++n;
            --n; // the "ok" line
        }
        return n;
    }

    // A number the database answers; -1 when it does not.
    long long sqlNumber(const QString &sql) const
    {
        std::string error;
        const auto value = pg->firstValue(database, sql, &error);
        return value && !value->isEmpty() ? value->toLongLong() : -1;
    }
    long long storedCount() const { return sqlNumber(QStringLiteral("SELECT count(*) FROM records")); }
    long long cardsStoredTwice() const
    {
        return sqlNumber(QStringLiteral(
            "SELECT count(*) FROM (SELECT card FROM records GROUP BY card HAVING count(*) > 1) t"));
    }

    // Every swipe made is in the archive exactly once and no longer on a
    // terminal.
    void expectEverySwipeStoredOnce()
    {
        ASSERT_TRUE(waitUntil([&] { return storedCount() == swiped && heldEverywhere() == 0; }))
            << storedCount() << " stored, " << heldEverywhere() << " held, " << swiped << " swiped";
        EXPECT_EQ(cardsStoredTwice(), 0);
    }

    std::vector<Archive::TerminalStatus> statusRows() const
    {
        std::vector<Archive::TerminalStatus> rows;
        QString error;
        auto store = Archive::TerminalStatusStore::openExisting(uri(), &error);
        if (store && !store->readAll(rows, &error))
            rows.clear();
        return rows;
    }

    int terminals() const { return m_count; }

private:
    int m_count;
    mutable int m_configs = 0;
};

// --- PostgreSQL going away and coming back -----------------------------------

// How long the database stays away once clockd has noticed. The field's case
// is half a minute; what clockd does does not depend on it, so the rows here
// are short: gone just long enough to be noticed, and a few seconds (through
// several of the workers' reconnection pauses).
struct Outage {
    const char *name;
    std::chrono::milliseconds length;
};
void PrintTo(const Outage &o, std::ostream *os) { *os << o.name; }

class PostgresAway : public ClockdSite, public ::testing::WithParamInterface<Outage> {
protected:
    PostgresAway() : ClockdSite("clockd-pg-away", 3) {}

    // A server of this case's own: the other cases of the program keep the
    // shared one running.
    PgTest::PgTestServer own;
};

TEST_P(PostgresAway, NothingIsClearedMeanwhileAndEverySwipeIsStoredOnceAfter)
{
    ASSERT_NO_FATAL_FAILURE(useDatabase(own, QStringLiteral("clockd_away")));
    auto clockd = startClockd();
    ASSERT_FALSE(HasFailure());
    for (int i = 0; i < 9; ++i)
        ASSERT_NO_FATAL_FAILURE(swipe());
    ASSERT_NO_FATAL_FAILURE(expectEverySwipeStoredOnce());
    int status = 0;
    EXPECT_EQ(clockd->healthz(&status)["status"].toString(), "ok");
    EXPECT_EQ(status, 200);

    std::string error;
    ASSERT_TRUE(own.halt(&error)) << error;
    const double pollsBefore = clockd->metric("clockd_polls_total");
    const auto away = Clock::now();
    const int swipedBefore = swiped;
    // Swipes keep coming while the database is away, until clockd has said
    // so in its log and over HTTP and the outage has lasted its length.
    QJsonObject unavailable;
    ASSERT_TRUE(waitUntil([&] {
        swipe();
        if (unavailable.isEmpty()) {
            int now = 0;
            const QJsonObject health = clockd->healthz(&now);
            if (now == 503)
                unavailable = health;
        }
        return hasLine(clockd->log(), "<3>archive: ", "(nothing is cleared until it answers)") &&
               !unavailable.isEmpty() && Clock::now() - away >= GetParam().length;
    })) << clockd->log();
    EXPECT_EQ(unavailable["status"].toString(), "unavailable");
    EXPECT_TRUE(unavailable["reason"].toString().startsWith("archive: "))
        << unavailable["reason"].toString().toStdString();
    EXPECT_EQ(clockd->metric("clockd_archive_up"), 0);
    // Nothing was cleared: every swipe since the database went is still on
    // its terminal.
    EXPECT_EQ(heldEverywhere(), swiped - swipedBefore);
    // The terminals are left alone meanwhile: each worker found the archive
    // failing once (the polls in hand when it went among them), dropped its
    // connection and then only tries to open a new one.
    EXPECT_LE(clockd->metric("clockd_polls_total") - pollsBefore, kWorkers + terminals());

    ASSERT_TRUE(own.ensureStarted(&error)) << error;
    const QDateTime back = QDateTime::currentDateTime().addSecs(-1);
    EXPECT_TRUE(clockd->waitLog("<5>archive: answering again")) << clockd->log();
    for (int i = 0; i < 6; ++i)
        ASSERT_NO_FATAL_FAILURE(swipe());
    // The workers reconnected by themselves: what waited on the terminals
    // and what came after is stored, each swipe once, and cleared.
    ASSERT_NO_FATAL_FAILURE(expectEverySwipeStoredOnce());
    EXPECT_TRUE(waitUntil([&] {
        int now = 0;
        return clockd->healthz(&now)["status"].toString() == "ok" && now == 200;
    }));
    EXPECT_EQ(clockd->metric("clockd_archive_up"), 1);
    // The status rows are written again, on new connections.
    EXPECT_TRUE(waitUntil([&] {
        const auto rows = statusRows();
        return static_cast<int>(rows.size()) == terminals() &&
               std::all_of(rows.begin(), rows.end(),
                           [&](const auto &r) { return r.online && r.updatedAt >= back; });
    }));
    EXPECT_EQ(clockd->stop(), 0) << clockd->log();
}

INSTANTIATE_TEST_SUITE_P(Outages, PostgresAway,
                         ::testing::Values(Outage{"JustNoticed", 0ms}, Outage{"SomeSeconds", 4s}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- several clockd on one archive -------------------------------------------

class TwoClockdOnPostgres : public ClockdSite {
protected:
    TwoClockdOnPostgres() : ClockdSite("clockd-pg-two", 3) {}
};

TEST_F(TwoClockdOnPostgres, BothCollectEachSwipeOnceAndTheSurvivorTakesOverAKilledOne)
{
    ASSERT_NO_FATAL_FAILURE(useDatabase(PgTest::server(), QStringLiteral("clockd_two")));
    auto first = startClockd();
    auto second = startClockd();
    ASSERT_FALSE(HasFailure());
    // Swipes come while both collect; the first is killed halfway.
    constexpr int kSwipes = 60;
    ASSERT_TRUE(waitUntil([&] {
        swipe();
        if (swiped == kSwipes / 2) {
            // What a reader sees while both run: each row written by one of them.
            const auto rows = statusRows();
            EXPECT_EQ(static_cast<int>(rows.size()), terminals());
            for (const auto &row : rows) {
                EXPECT_TRUE(row.online) << row.terminal.toStdString();
                EXPECT_TRUE(row.collector == first->collector() || row.collector == second->collector())
                    << row.collector.toStdString();
            }
            first->kill();
        }
        return swiped >= kSwipes;
    }));
    ASSERT_NO_FATAL_FAILURE(expectEverySwipeStoredOnce());
    // The survivor never lost a terminal.
    int status = 0;
    const QJsonObject health = second->healthz(&status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(health["online"].toInt(), terminals());
    EXPECT_EQ(health["offline"].toInt(), 0);
    EXPECT_FALSE(hasLine(second->log(), ": offline (")) << second->log();
    // Within a refresh of the rows, every one is the survivor's.
    EXPECT_TRUE(waitUntil([&] {
        const auto rows = statusRows();
        return static_cast<int>(rows.size()) == terminals() &&
               std::all_of(rows.begin(), rows.end(),
                           [&](const auto &r) { return r.online && r.collector == second->collector(); });
    }));
    auto reader = clockctl({"status", "--db", uri().toStdString()});
    EXPECT_EQ(reader->finish(), 0) << reader->outText << reader->errText;
    EXPECT_EQ(second->stop(), 0) << second->log();
}

// The console's users are the archive's, shared by every clockd over it; a
// session is the clockd's that opened it.
TEST_F(TwoClockdOnPostgres, ShareTheirUsersAndAuditTrailAndKeepEachItsOwnSessions)
{
    ASSERT_NO_FATAL_FAILURE(useDatabase(PgTest::server(), QStringLiteral("clockd_two_api")));
    const std::string firstConfig = config();
    ClockdProcess first(firstConfig);
    ClockdProcess second(config());
    ASSERT_TRUE(first.started()) << first.log();
    ASSERT_TRUE(second.started()) << second.log();
    const std::string password = "a pass phrase of the site";
    const std::string bobsPassword = "bob's own phrase";
    testledger::keepSecret(password);
    testledger::keepSecret(bobsPassword);
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::write(in[1], (password + "\n").data(), password.size() + 1),
              static_cast<ssize_t>(password.size() + 1));
    ::close(in[1]);
    Process add(CLOCKD_PATH, {"user", "add", "ada", "--role", "admin", "--config", firstConfig}, {}, {},
                in[0]);
    ::close(in[0]);
    ASSERT_EQ(add.finish(kPatience), 0) << add.errText;

    const std::string json = "Content-Type: application/json\r\n";
    const std::string credentials = R"({"user":"ada","password":")" + password + "\"}";
    const auto here = first.ask("POST", "/api/v1/session", json, credentials);
    const auto there = second.ask("POST", "/api/v1/session", json, credentials);
    ASSERT_TRUE(here && there);
    ASSERT_EQ(here->status, 200) << here->body;
    ASSERT_EQ(there->status, 200) << there->body;
    const std::string cookie =
        "Cookie: " + here->header("set-cookie").substr(0, here->header("set-cookie").find(';')) + "\r\n";
    const std::string csrf = QJsonDocument::fromJson(QByteArray::fromStdString(here->body))
                                 .object()["csrf"]
                                 .toString()
                                 .toStdString();
    const auto elsewhere = second.ask("GET", "/api/v1/session", cookie);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 401);

    // A user the first adds logs in at the second, whose audit trail shows it.
    const auto added = first.ask("POST", "/api/v1/users", cookie + "X-CSRF-Token: " + csrf + "\r\n" + json,
                                 R"({"name":"bob","role":"viewer","password":")" + bobsPassword + "\"}");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 201) << added->body;
    const auto bob =
        second.ask("POST", "/api/v1/session", json, R"({"user":"bob","password":")" + bobsPassword + "\"}");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->status, 200) << bob->body;
    const std::string thereCookie =
        "Cookie: " + there->header("set-cookie").substr(0, there->header("set-cookie").find(';')) + "\r\n";
    const auto audit = second.ask("GET", "/api/v1/audit", thereCookie);
    ASSERT_TRUE(audit);
    ASSERT_EQ(audit->status, 200) << audit->body;
    EXPECT_NE(
        audit->body.find(R"("action":"POST /api/v1/users","parameters":{"name":"bob","role":"viewer"})"),
        std::string::npos)
        << audit->body;
    EXPECT_EQ(first.stop(), 0) << first.log();
    EXPECT_EQ(second.stop(), 0) << second.log();
    testledger::keepSecret(csrf);
    for (const std::string &secret : {password, bobsPassword, csrf}) {
        EXPECT_EQ(first.log().find(secret), std::string::npos) << first.log();
        EXPECT_EQ(second.log().find(secret), std::string::npos) << second.log();
    }
}

// --- a terminal another collector holds --------------------------------------

class PostgresHeldTerminal : public ClockdSite {
protected:
    PostgresHeldTerminal() : ClockdSite("clockd-pg-held", 1) {}
};

TEST_F(PostgresHeldTerminal, IsNoFailureAndIsCollectedOnceLetGo)
{
    ASSERT_NO_FATAL_FAILURE(useDatabase(PgTest::server(), QStringLiteral("clockd_held")));
    auto clockd = startClockd();
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(swipe());
    ASSERT_NO_FATAL_FAILURE(expectEverySwipeStoredOnce());
    ASSERT_TRUE(waitUntil([&] { return statusRows().size() == 1; }));
    const QString terminal = statusRows().front().terminal;

    // Another collector (this test) takes the terminal.
    QString error;
    auto archive = Archive::RecordArchive::open(uri(), &error);
    ASSERT_TRUE(archive) << error.toStdString();
    auto holder = archive->begin(terminal, QStringLiteral("another collector"), 0, &error);
    ASSERT_TRUE(holder) << error.toStdString();
    ASSERT_NO_FATAL_FAILURE(swipe());
    // Two whole polls of the terminal while it is held (the one in hand when
    // it was taken may have begun before).
    const double polls = clockd->metric("clockd_polls_total");
    ASSERT_TRUE(waitUntil([&] { return clockd->metric("clockd_polls_total") >= polls + 3; }));

    EXPECT_EQ(heldEverywhere(), 1);
    EXPECT_EQ(storedCount(), 1);
    // The terminal answers and is in good hands: no failure, no error in its
    // row, the archive fine.
    EXPECT_EQ(clockd->metric("clockd_poll_failures_total"), 0);
    EXPECT_EQ(clockd->metric("clockd_archive_up"), 1);
    int status = 0;
    const QJsonObject health = clockd->healthz(&status);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(health["online"].toInt(), 1);
    const auto rows = statusRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows.front().online);
    EXPECT_EQ(rows.front().lastError, "") << rows.front().lastError.toStdString();
    EXPECT_FALSE(hasLine(clockd->log(), "<3>")) << clockd->log();
    EXPECT_FALSE(hasLine(clockd->log(), "<4>")) << clockd->log();

    // Let go, the terminal is collected at clockd's next poll.
    holder.reset();
    ASSERT_NO_FATAL_FAILURE(expectEverySwipeStoredOnce());
    EXPECT_EQ(clockd->stop(), 0) << clockd->log();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
