// LineSession.h - one connection's view of the terminals behind an endpoint:
// it takes bytes off the line, decodes requests with the shared codec of
// halvex/wire, lets the addressed terminal answer, and hands back the encoded
// replies. What belongs to the connection (which terminal is called, which
// records went out in this connection) lives here; the terminals' own state
// lives in the endpoint and outlives the session.
#pragma once

#include "sim/RecordWire.h"
#include "sim/TerminalState.h"

#include "halvex/wire/Frame.h"
#include "halvex/wire/Trace.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sim {

class LineSession {
public:
    // baud: the line's pacing (0 none); it bounds the frames of a record
    // stream whose size the library leaves to the terminal. sharedEncoded:
    // the encoded records of the terminals (one per terminal), kept by the
    // endpoint for all its connections and cleared by it when records are
    // edited; null: the session keeps its own.
    explicit LineSession(std::vector<TerminalState> &terminals, int baud = 0,
                         std::vector<EncodedRecords> *sharedEncoded = nullptr);
    ~LineSession();
    LineSession(const LineSession &) = delete;
    LineSession &operator=(const LineSession &) = delete;

    // Takes bytes off the line; appends each encoded reply frame to replies.
    // The caller holds the lock that guards the terminals.
    void feed(const uint8_t *data, size_t size, std::vector<std::vector<uint8_t>> &replies);

    // While a record stream runs: its next frame (false when there is none
    // or the stream has ended). The caller asks once the previous frame is
    // out, so that an abort read in between stops the stream.
    bool nextStreamFrame(std::vector<uint8_t> &frame);
    bool streaming() const;
    // A running stream reads the terminal's records in place while they are
    // only appended to, and the session keeps the records it encoded. Call
    // this before anything else changes the records (clearing, overwriting,
    // editing): the stream then keeps a copy of what it still has to send,
    // as the records were when it began, and the session's own encoded
    // records are dropped.
    void recordsChanging();

    // Forgets the connection's call and transfers (the terminals were
    // replaced underneath it, e.g. by loading a state file).
    void reset();

    // Asked about each request addressed to a terminal of the line before
    // anything is done with it; true passes it over: not executed, not
    // answered (fault injection). Unset: every request is served.
    void setPassOver(std::function<bool(const hxwire::Frame &)> passOver);

    // Writes each request taken off the line to trace (under handle), with
    // the garbage passed over before it; null: no trace.
    void setTrace(hxwire::TraceFile *trace, int handle);

    uint64_t framesIn() const;
    uint64_t badFrames() const;     // refused for their check byte
    uint64_t droppedBytes() const;  // passed over as garbage

    // Spoils the check byte of an encoded frame (fault injection).
    static void spoilCheck(std::vector<uint8_t> &frame);

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace sim
