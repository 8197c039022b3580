// The two record layouts the library hands over (read-all and batch
// reading), under the names the program uses; the record list (records/) and
// the archive (archive/) both read them, at the offsets asserted below.
#pragma once

#include "halvex/halvex.h"

#include <cstddef>

// The library fills these; the program reads them at the offsets below.
using TClockRecord = HxClockRecord;
using TBatchRecord = HxBatchRecord;

static_assert(sizeof(TClockRecord) == 179);
static_assert(offsetof(TClockRecord, checkStatus) == 0);
static_assert(offsetof(TClockRecord, cardNo) == 1);
static_assert(offsetof(TClockRecord, swipeTime) == 21);
static_assert(offsetof(TClockRecord, flag) == 41);
static_assert(offsetof(TClockRecord, amount) == 45);
static_assert(offsetof(TClockRecord, balance) == 49);
static_assert(offsetof(TClockRecord, rechargeCount) == 53);
static_assert(offsetof(TClockRecord, recordCount) == 57);
static_assert(offsetof(TClockRecord, recordNo) == 61);
static_assert(offsetof(TClockRecord, tradeType) == 65);
static_assert(offsetof(TClockRecord, serialNo) == 77);
static_assert(offsetof(TClockRecord, version) == 101);
static_assert(offsetof(TClockRecord, extraValue) == 131);

static_assert(sizeof(TBatchRecord) == 66);
static_assert(offsetof(TBatchRecord, cardNo) == 0);
static_assert(offsetof(TBatchRecord, swipeTime) == 20);
static_assert(offsetof(TBatchRecord, flag) == 50);
static_assert(offsetof(TBatchRecord, rechargeCount) == 58);
static_assert(offsetof(TBatchRecord, amount) == 62);
static_assert(offsetof(TBatchRecord, balance) == 64);
