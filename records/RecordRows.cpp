/*
 * Packs downloaded records into compact rows and turns those rows into display, CSV and
 * tab-separated text. fromClockRecord and fromBatchRecord append a record's texts to a store the
 * caller owns and keep only an offset and lengths in the Row, so cellText must get that same
 * store, with its earlier bytes unchanged. Both builders also set cells, which decides what
 * cellText shows and how many texts cellTexts hands on to csvLine or tsvLine.
 */
#include "records/RecordRows.h"

#include "platform/Cp936.h"

#include <cstring>

namespace RecordRows {

namespace {

// The kTextField bound stops the scan from running into the next field of the record and keeps the
// length within a uint8_t.
uint8_t appendField(const char *field, std::string &store)
{
    const std::size_t length = strnlen(field, kTextField);
    store.append(field, length);
    return static_cast<uint8_t>(length);
}

QString decodeText(std::string_view bytes)
{
    // Card numbers and times are nearly always plain ASCII; that path skips
    // the code page conversion.
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 up are negative, and without the cast this test
        // would never hold.
        if (static_cast<unsigned char>(c) >= 0x80)
            return Cp936::decode(bytes);
    }
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// These indexes must keep the order of headers(). A row's cells counts from the first column, so
// inserting a column also shifts the counts 4, 5, 7, 9 and 10 set below.
enum Column { kClockId, kCard, kTime, kFlag, kCount, kAmount, kBalance, kVersion, kSerial, kType };

} // namespace

const QStringList &headers()
{
    static const QStringList names = {
        QStringLiteral("机号"),   QStringLiteral("卡号"), QStringLiteral("刷卡时间"), QStringLiteral("标识"),
        QStringLiteral("充次"),   QStringLiteral("消费额"), QStringLiteral("余额"),   QStringLiteral("版本号"),
        QStringLiteral("流水号"), QStringLiteral("类型")};
    return names;
}

Row fromClockRecord(int32_t clockId, const TClockRecord &record, std::string &store)
{
    Row row;
    row.clockId = clockId;
    // Taken before the first append. With 100 bytes in the store, an 8-byte card and a 19-byte
    // time, the card starts at 100, the time at 108 and the version at 127; cellText adds up the
    // lengths in this same order.
    row.textOffset = store.size();
    row.cardLength = appendField(record.cardNo, store);
    row.timeLength = appendField(record.swipeTime, store);
    row.flag = record.flag;
    // A zero amount marks a record that is no consumption: it ends at the count column, which then
    // shows extraValue, and its version is not stored.
    if (record.amount != 0) {
        row.versionLength = appendField(record.version, store);
        row.column5 = record.rechargeCount;
        row.amount = record.amount;
        row.balance = record.balance;
        row.serialNo = record.serialNo;
        // The comparison comes before the narrowing, so only 2 and 4 reach the uint8_t. Another
        // type drops just the last cell.
        const bool typed = record.tradeType == 2 || record.tradeType == 4;
        row.tradeType = typed ? static_cast<uint8_t>(record.tradeType) : 0;
        row.cells = typed ? 10 : 9;
    } else {
        row.column5 = record.extraValue;
        row.cells = 5;
    }
    return row;
}

Row fromBatchRecord(int32_t clockId, const TBatchRecord &record, std::string &store)
{
    Row row;
    row.batch = true;
    row.clockId = clockId;
    row.textOffset = store.size();
    row.cardLength = appendField(record.cardNo, store);
    row.timeLength = appendField(record.swipeTime, store);
    // Going through unsigned char keeps a high byte positive: 0xB1 becomes 177, not a negative
    // number.
    row.flag = static_cast<unsigned char>(record.flag);
    if (record.amount != 0) {
        row.column5 = record.rechargeCount;
        row.amount = record.amount;
        row.balance = record.balance;
        // Seven cells end at the balance, as batch rows fill no version, serial number or type.
        // Four end at the flag.
        row.cells = 7;
    } else {
        row.cells = 4;
    }
    return row;
}

QString cellText(const Row &row, int column, const std::string &store)
{
    if (column < 0 || column >= row.cells)
        return {};
    // A view lets substr slice without copying. substr throws when its start lies past the end, as
    // can happen with a store the row was not built on.
    const std::string_view texts(store);
    switch (column) {
    case kClockId: return clockIdText(row.clockId);
    case kCard: return decodeText(texts.substr(row.textOffset, row.cardLength));
    case kTime: return decodeText(texts.substr(row.textOffset + row.cardLength, row.timeLength));
    case kFlag:
        if (!row.batch)
            return QString::number(row.flag);
        if (row.flag == 0)
            return {};
        // Reads the first byte of the int32_t in memory, which is the flag character on a
        // little-endian machine.
        return decodeText(std::string_view(reinterpret_cast<const char *>(&row.flag), 1));
    case kCount: return QString::number(row.column5);
    case kAmount: return tenthsText(row.amount);
    case kBalance: return tenthsText(row.balance);
    case kVersion:
        return decodeText(
            texts.substr(row.textOffset + row.cardLength + row.timeLength, row.versionLength));
    case kSerial: return QString::number(row.serialNo);
    // Only rows with ten cells get here, and those have type 2 or 4, so everything but 2 is a
    // subsidy.
    case kType: return row.tradeType == 2 ? QStringLiteral("消费") : QStringLiteral("补贴");
    default: return {};
    }
}

QStringList cellTexts(const Row &row, const std::string &store)
{
    QStringList cells;
    cells.reserve(row.cells);
    for (int column = 0; column < row.cells; ++column)
        cells.append(cellText(row, column, store));
    return cells;
}

QString tenthsText(int64_t tenths)
{
    // Integral division keeps 12.5 exact; 'g' with 15 digits is the shortest
    // general form for every 32-bit value.
    return QString::number(static_cast<double>(tenths) / 10.0, 'g', 15);
}

QString clockIdText(int32_t clockId)
{
    // The precision sets a minimum, not a limit: 10 gives "0A", 300 gives "12C" and -1 gives
    // "FFFFFFFF".
    return QString::asprintf("%.2X", static_cast<unsigned>(clockId));
}

QString elapsedText(uint32_t startTick, uint32_t nowTick)
{
    const uint32_t elapsed = nowTick - startTick; // unsigned: right across a wrap
    // From 0xFFFFFF00 to 0x000000F4 the difference is 0x1F4, or 500 ms, shown as 0.5.
    return QString::asprintf("数据采集完毕，共耗时 %.1f 秒", elapsed / 1000.0);
}

QString savingText(int32_t number, int32_t count)
{
    return QString::asprintf("正在保存第 %d/%d 条记录...", number, count);
}

QString firstBatchText(intptr_t milliseconds)
{
    // intptr_t changes width with the platform, so the cast makes the argument match %lld.
    return QString::asprintf("正在读取第一批数据,大约需 %lld 秒.", static_cast<long long>(milliseconds / 1000));
}

QString clearQuestion(int32_t total, int32_t taken)
{
    return QString::asprintf("机内总共有%d条，取出了%d条。是否要清除数据？", total, taken);
}

QString readAllErrorText(int32_t result)
{
    // Values outside -4 to -1 take the default, zero and positive ones included, so call this only
    // after a failure.
    switch (result) {
    case -1:
    case -2: return QStringLiteral("机串行通信错误");
    case -3: return QStringLiteral("机命令字异或校验错误");
    case -4: return QStringLiteral("机用户中止或接收未完成");
    default: return QStringLiteral("机资源分配错误");
    }
}

QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too: a"b becomes "a""b".
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvLine(const QStringList &cells)
{
    QString line;
    // Counts to kColumnCount, not to cells.size(), so a row of five cells still gets its nine
    // commas.
    for (int column = 0; column < kColumnCount; ++column) {
        if (column > 0)
            line += QLatin1Char(',');
        if (column < cells.size())
            line += csvField(cells[column]);
    }
    return line + QLatin1String("\r\n");
}

QString tsvLine(const QStringList &cells)
{
    QStringList clean;
    clean.reserve(cells.size());
    // The copy by value leaves the caller's list unchanged. A CRLF inside a cell becomes two
    // blanks.
    for (QString cell : cells) {
        for (QChar &c : cell) {
            if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
                c = QLatin1Char(' ');
        }
        clean.append(cell);
    }
    return clean.join(QLatin1Char('\t')) + QLatin1Char('\n');
}

} // namespace RecordRows
