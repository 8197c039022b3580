// clockctl segments as a process against clocksim: a table of each kind and a
// 96-line weekly table pushed to two terminals behind two endpoints and read
// back equal, bad files refused before any terminal is called, and terminals
// that cannot be reached or stop answering.
#include "tests/cli/SimSiteFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A weekly door line of hour h: h:00 to h:14, rights 01 to 90, readers 01 02.
std::string weeklyLine(int i)
{
    char line[64];
    std::snprintf(line, sizeof line, "%02d%02d%02d%02d01900102", i / 4 % 24, i % 4 * 15, i / 4 % 24,
                  i % 4 * 15 + 14);
    return line;
}

// Ends each copy with a newline, so the result can directly follow a head line in a table file.
std::string repeat(int n, const std::string &line)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += line + "\n";
    return out;
}

std::string weeklyTable(int n)
{
    std::string out = "weekly-door 312\n";
    for (int i = 0; i < n; ++i)
        out += weeklyLine(i) + "\n";
    return out;
}

// The same lines as weeklyTable without the head, comma-separated with none before the first. Both
// the emulator's stored form and the output of segments get hold the lines this way, so one string
// serves both comparisons.
std::string joinedWeekly(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (i ? "," : "") + weeklyLine(i);
    return out;
}

// One table of each kind besides the weekly door table.
const std::string otherTables = "\n# New Year\n"
                                "holiday-door 0520250101\n"
                                "0000235901990102\n"
                                "0800120010200304\n"
                                "\n"
                                "weekly-control 40\n"
                                "070019000102\n"
                                "\n"
                                "weekly-multicard 6\n"
                                "0100120001903070102\n"
                                "\n"
                                "weekly-bell 1\n"
                                "08000005\n"
                                "12000005\n"
                                "17300010\n";

// clocksim with terminals 01 and 02, each behind its own loopback host.
class Segments : public SimSiteFixture {
protected:
    Segments() : SimSiteFixture("segments", 2) {}

    // The reply starts with "ok" and a newline; with no table held, that is all of it.
    std::string segmentsOf(int id) const { return stored(id, "segments"); }
};

// Checks the same push from two sides: what the emulator holds, and what clockctl reads back
// through its own get command. A mistake made alike in writing and reading would still show in the
// first.
TEST_F(Segments, EveryKindAndA96LineWeekReachTwoTerminalsAndReadBackEqual)
{
    const std::string tables = file("site.txt", weeklyTable(96) + otherTables);
    // Five tables go to each terminal: the weekly door table and the four kinds in otherTables.
    // The longer wait covers ten table transfers in one process.
    auto p = clockctl({"segments", "push", tables, entry(1), entry(2)});
    ASSERT_EQ(p->finish(std::chrono::seconds(60)), 0) << p->errText;
    for (int id : {1, 2})
        EXPECT_NE(p->outText.find(entry(id) + "\tsent 5 of 5 tables, failed 0\n"), std::string::npos)
            << p->outText;

    // Each table under its kind and key, its head first.
    const std::string held = segmentsOf(2);
    // The key is taken from the front of the head, 05 from 0520250101 and 3 from 312, while the
    // head is also kept whole before the segment lines. The first number after "segment" is the
    // kind: 0 holiday door, 1 weekly door, 4 bell.
    EXPECT_NE(held.find("segment 0 05 0520250101,0000235901990102,0800120010200304\n"), std::string::npos)
        << held;
    EXPECT_NE(held.find("segment 1 3 312," + joinedWeekly(96) + "\n"), std::string::npos) << held;
    EXPECT_NE(held.find("segment 4 1 1,08000005,12000005,17300010\n"), std::string::npos) << held;

    struct ReadBack {
        const char *kind;
        const char *key;
        std::string lines;
    };
    // The lines expected here carry no head, since get prints segment lines only. The multicard
    // table is asked for by its number, 3, and the others by name, so both spellings of --kind are
    // covered.
    const ReadBack readBacks[] = {
        {"weekly-door", "3", joinedWeekly(96)},
        {"holiday-door", "05", "0000235901990102,0800120010200304"},
        {"weekly-control", "40", "070019000102"},
        {"3", "6", "0100120001903070102"},
        {"weekly-bell", "1", "08000005,12000005,17300010"},
    };
    for (const ReadBack &r : readBacks) {
        // Every kind runs through the same assertions, so the trace names the kind that failed.
        SCOPED_TRACE(r.kind);
        auto get = clockctl({"segments", "get", entry(1), entry(2), "--kind", r.kind, "--key", r.key});
        ASSERT_EQ(get->finish(), 0) << get->errText;
        for (int id : {1, 2})
            EXPECT_NE(get->outText.find(entry(id) + "\t" + r.lines + "\n"), std::string::npos)
                << get->outText;
    }

    auto json = clockctl({"segments", "get", entry(2), "--kind", "weekly-door", "--key", "3", "--json"});
    ASSERT_EQ(json->finish(), 0) << json->errText;
    EXPECT_NE(json->outText.find("\"lines\":[\"" + weeklyLine(0) + "\",\"" + weeklyLine(1) + "\","),
              std::string::npos)
        << json->outText;
    EXPECT_NE(json->outText.find(weeklyLine(95) + "\"]"), std::string::npos) << json->outText;
}

