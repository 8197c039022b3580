// RecordWire.h - stored records in their wire form, and a per-connection
// store of already encoded records, so that downloading the same records
// again copies bytes instead of encoding every field anew.
#pragma once

#include "halvex/wire/Payloads.h"
#include "sim/TerminalState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

hxwire::Record toWire(const SwipeRecord &r);

// Appends the record's wire bytes; the check byte is filled when withCheck,
// and spoilt when the record is damaged.
void appendStored(const SwipeRecord &r, bool withCheck, hxwire::Bytes &out);

// Encoded records of one terminal by their position in its record list.
// Records removed from the front move the others: when the front record is
// no longer the one that was there, everything starts afresh. A record
// edited in place is not noticed: whoever edits calls clear() first.
class EncodedRecords {
public:
    // Appends records[from .. from+count) as appendStored would; returns
    // the highest uid among them.
    uint64_t append(const std::deque<SwipeRecord> &records, size_t from, size_t count,
                    bool withCheck, hxwire::Bytes &out);
    void clear()
    {
        uids_.clear();
        wire_.clear();
        frontUid_ = 0;
    }

    // Positions beyond this are encoded every time (bounds the memory).
    static constexpr size_t kMaxPositions = 1'000'000;

private:
    void grow(size_t positions);

    // By position: the uid of the record encoded there (0: none yet; stored
    // records count their uids from 1), and its wire bytes with the check
    // byte, all in one run so that a frame's records are one copy.
    std::vector<uint64_t> uids_;
    std::vector<uint8_t> wire_;
    uint64_t frontUid_ = 0;  // uid of the first record when the entries were made
};

}  // namespace sim
