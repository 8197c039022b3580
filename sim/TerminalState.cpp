/*
 * Builds a terminal with its factory parameters, then changes it as time passes and swipes arrive,
 * closing timed lock releases and feeding the stored and the live record queues.
 */
#include "sim/TerminalState.h"

namespace sim {

const std::map<int, std::string> &defaultParams()
{
    // Items 8, 9, 10 and 12 exist in the block but carry nothing the
    // terminal shows; they start empty like a fresh unit's.
    static const std::map<int, std::string> params = {
        {1, "HX26000001"},   {2, "HALVEX"},         {3, "HX-620"},
        {4, "CLOCK"},        {5, "WELCOME"},        {6, "OK"},
        {7, "DOOR OPEN"},    {8, ""},               {9, ""},
        {10, ""},            {11, "FFFFFFFFFFFF"},  {12, ""},
        {13, "0810031500"},
    };
    return params;
}

TerminalState makeTerminal(int id)
{
    TerminalState t;
    t.id = id;
    t.params = defaultParams();
    return t;
}

void TerminalState::settle(std::chrono::steady_clock::time_point now)
{
    // An entry due exactly now closes too. erase returns the following entry, so only the branch
    // that keeps an entry advances the iterator.
    for (auto it = relockAt.begin(); it != relockAt.end();) {
        if (now < it->second) {
            ++it;
            continue;
        }
        const auto lock = static_cast<size_t>(it->first);
        if (lock < live.locks.size())
            live.locks[lock] = '1';
        if (lock < live.doors.size())
            live.doors[lock] = '3';
        it = relockAt.erase(it);
    }
}

SwipeRecord *TerminalState::addRecord(SwipeRecord record, bool queueLive)
{
    // With bit 7 (0x80) clear, a full store returns before any uid or serial number is used up.
    // The live queue gets its own copy, so dropping the oldest stored record leaves its live entry
    // waiting.
    if (records.size() >= recordCapacity) {
        if (!(workMode & 0x80) || records.empty())
            return nullptr;
        records.pop_front();
    }
    record.uid = nextUid++;
    if (record.serialNo == 0)
        record.serialNo = nextSerial++;
    records.push_back(std::move(record));
    if (queueLive) {
        if (liveQueue.size() >= kLiveQueueMax)
            liveQueue.pop_front();
        liveQueue.push_back(records.back());
    }
    return &records.back();
}

}  // namespace sim
