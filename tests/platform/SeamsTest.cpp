#include "platform/AppDir.h"
#include "platform/Beep.h"
#include "platform/Tick.h"
#include "platform/WaitCursor.h"
#include "platform/testing/BeepRecorder.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <ctime>
#include <stdexcept>
#include <string>

namespace {

TEST(Tick, ElapsedAcrossOneWrap)
{
    struct Case {
        uint32_t start, now, elapsed;
    };
    const Case cases[] = {
        {100, 350, 250},
        {5, 5, 0},
        {0xFFFFFFF0u, 0x10u, 0x20u},
        {0xFFFFFFFFu, 0u, 1u},
        {0u, 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Tick::elapsed(c.start, c.now), c.elapsed) << c.start << " " << c.now;
}

uint32_t monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

TEST(Tick, SourceCanBeReplacedAndRestored)
{
    uint32_t fake = 0xFFFFFFFEu;
    auto previous = Tick::setSource([&fake] { return fake; });
    EXPECT_EQ(Tick::GetTickCount(), 0xFFFFFFFEu);
    fake += 3; // wraps
    EXPECT_EQ(Tick::GetTickCount(), 1u);
    Tick::setSource(previous);

    // The default counts milliseconds of the monotonic clock.
    const uint32_t before = monotonicNow();
    const uint32_t tick = Tick::GetTickCount();
    const uint32_t after = monotonicNow();
    EXPECT_LE(Tick::elapsed(before, tick), Tick::elapsed(before, after));
}

TEST(Beep, DefaultSinkIsSilentAndRecordersNest)
{
    Sound::Beep(2500, 100); // nothing installed: must simply return
    BeepRecorder outer;
    {
        BeepRecorder inner;
        Sound::Beep(2500, 100);
        EXPECT_EQ(inner.beeps, (std::vector<std::pair<int, int>>{{2500, 100}}));
    }
    Sound::Beep(440, 20);
    EXPECT_EQ(outer.beeps, (std::vector<std::pair<int, int>>{{440, 20}}));
}

struct CursorLog {
    std::string events;
    WaitCursor::Hooks previous;
    CursorLog()
        : previous(WaitCursor::setHooks({[this] { events += "show;"; },
                                         [this] { events += "restore;"; }}))
    {
    }
    ~CursorLog() { WaitCursor::setHooks(previous); }
};

TEST(WaitCursor, NestedGuardsShowOnceAndRestoreOnException)
{
    CursorLog log;
    try {
        WaitCursor outer;
        EXPECT_EQ(log.events, "show;");
        {
            WaitCursor inner;
        }
        EXPECT_EQ(log.events, "show;");
        throw std::runtime_error("command failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(log.events, "show;restore;");

    { WaitCursor again; }
    EXPECT_EQ(log.events, "show;restore;show;restore;");
}

TEST(WaitCursor, WithoutHooksDoesNothing)
{
    const auto previous = WaitCursor::setHooks({});
    { WaitCursor guard; }
    WaitCursor::setHooks(previous);
}

TEST(AppDir, IsTheFolderOfThisProgram)
{
    const QString dir = AppDir::programDir();
    EXPECT_FALSE(dir.endsWith('/'));
    EXPECT_TRUE(QFileInfo(dir + "/platform_tests").isExecutable()) << dir.toStdString();
}

} // namespace
