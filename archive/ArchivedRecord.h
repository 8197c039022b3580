// One record as the archive keeps it: the fields of a read-all or batch
// record in typed form, and the fingerprint that tells two downloads of the
// same record apart from a different record.
#pragma once

#include "device/ClockRecords.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace Archive {

struct ArchivedRecord {
    static constexpr int32_t kFlagAboveNine = -1;

    int32_t clockId = 0;
    QString card;       // as the terminal sent it (code page 936 decoded), no padding or reformatting
    QString swipeTime;  // the record's time text as sent, yyyymmddhhnnss
    QDateTime swipedAt; // the same as a date-time (invalid when the text is no time)
    int32_t flag = 0;   // a batch record only shows 0..9, or '*' for more: kFlagAboveNine
    int32_t rechargeCount = 0;
    int32_t amount = 0;  // tenths
    int32_t balance = 0; // tenths
    // Only read-all records carry these.
    std::optional<QString> version;
    std::optional<int32_t> serialNo;
    std::optional<int32_t> tradeType;
    std::optional<uint32_t> extraValue;
    bool batch = false;

    static ArchivedRecord fromClockRecord(int32_t clockId, const TClockRecord &record);
    static ArchivedRecord fromBatchRecord(int32_t clockId, const TBatchRecord &record);
    // The time of a record's time text (yyyymmddhhnnss, or without seconds);
    // invalid when the text is no time.
    static QDateTime timeOf(const QString &swipeTime);

    // Equal for the same record taken by read-all or by batch reading: a hash
    // of the fields both layouts carry (card, time, flag, recharge count,
    // amount and balance as 16 bits).
    uint64_t fingerprint() const;
};

// A record read back from the archive.
struct StoredRecord {
    ArchivedRecord record;
    QString terminal;
    QString entry;
    int64_t position = 0;
    QDateTime collectedAt;
};

} // namespace Archive
