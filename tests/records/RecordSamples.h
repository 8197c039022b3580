// Records as the library hands them to the program, for the record tests.
#pragma once

#include "records/RecordRows.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace samples {

// Builds sample records from an all-zero struct, so a field the caller does not set reads as zero.
// Both record builders write their texts through putText, which clears the 20-byte field and
// copies at most 20 bytes; a text of 20 bytes or more therefore ends without a terminating zero.
inline void putText(char (&field)[20], const std::string &text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

inline TClockRecord swipe(const std::string &card, const std::string &time, int32_t flag = 0,
                          uint32_t extra = 0)
{
    TClockRecord r{};
    putText(r.cardNo, card);
    putText(r.swipeTime, time);
    r.flag = flag;
    r.extraValue = extra;
    return r;
}

// Starts from a swipe with a fixed time, flag 1 and extra value 999, then adds the trade fields;
// the tests' expected cells rely on these constants and defaults.
inline TClockRecord purchase(const std::string &card, int32_t amount, int32_t balance, int32_t type,
                             const std::string &version = "V1", int32_t serial = 7, int32_t recharges = 2)
{
    TClockRecord r = swipe(card, "20240305140709", 1, 999);
    r.amount = amount;
    r.balance = balance;
    r.tradeType = type;
    r.serialNo = serial;
    r.rechargeCount = recharges;
    putText(r.version, version);
    return r;
}

inline TBatchRecord batch(const std::string &card, char flag, uint16_t amount = 0, uint16_t balance = 0,
                          int32_t recharges = 0)
{
    TBatchRecord r{};
    putText(r.cardNo, card);
    putText(r.swipeTime, "20240305140709");
    r.flag = flag;
    r.amount = amount;
    r.balance = balance;
    r.rechargeCount = recharges;
    return r;
}

} // namespace samples
