// The snapshot of one device's readable parameters.
#pragma once

#include "device/ClockInfo.h"
#include "device/ClockParam.h"

// Opens its own copy of info, fills param, closes the copy and beeps once
// (2500 Hz, 100 ms) whether or not the device answered. Returns true when the
// device answered; param is untouched otherwise. Single reads that fail leave
// their defaults: clock 1900-01-01 00:00:00, price 0, empty texts.
bool ReadClockParam(const TClockInfo &info, TClockParam &param);
