// TClockParam: what the device selection reads from one device.
#pragma once

#include "device/Currency.h"

#include <QString>

#include <cstdint>

struct TClockParam {
    double ClockTime = 0; // days since 1899-12-30, the fraction is the time of day
    QString Version;
    Currency FixPrice;
    QString ManagerCard;
    // Unlike TClockInfo, the mode bytes stand here in their own numbering.
    uint32_t WorkMode = 0;
    uint32_t ExtraMode = 0;
    uint32_t SystemMode = 0;
    uint32_t RingMode = 0;
    int32_t ClientCode = 0;

    bool operator==(const TClockParam &) const = default;
};
