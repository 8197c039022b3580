// Payloads of every request and reply (docs/protocol.md, section 5).
//
// encode...() builds a payload; decode...() reads one and returns false unless
// the payload has exactly the form of its command (length included). Both ends
// of the link use these and nothing else.
#pragma once

#include "halvex/wire/DateTime.h"
#include "halvex/wire/ResultCodes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hxwire {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kMaxText = 1023;       // bytes of one text
// Bytes of one text of the card and time-segment commands (CARD_REGISTER,
// CARD_QUERY, SEGMENT_*), requests and replies: a whole weekly table is
// longer than kMaxText. The library's HX_LIST_TEXT_MAX is the same number.
inline constexpr std::size_t kMaxListText = 8191;
inline constexpr std::size_t kMaxCardText = 20;     // manager and super-administrator cards
inline constexpr std::size_t kRecordSize = 72;      // one record on the wire
inline constexpr std::size_t kBatchHeaderSize = 10; // total, first, count
inline constexpr std::size_t kMaxRecordsPerFrame = 227;
inline constexpr std::size_t kMaxLiveItems = 32; // doors, locks, readers, inputs each
inline constexpr std::size_t kDateTimeSize = 7;

// --- scalars and texts ----------------------------------------------------
Bytes encodeU8(std::uint8_t v);
Bytes encodeU16(std::uint16_t v);
Bytes encodeU32(std::uint32_t v);
Bytes encodeI32(std::int32_t v);
bool decodeU8(ByteView p, std::uint8_t &v);
bool decodeU16(ByteView p, std::uint16_t &v);
bool decodeU32(ByteView p, std::uint32_t &v);
bool decodeI32(ByteView p, std::int32_t &v);
// A text payload; false from encode when it exceeds maxText (kMaxListText
// for the card and time-segment commands).
bool encodeText(std::string_view text, Bytes &out, std::size_t maxText = kMaxText);
bool decodeText(ByteView p, std::string &text, std::size_t maxText = kMaxText);
// A GBK (code page 936) lead byte: the first byte of a two-byte character.
inline constexpr bool isGbkLead(std::uint8_t b) { return b >= 0x81 && b <= 0xFE; }
// Whether text ends on a character boundary: no lead byte is left without
// the byte after it ("12\xBF" does not). A terminal refuses a request text
// that is not (docs/protocol.md 5.1).
bool gbkWhole(ByteView text);

// --- device data ------------------------------------------------------------
Bytes encodeDateTime(const DateTime &t);
bool decodeDateTime(ByteView p, DateTime &t); // also false for an impossible date

struct ModelInfo {
    std::int32_t code = 0;
    std::array<std::uint8_t, 16> text{};
    std::array<std::uint8_t, 8> extra{};
};
Bytes encodeModel(const ModelInfo &m);
bool decodeModel(ByteView p, ModelInfo &m);

struct ModeBytes {
    std::uint8_t work = 0, extra = 0, system = 0, ring = 0;
    friend bool operator==(const ModeBytes &, const ModeBytes &) = default;
};
Bytes encodeModes(const ModeBytes &m);
bool decodeModes(ByteView p, ModeBytes &m);

struct CardLengths {
    std::uint8_t first = 0, second = 0;
};
Bytes encodeCardLengths(const CardLengths &c);
bool decodeCardLengths(ByteView p, CardLengths &c); // also false outside 1..32

// A number or kind byte followed by a text: CONFIG_WRITE (item), CARD_REGISTER
// and CARD_QUERY (type), SEGMENT_SET/READ/DELETE (kind).
struct TaggedText {
    std::uint8_t tag = 0;
    std::string text;
};
// false when the text is longer than maxText
bool encodeTaggedText(const TaggedText &t, Bytes &out, std::size_t maxText = kMaxText);
bool decodeTaggedText(ByteView p, TaggedText &t, std::size_t maxText = kMaxText);

// --- lock and live state ------------------------------------------------------
struct LockCommand {
    std::uint8_t lock = 1;  // 1..255
    std::uint8_t state = 0; // 0 release, 1 close, 2 release then close
};
Bytes encodeLockCommand(const LockCommand &c);
bool decodeLockCommand(ByteView p, LockCommand &c); // also false for lock 0 or state > 2

