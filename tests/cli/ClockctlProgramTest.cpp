// clockctl as a process against the clocksim program, over loopback TCP and a
// pseudo-terminal: each command's output and exit code, records to CSV and
// clear (also when the clear's reply is lost), live swipes until a signal,
// the search on loopback addresses, and bad arguments.
#include "tests/cli/ChildProcess.h"
#include "tests/sim/ControlClient.h"
#include "tests/support/FreePort.h"
#include "tests/support/SubnetPortHold.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The --timeout of a command whose terminal must answer: a loaded machine's
// late answer still counts. A terminal that must stay silent costs it once.
const std::string kAnswerTimeout = "1000";

std::vector<std::string> lines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);)
        all.push_back(line);
    return all;
}

enum class Link { Tcp, Pty };
void PrintTo(Link link, std::ostream *os) { *os << (link == Link::Tcp ? "Tcp" : "Pty"); }

// One clocksim with terminals 01 and 02 behind a TCP listener and 01 behind
// the pseudo-terminal COM47, a control socket and a trace.
class ClockctlProgram : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("clockctl-prog-" + std::to_string(::getpid()));
    std::unique_ptr<Process> sim;
    int tcpPort = -1;
    int controlPort = -1;

    void SetUp() override
    {
        fs::create_directories(dir);
        startSim(0);
    }
    void TearDown() override
    {
        sim.reset();
        fs::remove_all(dir);
    }

    void startSim(int records)
    {
        sim = std::make_unique<Process>(
            CLOCKSIM_PATH,
            std::vector<std::string>{"--tcp", "127.0.0.1:0", "--ids", "01,02", "--pty", "COM47",
                                     "--ids", "01", "--com-dir", (dir / "com").string(),
                                     "--control", "127.0.0.1:0", "--records",
                                     std::to_string(records), "--trace", (dir / "sim.trace").string()});
        ASSERT_TRUE(sim->readUntilAny("ready control"));
        tcpPort = numberAfter(sim->errText + sim->outText, "ready tcp 127.0.0.1:");
        controlPort = numberAfter(sim->errText + sim->outText, "ready control 127.0.0.1:");
        ASSERT_GT(tcpPort, 0);
        ASSERT_GT(controlPort, 0);
    }

    std::string entry(Link link, int id = 1) const
    {
        char number[8];
        std::snprintf(number, sizeof number, "%02X", id);
        return link == Link::Tcp ? std::string(number) + ",127.0.0.1," + std::to_string(tcpPort)
                                 : std::string(number) + ",COM47,9600";
    }

    std::unique_ptr<Process> clockctl(std::vector<std::string> args)
    {
        return std::make_unique<Process>(
            CLOCKCTL_PATH, std::move(args),
            std::vector<std::string>{"HALVEX_COM_DIR=" + (dir / "com").string(),
                                     "HALVEX_TRACE=" + (dir / "lib.trace").string()});
    }

    std::string simTrace() const
    {
        std::ifstream in(dir / "sim.trace");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// --- each command over TCP and the pseudo-terminal ---------------------------

struct CommandCase {
    const char *name;
    std::vector<std::string> before; // the words before the device entry
    std::vector<std::string> after;  // and after it
    int exitCode;
    const char *output;              // a part of standard output
};
void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class ClockctlCommand
    : public ClockctlProgram,
      public ::testing::WithParamInterface<std::tuple<Link, CommandCase>> {};

TEST_P(ClockctlCommand, AnswersOverTheLink)
{
    const auto &[link, c] = GetParam();
    std::vector<std::string> args = c.before;
    args.push_back(entry(link));
    args.insert(args.end(), c.after.begin(), c.after.end());
    auto p = clockctl(args);
    EXPECT_EQ(p->finish(), c.exitCode) << p->errText;
    EXPECT_NE(p->outText.find(c.output), std::string::npos) << p->outText << p->errText;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ClockctlCommand,
    ::testing::Combine(
        ::testing::Values(Link::Tcp, Link::Pty),
        ::testing::Values(
            CommandCase{"TimeGet", {"time", "get"}, {}, 0, "\t20"},
            CommandCase{"TimeSetAndJson",
                        {"time", "set"},
                        {"--to", "2031-02-03 04:05:06", "--json"},
                        0,
                        "\"time\":\"2031-02-03 04:05:06\""},
            CommandCase{"Info", {"info"}, {}, 0, "version\tHX"},
            CommandCase{"InfoJson", {"info"}, {"--json"}, 0, "\"workMode\":"},
            CommandCase{"State", {"state"}, {}, 0, "locks\t"},
            CommandCase{"StateJson", {"state"}, {"--json"}, 0, "\"doors\":"},
            CommandCase{"Lock", {"lock"}, {"--lock", "01", "--mode", "2"}, 0, "lock 01 mode 2"},
            CommandCase{"LockRefused", {"lock"}, {"--lock", "99", "--mode", "1", "--json"}, 4,
                        "\"result\":2"})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) == Link::Tcp ? "Tcp_" : "Pty_") +
               std::get<1>(info.param).name;
    });

