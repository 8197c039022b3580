// Transports: the in-memory pair and the descriptor transport over a socket
// pair answer time-outs, closed peers and data the same way.
#include "halvex/wire/Transport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace hxwire;
using namespace std::chrono_literals;

namespace {

// If the sockets cannot be made the pair comes back empty, which the fixture's assertion turns
// into a failed test. The flag true makes each transport the owner of its descriptor.
std::pair<std::unique_ptr<Transport>, std::unique_ptr<Transport>> makeSocketPair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return {};
    return {std::make_unique<FdTransport>(fds[0], true), std::make_unique<FdTransport>(fds[1], true)};
}

// A deadline is a point in time, not a duration, so each call needs a fresh one; a stored one
// would already be spent after the first wait.
Deadline soon() { return std::chrono::steady_clock::now() + 50ms; }

} // namespace

// Each test runs twice, with true for the memory pair and false for the sockets.
class TransportPair : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        auto p = GetParam() ? makeMemoryPair() : makeSocketPair();
        a = std::move(p.first);
        b = std::move(p.second);
        ASSERT_TRUE(a && b);
    }
    std::unique_ptr<Transport> a, b;
};

TEST_P(TransportPair, CarriesBytesBothWays)
{
    const std::vector<std::uint8_t> msg = {1, 2, 3, 0xA5};
    ASSERT_EQ(a->writeAll(msg, soon()), IoStatus::Ok);
    std::uint8_t buf[16];
    std::size_t got = 0;
    ASSERT_EQ(b->readSome(buf, soon(), got), IoStatus::Ok);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + got), msg);
    ASSERT_EQ(b->writeAll(msg, soon()), IoStatus::Ok);
    ASSERT_EQ(a->readSome(buf, soon(), got), IoStatus::Ok);
    EXPECT_EQ(got, msg.size());
}

TEST_P(TransportPair, SilentPeerTimesOut)
{
    std::uint8_t buf[4];
    // The count starts at 99 so that the 0 below proves a time-out resets it.
    std::size_t got = 99;
    EXPECT_EQ(a->readSome(buf, soon(), got), IoStatus::TimedOut);
    EXPECT_EQ(got, 0u);
}

TEST_P(TransportPair, DiscardDropsWaitingBytes)
{
    const std::vector<std::uint8_t> old = {9, 9, 9};
    ASSERT_EQ(a->writeAll(old, soon()), IoStatus::Ok);
    // The socket pair delivers at once; the memory pair at once as well.
    b->discardInput();
    std::uint8_t buf[4];
    std::size_t got = 0;
    EXPECT_EQ(b->readSome(buf, soon(), got), IoStatus::TimedOut);
}

TEST_P(TransportPair, ClosedPeerIsReportedAfterItsLastBytes)
{
    const std::vector<std::uint8_t> last = {7};
    ASSERT_EQ(a->writeAll(last, soon()), IoStatus::Ok);
    a->close();
    std::uint8_t buf[4];
    std::size_t got = 0;
    // Bytes written before the close must still arrive; only the next read may report the closed
    // peer.
    EXPECT_EQ(b->readSome(buf, soon(), got), IoStatus::Ok);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(b->readSome(buf, soon(), got), IoStatus::Closed);
    // Only success is ruled out here; which failure a transport reports is left open.
    EXPECT_NE(b->writeAll(last, soon()), IoStatus::Ok);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndSocket, TransportPair, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Memory" : "Socket"; });

TEST(FdTransport, ReleasedDescriptorIsNotClosed)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        FdTransport t(fds[0], true);
        // After this the destructor at the end of the block must leave the descriptor open, so the
        // test closes both itself.
        t.release();
    }
    EXPECT_EQ(::write(fds[0], "x", 1), 1); // still open
    ::close(fds[0]);
    ::close(fds[1]);
}
