// The outbox events a delivery has sent and the broker has not yet
// acknowledged, in the order they were read, and the event below which every
// one is acknowledged: the only place a position may be stored, since the
// acknowledgements of a window of messages need not come in order and a
// position past an unacknowledged event would lose it after a restart.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

namespace Clockd {

// Not thread-safe: the delivery holds its own lock around every call.
class InflightEvents {
public:
    // Event eventId went out as message mid of the current connection.
    void sent(int64_t eventId, int mid);
    // Event eventId needs no acknowledgement (a kind not taken, an event
    // parked): it counts as acknowledged once everything before it is.
    void passed(int64_t eventId);
    // Message mid was acknowledged; false when it is none of the events sent
    // on this connection (another message of the owner's, a mid made void).
    bool acknowledged(int mid);
    // The connection ended: every mid is void, and the events not yet
    // acknowledged are to be sent again. How many were not.
    int lost();

    // The last event of the longest acknowledged run from the start; 0 while
    // there is none. It never moves back, not even after lost() and a
    // repeat of events below it.
    int64_t through() const { return m_through; }
    // Events that have joined that run so far: the delivery stores the
    // position once enough have.
    uint64_t settled() const { return m_settled; }
    // Events sent or passed and not yet part of the run.
    std::size_t size() const { return m_order.size(); }

private:
    struct Entry {
        int64_t eventId;
        bool done;
    };
    void settle();

    std::deque<Entry> m_order;
    uint64_t m_firstIndex = 0; // the running number of m_order.front()
    std::unordered_map<int, uint64_t> m_byMid;
    int64_t m_through = 0;
    uint64_t m_settled = 0;
};

} // namespace Clockd
