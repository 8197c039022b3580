// Stored records: total, read-all download, batch download, clearing, and
// live swipes. Records leave a terminal only through ClearAllReadCard, and it
// clears only what this session handed to the caller (docs/protocol.md 5.4);
// after a clear whose outcome is unknown the count starts again from zero.
#include "halvex/lib/Calls.h"
#include "halvex/lib/Export.h"
#include "halvex/lib/TextOut.h"

#include <algorithm>
#include <cstring>
#include <string>

using namespace hxlib;
using hxwire::Command;
using hxwire::Frame;

namespace {

void fillClockRecord(const hxwire::Record &r, bool checkOk, std::uint32_t total,
                     std::uint32_t number, HxClockRecord &out)
{
    // Every byte is written field by field: one memset of the whole record
    // cost more than the rest of the record's work together. The callback
    // may have scribbled on the previous record, so the reserved parts are
    // zeroed each time as well.
    out.checkStatus = checkOk ? 0 : 1;
    std::memcpy(out.cardNo, r.card.data(), sizeof out.cardNo);
    hxwire::compactTime(r.time, out.swipeTime);
    std::memset(out.swipeTime + 14, 0, sizeof out.swipeTime - 14);
    std::memset(out.reserved1, 0, sizeof out.reserved1);
    std::memset(out.reserved2, 0, sizeof out.reserved2);
    std::memset(out.reserved3, 0, sizeof out.reserved3);
    std::memset(out.reserved4, 0, sizeof out.reserved4);
    out.flag = r.flag;
    out.amount = r.amount;
    out.balance = r.balance;
    out.rechargeCount = r.rechargeCount;
    out.recordCount = static_cast<int32_t>(std::min<std::uint32_t>(total, INT32_MAX));
    out.recordNo = static_cast<int32_t>(std::min<std::uint32_t>(number, INT32_MAX));
    out.tradeType = r.tradeType;
    out.serialNo = r.serialNo;
    std::memcpy(out.version, r.version.data(), sizeof out.version);
    out.extraValue = r.extraValue;
}

void fillBatchRecord(const hxwire::Record &r, HxBatchRecord &out)
{
    std::memset(&out, 0, sizeof out);
    std::memcpy(out.cardNo, r.card.data(), sizeof out.cardNo);
    hxwire::compactTime(r.time, out.swipeTime);
    // The flag is shown as one character: its digit, or '*' above 9.
    out.flag = r.flag <= 9 ? static_cast<char>('0' + r.flag) : '*';
    out.rechargeCount = r.rechargeCount;
    out.amount = static_cast<uint16_t>(std::clamp(r.amount, 0, 65535));
    out.balance = static_cast<uint16_t>(std::clamp(r.balance, 0, 65535));
}

// Stops a record stream and drops what is still on its way.
void abortStream(Session &s)
{
    std::uint8_t sequence = 0;
    if (s->send(s.device, Command::Abort, {}, sequence) != Result::Ok)
        return;
    Frame ack;
    const auto deadline = std::chrono::steady_clock::now() + s->settings().timeout +
                          s->lineTime(2 * hxwire::kMaxFrameSize);
    s->awaitFrame(s.device, Command::Abort, sequence, deadline, ack);
}

int32_t streamError(Result r)
{
    switch (r) {
    case Result::NoReply: return HX_READ_NO_REPLY;
    case Result::CheckError: return HX_READ_CHECK_ERROR;
    case Result::LineError: return HX_READ_LINE_ERROR;
    default: return HX_READ_INCOMPLETE;
    }
}

} // namespace

HX_EXPORT HxBool ReadClockRecordTotal(HxHandle handle, int32_t *total)
{
    Frame reply;
    std::uint32_t n = 0;
    if (!total || call(handle, Command::RecordTotal, {}, reply) != Result::Ok ||
        !hxwire::decodeU32(reply.payload, n))
        return 0;
    *total = static_cast<int32_t>(std::min<std::uint32_t>(n, INT32_MAX));
    return 1;
}

