// clockctl collect as a process against the clocksim program and a real
// archive: every swipe stored exactly once through lost and ignored clear
// replies, look-alike swipes, kills at random points and two collectors at
// once; nothing cleared that is not stored; export of what was stored.
#include "tests/cli/ChildProcess.h"
#include "tests/sim/ControlClient.h"

#include "archive/RecordArchive.h"
#include "tests/support/ArchiveBackends.h"
#include "tests/support/PgTestServer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// clocksim with three terminals on two loopback hosts (01 and 02 share a
// line), each starting with some made-up records, and a control socket.
class Collect : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("clockctl-collect-" + std::to_string(::getpid()));
    std::unique_ptr<Process> sim;
    int port1 = -1;
    int port2 = -1;
    int controlPort = -1;
    int startRecords = 120;

    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        startSim();
    }
    void TearDown() override
    {
        sim.reset();
        fs::remove_all(dir);
    }

    void startSim()
    {
        sim = std::make_unique<Process>(
            CLOCKSIM_PATH,
            std::vector<std::string>{"--tcp", "127.0.0.1:0", "--ids", "01,02", "--tcp", "127.0.0.2:0", "--ids", "03",
                                     "--control", "127.0.0.1:0", "--records", std::to_string(startRecords),
                                     "--trace", (dir / "sim.trace").string()});
        ASSERT_TRUE(sim->readUntilAny("ready control"));
        const std::string ready = sim->errText + sim->outText;
        port1 = numberAfter(ready, "ready tcp 127.0.0.1:");
        port2 = numberAfter(ready, "ready tcp 127.0.0.2:");
        controlPort = numberAfter(ready, "ready control 127.0.0.1:");
        ASSERT_GT(port1, 0);
        ASSERT_GT(port2, 0);
        ASSERT_GT(controlPort, 0);
    }

    // The archive: an SQLite file by default; the PostgreSQL cases point it
    // at a database of their own on the test program's private server.
    std::string location;
    std::string db() const { return location.empty() ? (dir / "records.sqlite").string() : location; }

    std::vector<std::string> entries() const
    {
        return {"01,127.0.0.1," + std::to_string(port1), "02,127.0.0.1," + std::to_string(port1),
                "03,127.0.0.2," + std::to_string(port2)};
    }

    std::unique_ptr<Process> clockctl(std::vector<std::string> args) const
    {
        return std::make_unique<Process>(CLOCKCTL_PATH, std::move(args),
                                         std::vector<std::string>{"CLOCKTOOL_DB=" + db()});
    }

    std::unique_ptr<Process> collect(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{"collect"};
        for (const auto &e : entries())
            args.push_back(e);
        args.insert(args.end(), extra.begin(), extra.end());
        return clockctl(args);
    }

    std::string ctl(const std::string &lines) const { return control(controlPort, lines); }

    // The records a terminal still holds.
    int held(const std::string &id) const
    {
        const std::string reply = ctl("get " + id + " records\n");
        int n = 0;
        for (size_t at = 0; (at = reply.find('\n', at)) != std::string::npos; ++at)
            ++n;
        return n - 1; // the "ok" line
    }

    int heldEverywhere() const { return held("01") + held("02") + held("03"); }

    // Every stored swipe, counted by card.
    std::map<std::string, int> storedByCard() const
    {
        std::map<std::string, int> counts;
        QString error;
        const auto archive = Archive::RecordArchive::open(QString::fromStdString(db()), &error);
        EXPECT_TRUE(archive) << error.toStdString();
        if (!archive)
            return counts;
        Archive::Query q;
        q.from = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
        q.to = QDateTime(QDate(9999, 1, 1), QTime(0, 0));
        archive->query(q, [&](const Archive::StoredRecord &r) {
            ++counts[r.record.card.toStdString()];
            return true;
        }, &error);
        return counts;
    }

    int storedTotal() const
    {
        int n = 0;
        for (const auto &[card, count] : storedByCard())
            n += count;
        return n;
    }
};

