// The site console in a real browser: clockd serving the console's files from
// the source folder, on the site of tests/clockd/ClockdSite.h, and the
// Playwright cases of this folder run by Node.js in Debian's Chromium,
// headless, once the terminals are online. Their report is this case's
// output; their screenshots and the traces of failed cases are in the build
// folder (console-tests/). A browser, Node.js or npm package that is missing
// fails the case with how to install it.
#include "tests/clockd/ClockdSite.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using namespace clockdtest;

constexpr const char *kChromium = "/usr/bin/chromium";
// Playwright ends a run after 240 s of its own (playwright.config.js); this
// bound is only reached when it hangs, and stays below the ctest's TIMEOUT.
constexpr std::chrono::seconds kPlaywrightPatience{270};
constexpr const char *kInstall = "install what the tests need with: sudo bash scripts/deps.sh";

// The program's path on PATH; empty when it is on none of it.
std::string onPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

class ConsoleInChromium : public ClockdSite {
protected:
    ConsoleInChromium() : ClockdSite("console")
    {
        httpLines = std::string("console=") + CONSOLE_FILES + "\n";
    }
};

TEST_F(ConsoleInChromium, EveryCasePasses)
{
    ASSERT_EQ(::access(kChromium, X_OK), 0)
        << "Chromium is missing: the console's browser tests drive Debian's chromium (" << kChromium << "); "
        << kInstall;
    const std::string node = onPath("node");
    ASSERT_FALSE(node.empty()) << "Node.js is missing: Playwright runs on Debian's nodejs (node on PATH); "
                               << kInstall;
    const std::string tests = CONSOLE_TESTS;
    const std::string cli = tests + "/node_modules/@playwright/test/cli.js";
    ASSERT_EQ(::access(cli.c_str(), R_OK), 0)
        << "Playwright is missing (" << cli << "): the npm packages of " << tests
        << "/package-lock.json are installed by npm ci; " << kInstall;

    ASSERT_TRUE(startClockd());
    for (int id : {1, 2, 3, 4})
        ASSERT_TRUE(eventually([&] { return onlineLines(id) >= 1; })) << entry(id) << " never came online";

    Process playwright(node.c_str(), {cli, "test", "--config", tests + "/playwright.config.js"},
                       {"CONSOLE_URL=http://127.0.0.1:" + std::to_string(httpPort),
                        std::string("CONSOLE_TEST_OUTPUT=") + CONSOLE_TEST_OUTPUT,
                        std::string("CHROMIUM=") + kChromium,
                        "CLOCKSIM_CONTROL=127.0.0.1:" + std::to_string(controlPort),
                        std::string("CLOCKD=") + CLOCKD_PATH, "CLOCKD_CONFIG=" + configPath(),
                        std::string("CLOCKCTL=") + CLOCKCTL_PATH, "CLOCKD_ARCHIVE=" + archivePath(), "NO_COLOR=1"});
    ASSERT_GT(playwright.pid, 0) << "could not start " << node;
    // clockd's log is read while the cases run, so that it never waits on a
    // full pipe: each look at Playwright reads its output for a moment.
    const bool ended = clockd->readUntilDone(
        [&] { return playwright.readUntil({}, std::chrono::milliseconds(50)); }, kPlaywrightPatience);
    if (!ended)
        ::kill(playwright.pid, SIGTERM); // Playwright closes its browsers on SIGTERM
    const int code = playwright.finish(std::chrono::seconds(30));
    std::cout << playwright.outText << playwright.errText;
    ASSERT_TRUE(ended) << "Playwright did not end within " << kPlaywrightPatience.count() << " s";
    EXPECT_EQ(code, 0) << "a browser case failed (above); screenshots and traces: " << CONSOLE_TEST_OUTPUT;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
