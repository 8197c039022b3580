/*
 * Converts payloads between structs and bytes, formats live data as text, and checks request
 * payloads by command. Encoders and decoders of one payload must agree on field order and widths,
 * which nothing but the code itself enforces. Small payloads go through ByteWriter and ByteReader
 * or are indexed directly; records have fixed offsets in 72 bytes, shared by encodeRecord and
 * decodeRecord. Decoders may already have changed their output when they return false, so a caller
 * should use it only after true. checkRequest reuses several decoders, so their range checks also
 * decide which requests are accepted.
 */
#include "halvex/wire/Payloads.h"

#include "halvex/wire/ByteIo.h"
#include "halvex/wire/Commands.h"
#include "halvex/wire/Frame.h"

#include <algorithm>
#include <cstring>

namespace hxwire {

// --- scalars and texts ----------------------------------------------------

Bytes encodeU8(std::uint8_t v) { return Bytes{v}; }

Bytes encodeU16(std::uint16_t v)
{
    Bytes b;
    ByteWriter(b).u16(v);
    return b;
}

Bytes encodeU32(std::uint32_t v)
{
    Bytes b;
    ByteWriter(b).u32(v);
    return b;
}

Bytes encodeI32(std::int32_t v) { return encodeU32(static_cast<std::uint32_t>(v)); }

// done() refuses a payload that is too long as well as one that is too short, as in the decoders
// below.
bool decodeU8(ByteView p, std::uint8_t &v)
{
    ByteReader r(p);
    v = r.u8();
    return r.done();
}

bool decodeU16(ByteView p, std::uint16_t &v)
{
    ByteReader r(p);
    v = r.u16();
    return r.done();
}

bool decodeU32(ByteView p, std::uint32_t &v)
{
    ByteReader r(p);
    v = r.u32();
    return r.done();
}

bool decodeI32(ByteView p, std::int32_t &v)
{
    ByteReader r(p);
    v = r.i32();
    return r.done();
}

// The length is tested before out is cleared, so a refused text leaves out as it was. maxText must
// stay within 65535, because the length is written as a u16.
bool encodeText(std::string_view text, Bytes &out, std::size_t maxText)
{
    if (text.size() > maxText)
        return false;
    out.clear();
    ByteWriter(out).text(text);
    return true;
}

// text is overwritten even on failure: empty when it is cut short or over maxText, but filled when
// only extra bytes follow it.
bool decodeText(ByteView p, std::string &text, std::size_t maxText)
{
    ByteReader r(p);
    text = r.text(maxText);
    return r.done();
}

// --- device data ------------------------------------------------------------

static void writeDateTime(ByteWriter &w, const DateTime &t)
{
    // Same order as in readDateTime; the year goes low byte first, 2025 as E9 07.
    w.u16(t.year);
    w.u8(t.month);
    w.u8(t.day);
    w.u8(t.hour);
    w.u8(t.minute);
    w.u8(t.second);
}

// Does no checking of its own. Missing bytes come back as zeros, and the caller has to look at the
// reader and at isValid.
static DateTime readDateTime(ByteReader &r)
{
    DateTime t;
    t.year = r.u16();
    t.month = r.u8();
    t.day = r.u8();
    t.hour = r.u8();
    t.minute = r.u8();
    t.second = r.u8();
    return t;
}

Bytes encodeDateTime(const DateTime &t)
{
    Bytes b;
    ByteWriter w(b);
    writeDateTime(w, t);
    return b;
}

bool decodeDateTime(ByteView p, DateTime &t)
{
    ByteReader r(p);
    t = readDateTime(r);
    return r.done() && isValid(t);
}

// The two byte fields carry no length on the wire; decodeModel takes their sizes from the arrays
// in ModelInfo, so resizing one changes the format.
Bytes encodeModel(const ModelInfo &m)
{
    Bytes b;
    ByteWriter w(b);
    w.i32(m.code);
    w.bytes(m.text);
    w.bytes(m.extra);
    return b;
}

bool decodeModel(ByteView p, ModelInfo &m)
{
    ByteReader r(p);
    m.code = r.i32();
    auto text = r.bytes(m.text.size());
    auto extra = r.bytes(m.extra.size());
    // Tested before the copies because a short payload leaves the spans empty and would copy
    // nothing. m.code has been set by then, but text and extra keep their old contents on failure.
    if (!r.done())
        return false;
    std::copy(text.begin(), text.end(), m.text.begin());
    std::copy(extra.begin(), extra.end(), m.extra.begin());
    return true;
}

Bytes encodeModes(const ModeBytes &m) { return Bytes{m.work, m.extra, m.system, m.ring}; }

bool decodeModes(ByteView p, ModeBytes &m)
{
    if (p.size() != 4)
        return false;
    // The order is work, extra, system, ring, and depends on the order in which ModeBytes declares
    // its members.
    m = {p[0], p[1], p[2], p[3]};
    return true;
}

Bytes encodeCardLengths(const CardLengths &c) { return Bytes{c.first, c.second}; }

bool decodeCardLengths(ByteView p, CardLengths &c)
{
    if (p.size() != 2)
        return false;
    c = {p[0], p[1]};
    // Both lengths must be 1 to 32; c holds the refused values when this is false.
    return c.first >= 1 && c.first <= 32 && c.second >= 1 && c.second <= 32;
}

// The tag comes first, then the length and the text: tag 1 with "AB" becomes 01 02 00 41 42. As in
// encodeText, a text that is too long leaves out untouched.
bool encodeTaggedText(const TaggedText &t, Bytes &out, std::size_t maxText)
{
    if (t.text.size() > maxText)
        return false;
    out.clear();
    ByteWriter w(out);
    w.u8(t.tag);
    w.text(t.text);
    return true;
}

bool decodeTaggedText(ByteView p, TaggedText &t, std::size_t maxText)
{
    ByteReader r(p);
    t.tag = r.u8();
    t.text = r.text(maxText);
    return r.done();
}

// --- lock and live state ------------------------------------------------------

Bytes encodeLockCommand(const LockCommand &c) { return Bytes{c.lock, c.state}; }

bool decodeLockCommand(ByteView p, LockCommand &c)
{
    if (p.size() != 2)
        return false;
    c = {p[0], p[1]};
    // Lock numbers start at 1, and states run from 0 to 2.
    return c.lock >= 1 && c.state <= 2;
}

bool encodeLiveState(const LiveState &s, Bytes &out)
{
    // All four lists are tested before out is cleared, so a failure doesn't leave half a payload.
    // The limit also has to fit the single count byte written below.
    for (const auto *list : {&s.doors, &s.locks, &s.readers, &s.inputs})
        if (list->size() > kMaxLiveItems)
            return false;
    out.clear();
    ByteWriter w(out);
    // Doors, locks, readers, inputs: decodeLiveState and liveStateText walk the lists in this same
    // order.
    for (const auto *list : {&s.doors, &s.locks, &s.readers, &s.inputs}) {
        w.u8(static_cast<std::uint8_t>(list->size()));
        w.bytes(*list);
    }
    w.bytes(s.memory);
    w.u8(s.storage);
    w.u8(s.clockChip);
    return true;
}

bool decodeLiveState(ByteView p, LiveState &s)
{
    ByteReader r(p);
    for (auto *list : {&s.doors, &s.locks, &s.readers, &s.inputs}) {
        // When the payload has run out, n is 0 and the list becomes empty; the loop goes on and
        // done() reports the failure at the end.
        const std::uint8_t n = r.u8();
        if (n > kMaxLiveItems)
            return false;
        auto b = r.bytes(n);
        list->assign(b.begin(), b.end());
    }
    auto mem = r.bytes(4);
    s.storage = r.u8();
    s.clockChip = r.u8();
    if (!r.done())
        return false;
    // Copied only after done(), since mem is empty when its bytes were missing.
    std::copy(mem.begin(), mem.end(), s.memory.begin());
    return true;
}

// Values above 9 show as '9', so each value takes exactly one character.
static char digit(std::uint8_t v) { return static_cast<char>('0' + std::min<std::uint8_t>(v, 9)); }

// Each group ends with a comma, even an empty one, which keeps the groups at fixed positions.
// Doors 1 0, lock 1, no readers, input 2, memory 1 1 0 0, storage 1 and clock chip 0 give
// "10,1,,2,1100,10,".
std::string liveStateText(const LiveState &s)
{
    std::string t;
    for (const auto *list : {&s.doors, &s.locks, &s.readers, &s.inputs}) {
        for (std::uint8_t v : *list)
            t += digit(v);
        t += ',';
    }
    for (std::uint8_t v : s.memory)
        t += digit(v);
    t += ',';
    t += digit(s.storage);
    t += digit(s.clockChip);
    t += ',';
    return t;
}

// --- records ----------------------------------------------------------------

std::string fieldText(const std::array<char, 20> &field)
{
    // A field filled to its last byte has no zero; find then returns the end and all 20 characters
    // are used.
    const auto *end = std::find(field.begin(), field.end(), '\0');
    return std::string(field.begin(), end);
}

void setFieldText(std::array<char, 20> &field, std::string_view text)
{
    // Cleared first so that no rest of a longer earlier text stays behind. A text of 20 bytes or
    // more is cut to 20 and has no terminator.
    field.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), field.size()), field.begin());
}

