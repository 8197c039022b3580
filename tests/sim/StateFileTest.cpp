// The state file: a full round trip, and files that must be refused whole.
#include "sim/AccessLists.h"
#include "sim/Simulator.h"
#include "sim/StateFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// Builds a terminal from awkward values: negative numbers, bytes of 0xFF, texts with blanks, a
// percent sign and bytes above 0x7F. MalformedFilesAreRefused searches the formatted result for
// exact pieces, such as "terminal 10" for 0x0A and "modes 200" for 0xC8, so a value changed here
// may need the same change in that test's table.
sim::TerminalState busyTerminal()
{
    sim::TerminalState t = sim::makeTerminal(0x0A);
    t.clockOffsetSeconds = -86400;
    t.modelText = "HX 620 \xD6\xD0";  // a blank and GBK bytes in a text
    t.modelExtra = {0xFF, 0, 1, 2, 3, 4, 5, 0x80};
    t.version = "V 1";
    t.fixPrice = 125;
    t.managerCard = "";
    t.superAdminCard = "%~ odd";
    t.clientCode = -7;
    t.workMode = 0xC8;
    t.ringMode = 0xFF;
    t.cardLength1 = 8;
    t.lockOpenSeconds = 0;
    t.live = {"0123", "01", "", "1", "0101", 2, 3};
    sim::registerCard(t, 0, "11111,907158,8531,01,0102");
    sim::registerCard(t, 1, "22222,\xC0\xEE\xCB\xC4");  // a Chinese name
    sim::registerCard(t, 5, "1,9");
    sim::setSegments(t, 0, "0520240301,0100120001900102");
    t.params[11] = std::string(1023, 'k');
    t.params[5] = "";
    sim::SwipeRecord r;
    r.cardNo = "12345678901234567890";
    r.swipeTime = "20240305140709";
    r.amount = 125;
    r.balance = -5;
    r.tradeType = 4;
    r.version = "V1";
    r.damaged = true;
    // One record is damaged and the other is not, so both values of the flag get written. The
    // "next 3 " case below also relies on there being two records.
    t.addRecord(r);
    r.cardNo = "2";
    r.damaged = false;
    t.addRecord(r, false);
    return t;
}

// Compares field by field with EXPECT, so one run reports every difference instead of stopping at
// the first. A field added to TerminalState is checked only once it has a line here. relockAt is
// not compared; TimedReleaseIsSavedClosed covers it.
void expectSame(const sim::TerminalState &a, const sim::TerminalState &b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.clockOffsetSeconds, b.clockOffsetSeconds);
    EXPECT_EQ(a.modelCode, b.modelCode);
    EXPECT_EQ(a.modelText, b.modelText);
    EXPECT_EQ(a.modelExtra, b.modelExtra);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.fixPrice, b.fixPrice);
    EXPECT_EQ(a.managerCard, b.managerCard);
    EXPECT_EQ(a.superAdminCard, b.superAdminCard);
    EXPECT_EQ(a.clientCode, b.clientCode);
    EXPECT_EQ(a.workMode, b.workMode);
    EXPECT_EQ(a.extraMode, b.extraMode);
    EXPECT_EQ(a.systemMode, b.systemMode);
    EXPECT_EQ(a.ringMode, b.ringMode);
    EXPECT_EQ(a.cards, b.cards);
    EXPECT_EQ(a.cardRanges, b.cardRanges);
    EXPECT_EQ(a.segments, b.segments);
    EXPECT_EQ(a.params, b.params);
    EXPECT_EQ(a.cardLength1, b.cardLength1);
    EXPECT_EQ(a.cardLength2, b.cardLength2);
    EXPECT_EQ(a.lockOpenSeconds, b.lockOpenSeconds);
    EXPECT_EQ(a.live, b.live);
    EXPECT_EQ(a.records, b.records);
    EXPECT_EQ(a.liveQueue, b.liveQueue);
    EXPECT_EQ(a.nextUid, b.nextUid);
    EXPECT_EQ(a.nextSerial, b.nextSerial);
}

TEST(StateFile, EverythingComesBack)
{
    const std::vector<sim::EndpointState> saved = {
        {"127.0.0.1:8000", {busyTerminal(), sim::makeTerminal(2)}},
        {"COM7", {sim::makeTerminal(5)}},
    };
    std::string error;
    const auto loaded = sim::parseState(sim::formatState(saved), &error);
    // ASSERT, because the lines below dereference the result; the parser's message is printed if
    // it refuses its own formatter's text.
    ASSERT_TRUE(loaded) << error;
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].name, "127.0.0.1:8000");
    ASSERT_EQ((*loaded)[0].terminals.size(), 2u);
    expectSame((*loaded)[0].terminals[0], saved[0].terminals[0]);
    expectSame((*loaded)[0].terminals[1], saved[0].terminals[1]);
    expectSame((*loaded)[1].terminals[0], saved[1].terminals[0]);
}

TEST(StateFile, TimedReleaseIsSavedClosed)
{
    sim::TerminalState t = sim::makeTerminal(1);
    t.live.locks = "0";
    t.live.doors = "2";
    // The release still has an hour to run, so the lock counts as open when the state is
    // formatted.
    t.relockAt[0] = std::chrono::steady_clock::now() + std::chrono::hours(1);
    const auto loaded = sim::parseState(sim::formatState({{"COM1", {t}}}));
    ASSERT_TRUE(loaded);
    // The saved digits are those after relocking: locks goes from 0 to 1 and doors from 2 to 3,
    // which sets the lowest bit and keeps the other one.
    EXPECT_EQ((*loaded)[0].terminals[0].live.locks, "1");
    EXPECT_EQ((*loaded)[0].terminals[0].live.doors, "3");
}

