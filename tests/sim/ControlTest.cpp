// The control commands of clocksim.
#include "sim/Control.h"

#include <gtest/gtest.h>

namespace {

class Control : public ::testing::Test {
protected:
    sim::Simulator simulator;
    sim::ControlContext context;
    void SetUp() override { simulator.addTcp("127.0.0.1", 0, {1, 0x0A}); }
    std::string run(const std::string &line) { return sim::runControlCommand(simulator, line, context); }
    sim::TerminalState terminal(int id)
    {
        sim::TerminalState copy;
        simulator.withTerminal(id, [&](sim::TerminalState &t) { copy = t; });
        return copy;
    }
};

TEST_F(Control, CommandsAnswerOkOrError)
{
    struct Case {
        const char *line;
        const char *lastLine;
    };
    const Case cases[] = {
        {"help", "ok"},
        {"", "ok"},
        {"list", "ok"},
        {"swipe 0A 12345", "ok"},
        {"swipe 0B 12345", "error no terminal 0B"},
        {"swipe 1 123456789012345678901", "error card numbers have at most 20 characters"},
        {"fill 1 5", "ok"},
        {"fill 1 0", "error fill takes 1..1000000 records"},
        {"set 1 door 3x", "error expected up to 32 digits"},
        {"set 1 memory 01010", "error expected up to 4 digits"},
        {"set 1 storage 10", "error set what? door|lock|reader|input|memory <digits>, "
                             "storage|clock <digit>, time <yyyymmddhhnnss>"},
        {"set 1 time 20240230000000", "error expected yyyymmddhhnnss"},
        {"get 1 nothing", "error get what? cards|segments|params|state|records"},
        {"get", "error expected a device number (hex) after get"},
        {"frobnicate", "error unknown command 'frobnicate' (try help)"},
        {"save", "error no state file (--state)"},
        {"fault * late 0", "error bad fault"},
    };
    for (const Case &c : cases) {
        std::string out = run(c.line);
        ASSERT_FALSE(out.empty()) << c.line;
        EXPECT_EQ(out.back(), '\n') << c.line;
        out.pop_back();
        EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.lastLine) << c.line;
    }
}

TEST_F(Control, CommandsChangeTheTerminal)
{
    ASSERT_EQ(run("swipe a 555"), "ok\n");
    EXPECT_EQ(terminal(10).records.back().cardNo, "555");
    EXPECT_EQ(terminal(10).liveQueue.size(), 1u);
    ASSERT_EQ(run("fill 1 7"), "ok\n");
    EXPECT_EQ(terminal(1).records.size(), 7u);
    ASSERT_EQ(run("set 1 lock 010"), "ok\n");
    ASSERT_EQ(run("set 1 reader -"), "ok\n");
    ASSERT_EQ(run("set 1 clock 3"), "ok\n");
    EXPECT_EQ(terminal(1).live.locks, "010");
    EXPECT_EQ(terminal(1).live.readers, "");
    EXPECT_EQ(terminal(1).live.clockChip, 3);
    const std::string state = run("get 1 state");
    EXPECT_NE(state.find("live 3,010,,00,0000,03,\n"), std::string::npos) << state;
    EXPECT_NE(state.find("records 7 live-queue 0\n"), std::string::npos) << state;
    EXPECT_EQ(run("list"), "127.0.0.1:" + simulator.endpoints()[0].substr(10) + " 01,0A\nok\n");
}

TEST_F(Control, FaultsAccumulatePerEndpoint)
{
    const std::string ep = simulator.endpoints()[0];
    ASSERT_EQ(run("fault " + ep + " badcheck"), "ok\n");
    ASSERT_EQ(run("fault COM9 late 50"), "ok\n");
    EXPECT_TRUE(context.faults.perEndpoint.at(ep).badCheckByte);
    EXPECT_EQ(context.faults.perEndpoint.at("COM9").lateAnswerMs, 50);
    ASSERT_EQ(run("fault * none"), "ok\n");
    EXPECT_TRUE(context.faults.perEndpoint.empty());
}

}  // namespace