void appendRecord(const Record &r, bool withCheck, Bytes &out)
{
    const std::size_t at = out.size();
    out.resize(at + kRecordSize);
    // The address is taken after the resize, which may move the storage.
    encodeRecord(r, withCheck, out.data() + at);
}

// p must have room for kRecordSize bytes. Every one of them is written, so the old contents don't
// matter. The offsets are repeated in decodeRecord and have to change together with it.
void encodeRecord(const Record &r, bool withCheck, std::uint8_t *p)
{
    // Shifts give little-endian bytes on any host and need no alignment; offsets such as 30 and 34
    // are not multiples of four.
    auto put32 = [](std::uint8_t *q, std::uint32_t v) {
        q[0] = static_cast<std::uint8_t>(v);
        q[1] = static_cast<std::uint8_t>(v >> 8);
        q[2] = static_cast<std::uint8_t>(v >> 16);
        q[3] = static_cast<std::uint8_t>(v >> 24);
    };
    std::memcpy(p, r.card.data(), 20);
    p[20] = static_cast<std::uint8_t>(r.time.year & 0xFF);
    p[21] = static_cast<std::uint8_t>(r.time.year >> 8);
    p[22] = r.time.month;
    p[23] = r.time.day;
    p[24] = r.time.hour;
    p[25] = r.time.minute;
    p[26] = r.time.second;
    p[27] = r.flag;
    p[28] = r.tradeType;
    // Bytes 29 and 70 hold no field, but the check byte covers them, so they get a definite value.
    p[29] = 0;
    put32(p + 30, static_cast<std::uint32_t>(r.amount));
    put32(p + 34, static_cast<std::uint32_t>(r.balance));
    put32(p + 38, static_cast<std::uint32_t>(r.rechargeCount));
    put32(p + 42, static_cast<std::uint32_t>(r.serialNo));
    put32(p + 46, r.extraValue);
    std::memcpy(p + 50, r.version.data(), 20);
    p[70] = 0;
    // Has to come last, since it covers the 71 bytes before it. Without a check the byte is 0, and
    // recordCheckOk then accepts the record only if those 71 bytes happen to XOR to zero.
    p[71] = withCheck ? xorCheck(std::span<const std::uint8_t>(p, kRecordSize - 1)) : 0;
}

