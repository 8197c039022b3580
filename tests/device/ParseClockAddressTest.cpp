// ParseClockAddress and IsValidHandle: entries as the device list holds them.
#include "device/CommonU.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <ostream>
#include <string>

namespace {

struct ParseCase {
    const char *entry;
    int32_t clockId;
    int32_t commStyle;
    int32_t port;     // kKept: the field must keep what it held
    int32_t baudRate; // kKept
    const char *ipAddress; // nullptr: must keep what it held
    int32_t ipPort;   // kKept
};

void PrintTo(const ParseCase &c, std::ostream *os) { *os << '"' << c.entry << '"'; }

// The entry itself names its case: "01,COM1,9600" runs as 01_COM1_9600.
std::string entryName(const testing::TestParamInfo<ParseCase> &info)
{
    std::string name;
    for (const char *p = info.param.entry; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        name += std::isalnum(c) && c < 0x80 ? char(c) : '_';
    }
    return name.empty() ? "empty" : name;
}

constexpr int32_t kKept = -7777;
const char *const kKeptIp = "kept.address";

// A record whose every field holds a mark, so that a field the parse must not
// write shows when it was written.
TClockInfo markedRecord()
{
    TClockInfo info;
    info.Handle = 55;
    info.ClockID = 99;
    info.Port = kKept;
    info.BaudRate = kKept;
    std::strcpy(info.ModelText, "model");
    info.ModelCode = 3;
    info.WorkMode = 1;
    info.SystemMode = 2;
    info.ExtraMode = 3;
    info.RingMode = 4;
    info.ClientCode = 5;
    info.CommStyle = 9;
    info.IPAddress = std::string(kKeptIp);
    info.IPPort = kKept;
    return info;
}

class ParseClockAddressTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseClockAddressTest, ReadsEntryAndKeepsFieldsOfTheOtherForm)
{
    const ParseCase &c = GetParam();
    TClockInfo info = markedRecord();
    ParseClockAddress(c.entry, info);

    EXPECT_EQ(info.Handle, 0);
    EXPECT_EQ(info.ClockID, c.clockId);
    EXPECT_EQ(info.CommStyle, c.commStyle);
    EXPECT_EQ(info.Port, c.port);
    EXPECT_EQ(info.BaudRate, c.baudRate);
    EXPECT_EQ(info.IPAddress.str(), c.ipAddress ? c.ipAddress : kKeptIp);
    EXPECT_EQ(info.IPPort, c.ipPort);

    EXPECT_STREQ(info.ModelText, "model");
    EXPECT_EQ(info.ModelCode, 3);
    EXPECT_EQ(info.WorkMode, 1u);
    EXPECT_EQ(info.SystemMode, 2u);
    EXPECT_EQ(info.ExtraMode, 3u);
    EXPECT_EQ(info.RingMode, 4u);
    EXPECT_EQ(info.ClientCode, 5);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ParseClockAddressTest,
    testing::Values(
        // The documented examples.
        ParseCase{"01,COM1,9600", 1, 0, 1, 9600, nullptr, kKept},
        ParseCase{"0A,COM12,19200", 10, 0, 12, 19200, nullptr, kKept},
        ParseCase{"FF,192.168.23.232,8000", 255, 1, kKept, kKept, "192.168.23.232", 8000},
        ParseCase{"01,192.168.23.232", 1, 1, kKept, kKept, "", 8000},
        ParseCase{"1,COM3,9600", 1, 0, 3, 9600, nullptr, kKept},
        ParseCase{"01,COM2", 1, 0, 1, 2, nullptr, kKept},
        // Numbers read as every typed or stored integer: leading blanks and
        // "$" hexadecimal are taken.
        ParseCase{"01,COM 3, 19200", 1, 0, 3, 19200, nullptr, kKept},
        ParseCase{"01,127.0.0.9,$1F41", 1, 1, kKept, kKept, "127.0.0.9", 8001},
        // A one-digit number costs a TCP address its first character.
        ParseCase{"1,192.168.23.232,8000", 1, 1, kKept, kKept, "92.168.23.232", 8000},
        // Three characters: the comma stays in front of COM, which is searched.
        ParseCase{"0A1,COM5,38400", 0xA1, 0, 5, 38400, nullptr, kKept},
        ParseCase{"1a2,COM5,38400", 0x1A2, 0, 5, 38400, nullptr, kKept},
        ParseCase{"a,COM4,4800", 10, 0, 4, 4800, nullptr, kKept},
        // COM is searched in upper case only; else two characters go.
        ParseCase{"0a,com4,9600", 10, 0, 1, 9600, nullptr, kKept},
        ParseCase{"02,XY7,2400", 2, 0, 7, 2400, nullptr, kKept},
        // Junk and defaults.
        ParseCase{"", 0, 0, 1, 9600, nullptr, kKept},
        ParseCase{"junk", 0, 0, 1, 9600, nullptr, kKept},
        ParseCase{"FF", 0, 0, 1, 9600, nullptr, kKept},
        ParseCase{"ZZ,COM1,9600", 0, 0, 1, 9600, nullptr, kKept},
        ParseCase{"-1,COM1,9600", 0, 0, 1, 9600, nullptr, kKept},
        ParseCase{"01,COM1,fast", 1, 0, 1, 9600, nullptr, kKept},
        ParseCase{"01,COM1,9600,extra", 1, 0, 1, 9600, nullptr, kKept},
        ParseCase{"01,COM99999999999,9600", 1, 0, 1, 9600, nullptr, kKept},
        ParseCase{"01,127.0.0.9,port", 1, 1, kKept, kKept, "127.0.0.9", 8000},
        ParseCase{"01,.", 1, 1, kKept, kKept, "", 8000},
        // Non-ASCII text counts characters, not bytes.
        ParseCase{"设备,COM6,1200", 0, 0, 6, 1200, nullptr, kKept}),
    entryName);

struct HandleCase {
    const char *name;
    HxHandle handle;
    bool valid;
};

void PrintTo(const HandleCase &c, std::ostream *os) { *os << c.name; }

class IsValidHandleTest : public testing::TestWithParam<HandleCase> {};

TEST_P(IsValidHandleTest, OnlyZeroAndAllBitsSetMeanNoHandle)
{
    EXPECT_EQ(IsValidHandle(GetParam().handle), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Handles, IsValidHandleTest,
                         testing::Values(HandleCase{"zero", 0, false}, HandleCase{"all_bits_set", -1, false},
                                         HandleCase{"one", 1, true}, HandleCase{"hundred", 100, true},
                                         HandleCase{"minus_two", -2, true}, HandleCase{"largest", INT32_MAX, true},
                                         HandleCase{"smallest", INT32_MIN, true}),
                         [](const testing::TestParamInfo<HandleCase> &info) { return info.param.name; });

} // namespace
