// The live reply's text as the library writes it, and the texts it never
// should: what each reader of the live queue takes from it.
#include "device/LiveReply.h"

#include "platform/Cp936.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using Kind = LiveReply::Kind;

// One text for readLiveReply and what must come of it. The members from clockId on are compared
// for Kind::Swipe only, so rows of the other kinds leave them at their defaults, and a swipe row
// may stop early where the rest is zero.
struct LiveReplyCase {
    const char *name;
    std::string buffer; // the bytes before the zero
    Kind kind;
    int32_t clockId = 0;
    const char *card = "";
    const char *time = "";
    int32_t flag = 0;
    int32_t amount = 0;
    int32_t balance = 0;
};
void PrintTo(const LiveReplyCase &c, std::ostream *os) { *os << c.name; }

class LiveReplyText : public testing::TestWithParam<LiveReplyCase> {};

TEST_P(LiveReplyText, IsReadAsTheLibraryWroteIt)
{
    const LiveReplyCase &c = GetParam();
    char buffer[64] = {};
    // Strictly less, because copy() adds no terminator: at least one zero of the cleared buffer
    // must remain to end the text.
    ASSERT_LT(c.buffer.size(), sizeof buffer);
    c.buffer.copy(buffer, c.buffer.size());
    const LiveReply r = readLiveReply(buffer, sizeof buffer);
    EXPECT_EQ(r.kind, c.kind);
    // "0" gives no reply just as an empty buffer does, so the text must be empty although a byte
    // was there.
    if (c.kind == Kind::None) {
        EXPECT_TRUE(r.text.isEmpty());
        return;
    }
    EXPECT_EQ(r.text, Cp936::decode(c.buffer)); // shown as it came
    // An unreadable reply keeps its text, checked above, but has no fields to compare.
    if (c.kind != Kind::Swipe)
        return;
    // The device number is read as hexadecimal: "0A" gives 10 and "FF" gives 255.
    EXPECT_EQ(r.clockId, c.clockId);
    // A card may itself hold commas. In "1,FF,A,B,,C,20240305140709,0,0,0" the first two and the
    // last four fields have fixed places, and what lies between them, "A,B,,C", is the card.
    EXPECT_EQ(r.card, QString::fromUtf8(c.card));
    EXPECT_EQ(r.time, QString::fromUtf8(c.time));
    EXPECT_EQ(r.flag, c.flag);
    EXPECT_EQ(r.amount, c.amount);
    EXPECT_EQ(r.balance, c.balance);
}

// clang-format off
const LiveReplyCase kCases[] = {
    {"none", "0", Kind::None},
    {"empty", "", Kind::None},
    {"swipe", "1,0A,12345678,20240305140709,3,0,0", Kind::Swipe, 10, "12345678", "20240305140709", 3},
    {"consumption", "1,01,777,20240305140709,0,-25,1175", Kind::Swipe, 1, "777", "20240305140709", 0, -25, 1175},
    {"card_with_commas", "1,FF,A,B,,C,20240305140709,0,0,0", Kind::Swipe, 255, "A,B,,C", "20240305140709"},
    {"empty_card", "1,01,,20240305140709,0,0,0", Kind::Swipe, 1, "", "20240305140709"},
    {"gbk_card", "1,01,\xD5\xC5\xC8\xFD,20240305140709,0,0,0", Kind::Swipe, 1, "张三", "20240305140709"},
    {"too_few_fields", "1,01,20240305140709,0,0,0", Kind::Unreadable},
    {"not_present_mark", "2,01,777,20240305140709,0,0,0", Kind::Unreadable},
    {"device_not_hex", "1,0G,777,20240305140709,0,0,0", Kind::Unreadable},
    {"short_time", "1,01,777,2024030514070,0,0,0", Kind::Unreadable},
    {"flag_not_a_number", "1,01,777,20240305140709,x,0,0", Kind::Unreadable},
    {"balance_with_a_blank", "1,01,777,20240305140709,0,0, 5", Kind::Unreadable},
    {"anything_else", "x", Kind::Unreadable},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Values, LiveReplyText, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LiveReply, ATextFillingTheBufferIsReadToItsEnd)
{
    // These 29 characters are passed with a size of 29, so the size alone must end the last field.
    // They are all ASCII, so decoding them as UTF-8 for the comparison gives the same text as code
    // page 936.
    const std::string text = "1,01,777,20240305140709,0,0,0";
    const LiveReply r = readLiveReply(text.data(), text.size()); // no zero within size
    EXPECT_EQ(r.kind, Kind::Swipe);
    EXPECT_EQ(r.text, QString::fromStdString(text));
}

} // namespace