// False means either a wrong size, with r untouched, or a wrong check byte, with r already filled.
// The time is taken as it stands and is not tested with isValid.
bool decodeRecord(ByteView b, Record &r)
{
    if (b.size() != kRecordSize)
        return false;
    const std::uint8_t *p = b.data();
    auto get32 = [](const std::uint8_t *q) {
        return static_cast<std::uint32_t>(q[0]) | (static_cast<std::uint32_t>(q[1]) << 8) |
               (static_cast<std::uint32_t>(q[2]) << 16) | (static_cast<std::uint32_t>(q[3]) << 24);
    };
    std::memcpy(r.card.data(), p, 20);
    r.time.year = static_cast<std::uint16_t>(p[20] | (p[21] << 8));
    r.time.month = p[22];
    r.time.day = p[23];
    r.time.hour = p[24];
    r.time.minute = p[25];
    r.time.second = p[26];
    r.flag = p[27];
    r.tradeType = p[28];
    r.amount = static_cast<std::int32_t>(get32(p + 30));
    r.balance = static_cast<std::int32_t>(get32(p + 34));
    r.rechargeCount = static_cast<std::int32_t>(get32(p + 38));
    r.serialNo = static_cast<std::int32_t>(get32(p + 42));
    r.extraValue = get32(p + 46);
    std::memcpy(r.version.data(), p + 50, 20);
    return recordCheckOk(p);
}

