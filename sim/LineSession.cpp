#include "sim/LineSession.h"

#include "halvex/wire/Commands.h"
#include "halvex/wire/Frame.h"
#include "halvex/wire/Payloads.h"
#include "sim/AccessLists.h"
#include "sim/DeviceClock.h"
#include "sim/RecordWire.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

namespace sim {

using hxwire::Bytes;
using hxwire::ByteView;
using hxwire::Command;
using hxwire::Result;

namespace {

struct Answer {
    Result status = Result::Ok;
    Bytes payload;
};

Answer fail(Result r) { return {r, {}}; }

Answer textAnswer(const std::string &text, size_t maxText = hxwire::kMaxText)
{
    Answer a;
    // Texts longer than the wire allows are cut; stored texts never are.
    hxwire::encodeText(std::string_view(text).substr(0, maxText), a.payload, maxText);
    return a;
}

std::string decodedText(ByteView p)
{
    std::string s;
    hxwire::decodeText(p, s);
    return s;
}

hxwire::TaggedText decodedTaggedText(ByteView p, size_t maxText = hxwire::kMaxText)
{
    hxwire::TaggedText tt;
    hxwire::decodeTaggedText(p, tt, maxText);
    return tt;
}

// Card and segment texts: their own, longer limit (a whole weekly table).
hxwire::TaggedText decodedListText(ByteView p) { return decodedTaggedText(p, hxwire::kMaxListText); }

Answer listTextOrFail(const TextAnswer &q)
{
    return q.status == Result::Ok ? textAnswer(q.text, hxwire::kMaxListText) : fail(q.status);
}

hxwire::LiveState toWire(const LiveState &l)
{
    auto digits = [](const std::string &s) {
        std::vector<uint8_t> v;
        for (char c : s.substr(0, hxwire::kMaxLiveItems))
            v.push_back(static_cast<uint8_t>(c - '0'));
        return v;
    };
    hxwire::LiveState w;
    w.doors = digits(l.doors);
    w.locks = digits(l.locks);
    w.readers = digits(l.readers);
    w.inputs = digits(l.inputs);
    for (size_t i = 0; i < 4; ++i)
        w.memory[i] = i < l.memory.size() ? static_cast<uint8_t>(l.memory[i] - '0') : 1;
    w.storage = static_cast<uint8_t>(l.storage);
    w.clockChip = static_cast<uint8_t>(l.clockChip);
    return w;
}

// A running READ_ALL. It sends the records from `start` to the end as they
// were when it began. While only new records are appended, they are read in
// place from the terminal; before anything else changes the terminal, hold()
// takes a copy of what is still to go (LineSession::recordsChanging).
struct Stream {
    size_t terminal = 0;
    uint8_t device = 0, sequence = 0, flags = 0;
    uint32_t start = 0;
    size_t total = 0;  // records from start to the end when the stream began
    size_t sent = 0;
    size_t perFrame = 1;
    bool openedEmpty = false;  // the one empty frame is still due
    bool held = false;
    std::vector<SwipeRecord> heldRecords;  // records sent..total-1 when held
    size_t heldFrom = 0;

    void hold(const TerminalState &t)
    {
        if (held)
            return;
        // Clamped, in case the records shrank before anyone said so: the
        // stream then ends short, which the library reports as incomplete.
        const size_t from = std::min(start + sent, t.records.size());
        const size_t to = std::min(start + total, t.records.size());
        heldRecords.assign(t.records.begin() + static_cast<std::ptrdiff_t>(from),
                           t.records.begin() + static_cast<std::ptrdiff_t>(to));
        heldFrom = sent;
        held = true;
    }
};

}  // namespace

struct LineSession::Impl {
    std::vector<TerminalState> &terminals;
    int baud;
    hxwire::FrameDecoder decoder;
    hxwire::TraceFile *trace = nullptr;
    int traceHandle = -1;
    std::function<bool(const hxwire::Frame &)> passOver;
    uint64_t tracedDropped = 0;
    uint64_t tracedBadCheck = 0;
    std::optional<size_t> called;  // terminal index of the session
    uint64_t markUid = 0;          // highest record sent in the session
    std::optional<Stream> stream;
    uint64_t framesIn = 0;
    uint64_t badBase = 0;

