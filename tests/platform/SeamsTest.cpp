/*
 * Checks the tick counter, the beep sink, the wait cursor guard and the choice of program and
 * settings folders, without opening a window. The tick source, the beep sink and the cursor hooks
 * are shared by the whole process, so a test that swaps one keeps the previous one and puts it
 * back, by hand or through a guard object's destructor. Tick differences and settings folders are
 * checked from tables in which each row also supplies its test's name.
 */
#include "platform/AppDir.h"
#include "platform/Beep.h"
#include "platform/Tick.h"
#include "platform/WaitCursor.h"
#include "platform/testing/BeepRecorder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QFileInfo>
#include <QStandardPaths>

#include <ctime>
#include <stdexcept>
#include <string>

namespace {

struct TickCase {
    const char *name;
    uint32_t start, now, elapsed;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of its raw bytes.
void PrintTo(const TickCase &c, std::ostream *os) { *os << c.name; }

class TickElapsed : public testing::TestWithParam<TickCase> {};

TEST_P(TickElapsed, AcrossOneWrap) { EXPECT_EQ(Tick::elapsed(GetParam().start, GetParam().now), GetParam().elapsed); }

// The difference is taken modulo 2^32. From 0xFFFFFFF0 it is 16 ticks to the wrap and 16 more to
// 0x10, which makes 0x20. The longest span that can be told is 0xFFFFFFFF; one tick more would
// read as 0. GoogleTest allows only letters, digits and underscores in the names.
INSTANTIATE_TEST_SUITE_P(Tick, TickElapsed,
                         testing::Values(TickCase{"forward", 100, 350, 250}, TickCase{"same", 5, 5, 0},
                                         TickCase{"across_the_wrap", 0xFFFFFFF0u, 0x10u, 0x20u},
                                         TickCase{"one_before_the_wrap", 0xFFFFFFFFu, 0u, 1u},
                                         TickCase{"longest", 0u, 0xFFFFFFFFu, 0xFFFFFFFFu}),
                         [](const testing::TestParamInfo<TickCase> &info) { return info.param.name; });

// Works in 64 bits and cuts to 32 at the end, so 5 seconds and 250000000 nanoseconds give 5250 and
// a long uptime wraps as the tick counter does.
uint32_t monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

TEST(Tick, SourceCanBeReplacedAndRestored)
{
    uint32_t fake = 0xFFFFFFFEu;
    // The lambda holds a reference to the local variable, so the previous source must be back
    // before this test returns.
    auto previous = Tick::setSource([&fake] { return fake; });
    EXPECT_EQ(Tick::GetTickCount(), 0xFFFFFFFEu);
    // 0xFFFFFFFE plus 3 passes zero and leaves 1.
    fake += 3; // wraps
    EXPECT_EQ(Tick::GetTickCount(), 1u);
    Tick::setSource(previous);

    // The default counts milliseconds of the monotonic clock.
    const uint32_t before = monotonicNow();
    const uint32_t tick = Tick::GetTickCount();
    const uint32_t after = monotonicNow();
    // The tick was read between the two clock readings, so its distance from the first cannot
    // exceed theirs. Comparing distances and not raw values keeps this true even if the counter
    // wraps in between.
    EXPECT_LE(Tick::elapsed(before, tick), Tick::elapsed(before, after));
}

TEST(Beep, DefaultSinkIsSilentAndRecordersNest)
{
    Sound::Beep(2500, 100); // nothing installed: must simply return
    BeepRecorder outer;
    {
        BeepRecorder inner;
        Sound::Beep(2500, 100);
        // The innermost recorder alone receives the beep; the check on the outer one below finds
        // just the later 440 entry.
        EXPECT_EQ(inner.beeps, (std::vector<std::pair<int, int>>{{2500, 100}}));
    }
    Sound::Beep(440, 20);
    EXPECT_EQ(outer.beeps, (std::vector<std::pair<int, int>>{{440, 20}}));
}

// Writes hook calls into a string for as long as it lives. The hooks capture this object's
// address, so the destructor has to put the previous hooks back before the object goes away.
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
        // Leaves the block with the outer guard still alive, so only stack unwinding can restore
        // the cursor.
        throw std::runtime_error("command failed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(log.events, "show;restore;");

    { WaitCursor again; }
    // After the outermost guard has ended, a new guard starts afresh and shows the cursor again.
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
    // Ties the test to its own executable's name: the binary has to be called platform_tests and
    // lie in the folder returned.
    EXPECT_TRUE(QFileInfo(dir + "/platform_tests").isExecutable()) << dir.toStdString();
}

struct ConfigDirCase {
    std::string name;
    QString programDir;
    bool userFolder; // else the program's own folder
};

void PrintTo(const ConfigDirCase &c, std::ostream *os) { *os << c.name; }

class AppDirConfig : public testing::TestWithParam<ConfigDirCase> {};

TEST_P(AppDirConfig, PackagedProgramsKeepTheirSettingsInTheUsersFolder)
{
    const ConfigDirCase &c = GetParam();
    const QString userFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/clocktool";
    EXPECT_EQ(AppDir::configDirFor(c.programDir), c.userFolder ? userFolder : c.programDir);
}

// Folders under /usr belong to packages, so settings go to the user's configuration folder; the
// build folder and /opt keep theirs beside the program. The last row begins with the characters
// /usr but is a different folder, so a bare prefix comparison would get it wrong.
const ConfigDirCase kConfigDirCases[] = {
    {"installed_by_the_package", "/usr/bin", true},
    {"installed_under_usr_local", "/usr/local/bin", true},
    {"build_folder", "/home/tech/clocktool/build/release/bin", false},
    {"copied_folder", "/opt/clocktool", false},
    {"folder_named_like_usr", "/usrdata/clocktool", false},
};

INSTANTIATE_TEST_SUITE_P(AppDir, AppDirConfig, testing::ValuesIn(kConfigDirCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
