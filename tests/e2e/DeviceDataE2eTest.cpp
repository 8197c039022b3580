// The device data functions: what is set is read back, and over-long texts
// from a terminal never pass the end of the caller's buffer.
#include "tests/e2e/E2eFixture.h"

#include "halvex/wire/DateTime.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

using namespace e2e;

class DeviceData : public LinkTest {};

TEST_P(DeviceData, SetValuesReadBack)
{
    ASSERT_TRUE(openClock(1));

    ASSERT_TRUE(SetClockModeEx(handle, 0xC8, 0x60, 0x10, 0xC0));
    uint32_t w = 0, x = 0, s = 0, r = 0;
    ASSERT_TRUE(ReadClockModeEx(handle, &w, &x, &s, &r));
    EXPECT_EQ(std::vector<uint32_t>({w, x, s, r}), std::vector<uint32_t>({0xC8, 0x60, 0x10, 0xC0}));
    EXPECT_FALSE(SetClockModeEx(handle, 256, 0, 0, 0));
    EXPECT_FALSE(SetClockModeEx(handle, 0, -1, 0, 0));

    ASSERT_TRUE(SetClientCode(handle, -123456));
    int32_t code = 0;
    ASSERT_TRUE(ReadClientCode(handle, &code));
    EXPECT_EQ(code, -123456);

    // 2030-01-02 03:04:05; the terminal's clock runs on from there.
    const double set = hxwire::oleFromDateTime({2030, 1, 2, 3, 4, 5});
    ASSERT_TRUE(SetClockTime(handle, set));
    double got = 0;
    ASSERT_TRUE(ReadClockTime(handle, &got));
    EXPECT_GE(got, set - 1.0 / 86400);
    EXPECT_LT(got, set + 5.0 / 86400);
    EXPECT_FALSE(SetClockTime(handle, -5.0));
    EXPECT_FALSE(SetClockTime(handle, NAN));

    ASSERT_TRUE(SetManagerCard(handle, "0012345678"));
    char card[HX_CARD_SIZE];
    ASSERT_TRUE(ReadManagerCard(handle, card));
    EXPECT_STREQ(card, "0012345678");
    EXPECT_FALSE(SetManagerCard(handle, "123456789012345678901")); // 21 bytes
    EXPECT_FALSE(SetManagerCard(handle, nullptr));
    EXPECT_TRUE(SetManagerCard(handle, "")); // an empty field sends an empty text

    ASSERT_TRUE(SetClockParamManagerCard(handle, "设置成功"));
    sim->withTerminal(1, [](sim::TerminalState &t) { EXPECT_EQ(t.superAdminCard, "设置成功"); });

    sim->withTerminal(1, [](sim::TerminalState &t) {
        t.fixPrice = 125;
        t.version = "HX620 V9.99";
        t.modelCode = 621;
        t.modelText = "HX-621";
        t.modelExtra = {1, 2, 3, 4, 5, 6, 7, 8};
    });
    int32_t price = 0;
    ASSERT_TRUE(ReadFixPrice(handle, &price));
    EXPECT_EQ(price, 125);
    char version[HX_VERSION_SIZE];
    ASSERT_TRUE(GetClockVersion(handle, version));
    EXPECT_STREQ(version, "HX620 V9.99");
    int32_t model = 0;
    char modelText[HX_MODEL_TEXT_SIZE];
    uint8_t extra[HX_MODEL_EXTRA_SIZE] = {};
    ASSERT_TRUE(GetClockModel(handle, &model, modelText, extra));
    EXPECT_EQ(model, 621);
    EXPECT_STREQ(modelText, "HX-621");
    EXPECT_EQ(extra[7], 8);
}

TEST_P(DeviceData, NewDeviceNumberTakesEffect)
{
    ASSERT_TRUE(openClock(5));
    EXPECT_FALSE(SetClockID(handle, 256));
    ASSERT_TRUE(SetClockID(handle, 0x0A));
    // The handle follows the terminal to its new number.
    int32_t code = 0;
    EXPECT_TRUE(ReadClientCode(handle, &code));
    EXPECT_TRUE(sim->withTerminal(10, [](sim::TerminalState &) {}));
    EXPECT_FALSE(sim->withTerminal(5, [](sim::TerminalState &) {}));
    EXPECT_FALSE(CallClock(handle, 5));
    EXPECT_TRUE(CallClock(handle, 10));
}

// Texts longer than the caller's buffers, read into heap buffers of exactly
// the documented size (AddressSanitizer catches a byte too many), are cut at
// a character boundary and zero-terminated.
struct VersionCutCase {
    const char *name;
    const char *prefix; // ASCII bytes before 30 two-byte characters
    std::size_t length; // bytes the library keeps of the 39 it may
};

void PrintTo(const VersionCutCase &c, std::ostream *os) { *os << c.name; }

class VersionCut : public LinkCaseTest<VersionCutCase> {};

TEST_P(VersionCut, LeavesNoCharacterSplit)
{
    const VersionCutCase &c = row();
    ASSERT_TRUE(openClock(1));
    std::string gbk; // 30 characters of two bytes each in code page 936
    for (int i = 0; i < 30; ++i)
        gbk += "\xD6\xD0";
    const std::string text = c.prefix + gbk;
    sim->withTerminal(1, [&](sim::TerminalState &t) { t.version = text; });
    auto version = std::make_unique<char[]>(HX_VERSION_SIZE);
    ASSERT_TRUE(GetClockVersion(handle, version.get()));
    EXPECT_EQ(std::string(version.get()), text.substr(0, c.length));
}

// With one ASCII byte first, 19 whole characters fit in 39 bytes; with two,
// the 19th would need byte 40 and is left out rather than split.
INSTANTIATE_TEST_SUITE_P(
    Links, VersionCut,
    ::testing::Combine(::testing::Values(Link::Tcp, Link::Pty),
                       ::testing::Values(VersionCutCase{"OneAsciiByteFirst", "A", 39},
                                         VersionCutCase{"TwoAsciiBytesFirst", "AB", 38})),
    linkCaseName<VersionCutCase>);

TEST_P(DeviceData, OverlongTextsStayInsideTheBuffers)
{
    ASSERT_TRUE(openClock(1));
    sim->withTerminal(1, [&](sim::TerminalState &t) {
        t.managerCard = std::string(200, '7');
        t.modelText = "0123456789ABCDEFGHIJ";
    });

    auto card = std::make_unique<char[]>(HX_CARD_SIZE);
    // The terminal refuses nothing here: it reports what it holds.
    if (ReadManagerCard(handle, card.get())) {
        EXPECT_EQ(std::strlen(card.get()), HX_CARD_SIZE - 1u);
    }
    auto modelText = std::make_unique<char[]>(HX_MODEL_TEXT_SIZE);
    auto extra = std::make_unique<uint8_t[]>(HX_MODEL_EXTRA_SIZE);
    int32_t model = 0;
    ASSERT_TRUE(GetClockModel(handle, &model, modelText.get(), extra.get()));
    EXPECT_STREQ(modelText.get(), "0123456789ABCDE");
}

INSTANTIATE_TEST_SUITE_P(Links, DeviceData, ::testing::Values(Link::Tcp, Link::Pty), linkName);
