// The parameter items: the four figures of item 13, and which texts go to
// the device as which bytes and which are refused with a reason.
#include "config/ParamItems.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The numbers have gaps, so an item's index is not its number less one throughout: index 7 is item
// 11 and index 8 is item 13. Code that indexes items() depends on this order.
TEST(ParamItems, NineItemsInTheirOrder)
{
    std::vector<int> numbers;
    for (const ParamItems::Item &item : ParamItems::items())
        numbers.push_back(item.number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 11, 13}));
}

struct AnswerSplitCase {
    const char *name;
    QString answer;
    QStringList figures;
};
void PrintTo(const AnswerSplitCase &c, std::ostream *os) { *os << c.name; }

class TimeParamsSplit : public ::testing::TestWithParam<AnswerSplitCase> {};

TEST_P(TimeParamsSplit, CutsIntoFourFigures)
{
    EXPECT_EQ(ParamItems::splitTimeParams(GetParam().answer), GetParam().figures);
}

// The cuts are by position, with widths 2, 2, 2 and 4. A short answer fills what it can, so
// "08100" leaves a single 0 in the third figure and nothing in the fourth. There are always four
// figures, even for an empty answer.
INSTANTIATE_TEST_SUITE_P(
    Answers, TimeParamsSplit,
    ::testing::Values(AnswerSplitCase{"FullAnswer", "0810031500", {"08", "10", "03", "1500"}},
                      AnswerSplitCase{"TwoFiguresOnly", "0810", {"08", "10", "", ""}},
                      AnswerSplitCase{"OddLength", "08100", {"08", "10", "0", ""}},
                      AnswerSplitCase{"AfterTheTenthDropped", "0810031500999", {"08", "10", "03", "1500"}},
                      AnswerSplitCase{"Empty", "", {"", "", "", ""}}),
    [](const auto &info) { return std::string(info.param.name); });

// Short figures are not padded, so joining does not always undo splitting: "810315" would be cut
// into 81, 03, 15 and an empty figure. Whoever calls it has to supply full widths.
TEST(TimeParamsJoin, BackToBackWithoutWidening)
{
    EXPECT_EQ(ParamItems::joinTimeParams({"8", "10", "3", "15"}), QStringLiteral("810315"));
}

// limit is the field's size in bytes; 0 means the item has no field limit of its own and the block
// limit of 1023 bytes applies.
struct TextCase {
    const char *name;
    QString text;
    int limit;
    ParamItems::ItemText::Problem problem;
    std::string bytes;
};
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class ItemTextEncode : public ::testing::TestWithParam<TextCase> {};

TEST_P(ItemTextEncode, SendsExactlyOrRefuses)
{
    const TextCase &c = GetParam();
    const ParamItems::ItemText encoded = ParamItems::encodeItemText(c.text, c.limit);
    EXPECT_EQ(encoded.problem, c.problem);
    // The bytes are compared only for accepted texts; for a refused one just the reason matters.
    if (c.problem == ParamItems::ItemText::Problem::None) {
        EXPECT_EQ(encoded.bytes, c.bytes);
    }
}

using Problem = ParamItems::ItemText::Problem;
// Length is measured after encoding, at two bytes for a Chinese character: eight make 16 and fit,
// nine make 18 and do not, and 512 make 1024, one more than a block takes. Characters outside
// GB2312 are refused rather than replaced, even when GBK has them. The zero character is refused
// too, and blanks at either end are kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, ItemTextEncode,
    ::testing::Values(
        TextCase{"Latin16", QString(16, 'A'), 16, Problem::None, std::string(16, 'A')},
        TextCase{"Latin17", QString(17, 'A'), 16, Problem::LongerThanField, {}},
        TextCase{"EightChinese", QStringLiteral("欢迎使用考勤系统"), 16, Problem::None,
                 "\xBB\xB6\xD3\xAD\xCA\xB9\xD3\xC3\xBF\xBC\xC7\xDA\xCF\xB5\xCD\xB3"},
        TextCase{"NineChinese", QStringLiteral("欢迎使用考勤系统啊"), 16, Problem::LongerThanField, {}},
        TextCase{"BlanksKept", QStringLiteral(" 门禁 "), 16, Problem::None, " \xC3\xC5\xBD\xFB "},
        TextCase{"Empty", QString(), 16, Problem::None, ""},
        TextCase{"LevelTwoCharacter", QStringLiteral("鑫"), 16, Problem::None, "\xF6\xCE"},
        TextCase{"SimplifiedOnlyInGbk", QStringLiteral("朱镕基"), 16, Problem::NotGb2312, {}},
        TextCase{"TraditionalOnlyInGbk", QStringLiteral("門"), 16, Problem::NotGb2312, {}},
        TextCase{"EuroSign", QStringLiteral("€"), 16, Problem::NotGb2312, {}},
        TextCase{"Emoji", QStringLiteral("a\U0001F600"), 0, Problem::NotGb2312, {}},
        TextCase{"ZeroCharacter", QStringLiteral("ab") + QChar(0) + "c", 0, Problem::NotGb2312, {}},
        TextCase{"Block1023", QString(1023, '7'), 0, Problem::None, std::string(1023, '7')},
        TextCase{"Block1024", QString(1024, '7'), 0, Problem::LongerThanBlock, {}},
        TextCase{"Block512ChineseIs1024Bytes", QString(512, QChar(0x4E2D)), 0, Problem::LongerThanBlock, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ItemTextRefusal, LinesNameTheItemAndTheReason)
{
    // Index 1 is item 2. Its first line gives the limit in bytes and in characters, 16 / 2 = 8
    // Chinese ones; the second quotes the character that cannot be encoded.
    const ParamItems::Item &maker = ParamItems::items()[1];
    EXPECT_EQ(ParamItems::refusedLine(maker, ParamItems::encodeItemText(QString(18, 'x'), 16)),
              QStringLiteral("第 2 号未设置：“开机制造商显示”有18字节，最多16字节（8个汉字，16个英文字母）"));
    EXPECT_EQ(ParamItems::refusedLine(maker, ParamItems::encodeItemText(QStringLiteral("A門B"), 16)),
              QStringLiteral("第 2 号未设置：“开机制造商显示”含有不能用GB2312表示的字符“門”"));
    // Index 7 is item 11. With limit 0 the message gives the block's 1023 bytes and no character
    // counts.
    const ParamItems::Item &keys = ParamItems::items()[7];
    EXPECT_EQ(ParamItems::refusedLine(keys, ParamItems::encodeItemText(QString(1100, 'k'), 0)),
              QStringLiteral("第 11 号未设置：“数据存贮区块密组”有1100字节，最多1023字节"));
}

} // namespace
