// The three programs as processes without a display: --version prints the
// program's name and the project's version and exits 0, and --help lists it.
#include "ClocktoolVersion.h"
#include "tests/cli/ChildProcess.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Nothing that would let the window's program reach a display, or pick Qt's
// offscreen platform for it.
const std::vector<std::string> kDisplayVariables{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

struct ProgramCase {
    std::string name;
    const char *path;
};
void PrintTo(const ProgramCase &c, std::ostream *os) { *os << c.name; }

class ProgramVersion : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramVersion, SaysItsNameAndVersionWithoutADisplay)
{
    Process program(GetParam().path, {"--version"}, {}, kDisplayVariables);
    ASSERT_GT(program.pid, 0);
    EXPECT_EQ(program.finish(), 0) << program.errText;
    EXPECT_EQ(program.outText, GetParam().name + " " CLOCKTOOL_VERSION "\n");
    EXPECT_EQ(program.errText, "");
}

TEST_P(ProgramVersion, HelpListsVersion)
{
    Process program(GetParam().path, {"--help"}, {}, kDisplayVariables);
    ASSERT_GT(program.pid, 0);
    EXPECT_EQ(program.finish(), 0) << program.errText;
    EXPECT_NE(program.outText.find("\n  --version "), std::string::npos) << program.outText;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramVersion,
                         ::testing::Values(ProgramCase{"clocktool", CLOCKTOOL_PATH},
                                           ProgramCase{"clockctl", CLOCKCTL_PATH},
                                           ProgramCase{"clocksim", CLOCKSIM_PATH}),
                         [](const auto &info) { return info.param.name; });

} // namespace
