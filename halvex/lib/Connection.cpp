#include "halvex/lib/Connection.h"

#include "halvex/lib/Settings.h"

#include <algorithm>

namespace hxlib {

using namespace hxwire;

namespace {
// Bytes asked for per read: a whole burst of a record stream in few calls.
constexpr std::size_t kReadSize = 262144;
} // namespace

Connection::Connection(int fd, LinkKind kind, int baud)
    : transport_(fd, true), kind_(kind), baud_(baud)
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
    lineDirty_ = true;
    sequence = ++sequence_;
    firstByteBy_ = hxwire::Deadline::max();
    out_.clear();
    const std::uint8_t flags = settings_.verify ? kFlagVerify : 0;
    if (!appendFrame(static_cast<std::uint8_t>(device), code(command), sequence, flags, 0, payload,
                     out_))
        return Result::Parameter;
    const auto deadline = std::chrono::steady_clock::now() + settings_.timeout + lineTime(out_.size());
    switch (transport_.writeAll(out_, deadline)) {
    case IoStatus::Ok:
        requestJustSent_ = true;
        return Result::Ok;
    case IoStatus::TimedOut: return Result::NoReply;
    default: return Result::LineError;
    }
}

Result Connection::awaitFrame(int device, Command command, std::uint8_t sequence,
                              Deadline deadline, FrameView &frame)
{
    const std::uint64_t droppedBefore = decoder_.droppedBytes();
    bool skipped = false;
    for (;;) {
        while (auto f = decoder_.nextView()) {
            if (!f->isReply() || f->device != device || f->command != code(command) ||
                f->sequence != sequence) {
                skipped = true;
                continue; // a late answer, or another terminal's traffic
            }
            if (!f->checkOk && settings_.verify)
                return Result::CheckError;
            frame = *f;
            lineDirty_ = skipped || decoder_.droppedBytes() != droppedBefore || !f->checkOk ||
                         decoder_.bufferedBytes() > 0;
            return Result::Ok;
        }
        // A peer that never stops sending (frames for other devices,
        // garbage) must not hold the call past its deadline.
        if (std::chrono::steady_clock::now() >= deadline)
            return Result::NoReply;
        if (requestJustSent_) {
            requestJustSent_ = false;
            switch (transport_.waitReadable(std::min(deadline, firstByteBy_))) {
            case IoStatus::Ok: break;
            case IoStatus::TimedOut: return Result::NoReply;
            default: return Result::LineError;
            }
        }
        std::size_t got = 0;
        const IoStatus status = transport_.readSome(decoder_.prepareRead(kReadSize), deadline, got);
        decoder_.commitRead(got);
        switch (status) {
        case IoStatus::Ok: break;
        case IoStatus::TimedOut: return Result::NoReply;
        default: return Result::LineError;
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
    return static_cast<Result>(reply.status);
}

} // namespace hxlib