HX_EXPORT int32_t ReadAllRecord(HxHandle handle, void *info, HxRecordCallback onRecord,
                                HxFirstBatchCallback onFirstBatch)
{
    if (!onRecord)
        return HX_READ_RESOURCE;
    Session s;
    if (const Result r = openSession(handle, s); r != Result::Ok)
        // From inside a callback on this handle the handle is in use by the
        // caller's own download: a resource it cannot have now.
        return r == Result::InCallback ? HX_READ_RESOURCE : HX_READ_LINE_ERROR;

    const std::uint16_t perFrame = s->kind() == LinkKind::Tcp ? hxwire::kMaxRecordsPerFrame : 64;
    const std::size_t frameBytes = hxwire::kHeaderSize + hxwire::kTrailerSize +
                                   hxwire::kBatchHeaderSize + perFrame * hxwire::kRecordSize;
    std::uint8_t sequence = 0;
    if (const Result r = s->send(s.device, Command::ReadAll,
                                 hxwire::encodeRecordRequest({0, perFrame}), sequence);
        r != Result::Ok)
        return streamError(r);
    if (onFirstBatch) {
        // Line time of one full frame; TCP is taken as 100 Mbit/s.
        const auto ms = s->kind() == LinkKind::Serial
                            ? s->lineTime(frameBytes).count()
                            : static_cast<long long>(frameBytes * 8 / 100000 + 1);
        onFirstBatch(perFrame, static_cast<intptr_t>(ms));
    }

    const bool verify = s->settings().verify;
    std::uint32_t total = 0;
    std::uint32_t next = 0; // number of the next record expected
    std::uint32_t taken = 0;
    bool first = true;
    int32_t failure = 0;
    bool stopped = false;
    HxClockRecord rec;
    hxwire::Record wire;
    while (!stopped && failure == 0) {
        hxwire::FrameView f; // read in place: a download's bytes are not copied again
        const auto deadline =
            std::chrono::steady_clock::now() + s->settings().timeout + s->lineTime(frameBytes);
        if (const Result r = s->awaitFrame(s.device, Command::ReadAll, sequence, deadline, f);
            r != Result::Ok) {
            failure = streamError(r);
            break;
        }
        hxwire::BatchHeader h;
        hxwire::ByteView records;
        if (f.status != 0 || !hxwire::decodeBatch(f.payload, h, records)) {
            s->traceEvent(s.device, Command::ReadAll, sequence,
                          f.status != 0 ? "record stream refused" : "record stream frame malformed");
            failure = HX_READ_INCOMPLETE;
            break;
        }
        if (first) {
            total = h.total;
            first = false;
        }
        if (h.first != next || h.total != total || h.count > total - next) {
            s->traceEvent(s.device, Command::ReadAll, sequence,
                          "record stream out of step: frame starts at " + std::to_string(h.first) +
                              ", awaiting " + std::to_string(next));
            failure = HX_READ_INCOMPLETE;
            break;
        }
        for (std::uint16_t i = 0; i < h.count; ++i) {
            const bool ok = hxwire::decodeRecord(
                records.subspan(i * hxwire::kRecordSize, hxwire::kRecordSize), wire);
            if (!ok && verify)
                s->traceEvent(s.device, Command::ReadAll, sequence,
                              "bad check byte: record " + std::to_string(next + 1) +
                                  " handed over as damaged");
            fillClockRecord(wire, ok || !verify, total, next + 1, rec);
            const int32_t goOn = onRecord(info, &rec);
            if (goOn == 0 || rec.checkStatus != 0) {
                stopped = true;
                break;
            }
            ++next;
            ++taken;
        }
        if (!stopped && !f.hasMore()) {
            if (next != total)
                failure = HX_READ_INCOMPLETE;
            break;
        }
    }
    // A handle closed from inside the callback ends the download with a line
    // error, however much of the stream had already arrived and been handed
    // over: the caller cannot tell otherwise whether its close took effect.
    if (s->closed())
        return HX_READ_LINE_ERROR;
    if (stopped || (failure != 0 && failure != HX_READ_LINE_ERROR))
        abortStream(s);
    s->delivered = std::max(s->delivered, taken);
    if (failure != 0)
        return failure;
    if (stopped && taken == 0)
        return HX_READ_INCOMPLETE;
    return static_cast<int32_t>(std::min<std::uint32_t>(taken, INT32_MAX));
}

