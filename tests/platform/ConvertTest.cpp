// The one integer reading of typed and stored numbers, and its error text.
#include "platform/AppError.h"
#include "platform/Convert.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

// Checks number and duration parsing with tables of cases, where std::nullopt means that the text
// must be refused. Each table feeds one parameterized test, which converts the text and compares
// the whole optional, so a wrong value and a wrong refusal both fail. Plain tests then cover the
// forms built around the same reading: those that throw an AppError and the one that returns a
// fallback.
struct NumberCase {
    const char *name;
    const char *text;
    std::optional<int> expected;
};

// GoogleTest finds this by the argument's namespace and uses it in failure messages; otherwise it
// would print the raw bytes of the struct.
void PrintTo(const NumberCase &c, std::ostream *os) { *os << c.name << " \"" << c.text << '"'; }

// The name becomes part of the test's name, so it must be unique within its table and made of
// letters, digits and underscores.
std::string caseName(const testing::TestParamInfo<NumberCase> &info) { return info.param.name; }

// What every typed or stored integer field reads (customer code, ticks,
// ports, baud rates).
class IntegerText : public testing::TestWithParam<NumberCase> {};

// The text is decoded as UTF-8 because some cases hold characters outside ASCII.
TEST_P(IntegerText, ReadsAsTheClassicConversion)
{
    EXPECT_EQ(Convert::tryDecimal(QString::fromUtf8(GetParam().text)), GetParam().expected);
}

