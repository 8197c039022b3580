#include "platform/AppError.h"
#include "platform/Convert.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct NumberCase {
    const char *text;
    std::optional<int> expected;
};

TEST(Convert, DecimalTexts)
{
    const NumberCase cases[] = {
        {"12", 12},
        {"-3", -3},
        {"+7", 7},
        {"0", 0},
        {"007", 7},
        {"0000000000000000000000001", 1},
        {"2147483647", std::numeric_limits<int>::max()},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
        {"\xd9\xa1", std::nullopt}, // ARABIC-INDIC DIGIT ONE
    };
    for (const auto &c : cases)
        EXPECT_EQ(Convert::tryDecimal(QString::fromUtf8(c.text)), c.expected) << c.text;
}

TEST(Convert, HexTexts)
{
    const NumberCase cases[] = {
        {"FF", 255},
        {"ff", 255},
        {"0a", 10},
        {"1A2B", 0x1A2B},
        {"0100", 256},
        {"00000000000000000000FE", 254},
        {"7FFFFFFF", std::numeric_limits<int>::max()},
        {"FFFFFFFF", -1}, // all 32 bits, as "$FFFFFFFF" reads
        {"100000000", std::nullopt},
        {"", std::nullopt},
        {"$1", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"G", std::nullopt},
        {"zz", std::nullopt},
        {" 1", std::nullopt},
        {"0x1", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Convert::tryHex(QString::fromUtf8(c.text)), c.expected) << c.text;
}

QString thrownMessage(int (*convert)(const QString &), const QString &text)
{
    try {
        convert(text);
    } catch (const AppError &e) {
        EXPECT_STREQ(e.what(), e.message().toStdString().c_str());
        return e.message();
    }
    return QStringLiteral("<nothing thrown>");
}

TEST(Convert, ThrowingFormsNameTheTextAsConverted)
{
    EXPECT_EQ(Convert::decimalOrThrow("-42"), -42);
    EXPECT_EQ(Convert::hexOrThrow("fe"), 254);
    EXPECT_EQ(thrownMessage(Convert::decimalOrThrow, "abc"), "'abc' is not a valid integer value");
    EXPECT_EQ(thrownMessage(Convert::decimalOrThrow, ""), "'' is not a valid integer value");
    EXPECT_EQ(thrownMessage(Convert::hexOrThrow, "zz"), "'$zz' is not a valid integer value");
    EXPECT_EQ(thrownMessage(Convert::hexOrThrow, ""), "'$' is not a valid integer value");
    EXPECT_EQ(thrownMessage(Convert::decimalOrThrow, "十"), "'十' is not a valid integer value");
}

TEST(Convert, DecimalWithFallback)
{
    EXPECT_EQ(Convert::decimalOr("250", 100), 250);
    EXPECT_EQ(Convert::decimalOr("", 100), 100);
    EXPECT_EQ(Convert::decimalOr("x1", 100), 100);
    EXPECT_EQ(Convert::decimalOr("0", 100), 0);
}

} // namespace
