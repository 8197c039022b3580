// TerminalState.h - everything one emulated terminal holds.
//
// The state is plain data with value semantics: the simulator keeps one per
// terminal, guards it with its own mutex, and hands it to tests by reference
// (Simulator::withTerminal). It outlives connections and is what the state
// file saves and loads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// One stored swipe: an attendance or access swipe (amount 0) or a
// consumption record (amount non-zero).
struct SwipeRecord {
    uint64_t uid = 0;          // unique within the terminal; never reused
    std::string cardNo;        // at most 20 bytes
    std::string swipeTime;     // yyyymmddhhnnss
    int32_t flag = 0;
    int32_t amount = 0;        // tenths
    int32_t balance = 0;       // tenths
    int32_t rechargeCount = 0;
    int32_t tradeType = 0;     // 2 consumption, 4 subsidy
    int32_t serialNo = 0;
    std::string version;       // at most 20 bytes
    uint32_t extraValue = 0;   // shown for records that are not consumption
    bool damaged = false;      // leaves the terminal failing its own check

    bool operator==(const SwipeRecord &) const = default;
};

// The live state a state read reports; each string holds one digit per item.
struct LiveState {
    std::string doors = "3";      // 0 opened unexpectedly, 1 open too long, 2 open, 3 closed
    std::string locks = "1";      // 0 released, 1 closed
    std::string readers = "00";   // 0 normal, 1 tampered
    std::string inputs = "00";    // 0 normal, 1 active
    std::string memory = "0000";  // 0 chip answers, other: not installed
    int storage = 0;              // 0..2
    int clockChip = 0;            // 0..3

    bool operator==(const LiveState &) const = default;
};

// A registered card range ("first,last") of a door, attendance or black list.
struct CardRange {
    std::string first;
    std::string last;
    bool operator==(const CardRange &) const = default;
};

// Card list type numbers as the registration command sends them.
enum CardType : int {
    kDoorCards = 0,
    kAttendanceCards = 1,
    kBlackList = 2,
    kDoorRange = 3,
    kAttendanceRange = 4,
    kBlackRange = 5,
    kSuperUsers = 6,
};

struct TerminalState {
    int id = 1;                                  // device number, 0..255

    // The clock runs: device time = PC time + offset (seconds).
    int64_t clockOffsetSeconds = 0;

    int32_t modelCode = 620;
    std::string modelText = "HX-620";            // at most 16 bytes
    std::array<uint8_t, 8> modelExtra{{1, 0, 0, 0, 0, 0, 0, 0}};
    std::string version = "HX620 V3.10 2026-06-01";  // at most 39 bytes
    int32_t fixPrice = 0;                        // tenths
    std::string managerCard = "0000000001";
    std::string superAdminCard;
    int32_t clientCode = 6;
    uint8_t workMode = 0x01;
    uint8_t extraMode = 0x00;
    uint8_t systemMode = 0x01;
    uint8_t ringMode = 0x01;

    // Cards: single entries keyed by their first field (card number or
    // super-user number), the whole registration text as value; ranges apart.
    std::map<int, std::map<std::string, std::string>> cards;   // type 0, 1, 2, 6
    std::map<int, std::vector<CardRange>> cardRanges;           // type 3, 4, 5

    // Time-segment tables by kind (0..4) and key, the whole text as value.
    std::map<int, std::map<std::string, std::string>> segments;

    // Numbered parameter items, texts of at most 1023 bytes.
    std::map<int, std::string> params;

    int32_t cardLength1 = 10;
    int32_t cardLength2 = 10;
    int32_t lockOpenSeconds = 5;

    LiveState live;
    // Per lock (index into live.locks): when a timed release closes again.
    std::map<int, std::chrono::steady_clock::time_point> relockAt;

    std::deque<SwipeRecord> records;             // stored, oldest first
    std::deque<SwipeRecord> liveQueue;           // swipes not yet shown live
    uint64_t nextUid = 1;
    int32_t nextSerial = 1;

    // Closes every timed release whose time has come.
    void settle(std::chrono::steady_clock::time_point now);
    // Records the terminal can store. When full, work mode bit 7 decides:
    // set, the newest record overwrites the oldest; clear, storing stops.
    size_t recordCapacity = 200000;
    static constexpr size_t kLiveQueueMax = 1000;  // oldest unseen live swipes go first

    // Stores a swipe (and queues it for live reading); gives it its uid.
    // Nothing when the storage is full and the terminal stops storing.
    SwipeRecord *addRecord(SwipeRecord record, bool queueLive = true);
};

// The numbered parameter items a terminal knows, with their factory texts.
const std::map<int, std::string> &defaultParams();

// A terminal fresh from the factory under device number id.
TerminalState makeTerminal(int id);

}  // namespace sim
