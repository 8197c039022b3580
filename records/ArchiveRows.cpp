/*
 * Rebuilds the fixed-size record a terminal sends from an archived record, then passes it to the
 * row builder for its kind, fromBatchRecord or fromClockRecord. Both paths start from a zeroed
 * struct, which putField relies on for the bytes it does not write.
 */
#include "records/ArchiveRows.h"

#include "platform/Cp936.h"

#include <algorithm>
#include <cstring>

namespace RecordRows {
namespace {

// A text back into its 20-byte field, as the terminal sent it.
void putField(char (&field)[kTextField], const QString &text)
{
    std::string bytes;
    // A text that CP936 cannot hold goes in as UTF-8 rather than leaving the field empty.
    if (!Cp936::encode(text, bytes))
        bytes = text.toStdString();
    // A text that fills the field has no terminating zero.
    std::memcpy(field, bytes.data(), std::min(bytes.size(), sizeof field));
}

} // namespace

Row fromArchived(const Archive::ArchivedRecord &record, std::string &store)
{
    if (record.batch) {
        TBatchRecord b{};
        putField(b.cardNo, record.card);
        putField(b.swipeTime, record.swipeTime);
        // The flag character the terminal sent: the archive keeps its digit.
        b.flag = record.flag >= 0 && record.flag <= 9 ? static_cast<char>('0' + record.flag) : '*';
        b.rechargeCount = record.rechargeCount;
        // The batch struct holds 16-bit sums, so 65535 is the largest that passes unchanged.
        b.amount = static_cast<uint16_t>(record.amount);
        b.balance = static_cast<uint16_t>(record.balance);
        return fromBatchRecord(record.clockId, b, store);
    }
    TClockRecord c{};
    putField(c.cardNo, record.card);
    putField(c.swipeTime, record.swipeTime);
    c.flag = record.flag;
    c.amount = record.amount;
    c.balance = record.balance;
    c.rechargeCount = record.rechargeCount;
    // Values the archive does not have become 0, and a missing version leaves its field all zero
    // bytes.
    c.serialNo = record.serialNo.value_or(0);
    c.tradeType = record.tradeType.value_or(0);
    c.extraValue = record.extraValue.value_or(0);
    if (record.version)
        putField(c.version, *record.version);
    return fromClockRecord(record.clockId, c, store);
}

} // namespace RecordRows