bool recordCheckOk(const std::uint8_t *p)
{
    // The check byte is the XOR of the other 71, so all 72 XOR to zero
    // exactly when it is right: nine whole words, no byte loop.
    // Word by word straight from the bytes: copying them to a local array
    // first makes every load wait for a wider store to land.
    static_assert(kRecordSize == 72);
    auto word = [p](std::size_t at) {
        std::uint64_t v;
        std::memcpy(&v, p + at, 8);
        return v;
    };
    std::uint64_t x = (word(0) ^ word(8) ^ word(16)) ^ (word(24) ^ word(32) ^ word(40)) ^
                      (word(48) ^ word(56) ^ word(64));
    x ^= x >> 32;
    x ^= x >> 16;
    x ^= x >> 8;
    return static_cast<std::uint8_t>(x) == 0;
}

// Six bytes: start 258 and count 3 become 02 01 00 00 03 00.
Bytes encodeRecordRequest(const RecordRequest &q)
{
    Bytes b;
    ByteWriter w(b);
    w.u32(q.start);
    w.u16(q.count);
    return b;
}

bool decodeRecordRequest(ByteView p, RecordRequest &q)
{
    ByteReader r(p);
    q.start = r.u32();
    q.count = r.u16();
    // Tests the length alone; the limits on count are in checkRequest.
    return r.done();
}

// Appends without clearing out, so the header can follow other bytes, such as a place reserved by
// beginFrame, and records can follow it.
void appendBatchHeader(const BatchHeader &h, Bytes &out)
{
    ByteWriter w(out);
    w.u32(h.total);
    w.u32(h.first);
    w.u16(h.count);
}

bool decodeBatch(ByteView p, BatchHeader &h, ByteView &records)
{
    ByteReader r(p);
    h.total = r.u32();
    h.first = r.u32();
    h.count = r.u16();
    // The records must fill the rest exactly: a count of 2 needs 144 bytes after the 10 of the
    // header. Testing count first also bounds the product.
    if (!r.ok() || h.count > kMaxRecordsPerFrame || r.remaining() != h.count * kRecordSize)
        return false;
    // A view into p, not a copy, so it lasts only as long as those bytes. The check bytes of the
    // records are not tested here.
    records = p.subspan(kBatchHeaderSize);
    return true;
}

Bytes encodeClearReply(const ClearReply &c)
{
    Bytes b;
    ByteWriter w(b);
    w.u32(c.removed);
    w.u32(c.left);
    return b;
}

bool decodeClearReply(ByteView p, ClearReply &c)
{
    ByteReader r(p);
    c.removed = r.u32();
    c.left = r.u32();
    return r.done();
}

Bytes encodeLiveRequest(const LiveRequest &q)
{
    Bytes b;
    ByteWriter w(b);
    w.u8(q.command);
    w.u32(q.ackId);
    return b;
}

bool decodeLiveRequest(ByteView p, LiveRequest &q)
{
    ByteReader r(p);
    q.command = r.u8();
    q.ackId = r.u32();
    // Commands 0, 1 and 2 are accepted; ackId may be any value.
    return r.done() && q.command <= 2;
}

// Without a record the reply is the single byte 0; with one it is 77 bytes: the mark, a four-byte
// id and the 72-byte record.
void appendLiveReply(const LiveReply &q, bool withCheck, Bytes &out)
{
    ByteWriter w(out);
    w.u8(q.present ? 1 : 0);
    if (q.present) {
        w.u32(q.id);
        appendRecord(q.record, withCheck, out);
    }
}