    // Encoded records per terminal: the endpoint's, shared by its
    // connections, or this session's own.
    std::vector<EncodedRecords> ownEncoded;
    std::vector<EncodedRecords> *encoded;

    Impl(std::vector<TerminalState> &t, int b, std::vector<EncodedRecords> *shared)
        : terminals(t), baud(b), encoded(shared)
    {
        if (!encoded) {
            ownEncoded.resize(t.size());
            encoded = &ownEncoded;
        }
    }

    std::optional<size_t> terminalFor(uint8_t device) const
    {
        for (size_t i = 0; i < terminals.size(); ++i)
            if (terminals[i].id == device)
                return i;
        return std::nullopt;
    }

    bool inSession(size_t index) const { return called && *called == index; }

    void noteSent(size_t index, const SwipeRecord &r)
    {
        if (inSession(index))
            markUid = std::max(markUid, r.uid);
    }

    size_t defaultPerFrame() const
    {
        if (baud <= 0)
            return hxwire::kMaxRecordsPerFrame;
        // On a slow line keep a frame within about 0.4 s, so that a library
        // time-out of one second per frame still holds.
        const size_t bytes = static_cast<size_t>(baud) / 10 * 4 / 10;
        const size_t n = bytes > 30 ? (bytes - 20) / hxwire::kRecordSize : 1;
        return std::clamp<size_t>(n, 1, hxwire::kMaxRecordsPerFrame);
    }

    // Appends a record frame's payload: the header, then the terminal's
    // records [from, from+count), noted as sent.
    void appendStoredBatch(size_t index, size_t from, size_t count, uint32_t total,
                           uint32_t first, bool verify, Bytes &out)
    {
        hxwire::appendBatchHeader({total, first, static_cast<uint16_t>(count)}, out);
        const auto &records = terminals[index].records;
        uint64_t highest = 0;
        if (index < encoded->size()) {
            highest = (*encoded)[index].append(records, from, count, verify, out);
        } else {
            for (size_t i = from; i < from + count; ++i) {
                appendStored(records[i], verify, out);
                highest = std::max(highest, records[i].uid);
            }
        }
        if (inSession(index))
            markUid = std::max(markUid, highest);
    }

    // The same from copies of records held by a stream.
    void appendHeldBatch(size_t index, const std::vector<SwipeRecord> &records, size_t from,
                         size_t count, uint32_t total, uint32_t first, bool verify, Bytes &out)
    {
        hxwire::appendBatchHeader({total, first, static_cast<uint16_t>(count)}, out);
        for (size_t i = from; i < from + count && i < records.size(); ++i) {
            appendStored(records[i], verify, out);
            noteSent(index, records[i]);
        }
    }

