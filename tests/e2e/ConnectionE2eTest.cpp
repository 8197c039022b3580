// Opening, calling and closing, and the library's answers to a silent,
// refusing, late or corrupting peer.
#include "tests/e2e/E2eFixture.h"

#include "halvex/wire/Frame.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace e2e;
using namespace std::chrono_literals;

class Connection : public LinkTest {};

TEST_P(Connection, CallsPresentAndNotAbsentDevices)
{
    ASSERT_TRUE(openClock(1));
    EXPECT_TRUE(UnCallClock(handle));
    EXPECT_TRUE(CallClock(handle, 5)); // the other terminal on the same line
    EXPECT_FALSE(CallClock(handle, 9)); // nobody answers to 9
    // After the failed call no device is selected: handle-only calls fail at
    // once, without sending; calls that name their device still work.
    double t = 0;
    const auto sent = sim->stats().framesIn;
    EXPECT_FALSE(ReadClockTime(handle, &t));
    EXPECT_EQ(sim->stats().framesIn, sent);
    char state[HX_REPLY_SIZE];
    EXPECT_EQ(RealReadClockState(handle, 5, state), 0);
    EXPECT_TRUE(CallClock(handle, 1));
    EXPECT_TRUE(ReadClockTime(handle, &t));
    EXPECT_FALSE(CallClock(handle, 256));
    EXPECT_FALSE(CallClock(handle, -1));
}

TEST_P(Connection, HandleOnlyCallsNeedACalledDevice)
{
    handle = openLink();
    ASSERT_GT(handle, 0);
    int32_t code = 0;
    EXPECT_FALSE(ReadClientCode(handle, &code));
    ASSERT_TRUE(CallClock(handle, 1));
    EXPECT_TRUE(ReadClientCode(handle, &code));
    ASSERT_TRUE(UnCallClock(handle));
    EXPECT_FALSE(ReadClientCode(handle, &code));
    EXPECT_FALSE(UnCallClock(handle));
}

TEST_P(Connection, ClosedHandleFails)
{
    ASSERT_TRUE(openClock(1));
    closeLink(handle);
    EXPECT_FALSE(CallClock(handle, 1));
    char version[HX_VERSION_SIZE] = "untouched";
    EXPECT_FALSE(GetClockVersion(handle, version));
    EXPECT_STREQ(version, "untouched");
    handle = 0;
    EXPECT_FALSE(CallClock(0, 1));
    EXPECT_FALSE(CallClock(-1, 1));
}

