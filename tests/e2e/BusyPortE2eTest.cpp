// A serial port another program holds exclusively (clockd polling a terminal
// of the line): the open waits for it, for a while, instead of failing at
// once. Root passes over exclusive mode, so these cases run as an ordinary
// user (tests/platform/run_as_user.sh).
#include "E2eFixture.h"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace e2e {
namespace {

class BusyPort : public Emulated {
protected:
    BusyPort() : Emulated(Link::Pty) {}

    void SetUp() override
    {
        if (::geteuid() == 0)
            GTEST_SKIP() << "root opens a port held in exclusive mode; run as an ordinary user";
        Emulated::SetUp();
        SetPortTimeOut(250);  // the wait is then its least, 2 s
    }
};

TEST_F(BusyPort, HeldForTheWholeWaitFailsOnlyAfterWaiting)
{
    const HxHandle holder = OpenCommPort(kComPort, 115200);
    ASSERT_GT(holder, 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenCommPort(kComPort, 115200), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ClosePortHandle(holder);
    const HxHandle after = OpenCommPort(kComPort, 115200);
    EXPECT_GT(after, 0);
    if (after > 0)
        ClosePortHandle(after);
}

TEST_F(BusyPort, ReleasedWhileWaitedForOpensAndAnswers)
{
    const HxHandle holder = OpenCommPort(kComPort, 115200);
    ASSERT_GT(holder, 0);
    // Let go of it while the second open waits (or, on a slow start of this
    // thread, before it: the open succeeds either way).
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ClosePortHandle(holder);
    });
    handle = OpenCommPort(kComPort, 115200);
    release.join();
    ASSERT_GT(handle, 0);
    EXPECT_NE(CallClock(handle, 1), 0);
}

TEST_F(BusyPort, APortThatIsNotThereFailsAtOnce)
{
    // No wait for a port that does not exist: only a busy one waits.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenCommPort(kComPort + 1, 115200), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

} // namespace
} // namespace e2e