HX_EXPORT int32_t BatchReadRecord(HxHandle handle, HxBatchRecord *records, int32_t maxRecords)
{
    if (!records || maxRecords <= 0)
        return -1;
    const auto most = static_cast<std::uint16_t>(std::min<int32_t>(maxRecords, HX_BATCH_MAX));
    Session s;
    if (openSession(handle, s) != Result::Ok)
        return -1;
    const std::uint32_t start = s->delivered;
    Frame reply;
    if (s->exchange(s.device, Command::BatchRead, hxwire::encodeRecordRequest({start, most}), reply,
                    hxwire::kBatchHeaderSize + most * hxwire::kRecordSize) != Result::Ok)
        return -1;
    hxwire::BatchHeader h;
    hxwire::ByteView bytes;
    // A batch is one frame: one that says more frames follow is not a batch
    // reply, and nothing of it counts as handed over.
    if (reply.hasMore() || !hxwire::decodeBatch(reply.payload, h, bytes) || h.first != start ||
        h.count > most) {
        s->traceEvent(s.device, Command::BatchRead, reply.sequence,
                      "batch reply refused: MORE set, malformed or out of step");
        return -1;
    }
    // Decode all before writing any: a batch with a broken record is refused
    // whole, and none of it counts as handed over.
    hxwire::Record batch[HX_BATCH_MAX];
    const bool verify = s->settings().verify;
    for (std::uint16_t i = 0; i < h.count; ++i) {
        const bool ok =
            hxwire::decodeRecord(bytes.subspan(i * hxwire::kRecordSize, hxwire::kRecordSize), batch[i]);
        if (!ok && verify) {
            s->traceEvent(s.device, Command::BatchRead, reply.sequence,
                          "bad check byte: record " + std::to_string(start + i + 1) +
                              ", the batch is refused whole");
            return -1;
        }
    }
    for (std::uint16_t i = 0; i < h.count; ++i)
        fillBatchRecord(batch[i], records[i]);
    s->delivered += h.count;
    return h.count;
}

HX_EXPORT HxBool ClearAllReadCard(HxHandle handle)
{
    Session s;
    if (openSession(handle, s) != Result::Ok)
        return 0;
    Frame reply;
    hxwire::ClearReply cleared;
    const Result r =
        s->exchange(s.device, Command::ClearRecords, hxwire::encodeU32(s->delivered), reply);
    if (r != Result::Ok || !hxwire::decodeClearReply(reply.payload, cleared)) {
        // A terminal's own refusal (a status with a well-formed reply) removed
        // nothing: the count stays for the next clear. Any other failure
        // leaves it unknown whether records were removed; they then moved to
        // the front, and a count kept from before would skip them in the next
        // batch and clear them unseen. So the count starts again from zero:
        // the next download begins at the terminal's front, and at worst
        // hands over again records the caller already has.
        const bool refused = r != Result::Ok && hxwire::code(r) < hxwire::code(Result::NoReply);
        if (!refused)
            s->delivered = 0;
        return 0;
    }
    s->delivered = 0;
    // Only records taken in this session are cleared. A clear that removed
    // nothing while records stay in the terminal did not do what the caller
    // asked for, so it is not reported as done.
    return cleared.removed > 0 || cleared.left == 0 ? 1 : 0;
}

HX_EXPORT HxResult RealReadRecordEx(HxHandle handle, int32_t command, int32_t clockId,
                                    char *buffer)
{
    if (!buffer || command < 0 || command > 2)
        return hxwire::code(Result::Parameter);
    Session s;
    if (const Result r = openSession(handle, s, clockId); r != Result::Ok)
        return hxwire::code(r);
    Frame reply;
    std::uint32_t &acknowledged = s->liveAck[static_cast<std::size_t>(s.device)];
    const hxwire::LiveRequest q{static_cast<uint8_t>(command), acknowledged};
    if (const Result r = s->exchange(s.device, Command::LiveRead, hxwire::encodeLiveRequest(q),
                                     reply, 5 + hxwire::kRecordSize);
        r != Result::Ok)
        return hxwire::code(r);
    hxwire::LiveReply live;
    bool recordOk = true;
    if (!hxwire::decodeLiveReply(reply.payload, live, recordOk))
        return hxwire::code(Result::BadReply);
    if (!recordOk && s->settings().verify)
        return hxwire::code(Result::CheckError);
    if (live.present)
        acknowledged = live.id;
    copyText(buffer, HX_REPLY_SIZE, hxwire::liveReplyText(live, s.device));
    return hxwire::code(Result::Ok);
}