// Decimal numbers must fit a signed 32-bit int, but hexadecimal ones may fill all 32 bits:
// $FFFFFFFF reads as -1, and $100000000 is refused. Blanks are accepted in front, not behind or
// after a sign, and a tab does not count as one. In "full_width_blank" the literal is split
// because the 1 would otherwise be taken as a further digit of the \x80 escape.
const NumberCase kIntegerCases[] = {
    {"plain", "12", 12},
    {"negative", "-3", -3},
    {"plus_sign", "+7", 7},
    {"zero", "0", 0},
    {"leading_zeros", "007", 7},
    {"many_leading_zeros", "0000000000000000000000001", 1},
    {"leading_blank", " 12", 12},
    {"leading_blanks_and_sign", "   -12", -12},
    {"largest", "2147483647", std::numeric_limits<int>::max()},
    {"smallest", "-2147483648", std::numeric_limits<int>::min()},
    {"dollar_hex", "$1F", 31},
    {"dollar_hex_lower_case", "$ff", 255},
    {"zero_x_hex", "0x10", 16},
    {"zero_upper_x_hex", "0X1a", 26},
    {"negative_hex", "-$10", -16},
    {"blank_then_hex", " 0x10", 16},
    {"hex_fills_32_bits", "$FFFFFFFF", -1},
    {"too_large", "2147483648", std::nullopt},
    {"too_small", "-2147483649", std::nullopt},
    {"far_too_large", "99999999999999999999999", std::nullopt},
    {"hex_past_32_bits", "$100000000", std::nullopt},
    {"empty", "", std::nullopt},
    {"blanks_only", "   ", std::nullopt},
    {"sign_only", "-", std::nullopt},
    {"dollar_only", "$", std::nullopt},
    {"zero_x_only", "0x", std::nullopt},
    {"trailing_blank", "1 ", std::nullopt},
    {"blank_after_sign", "- 1", std::nullopt},
    {"letters", "abc", std::nullopt},
    {"trailing_letter", "1a", std::nullopt},
    {"hex_digit_without_prefix", "1F", std::nullopt},
    {"fraction", "1.5", std::nullopt},
    {"two_signs", "--1", std::nullopt},
    {"sign_after_dollar", "$-1", std::nullopt},
    {"tab_is_no_blank", "\t1", std::nullopt},
    {"full_width_blank", "\xe3\x80\x80" "1", std::nullopt},
    {"arabic_indic_digit", "\xd9\xa1", std::nullopt},
    {"result_text_of_a_command", "设置成功", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Convert, IntegerText, testing::ValuesIn(kIntegerCases), caseName);

// Hexadecimal fields (device numbers) read "$" + text.
class HexText : public testing::TestWithParam<NumberCase> {};

// The "$" is implied, so the text must consist of hexadecimal digits alone; a blank, a sign or a
// prefix of its own is refused.
TEST_P(HexText, ReadsAsDollarAndTheText)
{
    EXPECT_EQ(Convert::tryHex(QString::fromUtf8(GetParam().text)), GetParam().expected);
}

// The value sets the limit, not the length: a long run of zeros before FE still gives 254, while
// 100000000 needs a 33rd bit.
const NumberCase kHexCases[] = {
    {"upper_case", "FF", 255},
    {"lower_case", "ff", 255},
    {"two_digits", "0a", 10},
    {"four_digits", "1A2B", 0x1A2B},
    {"past_255", "0100", 256},
    {"many_leading_zeros", "00000000000000000000FE", 254},
    {"largest_positive", "7FFFFFFF", std::numeric_limits<int>::max()},
    {"all_32_bits", "FFFFFFFF", -1},
    {"past_32_bits", "100000000", std::nullopt},
    {"empty", "", std::nullopt},
    {"second_dollar", "$1", std::nullopt},
    {"minus", "-1", std::nullopt},
    {"plus", "+1", std::nullopt},
    {"no_hex_digit", "G", std::nullopt},
    {"letters", "zz", std::nullopt},
    {"leading_blank", " 1", std::nullopt},
    {"zero_x_prefix", "0x1", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Convert, HexText, testing::ValuesIn(kHexCases), caseName);

// Takes the conversion as a function pointer, so the decimal and the hexadecimal form share one
// check.
QString thrownMessage(int (*convert)(const QString &), const QString &text)
{
    try {
        convert(text);
    } catch (const AppError &e) {
        // what() must carry the same text as message(), in UTF-8; the "十" case tests this beyond
        // ASCII.
        EXPECT_STREQ(e.what(), e.message().toStdString().c_str());
        return e.message();
    }
    // This text equals none of the expected messages, so a conversion that fails to throw fails
    // the comparison.
    return QStringLiteral("<nothing thrown>");
}

// The hexadecimal form quotes the text with its "$", so "zz" is reported as '$zz' and an empty
// text as '$'.
TEST(Convert, ThrowingFormsNameTheTextAsConverted)
{
    EXPECT_EQ(Convert::decimalOrThrow(" -42"), -42);
    EXPECT_EQ(Convert::hexOrThrow("fe"), 254);
    EXPECT_EQ(thrownMessage(Convert::decimalOrThrow, "abc"), "'abc' is not a valid integer value");
    EXPECT_EQ(thrownMessage(Convert::decimalOrThrow, ""), "'' is not a valid integer value");
    EXPECT_EQ(thrownMessage(Convert::hexOrThrow, "zz"), "'$zz' is not a valid integer value");
    EXPECT_EQ(thrownMessage(Convert::hexOrThrow, ""), "'$' is not a valid integer value");
    EXPECT_EQ(thrownMessage(Convert::decimalOrThrow, "十"), "'十' is not a valid integer value");
}

// The fallback replaces text that is no number, an empty one included. "0" is a number and must
// come back as 0, not as 100.
TEST(Convert, DecimalWithFallback)
{
    EXPECT_EQ(Convert::decimalOr(" 250", 100), 250);
    EXPECT_EQ(Convert::decimalOr("", 100), 100);
    EXPECT_EQ(Convert::decimalOr("x1", 100), 100);
    EXPECT_EQ(Convert::decimalOr("0", 100), 0);
}

struct DurationCase {
    const char *name;
    const char *text;
    // Milliseconds in 64 bits, since an int would end after about 24 days.
    std::optional<int64_t> ms;
};

void PrintTo(const DurationCase &c, std::ostream *os) { *os << c.name << " \"" << c.text << '"'; }

std::string durationCaseName(const testing::TestParamInfo<DurationCase> &info) { return info.param.name; }

// Durations of settings and options (clockd's intervals, clockctl --every).
class DurationText : public testing::TestWithParam<DurationCase> {};

TEST_P(DurationText, ReadsANumberAndItsUnit)
{
    const auto d = Convert::tryDuration(QString::fromUtf8(GetParam().text));
    // The duration is turned into a plain count so that both sides are optionals of the same type;
    // a refusal stays nullopt.
    EXPECT_EQ(d ? std::optional<int64_t>(d->count()) : std::nullopt, GetParam().ms);
}

// The largest cases sit right at the 64-bit limit of 9223372036854775807 ms. 2562047788015h is
// 9223372036854000000 ms and fits; one more hour adds 3600000 and passes it. Unlike the integer
// reading, blanks and tabs are accepted at both ends, but not between number and unit.
const DurationCase kDurationCases[] = {
    {"milliseconds", "1500ms", 1500},
    {"seconds", "30s", 30000},
    {"minutes", "10m", 600000},
    {"hours", "2h", 7200000},
    {"days", "7d", int64_t(7) * 86400000},
    {"plain_number_is_seconds", "5", 5000},
    {"zero", "0", 0},
    {"zero_milliseconds", "0ms", 0},
    {"blanks_around", "  1s\t", 1000},
    {"leading_zeros", "010s", 10000},
    {"largest_hours", "2562047788015h", int64_t(2562047788015) * 3600000},
    {"hours_past_64_bits", "2562047788016h", std::nullopt},
    {"far_too_many_digits", "99999999999999999999999ms", std::nullopt},
    {"unit_alone", "ms", std::nullopt},
    {"empty", "", std::nullopt},
    {"negative", "-1s", std::nullopt},
    {"plus_sign", "+1s", std::nullopt},
    {"hexadecimal", "0x10s", std::nullopt},
    {"fraction", "1.5s", std::nullopt},
    {"blank_before_unit", "1 s", std::nullopt},
    {"upper_case_unit", "1S", std::nullopt},
    {"unknown_unit", "1w", std::nullopt},
    {"largest_days", "106751991167d", int64_t(106751991167) * 86400000},
    {"days_past_64_bits", "106751991168d", std::nullopt},
    {"two_units", "1m30s", std::nullopt},
    {"microseconds", "1us", std::nullopt},
    {"word", "soon", std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Convert, DurationText, testing::ValuesIn(kDurationCases), durationCaseName);

} // namespace