TEST(StateFile, MalformedFilesAreRefused)
{
    const std::string good = sim::formatState({{"COM7", {busyTerminal()}}});
    // Makes one change to a fresh copy of the good file, at the first match only, so each case has
    // a single reason to be refused. If the text is not found, the EXPECT names it and replace()
    // then throws out_of_range, which fails the test.
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string s = good;
        const size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case {
        const char *name;
        std::string text;
    };
    // Most rows spoil one value of busyTerminal. For example, "V 1" is written as V%201, and
    // cutting that to V%2 leaves an escape with one hex digit; 17 letters put before the 9-byte
    // model text make 26 bytes; a 21st digit makes the card number too long, while 20 pass in the
    // round trip.
    const Case cases[] = {
        {"empty", ""},
        {"other magic", replaced("clocksim-state 1", "clocksim-state 2")},
        {"cut short", good.substr(0, good.size() / 2)},
        {"terminal outside an endpoint", "clocksim-state 1\nterminal 1\nend\n"},
        {"device number too large", replaced("terminal 10", "terminal 256")},
        {"device number not a number", replaced("terminal 10", "terminal 0A")},
        {"unknown field", replaced("fixprice 125", "price 125")},
        {"field with a missing value", replaced("fixprice 125", "fixprice")},
        {"mode byte too large", replaced("modes 200", "modes 300")},
        {"bad escape", replaced("V%201", "V%2")},
        {"bad hex escape", replaced("V%201", "V%G1")},
        {"model text too long", replaced("model 620 ", "model 620 ABCDEFGHIJKLMNOPQ")},
        {"model extra bytes short", replaced("FF00010203040580", "FF00")},
        {"live digits", replaced("live 0123", "live 01x3")},
        {"card of an unknown type", replaced("card 0 ", "card 9 ")},
        {"range under a card type", replaced("range 5 ", "range 2 ")},
        {"segment kind", replaced("segment 0 ", "segment 5 ")},
        {"parameter item unknown", replaced("param 11 ", "param 99 ")},
        {"record field missing", replaced(" V1 0 1\n", " V1 0\n")},
        {"damaged flag not 0/1", replaced(" V1 0 1\n", " V1 0 2\n")},
        {"record numbers behind next", replaced("next 3 ", "next 1 ")},
        {"records out of order", replaced("record 2 ", "record 1 ")},
        {"device number twice on one endpoint",
         "clocksim-state 1\nendpoint COM1\nterminal 1\nend\nterminal 1\nend\n"},
        {"card number too long", replaced("12345678901234567890", "123456789012345678901")},
    };
    for (const Case &c : cases) {
        // A new string for each case, so that a message left by an earlier one cannot satisfy the
        // check that a refusal gives a reason.
        std::string error;
        EXPECT_FALSE(sim::parseState(c.text, &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(StateFile, EscapedTextsRoundTrip)
{
    // The last text is built with its length, 4, because it contains a zero byte that would
    // otherwise end it after two bytes.
    for (const std::string &s : {std::string(), std::string("~"), std::string("%"),
                                 std::string("a b\tc\n"), std::string("\xC4\xE3\x00z", 4)}) {
        const std::string e = sim::escapeText(s);
        // Blanks separate the fields of a line and newlines end it, so neither may survive in an
        // escaped text.
        EXPECT_EQ(e.find_first_of(" \t\n"), std::string::npos);
        EXPECT_EQ(sim::unescapeText(e), s);
    }
    EXPECT_FALSE(sim::unescapeText(""));
    // A plain tilde inside a text is refused, so a literal one has to be escaped, as the "~" round
    // trip above requires.
    EXPECT_FALSE(sim::unescapeText("a~"));
}

class StateFileOnDisk : public ::testing::Test {
protected:
    // The process id keeps test programs that run at the same time out of each other's directory.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("sim-state-" + std::to_string(::getpid()));
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(StateFileOnDisk, SimulatorLoadsWhatItSavedAndIgnoresABrokenFile)
{
    sim::Simulator simulator;
    simulator.addPty("COM1", {1, 2}, (dir / "com").string());
    const std::string file = (dir / "state").string();
    simulator.withTerminal(2, [](sim::TerminalState &t) { t.clientCode = 4242; });
    simulator.swipe(2, "77");
    ASSERT_TRUE(simulator.save(file));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

    // Changes a number, the records and the device number itself, so that load() has to bring back
    // all three. From here until the load, the terminal answers to 3 and not to 2.
    simulator.withTerminal(2, [](sim::TerminalState &t) {
        t.clientCode = 1;
        t.records.clear();
        t.id = 3;
    });
    ASSERT_TRUE(simulator.load(file));
    int code = 0;
    size_t records = 0;
    ASSERT_TRUE(simulator.withTerminal(2, [&](sim::TerminalState &t) {
        code = t.clientCode;
        records = t.records.size();
    }));
    EXPECT_EQ(code, 4242);
    EXPECT_EQ(records, 1u);
    // withTerminal returns false for a device number that no terminal has: the renumbered terminal
    // must not remain beside the restored one.
    EXPECT_FALSE(simulator.withTerminal(3, [](sim::TerminalState &) {}));

    // The temporary stream is closed at the end of this statement, so load() sees the whole text.
    // Endpoint and terminal are valid and only the client code is not a number.
    std::ofstream(file) << "clocksim-state 1\nendpoint COM1\nterminal 2\nclient x\nend\n";
    EXPECT_FALSE(simulator.load(file));
    ASSERT_TRUE(simulator.withTerminal(2, [&](sim::TerminalState &t) { code = t.clientCode; }));
    // The refused file named this very terminal, yet nothing of it was applied.
    EXPECT_EQ(code, 4242);
    EXPECT_FALSE(simulator.load((dir / "missing").string()));
}

}  // namespace