// The program closes serial handles with close(); the next open may get the
// same number back, and the library must serve the new port under it.
TEST_P(Connection, DescriptorClosedBehindTheLibraryIsNotConfused)
{
    ASSERT_TRUE(openClock(1));
    const HxHandle old = handle;
    ASSERT_EQ(::close(old), 0);
    EXPECT_FALSE(CallClock(old, 1)); // nothing open under that number now
    handle = openLink();
    ASSERT_GT(handle, 0);
    EXPECT_TRUE(CallClock(handle, 5));
    int32_t code = 0;
    EXPECT_TRUE(ReadClientCode(handle, &code));
    // A descriptor of something else under an old number is not closed by us.
    ASSERT_EQ(::close(handle), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    closeLink(fds[0]);
    closeLink(fds[1]);
    EXPECT_EQ(::write(fds[1], "x", 1), 1);
    ::close(fds[0]);
    ::close(fds[1]);
    handle = 0;
}

TEST_P(Connection, BadCheckByteFailsWithVerificationOnly)
{
    ASSERT_TRUE(openClock(1));
    sim::FaultPlan plan;
    plan.global.badCheckByte = true;
    sim->setFaults(plan);
    int32_t code = 0;
    SetCmdVerify(1);
    EXPECT_FALSE(ReadClientCode(handle, &code));
    SetCmdVerify(0);
    EXPECT_TRUE(ReadClientCode(handle, &code));
    EXPECT_EQ(code, 6);
    SetCmdVerify(1);
}

TEST_P(Connection, GarbageBeforeRepliesIsPassedOver)
{
    ASSERT_TRUE(openClock(1));
    sim::FaultPlan plan;
    plan.global.garbageBytes = 40;
    sim->setFaults(plan);
    for (int i = 0; i < 20; ++i) {
        int32_t code = 0;
        ASSERT_TRUE(ReadClientCode(handle, &code)) << i;
        EXPECT_EQ(code, 6);
    }
}

// A reply that comes after the time-out belongs to its request only: the
// next call must not take it for its own answer. The reply comes a second
// after the time-out, and the next call has a time-out to spare, so that a
// slow machine can neither make the reply come in time nor the next call
// miss it.
TEST_P(Connection, LateReplyIsNotTakenForTheNextOne)
{
    ASSERT_TRUE(openClock(1));
    sim::FaultPlan plan;
    plan.global.lateAnswerMs = kTimeoutMs + 1000;
    plan.global.limit = 1;
    sim->setFaults(plan);
    int32_t code = 0;
    EXPECT_FALSE(ReadClientCode(handle, &code)); // answered late
    SetPortTimeOut(10000);
    uint32_t w = 0, x = 0, s = 0, r = 0;
    // The late client code reply arrives while this one waits.
    ASSERT_TRUE(ReadClockModeEx(handle, &w, &x, &s, &r));
    sim->withTerminal(1, [&](sim::TerminalState &t) {
        EXPECT_EQ(w, t.workMode);
        EXPECT_EQ(r, t.ringMode);
    });
}

TEST_P(Connection, DroppedConnectionFails)
{
    if (GetParam() == Link::Pty)
        GTEST_SKIP() << "a line cannot be dropped";
    ASSERT_TRUE(openClock(1));
    sim::FaultPlan plan;
    plan.global.dropAfterFrames = 1;
    sim->setFaults(plan);
    int32_t code = 0;
    ReadClientCode(handle, &code);
    EXPECT_FALSE(ReadClientCode(handle, &code));
}

INSTANTIATE_TEST_SUITE_P(Links, Connection, ::testing::Values(Link::Tcp, Link::Pty), linkName);

TEST(ConnectionTcp, RefusedConnectionAndBadAddressGiveNoHandle)
{
    // A port on loopback that nothing listens on.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
    const int freePort = ntohs(sa.sin_port);
    ::close(s);
    SetPortTimeOut(kTimeoutMs);
    EXPECT_EQ(OpenClientSocket("127.0.0.1", freePort), 0);
    EXPECT_EQ(OpenClientSocket("not an address", 8000), 0);
    EXPECT_EQ(OpenClientSocket(nullptr, 8000), 0);
    EXPECT_EQ(OpenClientSocket("127.0.0.1", 0), 0);
    EXPECT_EQ(OpenClientSocket("127.0.0.1", 70000), 0);
}

TEST(ConnectionSerial, UnknownPortOrBaudRateGivesNoHandle)
{
    const auto dir = std::filesystem::temp_directory_path() / "halvex-e2e-empty-map";
    ::setenv("HALVEX_COM_DIR", dir.c_str(), 1);
    EXPECT_EQ(OpenCommPort(0, 9600), 0);
    EXPECT_EQ(OpenCommPort(200, 9600), 0); // /dev/ttyACM135
    sim::Simulator s;
    std::filesystem::create_directories(dir);
    s.addPty("COM3", {1}, dir.string());
    EXPECT_EQ(OpenCommPort(3, 12345), 0);
    const HxHandle h = OpenCommPort(3, 9600);
    EXPECT_GT(h, 0);
    ClosePortHandle(h);
    std::filesystem::remove_all(dir);
}

// A terminal that accepts the connection and never answers: the call fails
// after one time-out, not several. It sends its request once and waits at
// least the time-out; the time-out is a second here, so that the bound below
// two of them leaves a loaded machine a whole second and no room for a
// second wait.
TEST(ConnectionTcp, SilentPeerTimesOut)
{
    constexpr int kSilentTimeoutMs = 1000;
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&sa), &len);
    SetPortTimeOut(kSilentTimeoutMs);
    const HxHandle h = OpenClientSocket("127.0.0.1", ntohs(sa.sin_port));
    ASSERT_GT(h, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CallClock(h, 1));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kSilentTimeoutMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2 * kSilentTimeoutMs));
    CloseClientSocket(h);

    // Everything the library sent, read up to its close (bounded).
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    hxwire::FrameDecoder decoder;
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        pollfd p{peer, POLLIN, 0};
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the library's close never arrived";
        if (::poll(&p, 1, 100) <= 0)
            continue;
        std::uint8_t buf[512];
        const ssize_t n = ::read(peer, buf, sizeof buf);
        if (n <= 0)
            break;
        decoder.feed({buf, static_cast<std::size_t>(n)});
    }
    int requests = 0;
    while (const auto frame = decoder.next())
        requests += frame->isReply() ? 0 : 1;
    EXPECT_EQ(requests, 1);
    ::close(peer);
    ::close(listener);
}

// On a slow serial line a command whose reply can be long (a whole weekly
// table takes about 8 s at 9600 baud) still fails after one time-out when the
// terminal stays silent: the reply's line time is allowed only once it began.
class SlowSerialLine : public Emulated {
protected:
    SlowSerialLine() : Emulated(Link::Pty) {}
    static HxHandle OpenComm9600() { return OpenCommPort(kComPort, 9600); }
};

TEST_F(SlowSerialLine, SilentTerminalFailsAfterOneTimeOutNotTheLongestReply)
{
    SelectCommStyle(HX_STYLE_SERIAL);
    handle = OpenComm9600();
    ASSERT_GT(handle, 0);
    ASSERT_TRUE(CallClock(handle, 1));
    sim::FaultPlan plan;
    plan.global.noAnswer = true;
    sim->setFaults(plan);
    std::vector<char> reply(HX_LIST_REPLY_SIZE);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(ReadTimerAndRight(handle, 1, "1", reply.data()), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(kTimeoutMs));
    // Allowing the longest reply's line time would take longer than that
    // time alone; a loaded machine is left seconds.
    const auto longestReplyLine = std::chrono::milliseconds(std::size_t(HX_LIST_TEXT_MAX) * 10 * 1000 / 9600);
    EXPECT_LT(elapsed, longestReplyLine);
}
