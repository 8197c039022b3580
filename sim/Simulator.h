// Simulator.h - the terminal emulator as a library: tests and the clocksim
// program start terminals on loopback TCP listeners and on pseudo-terminals,
// read and change their state, inject faults, and stop them.
//
// A Simulator owns one I/O thread that serves all its endpoints. Several
// terminals behind one endpoint behave like an RS-485 line behind a
// converter: a request is answered only by the terminal it addresses.
// Terminal state lives in the Simulator, not in connections, so it survives
// reconnects. The destructor stops everything.
#pragma once

#include "halvex/wire/Trace.h"

#include "sim/FaultPlan.h"
#include "sim/TerminalState.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// A swipe a terminal made by itself (Simulator::setSwipeEvery).
struct AutoSwipe {
    std::chrono::system_clock::time_point when; // the PC's time; the record's time text is taken from it
    std::string endpoint;                       // "host:port", "COMn"
    int id = 0;                                 // device number
    std::string card;
};

struct SimOptions {
    uint64_t seed = 1;             // seeds generated records and swipes
    int recordFill = 0;            // records every new terminal starts with
    bool allowAnyAddress = false;  // addTcp refuses non-loopback hosts unless set
    // Optional sink for one-line diagnostics (connections, bad frames).
    std::function<void(const std::string &)> log;
    // Every frame in and out, and the faults applied, traced here (null: off).
    std::shared_ptr<hxwire::TraceFile> trace;
    // Told of every automatic swipe that was stored, on the I/O thread with
    // the simulator locked: it must not call the simulator (null: no one).
    std::function<void(const AutoSwipe &)> autoSwiped;
};

// While a record stream runs on a TCP connection, the socket takes at most
// kStreamUnsentBytes beyond what the client's receive window has room for,
// and at most kStreamBurstFrames frames are queued beyond what the socket
// took; a waiting request is read before each burst. So the stream runs only
// that far ahead of the client's reading, and an abort stops it within that
// many frames.
inline constexpr std::size_t kStreamUnsentBytes = 4096;
inline constexpr std::size_t kStreamBurstFrames = 64;

// Counters for tests and the control interface.
struct SimStats {
    uint64_t framesIn = 0;        // well-formed requests received
    uint64_t repliesOut = 0;      // replies written
    uint64_t badFrames = 0;       // requests refused for their check byte
    uint64_t droppedBytes = 0;    // bytes passed over as garbage
    uint64_t connections = 0;     // TCP connections accepted
    uint64_t queuedBytes = 0;     // reply bytes waiting for their clients now
    uint64_t mostQueuedBytes = 0; // the most that ever waited for one connection
};

// A terminal by its device number, on the named endpoint ("host:port",
// "COMn"); with no endpoint named, the first endpoint that has the number.
struct TerminalRef {
    TerminalRef(int deviceId) : id(deviceId) {}
    TerminalRef(std::string endpointName, int deviceId) : endpoint(std::move(endpointName)), id(deviceId) {}
    std::string endpoint;
    int id = 1;
};

// The swipes made on one terminal (control socket and automatic) since the
// simulator started: stored, and refused by a full store.
struct SwipeCount {
    std::string endpoint;
    int id = 0;
    uint64_t stored = 0;
    uint64_t refused = 0;
};

// An endpoint and the device numbers of its terminals.
struct EndpointIds {
    std::string name;
    std::vector<int> ids;
};

// What became of a swipe (Simulator::swipe).
enum class SwipeResult {
    Stored,       // stored and queued for live reading
    NoTerminal,   // no terminal has that number
    StorageFull,  // the store is full and the work mode keeps old records:
                  // neither stored nor queued, as a full terminal refuses a card
    NoRecords,   // twin: the terminal holds no record to copy
};

class Simulator {
public:
    explicit Simulator(SimOptions options = {});
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Listens on host:port (port 0 picks a free one) with terminals answering
    // to ids; returns the bound port. Throws std::runtime_error on failure.
    int addTcp(const std::string &host, int port, const std::vector<int> &ids);

    // Creates a pseudo-terminal and links <comDir>/<comName> (e.g. COM7) to
    // its device; an empty comDir means the user mapping directory
    // (halvex/wire/ComPortMap.h). Returns the device path. baud 0: no pacing;
    // otherwise output is paced at 10 bits a byte. Throws on failure.
    std::string addPty(const std::string &comName, const std::vector<int> &ids,
                       const std::string &comDir = {}, int baud = 0);

    // Thread-safe access to one terminal's full state by its current device
    // number; false (fn not called) when there is no such terminal.
    bool withTerminal(const TerminalRef &terminal, const std::function<void(TerminalState &)> &fn);

    // Device numbers of all terminals, endpoint by endpoint.
    std::vector<int> terminalIds() const;
    // Endpoint names in the order they were added.
    std::vector<std::string> endpoints() const;
    // The same with each endpoint's device numbers.
    std::vector<EndpointIds> endpointIds() const;

    // A swipe: stored and queued for live reading.
    SwipeResult swipe(const TerminalRef &terminal, const std::string &cardNo);
    // A second swipe exactly like the terminal's last stored record (card,
    // time and every field): stored as a record of its own and queued for
    // live reading, as two look-alike swipes would be.
    SwipeResult twin(const TerminalRef &terminal);
    // Adds n generated records (mixed swipes and consumption).
    bool fill(const TerminalRef &terminal, int n);

    // Every terminal swipes a made-up card by itself, on average once per
    // mean, at random intervals (seeded), each swipe as swipe() makes it;
    // zero: no more automatic swipes. Terminals added or loaded later join in.
    void setSwipeEvery(std::chrono::milliseconds mean);
    std::chrono::milliseconds swipeEvery() const;
    // Swipes made so far, terminal by terminal, endpoint by endpoint.
    std::vector<SwipeCount> swipeCounts() const;

    void setFaults(const FaultPlan &plan);
    SimStats stats() const;

    // State file: every terminal of every endpoint. save is atomic (temp file
    // and rename); load refuses a malformed file and then changes nothing.
    bool save(const std::string &file) const;
    bool load(const std::string &file);

    // Stops the I/O thread and closes every endpoint; idempotent.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

}  // namespace sim
