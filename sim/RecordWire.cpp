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

uint64_t EncodedRecords::append(const std::deque<SwipeRecord> &records, size_t from,
                                size_t count, bool withCheck, hxwire::Bytes &out)
{
    const size_t end = from + count;
    uint64_t highest = 0;
    if (count == 0 || end > records.size() || end > kMaxPositions) {
        for (size_t i = from; i < end && i < records.size(); ++i) {
            appendStored(records[i], withCheck, out);
            highest = std::max(highest, records[i].uid);
        }
        return highest;
    }
    for (const size_t at : {from, end - 1})
        if (at < entries_.size() && entries_[at].uid != 0 && entries_[at].uid != records[at].uid) {
            entries_.clear();
            break;
        }
    if (entries_.size() < end)
        entries_.resize(std::max(end, std::min(kMaxPositions, entries_.size() * 2)));
    const size_t at = out.size();
    out.resize(at + count * hxwire::kRecordSize);
    uint8_t *p = out.data() + at;
    for (size_t i = from; i < end; ++i, p += hxwire::kRecordSize) {
        Entry &e = entries_[i];
        if (e.uid == 0) {
            const SwipeRecord &r = records[i];
            hxwire::encodeRecord(toWire(r), true, e.wire.data());
            if (r.damaged)
                e.wire.back() ^= 0xFF;
            e.uid = r.uid;
        }
        std::memcpy(p, e.wire.data(), hxwire::kRecordSize);
        if (!withCheck)
            p[hxwire::kRecordSize - 1] = 0;
        highest = std::max(highest, e.uid);
    }
    return highest;
}

}  // namespace sim
