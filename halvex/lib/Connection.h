// One open port or socket of the library: its transport, the decoder of what
// arrives, the sequence counter, the called device and the session counts.
// Every API call holds the connection's lock for its whole exchange, so two
// threads on one handle take turns; the thread holding it is remembered, so
// that a call from inside a callback of the running call is refused at once
// instead of waiting for a lock its own thread holds.
#pragma once

#include "halvex/wire/Commands.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"
#include "halvex/wire/ResultCodes.h"
#include "halvex/wire/Trace.h"
#include "halvex/wire/Transport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hxlib {

using hxwire::Result;

enum class LinkKind { Serial, Tcp };

// The process-wide settings as one call sees them: read once when the call
// takes the connection, so that another thread changing them mid-call cannot
// make the request and the checks of its reply disagree.
struct CallSettings {
    bool verify = false;
    std::chrono::milliseconds timeout{1000};
};

class Connection {
public:
    Connection(int fd, LinkKind kind, int baud);

    std::mutex &mutex() { return mutex_; }
    // Called by the thread that has just locked mutex(): notes it as the
    // holder and takes this call's settings. endCall before unlocking.
    void beginCall();
    void endCall() { holder_.store(std::thread::id()); }
    // True on the thread that holds the lock for a running call.
    bool heldByThisThread() const { return holder_.load() == std::this_thread::get_id(); }
    const CallSettings &settings() const { return settings_; }
    LinkKind kind() const { return kind_; }
    int baud() const { return baud_; }
    hxwire::FdTransport &transport() { return transport_; }
    // True once the handle was closed; only a callback of the running call can
    // do that while the call holds the connection (docs/protocol.md 2.5).
    bool closed() const { return transport_.fd() < 0; }

    // Session state (docs/protocol.md 2.3, 5.4, 5.6); read and written under mutex().
    std::optional<int> calledDevice;
    std::uint32_t delivered = 0; // records handed to the caller in this session
    // Per device number: id of the last live swipe of that device handed to
    // the caller (ids are counted by each terminal on its own).
    std::array<std::uint32_t, 256> liveAck{};

    // Sends one request and waits for its reply (matching device, command and
    // sequence number). The reply must begin within the time-out (after the
    // request's line time); replyBytesHint is the longest reply expected, and
    // on a serial line its line time is allowed once the reply has begun, so
    // a silent terminal is not waited for as long as the longest reply.
    // Returns Ok, the reply's non-zero status, NoReply, LineError or
    // CheckError. On Ok, reply holds the frame.
    Result exchange(int device, hxwire::Command command, hxwire::ByteView payload,
                    hxwire::Frame &reply, std::size_t replyBytesHint = 64);

    // For record streams: sends a request and returns its sequence number
    // through sequence; frames are then taken with awaitFrame.
    Result send(int device, hxwire::Command command, hxwire::ByteView payload,
                std::uint8_t &sequence);
    // Waits until the deadline for the next frame that answers (device,
    // command, sequence); others are dropped. Ok, NoReply, LineError or
    // CheckError (a matching frame failed its check while verification is on).
    // Returns by the deadline however many other bytes keep arriving.
    Result awaitFrame(int device, hxwire::Command command, std::uint8_t sequence,
                      hxwire::Deadline deadline, hxwire::Frame &frame);
    // The same without copying the payload: the view is valid until the next
    // call on this connection.
    Result awaitFrame(int device, hxwire::Command command, std::uint8_t sequence,
                      hxwire::Deadline deadline, hxwire::FrameView &frame);

    // A line of the wire trace about this connection (when it is on): a
    // failure found above the framing, such as a record's check byte.
    void traceEvent(int device, hxwire::Command command, int sequence, const std::string &what);

    // The time to move n bytes over this link (zero for TCP).
    std::chrono::milliseconds lineTime(std::size_t bytes) const;

private:
    // The trace lines of one frame taken off the line while awaiting
    // (device, command, sequence), with why it is passed over or refused.
    void traceReceived(hxwire::TraceFile &trace, const hxwire::FrameView &frame, int device,
                       hxwire::Command command, std::uint8_t sequence, std::uint64_t &dropped);
    Result traceFailure(Result result, int device, hxwire::Command command, std::uint8_t sequence,
                        std::uint64_t dropped);

    int handle_;
    std::mutex mutex_;
    std::atomic<std::thread::id> holder_{};
    CallSettings settings_;
    hxwire::FdTransport transport_;
    LinkKind kind_;
    int baud_;
    hxwire::FrameDecoder decoder_;
    std::uint8_t sequence_ = 0;
    bool requestJustSent_ = false;
    // When the first byte of the answer to the request just sent must have
    // come (exchange sets it; a record stream waits by its own deadlines).
    hxwire::Deadline firstByteBy_ = hxwire::Deadline::max();
    // Set while the line may hold the remains of an earlier exchange: its
    // reply did not come, or bytes other than the reply arrived.
    bool lineDirty_ = true;
    std::vector<std::uint8_t> out_;
};

} // namespace hxlib