// The two heads differ, 312 and 305, but both give key 3, so the second push lands on the table of
// the first. The key decides what is replaced, not the whole head.
TEST_F(Segments, APushReplacesTheTableOfTheSameKey)
{
    ASSERT_EQ(clockctl({"segments", "push", file("a.txt", weeklyTable(96)), entry(1)})->finish(), 0);
    auto p = clockctl(
        {"segments", "push", file("b.txt", "weekly-door 305\n0800170001900102\n"), entry(1), "--json"});
    ASSERT_EQ(p->finish(), 0) << p->errText;
    EXPECT_NE(p->outText.find("\"complete\":true"), std::string::npos) << p->outText;
    EXPECT_NE(p->outText.find("\"sent\":1"), std::string::npos) << p->outText;
    auto get = clockctl({"segments", "get", entry(1), "--kind", "1", "--key", "3"});
    ASSERT_EQ(get->finish(), 0) << get->errText;
    // Compares the entire output rather than searching it: one leftover line of the 96 would make
    // it fail.
    EXPECT_EQ(get->outText, entry(1) + "\t0800170001900102\n");
}

TEST_F(Segments, AMissingTableIsARefusal)
{
    // Without --key the command asks for key 0, which the JSON shows. The terminal does answer,
    // with result 1, so the exit code is 4 and not the 3 of a terminal that gives no answer.
    auto get = clockctl({"segments", "get", entry(1), "--kind", "weekly-bell", "--json"});
    EXPECT_EQ(get->finish(), 4);
    EXPECT_NE(get->outText.find("\"key\":\"0\""), std::string::npos) << get->outText;
    EXPECT_NE(get->outText.find("\"result\":1"), std::string::npos) << get->outText;
}

// --- bad files: refused before any terminal is called ------------------------

struct BadFile {
    // name becomes the test's name, so it may hold only letters and digits; message is the text
    // expected right after the file's path and a colon.
    const char *name;
    std::string text;
    const char *message;
};
// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the raw
// bytes of the struct.
void PrintTo(const BadFile &b, std::ostream *os) { *os << b.name; }

class SegmentsBadFile : public Segments, public ::testing::WithParamInterface<BadFile> {};

