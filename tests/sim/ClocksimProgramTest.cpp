// The clocksim program as a process: ready lines, control socket, clean stop
// on SIGTERM with the state saved and the COM link removed, a site of a
// thousand terminals, and terminals that swipe by themselves.
#include "tests/sim/ControlClient.h"
#include "tests/sim/WireClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Process {
    pid_t pid = -1;
    int out = -1;  // stdout and stderr together
    std::string text;

    explicit Process(std::vector<std::string> args)
    {
        args.insert(args.begin(), CLOCKSIM_PATH);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        out = fds[0];
    }

    ~Process()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            ::close(out);
    }

    // Reads output until it holds `what` or the wait is over.
    bool waitFor(const std::string &what, std::chrono::seconds wait = std::chrono::seconds(10))
    {
        const auto deadline = Clock::now() + wait;
        while (text.find(what) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buf[512];
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0)
                return text.find(what) != std::string::npos;
            text.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    // The wait status once the program has ended and its output is drained,
    // or nothing when it does not end within ten seconds.
    std::optional<int> reap()
    {
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                waitFor("\x01", std::chrono::seconds(1));  // drain what is left
                return status;
            }
            ::usleep(50'000);
        }
        return std::nullopt;
    }

    // The exit status after SIGTERM, or -1 when it does not end in time.
    int terminate()
    {
        ::kill(pid, SIGTERM);
        const std::optional<int> status = reap();
        if (!status)
            return -1;
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    }

    int exitStatus()
    {
        const std::optional<int> status = reap();
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
};



class ClocksimProgram : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("clocksim-prog-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::vector<std::string> args(std::vector<std::string> extra)
    {
        std::vector<std::string> a = {"--tcp", "127.0.0.1:0", "--ids", "01,02", "--pty", "COM41",
                                      "--ids", "05", "--com-dir", (dir / "com").string(),
                                      "--control", "127.0.0.1:0", "--state",
                                      (dir / "state").string()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

TEST_F(ClocksimProgram, StopsCleanlyOnSigtermAndKeepsItsState)
{
    {
        Process p(args({"--records", "4"}));
        ASSERT_TRUE(p.waitFor("ready control 127.0.0.1:")) << p.text;
        EXPECT_NE(p.text.find("ready tcp 127.0.0.1:"), std::string::npos);
        EXPECT_NE(p.text.find(" ids 01,02\n"), std::string::npos);
        EXPECT_NE(p.text.find("ready pty COM41 /dev/pts/"), std::string::npos);
        EXPECT_TRUE(fs::is_symlink(dir / "com" / "COM41"));
        const int port = numberAfter(p.text, "ready control 127.0.0.1:");
        EXPECT_EQ(control(port, "swipe 05 424242\n"), "ok\n");
        EXPECT_EQ(p.terminate(), 0) << p.text;
        EXPECT_FALSE(fs::exists(dir / "com" / "COM41"));
    }
    std::stringstream saved;
    saved << std::ifstream(dir / "state").rdbuf();
    EXPECT_NE(saved.str().find(" 424242 "), std::string::npos);

    // Started again: the pty terminal comes back from the file, not refilled.
    Process p(args({"--records", "4"}));
    ASSERT_TRUE(p.waitFor("ready control 127.0.0.1:")) << p.text;
    const std::string records =
        control(numberAfter(p.text, "ready control 127.0.0.1:"), "get 05 records\n");
    EXPECT_NE(records.find(" 424242 "), std::string::npos) << records;
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 6) << records;  // 5 records + ok
    EXPECT_EQ(p.terminate(), 0);
}

TEST_F(ClocksimProgram, BrokenStateFileIsLeftUntouched)
{
    const std::string junk = "not a state file\n";
    std::ofstream(dir / "state") << junk;
    Process p(args({}));
    ASSERT_TRUE(p.waitFor("ready control")) << p.text;
    EXPECT_NE(p.text.find("is not a state file this program wrote"), std::string::npos);
    EXPECT_EQ(p.terminate(), 0);
    std::stringstream after;
    after << std::ifstream(dir / "state").rdbuf();
    EXPECT_EQ(after.str(), junk);
}

// A control client that connects, may send lines, and never reads.
int silentControlClient(int port, const std::string &lines)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && !lines.empty())
        ::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
    return fd;
}

