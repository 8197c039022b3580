#include "sim/RecordWire.h"

#include "sim/DeviceClock.h"

#include <algorithm>
#include <cstring>

namespace sim {

hxwire::Record toWire(const SwipeRecord &r)
{
    hxwire::Record w;
    hxwire::setFieldText(w.card, r.cardNo);
    if (auto t = parseSwipeTime(r.swipeTime))
        w.time = *t;
    w.flag = static_cast<uint8_t>(std::clamp(r.flag, 0, 255));
    w.tradeType = static_cast<uint8_t>(std::clamp(r.tradeType, 0, 255));
    w.amount = r.amount;
    w.balance = r.balance;
    w.rechargeCount = r.rechargeCount;
    w.serialNo = r.serialNo;
    w.extraValue = r.extraValue;
    hxwire::setFieldText(w.version, r.version);
    return w;
}

void appendStored(const SwipeRecord &r, bool withCheck, hxwire::Bytes &out)
{
    hxwire::appendRecord(toWire(r), withCheck, out);
    if (withCheck && r.damaged)
        out.back() ^= 0xFF;
}

void EncodedRecords::append(const SwipeRecord &r, size_t at, bool withCheck, hxwire::Bytes &out)
{
    if (r.uid == 0 || at >= kMaxPositions) {
        appendStored(r, withCheck, out);
        return;
    }
    if (at >= entries_.size())
        entries_.resize(std::max(at + 1, std::min(kMaxPositions, entries_.size() * 2)));
    Entry &e = entries_[at];
    if (e.uid != r.uid) {
        // Kept with its check byte; a transfer without verification sends 0
        // there instead.
        hxwire::Bytes wire;
        wire.reserve(hxwire::kRecordSize);
        appendStored(r, true, wire);
        std::memcpy(e.wire.data(), wire.data(), hxwire::kRecordSize);
        e.uid = r.uid;
    }
    out.insert(out.end(), e.wire.begin(), e.wire.end());
    if (!withCheck)
        out.back() = 0;
}

}  // namespace sim
