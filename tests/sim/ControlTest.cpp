// The control commands of clocksim.
#include "sim/Control.h"

#include <gtest/gtest.h>

namespace {

// Runs control lines through sim::runControlCommand without a socket and checks both the answer
// text and what the command did. The fixture holds a simulator with terminals 01 and 0A on one TCP
// endpoint, and a context that carries the faults from one command to the next. run() returns the
// whole answer, and terminal() copies a terminal's state out for comparison. The table cases look
// only at the last line of the answer; the single tests also check the terminals or the fault
// table.
class Control : public ::testing::Test {
protected:
    sim::Simulator simulator;
    sim::ControlContext context;
    // Port 0 is no fixed number; a test that needs the real port takes it from
    // simulator.endpoints().
    void SetUp() override { simulator.addTcp("127.0.0.1", 0, {1, 0x0A}); }
    std::string run(const std::string &line) { return sim::runControlCommand(simulator, line, context); }
    // The result is a snapshot taken inside the withTerminal callback. Later commands do not show
    // in it, so call this again after each one.
    sim::TerminalState terminal(int id)
    {
        sim::TerminalState copy;
        simulator.withTerminal(id, [&](sim::TerminalState &t) { copy = t; });
        return copy;
    }
};

struct AnswerCase {
    const char *name;
    const char *line;
    // Without its newline. Lines before it are not compared, so "help" and "list" only have to end
    // in "ok".
    const char *lastLine;
};


// Failures name the case, not its bytes.
void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

class ControlAnswer : public Control, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ControlAnswer, EndsWithOkOrError)
{
    const AnswerCase &c = GetParam();
    std::string out = run(c.line);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    out.pop_back();
    // With the final newline gone, rfind finds the one before the last line. A one-line answer has
    // none: npos + 1 wraps to 0 and the whole text is compared.
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.lastLine);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ControlAnswer,
    ::testing::Values(
        AnswerCase{"help", "help", "ok"},
        AnswerCase{"emptyLine", "", "ok"},
        AnswerCase{"list", "list", "ok"},
        AnswerCase{"swipe", "swipe 0A 12345", "ok"},
        AnswerCase{"swipeNoTerminal", "swipe 0B 12345", "error no terminal 0B"},
        AnswerCase{"swipeLongCard", "swipe 1 123456789012345678901",
                   "error card numbers have at most 20 characters"},
        AnswerCase{"twinWithoutRecords", "twin 1", "error no records: nothing to twin"},
        AnswerCase{"twinNoTerminal", "twin 0B", "error no terminal 0B"},
        AnswerCase{"twinNoNumber", "twin", "error expected a device number (hex) after twin"},
        AnswerCase{"twinExtraWord", "twin 1 12345", "error bad arguments for 'twin' (try help)"},
        AnswerCase{"fill", "fill 1 5", "ok"},
        AnswerCase{"fillNone", "fill 1 0", "error fill takes 1..1000000 records"},
        AnswerCase{"doorNotDigits", "set 1 door 3x", "error expected up to 32 digits"},
        AnswerCase{"memoryTooLong", "set 1 memory 01010", "error expected up to 4 digits"},
        AnswerCase{"storageTwoDigits", "set 1 storage 10",
                   "error set what? door|lock|reader|input|memory <digits>, "
                   "storage|clock <digit>, time <yyyymmddhhnnss>"},
        AnswerCase{"impossibleTime", "set 1 time 20240230000000", "error expected yyyymmddhhnnss"},
        AnswerCase{"getWhat", "get 1 nothing", "error get what? cards|segments|params|state|records|swipes"},
        AnswerCase{"getNoNumber", "get", "error expected a device number (hex) after get"},
        AnswerCase{"unknownCommand", "frobnicate", "error unknown command 'frobnicate' (try help)"},
        AnswerCase{"saveWithoutFile", "save", "error no state file (--state)"},
        AnswerCase{"lateZero", "fault * late 0", "error bad fault"},
        AnswerCase{"oneClearReplyLost", "fault * noanswer cmd 43 limit 1", "ok"},
        AnswerCase{"lateAfterTwo", "fault * late 1500 cmd 43 skip 2", "ok"},
        AnswerCase{"oneClearPassedOver", "fault * ignore cmd 43 limit 1", "ok"},
        AnswerCase{"ignoreTakesNoValue", "fault * ignore 5", "error bad fault"},
        AnswerCase{"commandWithoutCode", "fault * late 10 cmd", "error bad fault"},
        AnswerCase{"commandCodeTooBig", "fault * noanswer cmd 100", "error bad fault"},
        AnswerCase{"unknownOption", "fault * badcheck often 2", "error bad fault"},
        AnswerCase{"swipeEvery", "swipe-every 500ms", "ok"},
        AnswerCase{"swipeEveryOff", "swipe-every off", "ok"},
        AnswerCase{"swipeEverySetting", "swipe-every", "ok"},
        AnswerCase{"swipeEveryNoUnit", "swipe-every 10", "ok"},
        AnswerCase{"swipeEveryZero", "swipe-every 0ms",
                   "error swipe-every DURATION|off (such as 10s, 500ms)"},
        AnswerCase{"swipeEveryWord", "swipe-every soon",
                   "error swipe-every DURATION|off (such as 10s, 500ms)"},
        AnswerCase{"swipeEveryTwoValues", "swipe-every 1s 2s",
                   "error swipe-every DURATION|off (such as 10s, 500ms)"},
        AnswerCase{"swipesOfAll", "get * swipes", "ok"},
        AnswerCase{"stateOfAll", "get * state", "error get * counts swipes only: get * swipes"},
        AnswerCase{"swipesOfOne", "get 0A swipes", "ok"},
        AnswerCase{"swipesOfNoTerminal", "get 0B swipes", "error no terminal 0B"},
        AnswerCase{"unknownEndpoint", "swipe 127.0.0.1:1/01 555", "error no terminal 127.0.0.1:1/01"},
        AnswerCase{"endpointWithoutNumber", "swipe 127.0.0.1:1/ 555",
                   "error expected a device number (hex) after swipe"},
        AnswerCase{"numberWithoutEndpoint", "get /01 state",
                   "error expected a device number (hex) after get"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Control, SwipeOnAFullStoreIsRefused)
{
    simulator.withTerminal(1, [](sim::TerminalState &t) { t.recordCapacity = 2; });
    ASSERT_EQ(run("fill 1 2"), "ok\n");
    EXPECT_EQ(run("swipe 1 555"), "error storage full: swipe not stored\n");
    EXPECT_EQ(terminal(1).records.size(), 2u);
    // fill puts nothing in the live queue, so an entry here could only come from the refused
    // swipe.
    EXPECT_TRUE(terminal(1).liveQueue.empty());
}

TEST_F(Control, TwinCopiesTheLastRecordAsASeparateOne)
{
    ASSERT_EQ(run("fill 1 3"), "ok\n");
    ASSERT_EQ(run("swipe 1 555"), "ok\n");
    ASSERT_EQ(run("twin 1"), "ok\n");
    const sim::TerminalState t = terminal(1);
    // Three filled, one swiped, one twinned: the swipe is at index 3 and its twin at 4.
    ASSERT_EQ(t.records.size(), 5u);
    sim::SwipeRecord original = t.records[3];
    const sim::SwipeRecord &copy = t.records[4];
    EXPECT_NE(copy.uid, original.uid);  // its own record, cleared on its own
    // With the uid made equal, one comparison of the whole records covers all the other fields.
    original.uid = copy.uid;
    EXPECT_EQ(copy, original);  // and otherwise the same in every field
    // The swipe and its twin; the three filled records are not queued.
    ASSERT_EQ(t.liveQueue.size(), 2u);
    EXPECT_EQ(t.liveQueue.back(), copy);
}

TEST_F(Control, TwinOnAFullStoreIsRefused)
{
    simulator.withTerminal(1, [](sim::TerminalState &t) { t.recordCapacity = 2; });
    ASSERT_EQ(run("fill 1 2"), "ok\n");
    EXPECT_EQ(run("twin 1"), "error storage full: twin not stored\n");
    EXPECT_EQ(terminal(1).records.size(), 2u);
}

TEST_F(Control, CommandsChangeTheTerminal)
{
    // Device numbers are hex in either case: "a" is terminal 10.
    ASSERT_EQ(run("swipe a 555"), "ok\n");
    EXPECT_EQ(terminal(10).records.back().cardNo, "555");
    EXPECT_EQ(terminal(10).liveQueue.size(), 1u);
    ASSERT_EQ(run("fill 1 7"), "ok\n");
    EXPECT_EQ(terminal(1).records.size(), 7u);
    ASSERT_EQ(run("set 1 lock 010"), "ok\n");
    // "-" stands for no digits and leaves the readers empty.
    ASSERT_EQ(run("set 1 reader -"), "ok\n");
    ASSERT_EQ(run("set 1 clock 3"), "ok\n");
    EXPECT_EQ(terminal(1).live.locks, "010");
    EXPECT_EQ(terminal(1).live.readers, "");
    EXPECT_EQ(terminal(1).live.clockChip, 3);
    const std::string state = run("get 1 state");
    // The locks 010 come second, the emptied readers leave two commas side by side, and the clock
    // digit 3 ends the 03.
    EXPECT_NE(state.find("live 3,010,,00,0000,03,\n"), std::string::npos) << state;
    // The swipe went to terminal 10, so the queue of terminal 1 stays empty.
    EXPECT_NE(state.find("records 7 live-queue 0\n"), std::string::npos) << state;
    EXPECT_EQ(run("list"), "127.0.0.1:" + simulator.endpoints()[0].substr(10) + " 01,0A\nok\n");
}

TEST_F(Control, TerminalsOfTheSameNumberAreNamedByTheirEndpoint)
{
    const std::string first = simulator.endpoints()[0];
    const std::string second = "127.0.0.1:" + std::to_string(simulator.addTcp("127.0.0.1", 0, {0, 1, 2, 3}));
    ASSERT_EQ(run("swipe " + second + "/01 555"), "ok\n");
    ASSERT_EQ(run("swipe 01 666"), "ok\n"); // the number alone: the first endpoint's
    ASSERT_EQ(run("swipe " + first + "/01 777"), "ok\n");
    EXPECT_EQ(run("get " + second + "/01 swipes"), "swipes 1 refused 0\nok\n");
    EXPECT_EQ(run("get 01 swipes"), "swipes 2 refused 0\nok\n");
    sim::TerminalState onSecond;
    simulator.withTerminal({second, 1}, [&](sim::TerminalState &t) { onSecond = t; });
    ASSERT_EQ(onSecond.records.size(), 1u);
    EXPECT_EQ(onSecond.records[0].cardNo, "555");
    EXPECT_EQ(run("get * swipes"), first + "/01 swipes 2 refused 0\n" + first + "/0A swipes 0 refused 0\n" +
                                       second + "/00 swipes 0 refused 0\n" + second +
                                       "/01 swipes 1 refused 0\n" + second + "/02 swipes 0 refused 0\n" +
                                       second + "/03 swipes 0 refused 0\ntotal swipes 3 refused 0\nok\n");
    EXPECT_EQ(run("list"), first + " 01,0A\n" + second + " 00-03\nok\n");
}

TEST_F(Control, SwipesRefusedByAFullStoreAreCounted)
{
    simulator.withTerminal(1, [](sim::TerminalState &t) { t.recordCapacity = 0; });
    ASSERT_EQ(run("swipe 01 555"), "error storage full: swipe not stored\n");
    EXPECT_EQ(run("get 01 swipes"), "swipes 0 refused 1\nok\n");
}

TEST_F(Control, SwipeEverySaysItsSetting)
{
    EXPECT_EQ(run("swipe-every"), "swipe-every off\nok\n");
    ASSERT_EQ(run("swipe-every 2m"), "ok\n");
    EXPECT_EQ(run("swipe-every"), "swipe-every 120s\nok\n");
    ASSERT_EQ(run("swipe-every 250ms"), "ok\n");
    EXPECT_EQ(run("swipe-every"), "swipe-every 250ms\nok\n");
    ASSERT_EQ(run("swipe-every off"), "ok\n");
    EXPECT_EQ(simulator.swipeEvery(), std::chrono::milliseconds(0));
}

TEST_F(Control, FaultsAccumulatePerEndpoint)
{
    const std::string ep = simulator.endpoints()[0];
    ASSERT_EQ(run("fault " + ep + " badcheck"), "ok\n");
    // COM8 and COM9 are not endpoints of this simulator; faults are kept under the name given.
    ASSERT_EQ(run("fault COM9 late 50 cmd 43 skip 1 limit 2"), "ok\n");
    ASSERT_EQ(run("fault COM8 ignore cmd 43 limit 1"), "ok\n");
    // at() throws for a missing entry, where operator[] would add an empty one and hide the
    // mistake.
    EXPECT_TRUE(context.faults.perEndpoint.at(ep).badCheckByte);
    const sim::Faults &com8 = context.faults.perEndpoint.at("COM8");
    EXPECT_TRUE(com8.ignoreRequest);
    EXPECT_FALSE(com8.noAnswer);
    EXPECT_EQ(com8.command, 0x43);
    EXPECT_EQ(com8.limit, 1);
    const sim::Faults &com9 = context.faults.perEndpoint.at("COM9");
    EXPECT_EQ(com9.lateAnswerMs, 50);
    EXPECT_EQ(com9.command, 0x43);
    EXPECT_EQ(com9.skipFrames, 1);
    EXPECT_EQ(com9.limit, 2);
    // The star with "none" drops the entries of the named endpoints too.
    ASSERT_EQ(run("fault * none"), "ok\n");
    EXPECT_TRUE(context.faults.perEndpoint.empty());
}

}  // namespace