// The return value tells whether the layout is right, and recordCheckOk whether the record's check
// byte is. A caller has to look at both, because a damaged record still returns true.
bool decodeLiveReply(ByteView p, LiveReply &q, bool &recordCheckOk)
{
    ByteReader r(p);
    const std::uint8_t present = r.u8();
    // Set before any return, so a reply without a record doesn't report a bad check.
    recordCheckOk = true;
    if (!r.ok() || present > 1)
        return false;
    q.present = present == 1;
    if (!q.present)
        return r.done();
    q.id = r.u32();
    auto rec = r.bytes(kRecordSize);
    if (!r.done())
        return false;
    // rec has exactly kRecordSize bytes after done(), so false can only mean the check byte.
    recordCheckOk = decodeRecord(rec, q.record);
    return true;
}

// Two digits of v (below 100) at out, from a table: downloads format one
// time per record.
static void putTwoDigits(char *out, unsigned v)
{
    static constexpr char table[] = "00010203040506070809101112131415161718192021222324"
                                    "25262728293031323334353637383940414243444546474849"
                                    "50515253545556575859606162636465666768697071727374"
                                    "75767778798081828384858687888990919293949596979899";
    // Each number takes two characters in the table: 7 is at offset 14. No terminator is written.
    std::memcpy(out, table + 2 * v, 2);
}

void compactTime(const DateTime &t, char out[14])
{
    // Fields within their digits, the common case, skip the remainders.
    auto low = [](unsigned v, unsigned limit) { return v < limit ? v : v % limit; };
    // Decoded records can carry fields out of range, and putTwoDigits would read past its table
    // for 100 or more. The remainder keeps the last digits: a month of 205 prints as "05".
    const unsigned year = low(t.year, 10000);
    const unsigned century = year / 100;
    putTwoDigits(out, century);
    putTwoDigits(out + 2, year - century * 100);
    putTwoDigits(out + 4, low(t.month, 100));
    putTwoDigits(out + 6, low(t.day, 100));
    putTwoDigits(out + 8, low(t.hour, 100));
    putTwoDigits(out + 10, low(t.minute, 100));
    putTwoDigits(out + 12, low(t.second, 100));
}

std::string compactTime(const DateTime &t)
{
    char out[14];
    compactTime(t, out);
    // The length is passed because out has no terminator.
    return std::string(out, sizeof out);
}

// Gives "0" for no record, otherwise "1", device, card, time, flag, amount and balance, separated
// by commas. The device is the low eight bits as two hex digits: 26 becomes "1A", and 300 becomes
// "2C".
std::string liveReplyText(const LiveReply &q, int deviceNumber)
{
    if (!q.present)
        return "0";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s = "1,";
    s += hex[(deviceNumber >> 4) & 0xF];
    s += hex[deviceNumber & 0xF];
    s += ',';
    s += fieldText(q.record.card);
    s += ',';
    s += compactTime(q.record.time);
    s += ',';
    s += std::to_string(q.record.flag);
    s += ',';
    s += std::to_string(q.record.amount);
    s += ',';
    s += std::to_string(q.record.balance);
    return s;
}

// --- requests as a whole ------------------------------------------------------

bool gbkWhole(ByteView text)
{
    // A lead byte at the very end steps past the text, so i misses the size: three ASCII bytes and
    // a lead byte end at 5, not 4. Only the pairing is tested, not the value of a trail byte.
    std::size_t i = 0;
    while (i < text.size())
        i += isGbkLead(text[i]) ? 2 : 1;
    return i == text.size();
}

