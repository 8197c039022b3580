#include "archive/ArchivedRecord.h"

#include "archive/StableHash.h"
#include "platform/Cp936.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Archive {

namespace {

QString fieldText(const char *field, std::size_t size)
{
    const std::size_t length = strnlen(field, size);
    // Card numbers and times are nearly always ASCII; that path skips iconv.
    for (std::size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(field[i]) >= 0x80)
            return Cp936::decodeField(field, size);
    }
    return QString::fromLatin1(field, static_cast<qsizetype>(length));
}

template <typename T>
void appendBytes(std::string &out, T value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

} // namespace

QDateTime ArchivedRecord::timeOf(const QString &text)
{
    if (text.size() != 14 && text.size() != 12)
        return {};
    int parts[6] = {0, 0, 0, 0, 0, 0};
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return {};
        const qsizetype part = i < 4 ? 0 : 1 + (i - 4) / 2;
        parts[part] = parts[part] * 10 + (c - u'0');
    }
    const QDate date(parts[0], parts[1], parts[2]);
    const QTime time(parts[3], parts[4], parts[5]);
    if (!date.isValid() || !time.isValid())
        return {};
    // The terminal's wall clock, kept as it is: no time zone applies, and a
    // local time would cost a look at the system's zone file per record.
    return QDateTime(date, time, Qt::UTC);
}

ArchivedRecord ArchivedRecord::fromClockRecord(int32_t clockId, const TClockRecord &record)
{
    ArchivedRecord r;
    r.clockId = clockId;
    r.card = fieldText(record.cardNo, sizeof record.cardNo);
    r.swipeTime = fieldText(record.swipeTime, sizeof record.swipeTime);
    r.swipedAt = timeOf(r.swipeTime);
    r.flag = record.flag;
    r.rechargeCount = record.rechargeCount;
    r.amount = record.amount;
    r.balance = record.balance;
    r.version = fieldText(record.version, sizeof record.version);
    // Copies first: the record is packed, and optional's assignment would bind
    // a reference to a misaligned field.
    r.serialNo = int32_t{record.serialNo};
    r.tradeType = int32_t{record.tradeType};
    r.extraValue = uint32_t{record.extraValue};
    return r;
}

ArchivedRecord ArchivedRecord::fromBatchRecord(int32_t clockId, const TBatchRecord &record)
{
    ArchivedRecord r;
    r.batch = true;
    r.clockId = clockId;
    r.card = fieldText(record.cardNo, sizeof record.cardNo);
    r.swipeTime = fieldText(record.swipeTime, sizeof record.swipeTime);
    r.swipedAt = timeOf(r.swipeTime);
    r.flag = record.flag >= '0' && record.flag <= '9' ? record.flag - '0' : kFlagAboveNine;
    r.rechargeCount = record.rechargeCount;
    r.amount = record.amount;
    r.balance = record.balance;
    return r;
}

uint64_t ArchivedRecord::fingerprint() const
{
    // What a batch record can say: the flag only as a digit or "above 9", the
    // amounts only as unsigned 16-bit values (the library clamps them).
    const int32_t flagShown = flag >= 0 && flag <= 9 ? flag : kFlagAboveNine;
    const auto sixteen = [](int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 65535)); };
    std::string bytes = card.toStdString();
    bytes.push_back('\0');
    bytes += swipeTime.toStdString();
    bytes.push_back('\0');
    appendBytes(bytes, flagShown);
    appendBytes(bytes, rechargeCount);
    appendBytes(bytes, sixteen(amount));
    appendBytes(bytes, sixteen(balance));
    return stableHash(bytes);
}

} // namespace Archive
