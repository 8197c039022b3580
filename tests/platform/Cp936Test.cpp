// Code page 936 for the library's texts: encoding, decoding, fixed fields.
#include "platform/Cp936.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks the conversion between Unicode text and code page 936 bytes, in both directions and for
// fixed-size fields. Tables of named cases feed the parameterized tests, and this one template
// names the rows of each table, so a case type needs a name member. Encoding either succeeds as a
// whole or leaves its output alone, whereas decoding always yields text and reports bad bytes
// through a flag. Whole byte strings may contain zeros, but a field ends at its first one.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case> &info)
{
    return info.param.name;
}

struct TextCase {
    const char *name;
    const char *utf8;
    std::string cp936; // empty: bytes not checked, only the round trip
};
// Prints the name alone, which keeps raw code page bytes out of the test output.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class Cp936RoundTrip : public testing::TestWithParam<TextCase> {};

TEST_P(Cp936RoundTrip, ProgramTextsComeBackUnchanged)
{
    const TextCase &c = GetParam();
    const QString text = QString::fromUtf8(c.utf8);
    std::string bytes;
    // Stops here on failure, because there would be no bytes to compare or decode.
    ASSERT_TRUE(Cp936::encode(text, bytes));
    // Empty expected bytes normally mean "not checked", but for an empty text they are the real
    // expectation, so that row is compared too.
    if (!c.cp936.empty() || text.isEmpty()) {
        EXPECT_EQ(bytes, c.cp936);
    }
    // Starts as false, so the test also fails if decode() never sets the flag.
    bool ok = false;
    EXPECT_EQ(Cp936::decode(bytes, &ok), text);
    EXPECT_TRUE(ok);
}

// ASCII characters keep their single byte, as the slash between the Chinese characters shows, and
// the euro sign is the single byte 0x80. The last three rows leave the bytes empty and check only
// the round trip.
INSTANTIATE_TEST_SUITE_P(
    Cp936, Cp936RoundTrip,
    testing::Values(TextCase{"status_text", "联机正常", "\xC1\xAA\xBB\xFA\xD5\xFD\xB3\xA3"},
                    TextCase{"with_slash", "门禁/考勤二合一机",
                             "\xC3\xC5\xBD\xFB/\xBF\xBC\xC7\xDA\xB6\xFE\xBA\xCF\xD2\xBB\xBB\xFA"},
                    TextCase{"euro_sign", "€", "\x80"}, TextCase{"entry", "01,COM1,9600", "01,COM1,9600"},
                    TextCase{"empty", "", ""}, TextCase{"message_box", "设备已经存在，请重新增加其它机号", ""},
                    TextCase{"field_hint", "最多8个汉字，16个英文字母，前后不足用空格", ""},
                    TextCase{"lock_option", "电锁释放，打开相关受控门，设定时间到后自动关闭", ""}),
    caseName<TextCase>);

TEST(Cp936, ChineseCharactersTakeTwoBytes)
{
    // Field limits count bytes: eight Chinese characters fill sixteen.
    std::string bytes;
    ASSERT_TRUE(Cp936::encode(QStringLiteral("门禁考勤二合一机"), bytes));
    EXPECT_EQ(bytes.size(), 16u);
}

// Holds a QString rather than UTF-8 bytes, because a lone surrogate has no valid UTF-8 form.
struct UnrepresentableCase {
    const char *name;
    QString text;
};
void PrintTo(const UnrepresentableCase &c, std::ostream *os) { *os << c.name; }

class Cp936Unrepresentable : public testing::TestWithParam<UnrepresentableCase> {};

TEST_P(Cp936Unrepresentable, IsReportedAndOutputKept)
{
    // A recognizable start value shows whether a failed call cleared the output or left a partly
    // encoded text in it.
    std::string out = "unchanged";
    EXPECT_FALSE(Cp936::encode(GetParam().text, out));
    EXPECT_EQ(out, "unchanged");
}