using Archive::Backend;

// The same collections into an SQLite file and into a PostgreSQL database.
class CollectInto : public Collect, public ::testing::WithParamInterface<Backend> {
protected:
    void SetUp() override
    {
        Collect::SetUp();
        if (GetParam() != Backend::Postgres)
            return;
        static int databases = 0;
        std::string error;
        ASSERT_TRUE(PgTest::server().ensureStarted(&error)) << error;
        const QString name = QStringLiteral("collect%1").arg(++databases);
        ASSERT_TRUE(PgTest::server().createDatabase(name, &error)) << error;
        location = PgTest::server().uri(name).toStdString();
    }
};

INSTANTIATE_TEST_SUITE_P(Archives, CollectInto, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         Archive::backendCaseName);

TEST_P(CollectInto, StoresEverySwipeOnceAndClearsOnlyWhatItStored)
{
    auto first = collect({"--clear"});
    ASSERT_EQ(first->finish(), 0) << first->errText;
    EXPECT_NE(first->outText.find(std::to_string(startRecords) + " taken, " + std::to_string(startRecords) +
                                  " new, 0 already stored, cleared"),
              std::string::npos)
        << first->outText;
    EXPECT_EQ(storedTotal(), 3 * startRecords);
    EXPECT_EQ(heldEverywhere(), 0);

    ctl("swipe 02 77000001\nswipe 03 77000002\n");
    auto second = collect({"--clear", "--json"});
    ASSERT_EQ(second->finish(), 0) << second->errText;
    EXPECT_NE(second->outText.find("\"new\":1"), std::string::npos) << second->outText;
    EXPECT_EQ(storedTotal(), 3 * startRecords + 2);
    EXPECT_EQ(heldEverywhere(), 0);
}

TEST_P(CollectInto, WithoutClearAgainStoresNothingTwice)
{
    ASSERT_EQ(collect()->finish(), 0);
    ctl("swipe 01 55000001\n");
    auto again = collect();
    ASSERT_EQ(again->finish(), 0) << again->errText;
    EXPECT_NE(again->outText.find(std::to_string(startRecords + 1) + " taken, 1 new, " +
                                  std::to_string(startRecords) + " already stored, not cleared"),
              std::string::npos)
        << again->outText;
    EXPECT_EQ(storedTotal(), 3 * startRecords + 1);
    EXPECT_EQ(heldEverywhere(), 3 * startRecords + 1);
}

TEST_P(CollectInto, LookAlikeSwipesAreBothKept)
{
    ctl("swipe 01 66000001\ntwin 01\n");
    ASSERT_EQ(collect({"--clear"})->finish(), 0);
    ctl("swipe 03 66000002\ntwin 03\ntwin 03\n");
    ASSERT_EQ(collect({"--clear"})->finish(), 0);
    const auto cards = storedByCard();
    EXPECT_EQ(cards.at("66000001"), 2);
    EXPECT_EQ(cards.at("66000002"), 3);
    EXPECT_EQ(heldEverywhere(), 0);
}

// The clear's reply is lost after the terminal cleared: the same run takes
// the terminal again (finding what came behind) and clears again.
TEST_P(CollectInto, LostClearReplyIsPutRightInTheSameRun)
{
    ctl("fault * noanswer cmd 43 limit 1\n");
    auto p = collect({"--clear", "--timeout", "300"});
    EXPECT_EQ(p->finish(), 0) << p->errText;
    EXPECT_NE(p->outText.find("cleared (after a lost clear reply)"), std::string::npos) << p->outText;
    EXPECT_EQ(storedTotal(), 3 * startRecords);
    EXPECT_EQ(heldEverywhere(), 0);
}