TEST_F(ClockctlProgram, TimeSetIsReadBack)
{
    auto set = clockctl({"time", "set", entry(Link::Tcp), "--to", "2030-01-02 03:04:05"});
    ASSERT_EQ(set->finish(), 0) << set->errText;
    auto get = clockctl({"time", "get", entry(Link::Tcp)});
    EXPECT_EQ(get->finish(), 0);
    EXPECT_NE(get->outText.find("\t2030-01-02 03:04"), std::string::npos) << get->outText;
}

TEST_F(ClockctlProgram, AbsentTerminalIsNoAnswerWithTheWindowText)
{
    auto p = clockctl({"time", "get", entry(Link::Tcp, 1), entry(Link::Tcp, 9), "--timeout", kAnswerTimeout});
    EXPECT_EQ(p->finish(), 3);
    EXPECT_NE(p->outText.find(entry(Link::Tcp, 1) + "\t"), std::string::npos) << p->outText;
    EXPECT_NE(p->errText.find("不能联接到 09 机"), std::string::npos) << p->errText;
}

TEST_F(ClockctlProgram, DevicesFromTheTickedEntriesOfADeviceList)
{
    std::ofstream(dir / "Config.ini") << "[Clock]\n"
                                      << entry(Link::Tcp, 2) << "=1\n"
                                      << entry(Link::Tcp, 7) << "=0\n";
    auto p = clockctl({"time", "get", "--config", (dir / "Config.ini").string(), "--ticked"});
    EXPECT_EQ(p->finish(), 0) << p->errText;
    EXPECT_NE(p->outText.find(entry(Link::Tcp, 2) + "\t"), std::string::npos) << p->outText;
    EXPECT_EQ(p->outText.find(entry(Link::Tcp, 7)), std::string::npos);
}

// --- records -------------------------------------------------------------------

class ClockctlRecords : public ClockctlProgram, public ::testing::WithParamInterface<Link> {
protected:
    void SetUp() override
    {
        fs::create_directories(dir);
        startSim(300);
    }
    // The records the terminal still holds, read by a download without clear.
    int storedRecords(Link link)
    {
        auto p = clockctl({"records", entry(link), "--out", (dir / "left.csv").string(), "--json"});
        EXPECT_EQ(p->finish(), 0) << p->errText;
        return numberAfter(p->outText, "\"records\":");
    }
};

TEST_P(ClockctlRecords, DownloadWritesTheExportCsvAndClearsWhatItWrote)
{
    const std::string out = (dir / "records.csv").string();
    auto p = clockctl({"records", entry(GetParam()), "--out", out, "--clear"});
    ASSERT_EQ(p->finish(), 0) << p->errText;
    EXPECT_NE(p->outText.find("300 records, cleared"), std::string::npos) << p->outText;
    const auto csv = lines(out);
    ASSERT_EQ(csv.size(), 301u);
    EXPECT_EQ(csv[0], "\xEF\xBB\xBF机号,卡号,刷卡时间,标识,充次,消费额,余额,版本号,流水号,类型\r");
    EXPECT_EQ(csv[1].rfind("01,", 0), 0u) << csv[1];
    EXPECT_FALSE(fs::exists(out + ".tmp"));
    EXPECT_EQ(storedRecords(GetParam()), 0);
}

TEST_P(ClockctlRecords, NothingIsLostWhenTheClearsReplyIsDropped)
{
    EXPECT_NE(control(controlPort, "fault * noanswer cmd 43 limit 1\n").find("ok"), std::string::npos);
    const std::string out = (dir / "records.csv").string();
    auto p = clockctl({"records", entry(GetParam()), "--out", out, "--clear", "--timeout", kAnswerTimeout});
    EXPECT_EQ(p->finish(), 3) << p->errText;
    EXPECT_NE(p->errText.find("the records are in the file"), std::string::npos) << p->errText;
    const auto written = static_cast<int>(lines(out).size()) - 1;
    EXPECT_EQ(written, 300);
    EXPECT_EQ(written + storedRecords(GetParam()), 300) << "a record went missing";
}