    Answer handle(const hxwire::Frame &f, size_t index, bool &startStream);
    // Traces what the decoder passed over since the last call.
    void traceGarbage();
};

LineSession::LineSession(std::vector<TerminalState> &terminals, int baud,
                         std::vector<EncodedRecords> *sharedEncoded)
    : d(std::make_unique<Impl>(terminals, baud, sharedEncoded))
{
}

LineSession::~LineSession() = default;

void LineSession::reset()
{
    // The terminals may have been replaced by a different number of them
    // (a shared store is renewed by its owner).
    if (d->encoded == &d->ownEncoded)
        d->ownEncoded.assign(d->terminals.size(), EncodedRecords{});
    d->called.reset();
    d->markUid = 0;
    d->stream.reset();
}

void LineSession::recordsChanging()
{
    if (d->stream)
        d->stream->hold(d->terminals[d->stream->terminal]);
    if (d->encoded == &d->ownEncoded)
        for (auto &e : d->ownEncoded)
            e.clear();
}

uint64_t LineSession::framesIn() const { return d->framesIn; }
uint64_t LineSession::badFrames() const { return d->decoder.badCheckFrames(); }
uint64_t LineSession::droppedBytes() const { return d->decoder.droppedBytes(); }
bool LineSession::streaming() const { return d->stream.has_value(); }

void LineSession::spoilCheck(std::vector<uint8_t> &frame)
{
    if (frame.size() >= hxwire::kHeaderSize + hxwire::kTrailerSize)
        frame[frame.size() - 2] ^= 0xFF;
}

void LineSession::setPassOver(std::function<bool(const hxwire::Frame &)> passOver)
{
    d->passOver = std::move(passOver);
}

void LineSession::setTrace(hxwire::TraceFile *trace, int handle)
{
    d->trace = trace;
    d->traceHandle = handle;
    d->tracedDropped = d->decoder.droppedBytes();
    d->tracedBadCheck = d->decoder.badCheckFrames();
}

void LineSession::Impl::traceGarbage()
{
    if (decoder.badCheckFrames() != tracedBadCheck)
        trace->event(traceHandle, -1, -1, -1,
                     "bad check byte: " + std::to_string(decoder.badCheckFrames() - tracedBadCheck) +
                         " request(s) treated as garbage, not answered");
    if (decoder.droppedBytes() != tracedDropped)
        trace->event(traceHandle, -1, -1, -1,
                     "resync: " + std::to_string(decoder.droppedBytes() - tracedDropped) +
                         " bytes passed over");
    tracedBadCheck = decoder.badCheckFrames();
    tracedDropped = decoder.droppedBytes();
}

void LineSession::feed(const uint8_t *data, size_t size, std::vector<std::vector<uint8_t>> &replies)
{
    d->decoder.feed(ByteView(data, size));
    // Bounded: each turn takes one frame out of what was fed.
    while (auto frame = d->decoder.next()) {
        ++d->framesIn;
        if (d->trace) {
            d->traceGarbage();
            d->trace->frame(d->traceHandle, hxwire::TraceDirection::Received, *frame,
                            frame->payload);
        }
        if (frame->isReply())
            continue;  // another terminal's answer on a shared line
        const auto index = d->terminalFor(frame->device);
        if (index && d->passOver && d->passOver(*frame))
            continue;  // as if it never came: no call, no stream ended
        if (frame->command == hxwire::code(Command::Call)) {
            // Every terminal on the line hears the call: the one called
            // starts a new session, any other leaves its own.
            d->called = index;
            d->markUid = 0;
        }
        if (!index)
            continue;  // not ours: stay silent
        // A new request to the streaming terminal ends a stream the library
        // gave up on; a frame for another terminal on the line leaves it be.
        if (frame->command != hxwire::code(Command::Abort) && d->stream &&
            d->stream->terminal == *index)
            d->stream.reset();
        bool startStream = false;
        Answer a;
        const Result check = hxwire::checkRequest(frame->command, frame->payload);
        if (check != Result::Ok)
            a = fail(check);
        else
            a = d->handle(*frame, *index, startStream);
        if (startStream)
            continue;  // the stream's frames come through nextStreamFrame
        if (a.status != Result::Ok)
            a.payload.clear();
        std::vector<uint8_t> out;
        const uint8_t flags = hxwire::kFlagReply | (frame->flags & hxwire::kFlagVerify);
        hxwire::appendFrame(frame->device, frame->command, frame->sequence, flags,
                            hxwire::statusByte(a.status), a.payload, out);
        replies.push_back(std::move(out));
    }
    if (d->trace)
        d->traceGarbage();
}

bool LineSession::nextStreamFrame(std::vector<uint8_t> &frame)
{
    if (!d->stream)
        return false;
    Stream &s = *d->stream;
    const size_t left = s.total - s.sent;
    if (left == 0 && !s.openedEmpty) {
        d->stream.reset();
        return false;
    }
    s.openedEmpty = false;
    const size_t count = std::min(left, s.perFrame);
    const bool verify = (s.flags & hxwire::kFlagVerify) != 0;
    // The payload is encoded straight into the frame: no copy in between.
    frame.clear();
    frame.reserve(hxwire::kHeaderSize + hxwire::kBatchHeaderSize + count * hxwire::kRecordSize +
                  hxwire::kTrailerSize);
    const size_t at = hxwire::beginFrame(frame);
    const auto first = s.start + static_cast<uint32_t>(s.sent);
    if (s.held)
        d->appendHeldBatch(s.terminal, s.heldRecords, s.sent - s.heldFrom, count,
                           static_cast<uint32_t>(s.total), first, verify, frame);
    else
        d->appendStoredBatch(s.terminal, s.start + s.sent, count, static_cast<uint32_t>(s.total),
                             first, verify, frame);
    s.sent += count;
    const bool more = s.sent < s.total;
    const uint8_t flags = static_cast<uint8_t>(hxwire::kFlagReply | (s.flags & hxwire::kFlagVerify) |
                                               (more ? hxwire::kFlagMore : 0));
    hxwire::finishFrame(at, s.device, hxwire::code(Command::ReadAll), s.sequence, flags, 0, frame);
    if (!more)
        d->stream.reset();
    return true;
}

}  // namespace sim