// A clear the terminal never executed and never answered, twice: the run
// ends with exit 3 and every record stored; the next run clears them and
// stores nothing twice.
TEST_P(CollectInto, IgnoredClearsLeaveTheRecordsStoredAndTheNextRunClears)
{
    ctl("fault 127.0.0.2:" + std::to_string(port2) + " ignore cmd 43 limit 2\n");
    auto p = collect({"--clear", "--timeout", "300"});
    EXPECT_EQ(p->finish(), 3) << p->outText << p->errText;
    EXPECT_NE(p->outText.find("clear not confirmed"), std::string::npos) << p->outText;
    EXPECT_EQ(held("03"), startRecords);
    EXPECT_EQ(storedTotal(), 3 * startRecords);

    auto next = collect({"--clear"});
    EXPECT_EQ(next->finish(), 0) << next->errText;
    EXPECT_NE(next->outText.find(std::to_string(startRecords) + " taken, 0 new, " + std::to_string(startRecords) +
                                 " already stored, cleared"),
              std::string::npos)
        << next->outText;
    EXPECT_EQ(storedTotal(), 3 * startRecords);
    EXPECT_EQ(heldEverywhere(), 0);
}

// Killed at random points of a collection, again and again, with swipes
// arriving between runs; one clean run at the end: every swipe is stored
// exactly once and the terminals are empty.
TEST_P(CollectInto, KilledAtRandomPointsLosesAndDoublesNothing)
{
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delayMs(0, 160);
    int swiped = 0;
    for (int run = 0; run < 60; ++run) {
        const std::string id = run % 3 == 0 ? "01" : run % 3 == 1 ? "02" : "03";
        ctl("swipe " + id + " 9" + std::to_string(1000000 + swiped) + "\n");
        ++swiped;
        auto p = collect({"--clear"});
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        ::kill(p->pid, SIGKILL);
        p->finish(5s);
    }
    auto clean = collect({"--clear"});
    ASSERT_EQ(clean->finish(), 0) << clean->errText;

    const auto cards = storedByCard();
    int total = 0;
    for (const auto &[card, count] : cards)
        total += count;
    EXPECT_EQ(total, 3 * startRecords + swiped);
    for (int i = 0; i < swiped; ++i)
        EXPECT_EQ(cards.count("9" + std::to_string(1000000 + i)), 1u) << "swipe " << i;
    EXPECT_EQ(heldEverywhere(), 0);
}

TEST_P(CollectInto, TwoCollectorsAtOnceStoreEverySwipeOnce)
{
    auto a = collect({"--clear"});
    auto b = collect({"--clear"});
    EXPECT_EQ(a->finish(), 0) << a->errText;
    EXPECT_EQ(b->finish(), 0) << b->errText;
    EXPECT_EQ(storedTotal(), 3 * startRecords);
    EXPECT_EQ(heldEverywhere(), 0);
}

// --- the archive failing: a clear message, nothing cleared -------------------

struct ArchiveFault {
    const char *name;
    void (*prepare)(const std::string &db);
    std::vector<std::string> options;
    const char *message;
};
void PrintTo(const ArchiveFault &f, std::ostream *os) { *os << f.name; }

class CollectArchiveFault : public Collect, public ::testing::WithParamInterface<ArchiveFault> {};