TEST_F(ClocksimProgram, ControlClientsThatNeverReadHoldNothingUp)
{
    Process p({"--tcp", "127.0.0.1:0", "--records", "100000", "--control", "127.0.0.1:0"});
    ASSERT_TRUE(p.waitFor("ready control 127.0.0.1:")) << p.text;
    const int port = numberAfter(p.text, "ready control 127.0.0.1:");
    // One asks for every record (megabytes of answer) and reads none of it;
    // sixteen more sit idle, as many as the places for control clients.
    std::vector<int> silent{silentControlClient(port, "get 01 records\n")};
    for (int i = 0; i < 16; ++i)
        silent.push_back(silentControlClient(port, ""));
    EXPECT_EQ(control(port, "swipe 01 4242\n"), "ok\n");
    // A program held up by them would never end: terminate() waits (bounded)
    // for the end itself, and how soon it comes is no question of this test.
    EXPECT_EQ(p.terminate(), 0) << p.text;
    for (int fd : silent)
        ::close(fd);
}

// The TCP endpoints the ready lines name ("127.0.0.1:PORT"), each with the
// device numbers its line prints.
std::vector<std::pair<std::string, std::string>> readyEndpoints(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(text);
    const std::string prefix = "clocksim: ready tcp ";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        const size_t ids = line.find(" ids ");
        out.push_back({line.substr(prefix.size(), ids - prefix.size()), line.substr(ids + 5)});
    }
    return out;
}

int portOf(const std::string &endpoint) { return std::atoi(endpoint.c_str() + endpoint.rfind(':') + 1); }

// A site of the service's size: 50 endpoints on free ports, 20 terminals each.
const std::vector<std::string> kSite = {"--tcp", "127.0.0.1:0x50", "--ids",
                                        "00-13", "--control",      "127.0.0.1:0"};
constexpr int kEndpoints = 50;
constexpr int kTerminalsEach = 20;

std::vector<std::string> site(std::vector<std::string> extra)
{
    extra.insert(extra.begin(), kSite.begin(), kSite.end());
    return extra;
}

TEST_F(ClocksimProgram, ASiteOfAThousandTerminalsAnswersOnEveryOne)
{
    Process p(site({}));
    ASSERT_TRUE(p.waitFor("ready control 127.0.0.1:")) << p.text;
    const auto endpoints = readyEndpoints(p.text);
    ASSERT_EQ(endpoints.size(), size_t(kEndpoints)) << p.text;
    std::set<int> ports;
    for (const auto &[endpoint, ids] : endpoints) {
        EXPECT_EQ(ids, "00-13") << endpoint;
        ports.insert(portOf(endpoint));
    }
    EXPECT_EQ(ports.size(), size_t(kEndpoints));

    // Every endpoint connected at once; each round calls one device number
    // on all of them before any reply is read.
    std::vector<simtest::WireClient> clients;
    for (int port : ports)
        clients.push_back(simtest::WireClient::tcp(port));
    for (uint8_t id = 0; id < kTerminalsEach; ++id) {
        for (auto &client : clients)
            client.send(id, hxwire::Command::Call);
        for (size_t i = 0; i < clients.size(); ++i) {
            const auto reply = clients[i].receive();
            ASSERT_TRUE(reply) << "endpoint " << i << " device " << int(id);
            EXPECT_EQ(reply->device, id);
            EXPECT_EQ(reply->status, 0);
        }
    }
    EXPECT_EQ(p.terminate(), 0) << p.text;
}

// "yyyymmddhhnnss" of a time in milliseconds since 1970, local time, as a
// terminal whose clock is the PC's shows it.
std::string localTimeText(long long unixMs)
{
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return text;
}

// The swipes counted on each terminal ("ENDPOINT/ID" → stored) from the
// answer to "get * swipes".
std::map<std::string, long long> swipeCounts(const std::string &answer)
{
    std::map<std::string, long long> counts;
    std::istringstream lines(answer);
    for (std::string name, word; lines >> name;) {
        long long stored = 0;
        long long refused = 0;
        if (name == "ok" || !(lines >> word >> stored >> word >> refused))
            break;
        if (name != "total")
            counts[name] = stored;
    }
    return counts;
}

// The line of the terminal's clock in the answer to "get ID state".
std::string clockLine(const std::string &answer)
{
    const size_t at = answer.find("clock ");
    return at == std::string::npos ? std::string() : answer.substr(at, answer.find('\n', at) - at);
}

