// The options of clocksim: the compact forms of a large site (port ranges,
// free ports by the dozen, device number ranges), durations, and the reason
// given for each form refused.
#include "sim/CommandLine.h"
#include "sim/TextFields.h"

#include <gtest/gtest.h>

namespace {

struct GoodForm {
    const char *name;
    std::vector<std::string> args;
    const char *endpoints; // each --tcp or --pty as "HOST:PORTxCOUNT IDS" or "COMn IDS", ';'-separated
    long long swipeEveryMs;
};

struct BadForm {
    const char *name;
    std::vector<std::string> args;
    const char *message;
};

// Failures name the case, not its bytes.
void PrintTo(const GoodForm &c, std::ostream *os) { *os << c.name; }
void PrintTo(const BadForm &c, std::ostream *os) { *os << c.name; }

std::string describe(const sim::CommandLine &line)
{
    std::string out;
    for (const sim::EndpointArg &e : line.endpoints) {
        if (!out.empty())
            out += ";";
        out += e.pty ? e.com : e.host + ":" + std::to_string(e.port) + "x" + std::to_string(e.count);
        out += " " + sim::hexIds(e.ids);
    }
    return out;
}

class GoodForms : public ::testing::TestWithParam<GoodForm> {};

TEST_P(GoodForms, MeanWhatTheySay)
{
    std::string error;
    const sim::CommandLine line = sim::parseCommandLine(GetParam().args, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(describe(line), GetParam().endpoints);
    EXPECT_EQ(line.swipeEvery.count(), GetParam().swipeEveryMs);
}

const std::vector<std::string> kTcp = {"--tcp", "127.0.0.1:0"};

std::vector<std::string> withTcp(std::vector<std::string> more)
{
    more.insert(more.begin(), kTcp.begin(), kTcp.end());
    return more;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, GoodForms,
    ::testing::Values(
        GoodForm{"onePort", {"--tcp", "127.0.0.1:8000"}, "127.0.0.1:8000x1 01", 0},
        GoodForm{
            "portRange", {"--tcp", "127.0.0.1:9000-9049", "--ids", "00-13"}, "127.0.0.1:9000x50 00-13", 0},
        GoodForm{"rangeOfOnePort", {"--tcp", "127.0.0.1:9000-9000"}, "127.0.0.1:9000x1 01", 0},
        GoodForm{"rangeToTheLastPort", {"--tcp", "127.0.0.1:65534-65535"}, "127.0.0.1:65534x2 01", 0},
        GoodForm{"freePorts", {"--tcp", "127.0.0.1:0x50", "--ids", "00-13"}, "127.0.0.1:0x50 00-13", 0},
        GoodForm{"portsCounted", {"--tcp", "127.0.0.1:9000x3"}, "127.0.0.1:9000x3 01", 0},
        GoodForm{"listAndRanges",
                 {"--tcp", "127.0.0.1:0", "--ids", "0A,00-02,FF"},
                 "127.0.0.1:0x1 0A,00-02,FF",
                 0},
        GoodForm{
            "shortRunsStayAList", {"--tcp", "127.0.0.1:0", "--ids", "01,02,04"}, "127.0.0.1:0x1 01,02,04", 0},
        GoodForm{"everyNumber", {"--tcp", "127.0.0.1:0", "--ids", "00-FF"}, "127.0.0.1:0x1 00-FF", 0},
        GoodForm{"idsPerEndpoint",
                 {"--tcp", "127.0.0.1:9000-9001", "--ids", "01", "--pty", "COM7", "--ids", "05", "--tcp",
                  "127.0.0.2:0x2", "--ids", "02,03"},
                 "127.0.0.1:9000x2 01;COM7 05;127.0.0.2:0x2 02,03",
                 0},
        GoodForm{"swipeEveryMilliseconds", withTcp({"--swipe-every", "500ms"}), "127.0.0.1:0x1 01", 500},
        GoodForm{"swipeEverySeconds", withTcp({"--swipe-every", "10s"}), "127.0.0.1:0x1 01", 10000},
        GoodForm{"swipeEveryPlainSeconds", withTcp({"--swipe-every", "10"}), "127.0.0.1:0x1 01", 10000},
        GoodForm{"swipeEveryMinutes", withTcp({"--swipe-every", "2m"}), "127.0.0.1:0x1 01", 120000},
        GoodForm{"swipeEveryLongest", withTcp({"--swipe-every", "1000h"}), "127.0.0.1:0x1 01", 3600000000}),
    [](const auto &info) { return std::string(info.param.name); });

class BadForms : public ::testing::TestWithParam<BadForm> {};

TEST_P(BadForms, AreRefusedWithTheirReason)
{
    std::string error;
    sim::parseCommandLine(GetParam().args, error);
    EXPECT_EQ(error, GetParam().message);
}

const char kTcpForms[] = "--tcp wants HOST:PORT, HOST:FIRST-LAST or HOST:PORTxN";
const char kIdForms[] = "--ids wants hex device numbers 00..FF or ranges such as 00-13, comma-separated";
const char kDurations[] = "--swipe-every wants a duration such as 10s or 500ms (1ms to 1000h)";

INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadForms,
    ::testing::Values(
        BadForm{
            "rangeBackwards", {"--tcp", "127.0.0.1:9010-9000"}, "--tcp port range 9010-9000 runs backwards"},
        BadForm{"rangeFromZero",
                {"--tcp", "127.0.0.1:0-5"},
                "--tcp port range from 0: for N free ports give 0xN"},
        BadForm{"rangeOpen", {"--tcp", "127.0.0.1:9000-"}, kTcpForms},
        BadForm{"rangeBeyondTheLastPort", {"--tcp", "127.0.0.1:9000-70000"}, kTcpForms},
        BadForm{"portTooBig", {"--tcp", "127.0.0.1:65536"}, kTcpForms},
        BadForm{"countZero", {"--tcp", "127.0.0.1:0x0"}, kTcpForms},
        BadForm{"countBeyondTheLastPort", {"--tcp", "127.0.0.1:65535x2"}, "--tcp ports beyond 65535"},
        BadForm{"rangeAndCount", {"--tcp", "127.0.0.1:9000-9001x2"}, kTcpForms},
        // Ports are decimal: "0x1F" is not port 31 but a count that is not a number.
        BadForm{"hexPort", {"--tcp", "127.0.0.1:0x1F"}, kTcpForms},
        BadForm{"noHost", {"--tcp", ":9000"}, kTcpForms},
        BadForm{"noPort", {"--tcp", "127.0.0.1"}, kTcpForms},
        BadForm{"idsBackwards", withTcp({"--ids", "13-00"}), "--ids range 13-00 runs backwards"},
        BadForm{"idsTwice", withTcp({"--ids", "01,01"}), "--ids names 01 twice"},
        BadForm{"idsOverlap", withTcp({"--ids", "00-13,10"}), "--ids names 10 twice"},
        BadForm{"idsTooBig", withTcp({"--ids", "100"}), kIdForms},
        BadForm{"idsRangeTooFar", withTcp({"--ids", "F0-100"}), kIdForms},
        BadForm{"idsEmptyItem", withTcp({"--ids", "01,,02"}), kIdForms},
        BadForm{"idsOpenRange", withTcp({"--ids", "05-"}), kIdForms},
        BadForm{"idsNotHex", withTcp({"--ids", "1G"}), kIdForms},
        BadForm{"idsFirst", {"--ids", "01"}, "--ids comes after the --tcp or --pty it belongs to"},
        BadForm{"swipeEveryZero", withTcp({"--swipe-every", "0"}), kDurations},
        BadForm{"swipeEveryUnknownUnit", withTcp({"--swipe-every", "10x"}), kDurations},
        BadForm{"swipeEveryTooLong", withTcp({"--swipe-every", "1001h"}), kDurations},
        BadForm{"swipeEveryFraction", withTcp({"--swipe-every", "0.5s"}), kDurations},
        // The form that named one terminal is gone: every terminal swipes.
        BadForm{"swipeEveryWithATerminal", withTcp({"--swipe-every", "5", "01"}), "unknown option 01"},
        BadForm{"swipeLogWithoutFile", withTcp({"--swipe-log"}), "--swipe-log needs a value"},
        BadForm{"nothingToEmulate", {"--swipe-every", "1s"}, "nothing to emulate: give --tcp or --pty"},
        BadForm{"unknownOption", {"--bogus"}, "unknown option --bogus"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
