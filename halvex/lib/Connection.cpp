/*
 * Sends framed requests over one link and picks the matching reply out of whatever arrives.
 * exchange is send followed by awaitFrame, with deadlines worked out from the time-out and the
 * line speed; a record stream calls send once and awaitFrame repeatedly. The two halves share the
 * decoder, the sequence number, requestJustSent_, firstByteBy_ and lineDirty_, so they must run
 * under the connection's lock, after beginCall has taken the call's settings.
 */
#include "halvex/lib/Connection.h"

#include "halvex/lib/Settings.h"
#include "halvex/lib/WireTrace.h"

#include <string>

#include <algorithm>

namespace hxlib {

using namespace hxwire;

namespace {
// Bytes asked for per read: a whole burst of a record stream in few calls.
constexpr std::size_t kReadSize = 262144;
} // namespace

Connection::Connection(int fd, LinkKind kind, int baud)
    : handle_(fd), transport_(fd, true), kind_(kind), baud_(baud)
{
    // The library decides about bad check bytes itself (awaitFrame), so that
    // a reply that fails its check is reported as such, not as silence.
    decoder_.setAcceptBadCheck(true);
}

void Connection::beginCall()
{
    holder_.store(std::this_thread::get_id());
    settings_.verify = verifyOn();
    settings_.timeout = timeout();
}

std::chrono::milliseconds Connection::lineTime(std::size_t bytes) const
{
    if (kind_ != LinkKind::Serial || baud_ <= 0)
        return std::chrono::milliseconds(0);
    // Ten bits per byte: start, eight data and stop. The added 1 makes up for the division
    // rounding down: 64 bytes at 9600 baud give 66 + 1 = 67 ms.
    return std::chrono::milliseconds(bytes * 10 * 1000 / static_cast<std::size_t>(baud_) + 1);
}

Result Connection::send(int device, Command command, ByteView payload, std::uint8_t &sequence)
{
    // Whatever is still waiting belongs to an earlier request. A TCP stream
    // neither loses nor garbles bytes, so after an exchange that ended with
    // its reply and nothing else there is nothing to drop, and the read that
    // would find nothing is spared. A serial line is always cleared.
    if (kind_ == LinkKind::Serial || lineDirty_ || decoder_.bufferedBytes() > 0)
        transport_.discardInput();
    decoder_.clear();
    // Assumed dirty until awaitFrame sees a clean reply, so every failed or abandoned exchange
    // makes the next send discard its leftovers.
    lineDirty_ = true;
    // Eight bits, so 255 is followed by 0. A late answer to the previous request carries another
    // number and is passed over in awaitFrame.
    sequence = ++sequence_;
    // No separate first-byte limit by default. exchange sets one after send returns; otherwise a
    // limit left from an earlier exchange would cut a record stream's wait short.
    firstByteBy_ = hxwire::Deadline::max();
    out_.clear();
    const std::uint8_t flags = settings_.verify ? kFlagVerify : 0;
    if (!appendFrame(static_cast<std::uint8_t>(device), code(command), sequence, flags, 0, payload,
                     out_))
        return Result::Parameter;
    if (g_wireTrace) [[unlikely]]
        g_wireTrace->encodedFrame(handle_, TraceDirection::Sent, out_);
    // The output's own line time is added, or a long frame on a slow line could use up the
    // time-out while still being written.
    const auto deadline = std::chrono::steady_clock::now() + settings_.timeout + lineTime(out_.size());
    switch (transport_.writeAll(out_, deadline)) {
    case IoStatus::Ok:
        requestJustSent_ = true;
        return Result::Ok;
    case IoStatus::TimedOut:
        return traceFailure(Result::NoReply, device, command, sequence, decoder_.droppedBytes());
    default:
        return traceFailure(Result::LineError, device, command, sequence, decoder_.droppedBytes());
    }
}

// dropped goes in and out: it moves up to the decoder's count once a gap is traced, so the same
// garbage is not reported again with the next frame or by traceFailure.
void Connection::traceReceived(TraceFile &trace, const FrameView &f, int device, Command command,
                               std::uint8_t sequence, std::uint64_t &dropped)
{
    if (decoder_.droppedBytes() != dropped) {
        trace.event(handle_, device, code(command), sequence,
                    "resync: " + std::to_string(decoder_.droppedBytes() - dropped) +
                        " bytes passed over before a frame start");
        dropped = decoder_.droppedBytes();
    }
    trace.frame(handle_, TraceDirection::Received, f, f.payload);
    std::string why;
    if (!f.isReply())
        why = "not a reply (another station's request)";
    else if (f.device != device)
        why = "reply of another device number";
    else if (f.command != code(command))
        why = std::string("reply to another command (") + commandName(f.command) + ")";
    else if (f.sequence != sequence)
        why = "wrong sequence " + std::to_string(f.sequence) + ", awaiting " +
              std::to_string(sequence) + " (a late answer)";
    if (!why.empty()) {
        trace.event(handle_, f.device, f.command, f.sequence, "passed over: " + why);
        return;
    }
    if (!f.checkOk)
        trace.event(handle_, f.device, f.command, f.sequence,
                    settings_.verify ? "bad check byte: reply refused (verification on)"
                                     : "bad check byte: reply taken (verification off)");
}

void Connection::traceEvent(int device, Command command, int sequence, const std::string &what)
{
    if (g_wireTrace) [[unlikely]]
        g_wireTrace->event(handle_, device, code(command), sequence, what);
}

// Hands result back unchanged, so a caller can trace and return in one statement. dropped is the
// count already reported; only bytes passed over since then are mentioned.
Result Connection::traceFailure(Result result, int device, Command command, std::uint8_t sequence,
                                std::uint64_t dropped)
{
    if (!g_wireTrace) [[likely]]
        return result;
    std::string what;
    if (result == Result::NoReply) {
        what = "time-out: no answer within " + std::to_string(settings_.timeout.count()) + " ms";
        if (decoder_.droppedBytes() > dropped)
            what += ", " + std::to_string(decoder_.droppedBytes() - dropped) +
                    " bytes passed over as garbage";
        if (decoder_.bufferedBytes() > 0)
            what += ", " + std::to_string(decoder_.bufferedBytes()) + " bytes held that make no frame";
    } else if (result == Result::CheckError) {
        what = "check failure: the reply's check byte is wrong";
    } else {
        what = "line error: the port or connection failed or was closed";
    }
    g_wireTrace->event(handle_, device, code(command), sequence, what);
    return result;
}

Result Connection::awaitFrame(int device, Command command, std::uint8_t sequence,
                              Deadline deadline, FrameView &frame)
{
    // Two marks of the same counter: this one stays fixed to judge lineDirty_ at the end, while
    // traceDropped advances as gaps are traced.
    const std::uint64_t droppedBefore = decoder_.droppedBytes();
    std::uint64_t traceDropped = droppedBefore;
    bool skipped = false;
    for (;;) {
        // Frames already buffered are used up before the next read, since one read may bring
        // several. In a record stream the next awaitFrame finds its frame here without touching
        // the line.
        while (auto f = decoder_.nextView()) {
            if (g_wireTrace) [[unlikely]]
                traceReceived(*g_wireTrace, *f, device, command, sequence, traceDropped);
            if (!f->isReply() || f->device != device || f->command != code(command) ||
                f->sequence != sequence) {
                skipped = true;
                continue; // a late answer, or another terminal's traffic
            }
            // Only a frame that matches the request gets this far, so a damaged frame of other
            // traffic does not fail the call. With verification off the damaged reply is accepted,
            // but the line is marked dirty below.
            if (!f->checkOk && settings_.verify)
                return traceFailure(Result::CheckError, device, command, sequence, traceDropped);
            frame = *f;
            // Clean only if this reply was the sole thing that arrived: no frame skipped, no byte
            // dropped, a good check and nothing left in the buffer. Then the next send on TCP can
            // spare the discarding read.
            lineDirty_ = skipped || decoder_.droppedBytes() != droppedBefore || !f->checkOk ||
                         decoder_.bufferedBytes() > 0;
            return Result::Ok;
        }
        // A peer that never stops sending (frames for other devices,
        // garbage) must not hold the call past its deadline.
        if (std::chrono::steady_clock::now() >= deadline)
            return traceFailure(Result::NoReply, device, command, sequence, traceDropped);
        // Done once per request. The first wait ends at the earlier of the two limits, so silence
        // is noticed early; once bytes are there, later reads have the full deadline.
        if (requestJustSent_) {
            requestJustSent_ = false;
            switch (transport_.waitReadable(std::min(deadline, firstByteBy_))) {
            case IoStatus::Ok: break;
            case IoStatus::TimedOut:
                return traceFailure(Result::NoReply, device, command, sequence, traceDropped);
            default: return traceFailure(Result::LineError, device, command, sequence, traceDropped);
            }
        }
        std::size_t got = 0;
        const IoStatus status = transport_.readSome(decoder_.prepareRead(kReadSize), deadline, got);
        // Committed before the status is examined, so prepareRead is paired with a commit on
        // failures too.
        decoder_.commitRead(got);
        switch (status) {
        case IoStatus::Ok: break;
        case IoStatus::TimedOut:
            return traceFailure(Result::NoReply, device, command, sequence, traceDropped);
        default: return traceFailure(Result::LineError, device, command, sequence, traceDropped);
        }
    }
}

Result Connection::awaitFrame(int device, Command command, std::uint8_t sequence,
                              Deadline deadline, Frame &frame)
{
    FrameView view;
    const Result r = awaitFrame(device, command, sequence, deadline, view);
    if (r == Result::Ok)
        frame = view.toFrame();
    return r;
}

// The clock starts before the write, so sending and waiting share one time-out. Example at 9600
// baud with 1000 ms, a 20-byte request and a hint of 64: the first byte is due by 21 + 1000 = 1021
// ms, the whole reply by 88 + 1000 = 1088 ms. On TCP both limits are equal.
Result Connection::exchange(int device, Command command, ByteView payload, Frame &reply,
                            std::size_t replyBytesHint)
{
    std::uint8_t sequence = 0;
    const auto start = std::chrono::steady_clock::now();
    if (const Result r = send(device, command, payload, sequence); r != Result::Ok)
        return r;
    const std::size_t requestBytes = payload.size() + kHeaderSize + kTrailerSize;
    firstByteBy_ = start + settings_.timeout + lineTime(requestBytes);
    const auto deadline = start + settings_.timeout + lineTime(requestBytes + replyBytesHint);
    if (const Result r = awaitFrame(device, command, sequence, deadline, reply); r != Result::Ok)
        return r;
    // The terminal's own status becomes the result; reply is already filled even when that status
    // is not Ok.
    return static_cast<Result>(reply.status);
}

} // namespace hxlib