TEST_F(ClocksimProgram, TerminalsSwipeByThemselvesUntilToldToStop)
{
    const fs::path log = dir / "swipes.log";
    Process p(site({"--swipe-every", "20ms", "--swipe-log", log.string()}));
    ASSERT_TRUE(p.waitFor("ready control 127.0.0.1:")) << p.text;
    const int port = numberAfter(p.text, "ready control 127.0.0.1:");
    const auto endpoints = readyEndpoints(p.text);
    ASSERT_EQ(endpoints.size(), size_t(kEndpoints));

    // Every terminal swipes, however long that takes on this machine.
    std::map<std::string, long long> counts;
    auto everyOneSwiped = [&] {
        return counts.size() == size_t(kEndpoints * kTerminalsEach) &&
               std::all_of(counts.begin(), counts.end(), [](const auto &c) { return c.second >= 1; });
    };
    for (int round = 0; round < 600 && !everyOneSwiped(); ++round) {
        if (round > 0)
            ::usleep(50'000);
        counts = swipeCounts(control(port, "get * swipes\n"));
    }
    ASSERT_TRUE(everyOneSwiped()) << counts.size();

    ASSERT_EQ(control(port, "swipe-every off\nswipe-every\n"), "ok\nswipe-every off\nok\n");
    const auto stopped = swipeCounts(control(port, "get * swipes\n"));
    // A second of the emulator's own clock later (at 20 ms a terminal, tens
    // of thousands of swipes had they gone on), the counts stand.
    const std::string first = clockLine(control(port, "get 00 state\n"));
    std::string now = first;
    for (int changes = 0, round = 0; changes < 2 && round < 100; ++round) {
        ::usleep(50'000);
        const std::string line = clockLine(control(port, "get 00 state\n"));
        if (line != now)
            ++changes;
        now = line;
    }
    ASSERT_NE(now, first);
    EXPECT_EQ(swipeCounts(control(port, "get * swipes\n")), stopped);

    // Each terminal's records are the log's swipes of it, in order: card and
    // time (to the second) alike.
    std::map<std::string, std::vector<std::string>> logged; // "ENDPOINT/ID" → "CARD TIME"
    long long lines = 0;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line); ++lines) {
        std::istringstream words(line);
        long long unixMs = 0;
        std::string endpoint, id, card;
        ASSERT_TRUE(words >> unixMs >> endpoint >> id >> card) << line;
        logged[endpoint + "/" + id].push_back(card + " " + localTimeText(unixMs));
    }
    long long total = 0;
    for (const auto &[name, n] : stopped)
        total += n;
    EXPECT_EQ(lines, total);
    for (const auto &[endpoint, ids] : endpoints) {
        std::string ask;
        for (int id = 0; id < kTerminalsEach; ++id) {
            char name[8];
            std::snprintf(name, sizeof name, "/%02X", id);
            ask += "get " + endpoint + name + " records\n";
        }
        std::istringstream answer(control(port, ask));
        int id = 0;
        std::vector<std::string> records;
        for (std::string line; std::getline(answer, line) && id < kTerminalsEach;) {
            if (line != "ok") {
                std::istringstream words(line);
                std::string uid, card, time;
                words >> uid >> card >> time;
                records.push_back(card + " " + time);
                continue;
            }
            char name[8];
            std::snprintf(name, sizeof name, "/%02X", id);
            EXPECT_EQ(records, logged[endpoint + name]) << endpoint << name;
            records.clear();
            ++id;
        }
        EXPECT_EQ(id, kTerminalsEach) << endpoint;
    }
    EXPECT_EQ(p.terminate(), 0) << p.text;
}

struct BadArguments {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;
};


// Failures name the case, not its bytes.
void PrintTo(const BadArguments &c, std::ostream *os) { *os << c.name; }

class ClocksimArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(ClocksimArguments, AreRefusedWithTheirReason)
{
    Process p(GetParam().args);
    EXPECT_EQ(p.exitStatus(), GetParam().status);
    EXPECT_NE(p.text.find(GetParam().message), std::string::npos) << p.text;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ClocksimArguments,
    ::testing::Values(
        // Refused by the address check before any socket exists; nothing is sent or bound.
        BadArguments{"nonLoopbackTcp", {"--tcp", "10.0.0.1:8000"}, 1, "not loopback"},
        BadArguments{"noEndpoint", {"--control", "127.0.0.1:0"}, 2, "nothing to emulate"},
        BadArguments{"idsFirst", {"--ids", "01"}, 2, "--ids comes after"},
        BadArguments{"idsNotHex", {"--tcp", "127.0.0.1:0", "--ids", "1G"}, 2, "--ids wants hex"},
        BadArguments{"ptyName", {"--pty", "ttyS0"}, 2, "--pty wants a port name"},
        BadArguments{"portRangeBackwards", {"--tcp", "127.0.0.1:9010-9000"}, 2, "runs backwards"},
        BadArguments{"swipeEveryWithATerminal",
                     {"--tcp", "127.0.0.1:0", "--swipe-every", "5", "01"},
                     2,
                     "unknown option 01"},
        BadArguments{"swipeLogUnwritable",
                     {"--tcp", "127.0.0.1:0", "--swipe-log", "/nonexistent/dir/swipes.log"},
                     2,
                     "cannot write the swipe log"},
        BadArguments{"unknownOption", {"--bogus"}, 2, "unknown option"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