TEST_P(ClockctlRecords, TheSameTerminalNamedTwiceIsDownloadedAndClearedOnce)
{
    // On two connections the second clear would remove records only the
    // first connection handed over.
    const std::string out = (dir / "records.csv").string();
    auto p = clockctl({"records", entry(GetParam()), entry(GetParam()), "--out", out, "--clear"});
    ASSERT_EQ(p->finish(), 0) << p->errText;
    EXPECT_EQ(lines(out).size(), 301u);
    EXPECT_EQ(storedRecords(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, ClockctlRecords, ::testing::Values(Link::Tcp, Link::Pty),
                         [](const auto &info) { return info.param == Link::Tcp ? "Tcp" : "Pty"; });

TEST_F(ClockctlProgram, UnwritableFileClearsNothing)
{
    ASSERT_NE(control(controlPort, "fill 01 20\n").find("ok"), std::string::npos);
    auto p = clockctl({"records", entry(Link::Tcp), "--out", (dir / "no-such-dir" / "r.csv").string(),
                       "--clear"});
    EXPECT_EQ(p->finish(), 1);
    auto again = clockctl({"records", entry(Link::Tcp), "--out", (dir / "r.csv").string(), "--json"});
    EXPECT_EQ(again->finish(), 0);
    EXPECT_NE(again->outText.find("\"records\":20"), std::string::npos) << again->outText;
}

// --- live ---------------------------------------------------------------------

TEST_F(ClockctlProgram, LivePrintsSwipesAndReleasesTheTerminalOnSigint)
{
    auto p = clockctl({"live", entry(Link::Tcp)});
    // The first live request shows clockctl is reading; then the swipe.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (simTrace().find("<< dev=01 LIVE_READ") == std::string::npos && Clock::now() < deadline)
        p->readUntil("\n", std::chrono::milliseconds(50));
    ASSERT_NE(control(controlPort, "swipe 01 87654321\n").find("ok"), std::string::npos);
    ASSERT_TRUE(p->readUntil("87654321", std::chrono::seconds(10))) << p->errText;
    EXPECT_NE(p->outText.find("1,01,87654321,"), std::string::npos) << p->outText;
    ::kill(p->pid, SIGINT);
    EXPECT_EQ(p->finish(), 0) << p->errText;
    // The last request acknowledges the swipe and stops: command 2.
    const std::string trace = simTrace();
    const size_t last = trace.rfind("<< dev=01 LIVE_READ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(trace.find("data=02", last), std::string::npos) << trace.substr(last);
}

// --- scan ---------------------------------------------------------------------

// A serial scan of the pseudo-terminal finds the one terminal behind it, as a
// device entry ready for a device list.
TEST_F(ClockctlProgram, SerialScanFindsTheTerminalOnThePort)
{
    auto p = clockctl(
        {"scan", "--serial", "COM47", "--baud", "9600", "--ids", "00-02", "--timeout", kAnswerTimeout});
    EXPECT_EQ(p->finish(std::chrono::seconds(60)), 0) << p->errText;
    EXPECT_EQ(p->outText, "01,COM47,9600\n") << p->errText;
}

// A free TCP port on 127.0.0.2, for two listeners on the same port number.
int freePort() { return testsupport::freeLoopbackPort(0x7F000002); }

struct ScanCase {
    const char *name;
    std::vector<std::string> args; // PORT stands for the listeners' port
    int exitCode;
    std::vector<std::string> found;
    std::vector<std::string> notFound;
};
void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.name; }

class ClockctlScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ClockctlScan, FindsTheTerminalsOnLoopback)
{
    // The listeners' port, held on every other address a scan of all
    // addresses reaches.
    int port = 0;
    std::unique_ptr<testsupport::SubnetPortHold> hold;
    for (int attempt = 0; attempt < 20 && !hold; ++attempt) {
        port = freePort();
        if (port <= 0)
            continue;
        auto taken = std::make_unique<testsupport::SubnetPortHold>(port, std::set<int>{2, 3});
        if (taken->held())
            hold = std::move(taken);
    }
    ASSERT_TRUE(hold);
    const std::string p = std::to_string(port);
    Process sim(CLOCKSIM_PATH, {"--tcp", "127.0.0.2:" + p, "--ids", "03", "--tcp", "127.0.0.3:" + p,
                                "--ids", "05,06"});
    ASSERT_TRUE(sim.readUntilAny("ready tcp 127.0.0.3"));
    std::vector<std::string> args = {"scan"};
    for (std::string a : GetParam().args) {
        if (const size_t at = a.find("PORT"); at != std::string::npos)
            a.replace(at, 4, p);
        args.push_back(a);
    }
    Process scan(CLOCKCTL_PATH, args);
    EXPECT_EQ(scan.finish(std::chrono::seconds(60)), GetParam().exitCode) << scan.errText;
    for (std::string f : GetParam().found)
        EXPECT_NE(scan.outText.find(f.replace(f.find("PORT"), 4, p) + "\n"), std::string::npos)
            << scan.outText;
    for (std::string f : GetParam().notFound)
        EXPECT_EQ(scan.outText.find(f), std::string::npos) << scan.outText;
}

INSTANTIATE_TEST_SUITE_P(
    Searches, ClockctlScan,
    ::testing::Values(
        ScanCase{"OneAddress",
                 {"--net", "127.0.0.3:PORT", "--ids", "04-06", "--timeout", kAnswerTimeout},
                 0,
                 {"05,127.0.0.3,PORT", "06,127.0.0.3,PORT"},
                 {"04,", "127.0.0.2"}},
        ScanCase{
            "AllAddressesFast",
            {"--net", "127.0.0.1:PORT", "--all", "--fast", "--ids", "03-03", "--timeout", kAnswerTimeout},
            0,
            {"03,127.0.0.2,PORT"},
            {"127.0.0.3"}},
        ScanCase{
            "NothingThere", {"--net", "127.0.0.2:PORT", "--ids", "07-08", "--timeout", "100"}, 3, {}, {","}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- bad arguments ------------------------------------------------------------

struct BadCase {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class ClockctlBadArguments : public ::testing::TestWithParam<BadCase> {};

TEST_P(ClockctlBadArguments, ExitTwoWithAReason)
{
    Process p(CLOCKCTL_PATH, GetParam().args);
    EXPECT_EQ(p.finish(), 2);
    EXPECT_NE(p.errText.find(GetParam().message), std::string::npos) << p.errText;
    EXPECT_TRUE(p.outText.empty()) << p.outText;
}

INSTANTIATE_TEST_SUITE_P(
    Usage, ClockctlBadArguments,
    ::testing::Values(
        BadCase{"NoCommand", {}, "no command given"},
        BadCase{"UnknownCommand", {"reboot", "01,127.0.0.1,8000"}, "unknown command reboot"},
        BadCase{"UnknownOption", {"info", "01,127.0.0.1,8000", "--colour"}, "unknown option --colour"},
        BadCase{"TimeWithoutVerb", {"time", "01,127.0.0.1,8000"}, "time wants get or set"},
        BadCase{"BadTimeText", {"time", "set", "01,127.0.0.1,8000", "--to", "tomorrow"}, "--to wants"},
        BadCase{"NoDevice", {"info"}, "no device given"},
        BadCase{"TwoDevicesForInfo", {"info", "01,127.0.0.1,8000", "02,127.0.0.1,8000"},
                "exactly one device"},
        BadCase{"LockModeOutOfRange", {"lock", "01,127.0.0.1,8000", "--lock", "01", "--mode", "3"},
                "--mode wants 0, 1 or 2"},
        BadCase{"RecordsWithoutOut", {"records", "01,127.0.0.1,8000"}, "records wants --out"},
        BadCase{"OptionOfAnotherCommand", {"info", "01,127.0.0.1,8000", "--clear"},
                "--clear does not belong"},
        BadCase{"ScanWithoutKind", {"scan", "--ids", "00-10"}, "either --net"},
        BadCase{"ScanBadIds", {"scan", "--net", "127.0.0.1", "--ids", "10-00"}, "above the last"},
        BadCase{"ScanBadAddress", {"scan", "--net", "localhost", "--ids", "00-01"}, "IPv4 address"},
        BadCase{"TimeoutOutOfRange", {"info", "01,127.0.0.1,8000", "--timeout", "0"}, "--timeout wants"},
        BadCase{"TickedWithoutConfig", {"time", "get", "--ticked"}, "--ticked goes with --config"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ClockctlHelp, EachCommandHasItsOwnHelp)
{
    for (const char *command : {"time", "info", "state", "lock", "records", "live", "scan"}) {
        Process p(CLOCKCTL_PATH, {command, "--help"});
        EXPECT_EQ(p.finish(), 0) << command;
        EXPECT_NE(p.outText.find(std::string("usage: clockctl ") + command), std::string::npos)
            << p.outText;
    }
}

} // namespace
