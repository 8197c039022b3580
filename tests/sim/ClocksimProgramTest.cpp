// The clocksim program as a process: ready lines, control socket, clean stop
// on SIGTERM with the state saved and the COM link removed.
#include "tests/sim/ControlClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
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
        BadArguments{"unknownOption", {"--bogus"}, 2, "unknown option"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