namespace sim {

Answer LineSession::Impl::handle(const hxwire::Frame &f, size_t index, bool &startStream)
{
    TerminalState &t = terminals[index];
    const ByteView p(f.payload);
    const bool verify = (f.flags & hxwire::kFlagVerify) != 0;
    switch (static_cast<Command>(f.command)) {
    case Command::Call:
        return {};  // the session was opened in feed()
    case Command::UnCall:
        // Ending the session forgets the transfer mark: a download that is
        // released instead of cleared leaves every record stored.
        if (inSession(index)) {
            called.reset();
            markUid = 0;
        }
        return {};
    case Command::Abort:
        if (stream && stream->terminal == index)
            stream.reset();
        return {};
    case Command::GetModel: {
        hxwire::ModelInfo m;
        m.code = t.modelCode;
        std::memcpy(m.text.data(), t.modelText.data(), std::min(t.modelText.size(), m.text.size()));
        m.extra = t.modelExtra;
        return {Result::Ok, hxwire::encodeModel(m)};
    }
    case Command::ReadModes:
        return {Result::Ok,
                hxwire::encodeModes({t.workMode, t.extraMode, t.systemMode, t.ringMode})};
    case Command::SetModes: {
        hxwire::ModeBytes m;
        hxwire::decodeModes(p, m);
        t.workMode = m.work;
        t.extraMode = m.extra;
        t.systemMode = m.system;
        t.ringMode = m.ring;
        return {};
    }
    case Command::ReadClientCode:
        return {Result::Ok, hxwire::encodeI32(t.clientCode)};
    case Command::SetClientCode:
        hxwire::decodeI32(p, t.clientCode);
        return {};
    case Command::ReadTime:
        return {Result::Ok, hxwire::encodeDateTime(deviceNow(t))};
    case Command::SetTime: {
        hxwire::DateTime when;
        if (!hxwire::decodeDateTime(p, when) || !timeFromLocal(when))
            return fail(Result::Parameter);
        setDeviceTime(t, when);
        return {};
    }
    case Command::GetVersion:
        return textAnswer(t.version);
    case Command::ReadFixPrice:
        return {Result::Ok, hxwire::encodeI32(t.fixPrice)};
    case Command::ReadManagerCard:
        return textAnswer(t.managerCard);
    case Command::SetManagerCard:
        t.managerCard = decodedText(p);
        return {};
    case Command::SetSuperCard:
        t.superAdminCard = decodedText(p);
        return {};
    case Command::SetDeviceId: {
        uint8_t id = 0;
        hxwire::decodeU8(p, id);
        // Two terminals under one number would answer together on a shared
        // line and garble each other: refuse a number already taken.
        if (id != t.id && terminalFor(id))
            return fail(Result::Failed);
        t.id = id;  // this reply still goes out under the old number
        return {};
    }
    case Command::SetCardLength: {
        hxwire::CardLengths c;
        hxwire::decodeCardLengths(p, c);
        t.cardLength1 = c.first;
        t.cardLength2 = c.second;
        return {};
    }
    case Command::SetLockOpenTime: {
        uint16_t seconds = 0;
        hxwire::decodeU16(p, seconds);
        t.lockOpenSeconds = seconds;
        return {};
    }
    case Command::ConfigRead: {
        auto it = t.params.find(p[0]);
        return it == t.params.end() ? fail(Result::Failed) : textAnswer(it->second);
    }
    case Command::ConfigWrite: {
        const hxwire::TaggedText tt = decodedTaggedText(p);
        auto it = t.params.find(tt.tag);
        if (it == t.params.end())
            return fail(Result::Failed);
        it->second = tt.text;
        return {};
    }
    case Command::ReadLiveState: {
        Answer a;
        hxwire::encodeLiveState(toWire(t.live), a.payload);
        return a;
    }
    case Command::SetLockState: {
        hxwire::LockCommand c;
        hxwire::decodeLockCommand(p, c);
        const size_t lock = c.lock - 1u;
        if (lock >= t.live.locks.size())
            return fail(Result::Parameter);
        const bool open = c.state != 1;
        t.live.locks[lock] = open ? '0' : '1';
        if (lock < t.live.doors.size())
            t.live.doors[lock] = open ? '2' : '3';
        t.relockAt.erase(static_cast<int>(lock));
        if (c.state == 2)
            t.relockAt[static_cast<int>(lock)] =
                std::chrono::steady_clock::now() + std::chrono::seconds(t.lockOpenSeconds);
        return {};
    }
    case Command::CardRegister: {
        const hxwire::TaggedText tt = decodedListText(p);
        return fail(registerCard(t, tt.tag, tt.text));
    }
    case Command::CardDelete:
        return fail(deleteCards(t, p[0]));
    case Command::CardQuery: {
        const hxwire::TaggedText tt = decodedListText(p);
        return listTextOrFail(queryCards(t, tt.tag, tt.text));
    }
    case Command::SegmentSet: {
        const hxwire::TaggedText tt = decodedListText(p);
        return fail(setSegments(t, tt.tag, tt.text));
    }
    case Command::SegmentRead: {
        const hxwire::TaggedText tt = decodedListText(p);
        return listTextOrFail(readSegments(t, tt.tag, tt.text));
    }
    case Command::SegmentDelete: {
        const hxwire::TaggedText tt = decodedListText(p);
        return fail(deleteSegments(t, tt.tag, tt.text));
    }
    case Command::RecordTotal:
        return {Result::Ok, hxwire::encodeU32(static_cast<uint32_t>(t.records.size()))};
    case Command::ReadAll: {
        hxwire::RecordRequest q;
        hxwire::decodeRecordRequest(p, q);
        Stream s;
        s.terminal = index;
        s.device = f.device;
        s.sequence = f.sequence;
        s.flags = f.flags;
        s.start = q.start;
        s.total = q.start < t.records.size() ? t.records.size() - q.start : 0;
        s.perFrame = q.count ? std::min<size_t>(q.count, hxwire::kMaxRecordsPerFrame)
                             : defaultPerFrame();
        s.openedEmpty = s.total == 0;
        stream = std::move(s);
        startStream = true;
        return {};
    }
    case Command::BatchRead: {
        hxwire::RecordRequest q;
        hxwire::decodeRecordRequest(p, q);
        const size_t size = t.records.size();
        const size_t from = std::min<size_t>(q.start, size);
        const size_t count = std::min<size_t>({size - from, q.count, hxwire::kMaxRecordsPerFrame});
        Answer a;
        a.payload.reserve(hxwire::kBatchHeaderSize + count * hxwire::kRecordSize);
        appendStoredBatch(index, from, count, static_cast<uint32_t>(size - from), q.start, verify,
                          a.payload);
        return a;
    }
    case Command::ClearRecords: {
        uint32_t wanted = 0;
        hxwire::decodeU32(p, wanted);
        hxwire::ClearReply c;
        // Only what left in this session, oldest first: records sent to
        // another connection or stored since stay.
        while (inSession(index) && c.removed < wanted && !t.records.empty() &&
               t.records.front().uid <= markUid) {
            t.records.pop_front();
            ++c.removed;
        }
        c.left = static_cast<uint32_t>(t.records.size());
        return {Result::Ok, hxwire::encodeClearReply(c)};
    }
    case Command::LiveRead: {
        hxwire::LiveRequest q;
        hxwire::decodeLiveRequest(p, q);
        if (q.command != 0 && !t.liveQueue.empty() &&
            static_cast<uint32_t>(t.liveQueue.front().uid) == q.ackId)
            t.liveQueue.pop_front();
        hxwire::LiveReply r;
        if (q.command != 2 && !t.liveQueue.empty()) {
            r.present = true;
            r.id = static_cast<uint32_t>(t.liveQueue.front().uid);
            r.record = toWire(t.liveQueue.front());
        }
        Answer a;
        hxwire::appendLiveReply(r, verify, a.payload);
        return a;
    }
    }
    return fail(Result::UnknownCommand);
}

}  // namespace sim