// BadLength means that the payload has the wrong shape, Parameter that the shape is right but a
// value is not allowed. The length is tested first, so a payload wrong in both ways gives
// BadLength.
Result checkRequest(std::uint8_t command, ByteView p)
{
    auto exact = [&](std::size_t n) { return p.size() == n ? Result::Ok : Result::BadLength; };
    auto cardText = [&] {
        ByteReader r(p);
        const std::uint16_t n = r.u16();
        // The length field must account for exactly the bytes left: a length of 5 with 4 bytes
        // behind it is BadLength, not a cut text.
        if (!r.ok() || r.remaining() != n)
            return Result::BadLength;
        return n <= kMaxCardText && gbkWhole(p.subspan(2)) ? Result::Ok : Result::Parameter;
    };
    // The same for a tag byte ahead of the text; both ends of the tag range are allowed.
    auto tagged = [&](std::uint8_t lowest, std::uint8_t highest, std::size_t maxText = kMaxText) {
        ByteReader r(p);
        const std::uint8_t tag = r.u8();
        const std::uint16_t n = r.u16();
        if (!r.ok() || r.remaining() != n)
            return Result::BadLength;
        return n <= maxText && tag >= lowest && tag <= highest && gbkWhole(p.subspan(3)) ? Result::Ok
                                                                                         : Result::Parameter;
    };
    // Each Command has its case and there is no default, so other bytes fall through to
    // UnknownCommand.
    switch (static_cast<Command>(command)) {
    case Command::Call:
    case Command::UnCall:
    case Command::Abort:
    case Command::GetModel:
    case Command::ReadModes:
    case Command::ReadClientCode:
    case Command::ReadTime:
    case Command::GetVersion:
    case Command::ReadFixPrice:
    case Command::ReadManagerCard:
    case Command::ReadLiveState:
    case Command::RecordTotal:
        return exact(0);
    case Command::SetModes:
    case Command::SetClientCode:
    case Command::ClearRecords:
        // Only the length is tested for these three; any four bytes pass.
        return exact(4);
    case Command::SetTime: {
        // Tested apart from decodeDateTime, which returns the same false for a wrong size and for
        // an impossible date.
        if (p.size() != kDateTimeSize)
            return Result::BadLength;
        DateTime t;
        return decodeDateTime(p, t) ? Result::Ok : Result::Parameter;
    }
    case Command::SetManagerCard:
    case Command::SetSuperCard:
        return cardText();
    case Command::SetDeviceId:
    case Command::CardDelete:
        if (p.size() != 1)
            return Result::BadLength;
        // Any byte will do as a device id; CardDelete takes 0 to 3.
        return command == code(Command::CardDelete) && p[0] > 3 ? Result::Parameter : Result::Ok;
    case Command::SetCardLength: {
        if (p.size() != 2)
            return Result::BadLength;
        CardLengths c;
        return decodeCardLengths(p, c) ? Result::Ok : Result::Parameter;
    }
    case Command::SetLockOpenTime:
        return exact(2);
    case Command::ConfigRead:
        if (p.size() != 1)
            return Result::BadLength;
        return p[0] >= 1 ? Result::Ok : Result::Parameter;
    case Command::ConfigWrite:
        // Refuses tag 0, as ConfigRead does.
        return tagged(1, 255);
    case Command::CardRegister:
        return tagged(0, 6, kMaxListText);
    case Command::CardQuery:
    case Command::SegmentSet:
    case Command::SegmentRead:
    case Command::SegmentDelete:
        return tagged(0, 4, kMaxListText);
    case Command::SetLockState: {
        if (p.size() != 2)
            return Result::BadLength;
        LockCommand c;
        return decodeLockCommand(p, c) ? Result::Ok : Result::Parameter;
    }
    case Command::ReadAll:
    case Command::BatchRead: {
        RecordRequest q;
        // This decoder fails on length alone, so its false can be reported as BadLength directly.
        if (!decodeRecordRequest(p, q))
            return Result::BadLength;
        const bool batch = command == code(Command::BatchRead);
        // A count of 0 is allowed for ReadAll but refused for BatchRead.
        if (q.count > kMaxRecordsPerFrame || (batch && q.count == 0))
            return Result::Parameter;
        return Result::Ok;
    }
    case Command::LiveRead: {
        if (p.size() != 5)
            return Result::BadLength;
        LiveRequest q;
        return decodeLiveRequest(p, q) ? Result::Ok : Result::Parameter;
    }
    }
    return Result::UnknownCommand;
}

} // namespace hxwire
