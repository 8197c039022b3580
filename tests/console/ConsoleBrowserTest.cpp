// The site console in a real browser, on each kind of archive: clockd
// serving the console's files from the source folder, on the site of
// tests/clockd/ClockdSite.h with one more terminal that a case may stop, over
// an SQLite file or a database of the tests' private PostgreSQL server, and
// the Playwright cases of this folder run by Node.js in Debian's Chromium,
// headless, once the terminals are online. Their report is this case's
// output; their screenshots and the traces of failed cases are in the build
// folder (console-tests/ARCHIVE/). The passwords the cases make, clockd's
// log, the server's and the archive's audit rows go into the test run's
// ledger for its last check (tests/support/TestLedger.h). A browser, Node.js
// or npm package that is missing fails the case with how to install it.
#include "tests/clockd/ClockdSite.h"
#include "tests/support/PgTestServer.h"

#include "archive/Accounts.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace clockdtest;

constexpr const char *kChromium = "/usr/bin/chromium";
// Playwright ends a run after 360 s of its own (playwright.config.js); this
// bound is only reached when it hangs, and stays below the ctest's TIMEOUT.
constexpr std::chrono::seconds kPlaywrightPatience{390};
constexpr const char *kInstall = "install what the tests need with: sudo bash scripts/deps.sh";

