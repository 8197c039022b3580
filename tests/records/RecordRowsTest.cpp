// The rules that turn downloaded records into rows of the record list, and the
// texts of a download, as tables of named cases.
#include "records/RecordRows.h"

#include "archive/ArchivedRecord.h"
#include "records/ArchiveRows.h"
#include "tests/records/RecordSamples.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <climits>
#include <variant>

using namespace samples;

namespace {

// Checks how clock and batch records become rows of cell texts, and how download messages, error
// texts and export lines are worded, against literal strings. For the row cases, one RowCase
// carries either record type in a variant; the test picks the matching RecordRows function, which
// writes into a text store, and then reads the row back through that same store. The remaining
// tests compare single return values and share no state.
struct RowCase {
    std::string name;
    int32_t clockId;
    std::variant<TClockRecord, TBatchRecord> record;
    QStringList cells;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RowCase; without it a failing case would be printed as raw bytes.
void PrintTo(const RowCase &c, std::ostream *os) { *os << c.name; }

class RowCells : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowCells, ShowsExactlyTheCellsTheRowHas)
{
    const RowCase &c = GetParam();
    // The store starts non-empty, so a row that looked for its texts at the start of the store,
    // and not where its own were added, would fail.
    std::string store = "earlier rows' texts";
    const RecordRows::Row row = std::holds_alternative<TClockRecord>(c.record)
                                    ? RecordRows::fromClockRecord(c.clockId, std::get<TClockRecord>(c.record), store)
                                    : RecordRows::fromBatchRecord(c.clockId, std::get<TBatchRecord>(c.record), store);
    EXPECT_EQ(RecordRows::cellTexts(row, store), c.cells);
    // Cells past the row's end read as empty, never as stale values.
    for (int column = static_cast<int>(c.cells.size()); column < RecordRows::kColumnCount; ++column)
        EXPECT_TRUE(RecordRows::cellText(row, column, store).isEmpty()) << column;
}

// The memset covers the whole array, so the expected card is twenty nines and the length has to
// come from the field size, not from a terminator.
TClockRecord unterminatedCard()
{
    TClockRecord r = swipe("", "20240305140709");
    std::memset(r.cardNo, '9', sizeof r.cardNo); // all 20 bytes, no zero
    r.swipeTime[0] = '2';                         // the card must not run into the time
    return r;
}

TClockRecord chineseVersion()
{
    // "测试" in code page 936.
    return purchase("1", 5, 5, 2, "V\xB2\xE2\xCA\xD4");
}

// Clock ids are expected as two hex digits (10 gives 0A, 255 gives FF) and amounts in tenths (125
// gives 12.5, 3000 gives 300). 4000000000 is above INT32_MAX, so a signed reading would turn
// negative. A purchase carries 999 in extraValue, yet its fifth cell must be the recharge count 2.
// For batch records the flag decides the length: '5' gives four cells, '*' gives seven. A zero
// flag still counts as a cell, only an empty one.
const RowCase kRowCases[] = {
    {"swipe_fills_five_cells_with_the_unsigned_value", 10, swipe("12345678", "20240305140709", 3, 4000000000u),
     {"0A", "12345678", "20240305140709", "3", "4000000000"}},
    {"consumption_fills_all_ten", 1, purchase("88", 125, 3000, 2),
     {"01", "88", "20240305140709", "1", "2", "12.5", "300", "V1", "7", QStringLiteral("消费")}},
    {"subsidy_is_named", 255, purchase("88", 120, 0, 4),
     {"FF", "88", "20240305140709", "1", "2", "12", "0", "V1", "7", QStringLiteral("补贴")}},
    {"consumption_of_another_type_leaves_the_type_empty", 1, purchase("88", 125, 3000, 3),
     {"01", "88", "20240305140709", "1", "2", "12.5", "300", "V1", "7"}},
    {"negative_amount_is_a_consumption", 1, purchase("88", -5, -15, 2),
     {"01", "88", "20240305140709", "1", "2", "-0.5", "-1.5", "V1", "7", QStringLiteral("消费")}},
    {"time_that_is_no_date_shows_unchanged", 1, swipe("1", "2024-xx"), {"01", "1", "2024-xx", "0", "0"}},
    {"card_without_terminating_zero_takes_twenty_bytes", 1, unterminatedCard(),
     {"01", "99999999999999999999", "20240305140709", "0", "0"}},
    {"chinese_version_text", 1, chineseVersion(),
     {"01", "1", "20240305140709", "1", "2", "0.5", "0.5", QStringLiteral("V测试"), "7", QStringLiteral("消费")}},
    {"batch_swipe_fills_four_cells", 2, batch("12345678", '5'), {"02", "12345678", "20240305140709", "5"}},
    {"batch_consumption_fills_seven_cells", 2, batch("12345678", '*', 120, 65535, 9),
     {"02", "12345678", "20240305140709", "*", "9", "12", "6553.5"}},
    {"batch_flag_zero_is_an_empty_cell", 2, batch("1", '\0'), {"02", "1", "20240305140709", ""}},
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique
// within the suite.
INSTANTIATE_TEST_SUITE_P(Records, RowCells, ::testing::ValuesIn(kRowCases),
                         [](const auto &info) { return info.param.name; });

// The record page's query and clockctl export show a record read back from
// the archive as the download that took it showed it.
class ArchivedRowCells : public ::testing::TestWithParam<RowCase> {};

TEST_P(ArchivedRowCells, ShowTheCellsOfTheDownload)
{
    const RowCase &c = GetParam();
    const Archive::ArchivedRecord archived =
        std::holds_alternative<TClockRecord>(c.record)
            ? Archive::ArchivedRecord::fromClockRecord(c.clockId, std::get<TClockRecord>(c.record))
            : Archive::ArchivedRecord::fromBatchRecord(c.clockId, std::get<TBatchRecord>(c.record));
    std::string store = "earlier rows' texts";
    EXPECT_EQ(RecordRows::cellTexts(RecordRows::fromArchived(archived, store), store), c.cells);
}

// The archive keeps a batch record's flag as a digit or "above nine"
// (ArchivedRecord::kFlagAboveNine), so a flag that is neither reads back as "*".
std::vector<RowCase> archivedRowCases()
{
    std::vector<RowCase> cases(std::begin(kRowCases), std::end(kRowCases));
    for (RowCase &c : cases)
        if (c.name == "batch_flag_zero_is_an_empty_cell")
            c.cells.back() = QStringLiteral("*");
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Records, ArchivedRowCells, ::testing::ValuesIn(archivedRowCases()),
                         [](const auto &info) { return info.param.name; });

TEST(RecordTexts, TenthsInTheShortestForm)
{
    EXPECT_EQ(RecordRows::tenthsText(125), "12.5");
    EXPECT_EQ(RecordRows::tenthsText(120), "12");
    EXPECT_EQ(RecordRows::tenthsText(0), "0");
    EXPECT_EQ(RecordRows::tenthsText(INT32_MAX), "214748364.7");
    // INT32_MIN has no positive counterpart in 32 bits, so the sign cannot be split off by
    // negating an int32_t.
    EXPECT_EQ(RecordRows::tenthsText(INT32_MIN), "-214748364.8");
}

TEST(RecordTexts, ElapsedTimeIsRightAcrossAWrapOfTheTickCount)
{
    EXPECT_EQ(RecordRows::elapsedText(1000, 13345), QStringLiteral("数据采集完毕，共耗时 12.3 秒"));
    // Unsigned subtraction wraps: 0x164 - 0xFFFFFF00 is 0x264, or 612 ms, shown as 0.6. Unlike
    // tenthsText, this text keeps the decimal for a whole number, as the 0.0 below shows.
    EXPECT_EQ(RecordRows::elapsedText(0xFFFFFF00u, 0x164u), QStringLiteral("数据采集完毕，共耗时 0.6 秒"));
    EXPECT_EQ(RecordRows::elapsedText(5, 5), QStringLiteral("数据采集完毕，共耗时 0.0 秒"));
}

TEST(RecordTexts, DownloadLines)
{
    EXPECT_EQ(RecordRows::savingText(3, 100), QStringLiteral("正在保存第 3/100 条记录..."));
    // The seconds are cut, not rounded: 2999 gives 2.
    EXPECT_EQ(RecordRows::firstBatchText(2999), QStringLiteral("正在读取第一批数据,大约需 2 秒."));
    EXPECT_EQ(RecordRows::clearQuestion(120, 80), QStringLiteral("机内总共有120条，取出了80条。是否要清除数据？"));
}

struct ErrorCase {
    const char *name;
    int32_t result;
    QString text;
};
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

class ReadAllErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReadAllErrors, HaveTheirText) { EXPECT_EQ(RecordRows::readAllErrorText(GetParam().result), GetParam().text); }

// Codes -1 and -2 share one text, and a value outside the list, here INT32_MIN, gets the same text
// as -5.
INSTANTIATE_TEST_SUITE_P(Records, ReadAllErrors,
                         ::testing::Values(ErrorCase{"line", -1, QStringLiteral("机串行通信错误")},
                                           ErrorCase{"no_reply", -2, QStringLiteral("机串行通信错误")},
                                           ErrorCase{"check", -3, QStringLiteral("机命令字异或校验错误")},
                                           ErrorCase{"incomplete", -4, QStringLiteral("机用户中止或接收未完成")},
                                           ErrorCase{"resource", -5, QStringLiteral("机资源分配错误")},
                                           ErrorCase{"unknown", INT32_MIN, QStringLiteral("机资源分配错误")}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RecordCsv, QuotesOnlyWhatNeedsIt)
{
    EXPECT_EQ(RecordRows::csvField("123"), "123");
    EXPECT_EQ(RecordRows::csvField("a,b"), "\"a,b\"");
    // A quote inside the field is doubled and the whole field is then wrapped in quotes.
    EXPECT_EQ(RecordRows::csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(RecordRows::csvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(RecordRows::csvField(QStringLiteral("消费")), QStringLiteral("消费"));
}

TEST(RecordCsv, LineHasTenFieldsAbsentOnesEmpty)
{
    // Ten fields need nine separators: three between the four given cells and six for the absent
    // ones. The comma inside the quotes is data.
    EXPECT_EQ(RecordRows::csvLine({"01", "1,2", "t", "0"}), "01,\"1,2\",t,0,,,,,,\r\n");
}

TEST(RecordTsv, CellsStayInTheirColumns)
{
    // Tab and newline would end a cell or a line, so each becomes one space; nothing is quoted
    // here.
    EXPECT_EQ(RecordRows::tsvLine({"01", "a\tb", "c\nd"}), "01\ta b\tc d\n");
}

} // namespace