// One character without a code is enough to refuse the whole text, even with valid characters on
// both sides, as in "emoji_inside".
INSTANTIATE_TEST_SUITE_P(
    Cp936, Cp936Unrepresentable,
    testing::Values(UnrepresentableCase{"emoji", QString::fromUtf8("😀")},
                    UnrepresentableCase{"emoji_inside", QString::fromUtf8("联机😀正常")},
                    UnrepresentableCase{"check_mark", QString::fromUtf8("ok\xe2\x9c\x93")},
                    UnrepresentableCase{"lone_high_surrogate", QString(QChar(0xD800))},
                    UnrepresentableCase{"lone_low_surrogate",
                                        QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b")}),
    caseName<UnrepresentableCase>);

struct BytesCase {
    const char *name;
    // A std::string carries its own length, so a case can contain zero bytes.
    std::string bytes;
    QString expected;
    bool ok;
};
void PrintTo(const BytesCase &c, std::ostream *os) { *os << c.name; }

// U+FFFD, expected wherever bytes form no character. It must be defined before the tables that use
// it.
const QChar kBad = QChar::ReplacementCharacter;

class Cp936Decode : public testing::TestWithParam<BytesCase> {};

TEST_P(Cp936Decode, InvalidBytesBecomeReplacementCharacters)
{
    // Starts as the opposite of the expected flag, so decode() has to write it in both the valid
    // and the invalid cases.
    bool ok = !GetParam().ok;
    EXPECT_EQ(Cp936::decode(GetParam().bytes, &ok), GetParam().expected);
    EXPECT_EQ(ok, GetParam().ok);
}

// In "\x81 B" the blank cannot be a second byte, so only 0x81 is replaced and the blank stays as
// text. "inner_zero" passes the length 3 explicitly, since a plain literal would end at the zero;
// decode() goes on past it.
INSTANTIATE_TEST_SUITE_P(
    Cp936, Cp936Decode,
    testing::Values(BytesCase{"valid", "\xC1\xAA", QStringLiteral("联"), true},
                    BytesCase{"invalid_byte", "\xFF", QString(kBad), false},
                    BytesCase{"lead_byte_without_trail", "A\xC1", QStringLiteral("A") + kBad, false},
                    BytesCase{"bad_trail_byte_kept", "\x81 B", QString(kBad) + QStringLiteral(" B"), false},
                    BytesCase{"invalid_around_valid", "\xFF\xC1\xAA\xFF", QString(kBad) + QStringLiteral("联") + kBad,
                              false},
                    BytesCase{"inner_zero", std::string("a\0b", 3),
                              QStringLiteral("a") + QChar(0) + QStringLiteral("b"), true}),
    caseName<BytesCase>);

TEST(Cp936, DecodeReportIsOptional) { EXPECT_EQ(Cp936::decode("\xFF"), QString(kBad)); }

class Cp936Field : public testing::TestWithParam<BytesCase> {};

TEST_P(Cp936Field, EndsAtFirstZeroOrAtItsSize)
{
    // A copy of exactly the field's size, so that reading past it is caught
    // by the address sanitizer.
    std::vector<char> buffer(GetParam().bytes.begin(), GetParam().bytes.end());
    // Set to the opposite of the expected value, for the same reason as in the decoding test
    // above.
    bool ok = !GetParam().ok;
    EXPECT_EQ(Cp936::decodeField(buffer.data(), buffer.size(), &ok), GetParam().expected);
    EXPECT_EQ(ok, GetParam().ok);
}

// The length 12 in the first row includes the literal's own closing zero. The last row has seven
// whole characters followed by a lead byte alone, so the text ends in a replacement character and
// the flag is false. A field without a zero is read to its full size.
INSTANTIATE_TEST_SUITE_P(
    Cp936, Cp936Field,
    testing::Values(BytesCase{"junk_after_zero", std::string("\xC1\xAA\xBB\xFA\0junk\0\0", 12), QStringLiteral("联机"),
                              true},
                    BytesCase{"zero_first", std::string("\0abc", 4), QString(), true},
                    BytesCase{"full_without_terminator", "ABCD", QStringLiteral("ABCD"), true},
                    // a 16-byte field cut in the middle of its ninth character
                    BytesCase{"cut_in_a_character", "\xC1\xAA\xBB\xFA\xD5\xFD\xB3\xA3\xC1\xAA\xBB\xFA\xD5\xFD\xB3",
                              QStringLiteral("联机正常联机正") + QChar(QChar::ReplacementCharacter), false}),
    caseName<BytesCase>);

// With size 0 there is nothing to read, so a null pointer is acceptable and gives an empty text.
TEST(Cp936, NoFieldIsEmpty) { EXPECT_EQ(Cp936::decodeField(nullptr, 0), QString()); }

} // namespace