// The program's path on PATH; empty when it is on none of it.
std::string onPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string fileText(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class ArchiveKind { Sqlite, Postgres };

std::string nameOf(ArchiveKind kind) { return kind == ArchiveKind::Sqlite ? "sqlite" : "postgres"; }
void PrintTo(ArchiveKind kind, std::ostream *os) { *os << nameOf(kind); }

// The terminal a case may stop: alone on an endpoint of its own, so that no
// other terminal goes with it.
constexpr const char *kStoppableHost = "127.0.0.4";
constexpr const char *kStoppableId = "06";

class ConsoleInChromium : public ClockdSite, public ::testing::WithParamInterface<ArchiveKind> {
protected:
    ConsoleInChromium() : ClockdSite("console-" + nameOf(GetParam()))
    {
        httpLines = std::string("console=") + CONSOLE_FILES + "\n";
        moreSimArgs = {"--tcp", std::string(kStoppableHost) + ":0", "--ids", kStoppableId};
    }

    void SetUp() override
    {
        if (GetParam() == ArchiveKind::Postgres) {
            std::string error;
            ASSERT_TRUE(PgTest::server().ensureStarted(&error)) << error;
            ASSERT_TRUE(PgTest::server().createDatabase(QStringLiteral("console"), &error)) << error;
            archiveUri = PgTest::server().uri(QStringLiteral("console")).toStdString();
        }
        ASSERT_NO_FATAL_FAILURE(ClockdSite::SetUp());
        const int port = numberAfter(simReady(), std::string("ready tcp ") + kStoppableHost + ":");
        ASSERT_GT(port, 0) << simReady();
        stoppable = std::string(kStoppableId) + "," + kStoppableHost + "," + std::to_string(port);
        writeDevices({1, 2, 3, 4}, stoppable + "=1\n");
    }

    void TearDown() override
    {
        if (clockd)
            keepAuditRows();
        if (GetParam() == ArchiveKind::Postgres)
            testledger::keepLog("postgres", PgTest::server().logText());
        ClockdSite::TearDown();
    }

    // Every audit row the run left, a line each, for the ledger's search.
    void keepAuditRows() const
    {
        QString error;
        const auto store =
            Archive::AccountStore::openExisting(QString::fromStdString(archiveLocation()), &error);
        if (!store) {
            ADD_FAILURE() << "the audit trail cannot be read: " << error.toStdString();
            return;
        }
        std::string rows;
        Archive::AuditQuery query;
        query.limit = Archive::kMostAuditRows;
        // Newest first, a page at a time back (bounded by the rows there are).
        for (int pages = 0; pages < 1000; ++pages) {
            std::vector<Archive::AuditEntry> page;
            if (!store->readAudit(query, page, &error)) {
                ADD_FAILURE() << error.toStdString();
                break;
            }
            for (const auto &e : page)
                rows += (e.actor + ' ' + e.address + ' ' + e.action + ' ' + e.parameters + ' ' + e.outcome)
                            .toStdString() +
                        '\n';
            if (static_cast<int>(page.size()) < query.limit)
                break;
            query.before = page.back().id;
        }
        EXPECT_FALSE(rows.empty()) << "the cases' logins left no audit row";
        testledger::keepAudit("console", rows);
    }

    int stoppableOnline() const
    {
        const std::string start = "<5>" + stoppable + " (";
        return logLines(
            [&](const std::string &l) { return l.starts_with(start) && l.ends_with("): online"); });
    }

    std::string stoppable; // its device list entry
};

TEST_P(ConsoleInChromium, EveryCasePasses)
{
    ASSERT_EQ(::access(kChromium, X_OK), 0)
        << "Chromium is missing: the console's browser tests drive Debian's chromium (" << kChromium << "); "
        << kInstall;
    const std::string node = onPath("node");
    ASSERT_FALSE(node.empty()) << "Node.js is missing: Playwright runs on Debian's nodejs (node on PATH); "
                               << kInstall;
    const std::string tests = CONSOLE_TESTS;
    const std::string cli = tests + "/node_modules/@playwright/test/cli.js";
    ASSERT_EQ(::access(cli.c_str(), R_OK), 0)
        << "Playwright is missing (" << cli << "): the npm packages of " << tests
        << "/package-lock.json are installed by npm ci; " << kInstall;

    ASSERT_TRUE(startClockd());
    for (int id : {1, 2, 3, 4})
        ASSERT_TRUE(eventually([&] { return onlineLines(id) >= 1; })) << entry(id) << " never came online";
    ASSERT_TRUE(eventually([&] { return stoppableOnline() >= 1; })) << stoppable << " never came online";

    const std::string archive = nameOf(GetParam());
    const std::string secrets = testledger::fileOf("secrets", "txt", "-browser").string();
    Process playwright(
        node.c_str(), {cli, "test", "--config", tests + "/playwright.config.js"},
        {"CONSOLE_URL=http://127.0.0.1:" + std::to_string(httpPort), "CONSOLE_ARCHIVE=" + archive,
         std::string("CONSOLE_TEST_OUTPUT=") + CONSOLE_TEST_OUTPUT + "/" + archive,
         std::string("CHROMIUM=") + kChromium, "CLOCKSIM_CONTROL=127.0.0.1:" + std::to_string(controlPort),
         "CONSOLE_STOPPABLE=" + stoppable, std::string("CLOCKD=") + CLOCKD_PATH,
         "CLOCKD_CONFIG=" + configPath(), "CONSOLE_SECRETS=" + secrets,
         std::string("CLOCKCTL=") + CLOCKCTL_PATH, "CLOCKD_ARCHIVE=" + archiveLocation(), "NO_COLOR=1"});
    ASSERT_GT(playwright.pid, 0) << "could not start " << node;
    // clockd's log is read while the cases run, so that it never waits on a
    // full pipe: each look at Playwright reads its output for a moment.
    const bool ended = clockd->readUntilDone(
        [&] { return playwright.readUntil({}, std::chrono::milliseconds(50)); }, kPlaywrightPatience);
    if (!ended)
        ::kill(playwright.pid, SIGTERM); // Playwright closes its browsers on SIGTERM
    const int code = playwright.finish(std::chrono::seconds(30));
    std::cout << playwright.outText << playwright.errText;
    ASSERT_TRUE(ended) << "Playwright did not end within " << kPlaywrightPatience.count() << " s";
    EXPECT_EQ(code, 0) << "a browser case failed (above); screenshots and traces: " << CONSOLE_TEST_OUTPUT
                       << "/" << archive;
    // The cases' users had passwords, each kept for the run's last check.
    EXPECT_NE(fileText(secrets).find('\n'), std::string::npos) << "the cases kept no secret in " << secrets;
    // The whole of clockd's log, up to its end, for the ledger.
    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
}

INSTANTIATE_TEST_SUITE_P(Archives, ConsoleInChromium,
                         ::testing::Values(ArchiveKind::Sqlite, ArchiveKind::Postgres),
                         [](const auto &info) { return nameOf(info.param); });

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
