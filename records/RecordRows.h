// The rules that turn one downloaded record (device/ClockRecords.h) into a row
// of the record list: which cells a row has and what text each shows, plus the
// texts of a download (elapsed time, progress lines, error texts) and the CSV
// and tab-separated forms of rows.
#pragma once

#include "device/ClockRecords.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace RecordRows {

inline constexpr int kColumnCount = 10;
// Every text field of both layouts is 20 bytes.
inline constexpr std::size_t kTextField = 20;

// "机号", "卡号", "刷卡时间", "标识", "充次", "消费额", "余额", "版本号", "流水号", "类型".
const QStringList &headers();

// One row of the record list, compact: numbers as numbers, the three texts as
// code page 936 bytes in a text store shared by all rows (card, time and
// version back to back from textOffset). cells is how many cells the row has,
// from the first: a cell that is absent leaves every later cell empty too.
struct Row {
    uint64_t textOffset = 0;
    int64_t column5 = 0; // recharge count, or the unsigned value of a record that is no consumption
    int32_t clockId = 0;
    int32_t flag = 0;    // read-all: the number; batch: the flag character
    int32_t amount = 0;  // tenths
    int32_t balance = 0; // tenths
    int32_t serialNo = 0;
    uint8_t cardLength = 0;
    uint8_t timeLength = 0;
    uint8_t versionLength = 0;
    uint8_t cells = 0;
    bool batch = false;
    uint8_t tradeType = 0; // 2 consumption, 4 subsidy; the type cell exists only for these
};

// Rows built from the library's records; texts are appended to store. A text
// field is read up to its first zero byte, or all 20 bytes when it has none.
Row fromClockRecord(int32_t clockId, const TClockRecord &record, std::string &store);
Row fromBatchRecord(int32_t clockId, const TBatchRecord &record, std::string &store);

// The text of one cell (0-based column); empty for a cell the row does not have.
QString cellText(const Row &row, int column, const std::string &store);
// The cells the row has, in column order.
QStringList cellTexts(const Row &row, const std::string &store);

// An amount or balance in tenths as shown: the value divided by 10 in the
// shortest general form, '.' as separator (125 -> "12.5", 120 -> "12").
QString tenthsText(int64_t tenths);
// "0A": the device number as at least two upper-case hexadecimal digits.
QString clockIdText(int32_t clockId);

// --- texts of a download ----------------------------------------------------

// "数据采集完毕，共耗时 %.1f 秒", from two tick counts (correct across a wrap).
QString elapsedText(uint32_t startTick, uint32_t nowTick);
// "正在保存第 %d/%d 条记录..."
QString savingText(int32_t number, int32_t count);
// "正在读取第一批数据,大约需 %d 秒." with the milliseconds cut to whole seconds.
QString firstBatchText(intptr_t milliseconds);
// The clearing question with the device's total and the records taken.
QString clearQuestion(int32_t total, int32_t taken);
// The text for a negative read-all result.
QString readAllErrorText(int32_t result);

// --- rows as text -------------------------------------------------------------

// One CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF.
QString csvField(const QString &text);
// One CSV line of ten fields, absent cells empty, ended by CRLF.
QString csvLine(const QStringList &cells);
// One tab-separated line of the cells the row has, ended by LF; tabs and line
// breaks inside a cell become blanks so that the columns stay put.
QString tsvLine(const QStringList &cells);

} // namespace RecordRows