TEST_P(SegmentsBadFile, IsRefusedBeforeAnyFrameGoesOut)
{
    const std::string tables = file("bad.txt", GetParam().text);
    auto p = clockctl({"segments", "push", tables, entry(1), entry(2)});
    // Exit code 2 marks a bad file, apart from 3 for no answer and 4 for a refusal.
    EXPECT_EQ(p->finish(), 2);
    EXPECT_NE(p->errText.find(tables + ": " + GetParam().message), std::string::npos) << p->errText;
    EXPECT_NE(p->errText.find("nothing was sent"), std::string::npos) << p->errText;
    // The frame trace covers both terminals, so one search shows that neither was called. The next
    // check asks the emulator itself whether a table was stored.
    EXPECT_EQ(simTrace().find("CALL"), std::string::npos) << "a connection was opened";
    EXPECT_EQ(segmentsOf(1), "ok\n") << "a table reached the terminal";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SegmentsBadFile,
    ::testing::Values(
        // The good tables come first: nothing of the file goes out, not even them.
        BadFile{"BadLineAfterGoodTables", otherTables + "\nweekly-bell 2\n08000005\n0800x005\n",
                "line 20: '0800x005' is not a weekly bell line"},
        BadFile{"NinetySevenWeeklyLines", weeklyTable(97),
                "line 98: a weekly-door table holds at most 96 segment lines"},
        BadFile{"EighthHolidayLine", "holiday-door 0120250101\n" + repeat(8, "0000235901990102"),
                "line 9: a holiday-door table holds at most 7 segment lines"},
        BadFile{"HolidayOnNoDate", "holiday-door 0120250230\n0000235901990102\n",
                "line 1: '0120250230' is not a holiday door head: 20250230 is no date"}),
    [](const auto &info) { return std::string(info.param.name); });

// --- terminals that do not answer ----------------------------------------------

TEST_F(Segments, ATerminalNotReachedIsExit3AndTheOtherIsDone)
{
    const std::string tables = file("site.txt", otherTables);
    // Nothing listens on 127.0.0.3: the connection is refused at once.
    const std::string away = "03,127.0.0.3," + std::to_string(ports[0]);
    // One unreachable terminal sets the exit code to 3 for the whole command, though the other
    // received everything. A script has to read the entry of each device to tell them apart.
    auto p = clockctl({"segments", "push", tables, entry(1), away, "--json"});
    EXPECT_EQ(p->finish(std::chrono::seconds(30)), 3) << p->errText;
    EXPECT_NE(p->outText.find("{\"device\":\"" + away + "\",\"error\":\"no answer\",\"reached\":false}"),
              std::string::npos)
        << p->outText;
    EXPECT_NE(p->outText.find("\"complete\":true,\"device\":\"" + entry(1) + "\""), std::string::npos)
        << p->outText;
    auto get = clockctl({"segments", "get", away, "--kind", "weekly-bell", "--key", "1"});
    EXPECT_EQ(get->finish(std::chrono::seconds(30)), 3);
    EXPECT_NE(get->outText.find(away + "\tnot reached\n"), std::string::npos) << get->outText;
}

TEST_F(Segments, ATerminalThatStopsAnsweringIsSaidWithTheCommandToFinish)
{
    const std::string tables = file("site.txt", weeklyTable(96) + otherTables);
    // The second table is stored but its reply is lost.
    ASSERT_NE(control(controlPort,
                      "fault 127.0.0.2:" + std::to_string(ports[1]) + " noanswer cmd 33 skip 1 limit 1\n")
                  .find("ok"),
              std::string::npos);
    // The fault lets one store through and swallows the reply to the next, so only the first table
    // counts as sent. The second is "not done" rather than "failed", because no answer says what
    // became of it: 1 sent + 4 not done = 5. The short timeout keeps the wait for the lost reply
    // brief.
    auto p = clockctl({"segments", "push", tables, entry(1), entry(2), "--timeout", "300"});
    EXPECT_EQ(p->finish(std::chrono::seconds(60)), 3) << p->errText;
    EXPECT_NE(p->outText.find(entry(1) + "\tsent 5 of 5 tables, failed 0\n"), std::string::npos)
        << p->outText;
    EXPECT_NE(p->outText.find(entry(2) + "\tsent 1 of 5 tables, failed 0, not done 4\n"), std::string::npos)
        << p->outText;
    EXPECT_NE(
        p->errText.find("the terminal stopped answering (result 10) at line 100 holiday-door 0520250101: 4 "
                        "tables were not sent. To finish, run: clockctl segments push " +
                        tables + " " + entry(2)),
        std::string::npos)
        << p->errText;
}

} // namespace
