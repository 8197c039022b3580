// RecordWire.h - stored records in their wire form, and a per-connection
// store of already encoded records, so that downloading the same records
// again copies bytes instead of encoding every field anew.
#pragma once

#include "halvex/wire/Payloads.h"
#include "sim/TerminalState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

hxwire::Record toWire(const SwipeRecord &r);

// Appends the record's wire bytes; the check byte is filled when withCheck,
// and spoilt when the record is damaged.
void appendStored(const SwipeRecord &r, bool withCheck, hxwire::Bytes &out);

// Encoded records of one terminal by their position in its record list.
// An entry is used only while the record at that position has the uid it
// was encoded for, so records removed from the front are never mistaken
// for the ones that moved into their places; a record edited in place needs
// clear().
class EncodedRecords {
public:
    // Like appendStored for the record at position `at` of its terminal.
    void append(const SwipeRecord &r, size_t at, bool withCheck, hxwire::Bytes &out);
    void clear() { entries_.clear(); }

    // Positions beyond this are encoded every time (bounds the memory).
    static constexpr size_t kMaxPositions = 1'000'000;

private:
    struct Entry {
        uint64_t uid = 0;  // 0: empty; stored records count their uids from 1
        std::array<uint8_t, hxwire::kRecordSize> wire{};
    };
    std::vector<Entry> entries_;
};

}  // namespace sim
