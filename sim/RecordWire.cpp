/*
 * Converts stored records to wire bytes, either one by one or through a store indexed by list
 * position. EncodedRecords::append encodes only positions not filled yet, then copies the whole
 * range out in one piece. Both routes go through toWire and spoil the check byte of damaged
 * records alike.
 */
#include "sim/RecordWire.h"

#include "sim/DeviceClock.h"

#include <algorithm>
#include <cstring>

namespace sim {

hxwire::Record toWire(const SwipeRecord &r)
{
    hxwire::Record w;
    hxwire::setFieldText(w.card, r.cardNo);
    // A time that does not parse leaves the wire record's default time.
    if (auto t = parseSwipeTime(r.swipeTime))
        w.time = *t;
    // Clamped because a plain cast would wrap: 256 would become 0, here it becomes 255.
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

void EncodedRecords::grow(size_t positions)
{
    if (uids_.size() >= positions)
        return;
    // Doubling keeps repeated growth cheap: with 100 positions held, asking for 101 gives 200. The
    // cap limits the doubling, and new uids of 0 mark positions still to encode.
    const size_t n = std::max(positions, std::min(kMaxPositions, uids_.size() * 2));
    uids_.resize(n, 0);
    wire_.resize(n * hxwire::kRecordSize);
}

uint64_t EncodedRecords::append(const std::deque<SwipeRecord> &records, size_t from,
                                size_t count, bool withCheck, hxwire::Bytes &out)
{
    constexpr size_t kSize = hxwire::kRecordSize;
    const size_t end = from + count;
    uint64_t highest = 0;
    // Ranges past the list's end or the cap bypass the store, and records that do not exist are
    // skipped. An empty range returns 0.
    if (count == 0 || end > records.size() || end > kMaxPositions) {
        for (size_t i = from; i < end && i < records.size(); ++i) {
            appendStored(records[i], withCheck, out);
            highest = std::max(highest, records[i].uid);
        }
        return highest;
    }
    // Positions hold the same records as long as nothing left the front.
    if (!uids_.empty() && records.front().uid != frontUid_)
        clear();
    frontUid_ = records.front().uid;
    grow(end);
    for (size_t i = from; i < end; ++i) {
        if (uids_[i] != 0)
            continue;
        const SwipeRecord &r = records[i];
        uint8_t *p = wire_.data() + i * kSize;
        // Stored with the check byte whatever this caller wants, so one entry serves both kinds of
        // request.
        hxwire::encodeRecord(toWire(r), true, p);
        if (r.damaged)
            p[kSize - 1] ^= 0xFF;
        uids_[i] = r.uid;
    }
    const size_t at = out.size();
    out.insert(out.end(), wire_.begin() + static_cast<std::ptrdiff_t>(from * kSize),
               wire_.begin() + static_cast<std::ptrdiff_t>(end * kSize));
    // Only the copy in out loses its check bytes; the store keeps them for later calls.
    if (!withCheck)
        for (size_t i = 0; i < count; ++i)
            out[at + i * kSize + kSize - 1] = 0;
    for (size_t i = from; i < end; ++i)
        highest = std::max(highest, uids_[i]);
    return highest;
}

}  // namespace sim