struct LiveState {
    std::vector<std::uint8_t> doors, locks, readers, inputs; // at most kMaxLiveItems each
    std::array<std::uint8_t, 4> memory{};
    std::uint8_t storage = 0;
    std::uint8_t clockChip = 0;
};
bool encodeLiveState(const LiveState &s, Bytes &out); // false when a list is too long
bool decodeLiveState(ByteView p, LiveState &s);
// The live-state text: six comma-ended parts, "3,1,00,01,0000,00,".
std::string liveStateText(const LiveState &s);

// --- records ----------------------------------------------------------------
struct Record {
    std::array<char, 20> card{}; // zero-padded; all 20 may be used
    DateTime time;
    std::uint8_t flag = 0;
    std::uint8_t tradeType = 0; // 0 swipe, 2 consumption, 4 subsidy
    std::int32_t amount = 0;    // tenths; non-zero marks consumption
    std::int32_t balance = 0;
    std::int32_t rechargeCount = 0;
    std::int32_t serialNo = 0;
    std::uint32_t extraValue = 0;
    std::array<char, 20> version{};

    friend bool operator==(const Record &, const Record &) = default;
};
// Appends kRecordSize bytes; the check byte is filled when withCheck.
void appendRecord(const Record &r, bool withCheck, Bytes &out);
// The same into kRecordSize bytes at p.
void encodeRecord(const Record &r, bool withCheck, std::uint8_t *p);
// Reads kRecordSize bytes (the caller passes exactly that many). Returns
// whether the check byte matches; the fields are filled either way.
bool decodeRecord(ByteView bytes, Record &r);
// Whether the kRecordSize bytes at p carry the right check byte.
bool recordCheckOk(const std::uint8_t *p);
// The text fields as std::string (up to the first zero, at most 20 bytes).
std::string fieldText(const std::array<char, 20> &field);
void setFieldText(std::array<char, 20> &field, std::string_view text);

struct RecordRequest {
    std::uint32_t start = 0;
    std::uint16_t count = 0; // READ_ALL: records per frame (0 terminal's choice); BATCH_READ: most
};
Bytes encodeRecordRequest(const RecordRequest &r);
bool decodeRecordRequest(ByteView p, RecordRequest &r);

struct BatchHeader {
    std::uint32_t total = 0;
    std::uint32_t first = 0;
    std::uint16_t count = 0;
};
// A record frame payload: the header, then count records already encoded.
void appendBatchHeader(const BatchHeader &h, Bytes &out);
// Reads the header and checks that exactly count records follow; records then
// views those bytes inside p.
bool decodeBatch(ByteView p, BatchHeader &h, ByteView &records);

struct ClearReply {
    std::uint32_t removed = 0;
    std::uint32_t left = 0;
};
Bytes encodeClearReply(const ClearReply &c);
bool decodeClearReply(ByteView p, ClearReply &c);

struct LiveRequest {
    std::uint8_t command = 0; // 0 ask, 1 acknowledge and ask, 2 acknowledge and stop
    std::uint32_t ackId = 0;
};
Bytes encodeLiveRequest(const LiveRequest &r);
bool decodeLiveRequest(ByteView p, LiveRequest &r); // also false for command > 2

struct LiveReply {
    bool present = false;
    std::uint32_t id = 0;
    Record record;
};
void appendLiveReply(const LiveReply &r, bool withCheck, Bytes &out);
// recordCheckOk tells whether the record's check byte matched.
bool decodeLiveReply(ByteView p, LiveReply &r, bool &recordCheckOk);
// The library's text for a live reply: "0", or "1,0A,card,yyyymmddhhnnss,flag,amount,balance".
std::string liveReplyText(const LiveReply &r, int deviceNumber);
// yyyymmddhhnnss; fields too wide for their digits keep their low digits.
std::string compactTime(const DateTime &t);
void compactTime(const DateTime &t, char out[14]);

// --- requests as a whole ------------------------------------------------------
// Whether a request payload has the form of its command: Ok, BadLength,
// Parameter (a value out of range, a text too long) or UnknownCommand.
// A terminal answers anything but Ok with that status.
Result checkRequest(std::uint8_t command, ByteView payload);

} // namespace hxwire