TEST_P(CollectArchiveFault, SaysWhyAndClearsNothing)
{
    GetParam().prepare(db());
    std::vector<std::string> options{"--clear"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    auto p = collect(options);
    EXPECT_EQ(p->finish(), 1) << p->outText << p->errText;
    EXPECT_NE(p->errText.find(GetParam().message), std::string::npos) << p->errText;
    EXPECT_EQ(heldEverywhere(), 3 * startRecords);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CollectArchiveFault,
    ::testing::Values(
        ArchiveFault{"NotADatabase",
                     [](const std::string &db) { std::ofstream(db) << std::string(8192, '\x5a'); },
                     {},
                     "records.sqlite): file is not a database; "},
        ArchiveFault{"AFolderInItsPlace", [](const std::string &db) { fs::create_directories(db); }, {},
                     "records.sqlite"},
        ArchiveFault{"PostgreSqlNotListening", [](const std::string &) {},
                     {"--db", "postgresql://clocktool@127.0.0.1:9/none"},
                     "127.0.0.1"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Collect, PasswordIsNeverPrinted)
{
    auto p = clockctl({"collect", entries()[0], "--db", "postgresql://clocktool:Secret-Word@127.0.0.1:9/none"});
    EXPECT_EQ(p->finish(), 1);
    EXPECT_EQ((p->outText + p->errText).find("Secret-Word"), std::string::npos) << p->errText;
    EXPECT_EQ(held("01"), startRecords);
}

// --- every --------------------------------------------------------------------

TEST_F(Collect, EveryCollectsAgainUntilSigterm)
{
    auto p = collect({"--clear", "--every", "1s"});
    // The first round over, on every terminal.
    for (const std::string &entry : entries())
        ASSERT_TRUE(p->readUntil(entry + "\t", 10s)) << p->outText << p->errText;
    ctl("swipe 03 44000001\n");
    ASSERT_TRUE(p->readUntil("1 taken, 1 new", 10s)) << p->outText << p->errText;
    ::kill(p->pid, SIGTERM);
    EXPECT_EQ(p->finish(10s), 0) << p->errText;
    EXPECT_EQ(storedTotal(), 3 * startRecords + 1);
    EXPECT_EQ(heldEverywhere(), 0);
}

// --- export -------------------------------------------------------------------

TEST_P(CollectInto, ExportWritesTheStoredSwipesOfOneCard)
{
    ctl("swipe 01 33000001\nswipe 03 33000001\nswipe 02 33000002\n");
    ASSERT_EQ(collect({"--clear"})->finish(), 0);
    const std::string out = (dir / "card.csv").string();
    auto p = clockctl({"export", "--from", "2000-01-01", "--to", "2100-01-01", "--card", "33000001", "--out", out});
    ASSERT_EQ(p->finish(), 0) << p->errText;
    std::ifstream in(out);
    std::vector<std::string> csv;
    for (std::string line; std::getline(in, line);)
        csv.push_back(line);
    ASSERT_EQ(csv.size(), 3u);
    EXPECT_EQ(csv[0], "\xEF\xBB\xBF机号,卡号,刷卡时间,标识,充次,消费额,余额,版本号,流水号,类型\r");
    // Both swipes came in the same second: either may come first.
    std::vector<std::string> devices{csv[1].substr(0, 12), csv[2].substr(0, 12)};
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<std::string>{"01,33000001,", "03,33000001,"}));
}

struct BadArguments {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};
void PrintTo(const BadArguments &b, std::ostream *os) { *os << b.name; }

class CollectBadArguments : public Collect, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(CollectBadArguments, AreRefusedBeforeAnyTerminalIsContacted)
{
    auto p = clockctl(GetParam().args);
    EXPECT_EQ(p->finish(), 2);
    EXPECT_NE(p->errText.find(GetParam().message), std::string::npos) << p->errText;
    EXPECT_EQ(sim->errText.find("CALL"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CollectBadArguments,
    ::testing::Values(BadArguments{"NoDevice", {"collect"}, "no device given"},
                      BadArguments{"JobsZero", {"collect", "01,127.0.0.1,9", "--jobs", "0"}, "--jobs wants"},
                      BadArguments{"EveryWithoutUnit", {"collect", "01,127.0.0.1,9", "--every", "soon"},
                                   "--every wants"},
                      BadArguments{"ExportWithoutRange", {"export", "--out", "x.csv"}, "--from and --to"},
                      BadArguments{"ExportBackwards",
                                   {"export", "--from", "2030-01-01", "--to", "2020-01-01", "--out", "x.csv"},
                                   "--to must come after"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
