// Parameters, lock and live state.
#include "halvex/lib/Calls.h"
#include "halvex/lib/Export.h"
#include "halvex/lib/TextOut.h"

#include <cstring>

using namespace hxlib;
using hxwire::Command;
using hxwire::Frame;

HX_EXPORT HxBool SetCardLength(HxHandle handle, int32_t length1, int32_t length2)
{
    // Both lengths must lie in 1..32 before the casts to one byte below; a value outside returns 0
    // and nothing is sent.
    if (length1 < 1 || length1 > 32 || length2 < 1 || length2 > 32)
        return 0;
    const hxwire::CardLengths c{static_cast<uint8_t>(length1), static_cast<uint8_t>(length2)};
    return callNoReply(handle, Command::SetCardLength, hxwire::encodeCardLengths(c));
}

HX_EXPORT HxBool SetLockOpenTimeLen(HxHandle handle, int32_t length)
{
    // The length travels as 16 bits. Without this check the cast would wrap, so 65536 would go out
    // as 0.
    if (length < 0 || length > 65535)
        return 0;
    return callNoReply(handle, Command::SetLockOpenTime,
                       hxwire::encodeU16(static_cast<uint16_t>(length)));
}

HX_EXPORT HxBool ClockConfig(HxHandle handle, int32_t item, const char *value, char *answer)
{
    if (item < 1 || item > 255)
        return 0;
    // The value pointer alone picks the direction: non-null writes and ignores answer, null reads.
    // An empty string is still a write.
    if (value) {
        // A value the terminal cannot hold whole is refused, not cut.
        hxwire::Bytes payload;
        if (!hxwire::encodeTaggedText({static_cast<uint8_t>(item), value}, payload))
            return 0;
        return callNoReply(handle, Command::ConfigWrite, payload);
    }
    if (!answer)
        return 0;
    Frame reply;
    std::string text;
    if (call(handle, Command::ConfigRead, hxwire::encodeU8(static_cast<uint8_t>(item)), reply,
             2 + hxwire::kMaxText) != Result::Ok ||
        !hxwire::decodeText(reply.payload, text))
        return 0;
    // Reached only after both the call and the decoding succeeded, so a failed read leaves answer
    // as the caller had it.
    copyText(answer, HX_REPLY_SIZE, text);
    return 1;
}

HX_EXPORT HxResult RealReadClockState(HxHandle handle, int32_t clockId, char *buffer)
{
    if (!buffer)
        return hxwire::code(Result::Parameter);
    Frame reply;
    const Result r = call(handle, Command::ReadLiveState, {}, reply, 4 * 33 + 6, clockId);
    if (r != Result::Ok)
        return hxwire::code(r);
    // A reply that arrives but cannot be decoded gives BadReply, and buffer stays untouched.
    hxwire::LiveState state;
    if (!hxwire::decodeLiveState(reply.payload, state))
        return hxwire::code(Result::BadReply);
    copyText(buffer, HX_REPLY_SIZE, hxwire::liveStateText(state));
    return hxwire::code(Result::Ok);
}

// The lock number text: one to three decimal digits, 1..255.
static int lockNumberOf(const char *text)
{
    if (!text)
        return -1;
    const std::size_t n = std::strlen(text);
    if (n < 1 || n > 3)
        return -1;
    // Three digits at most keep v within 999, so it cannot overflow. Leading zeros are accepted:
    // "007" gives 7, while "000" and "256" give -1.
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v >= 1 && v <= 255 ? v : -1;
}

HX_EXPORT HxResult RealSetClockState(HxHandle handle, int32_t clockId, int32_t state,
                                     const char *lockNumber)
{
    // A null or malformed lock number comes back as -1, so it is refused here together with a
    // state outside 0..2, before anything is sent.
    const int lock = lockNumberOf(lockNumber);
    if (lock < 0 || state < 0 || state > 2)
        return hxwire::code(Result::Parameter);
    // The reply only has to be received; its payload is not looked at, and the caller gets just
    // the result code.
    Frame reply;
    const hxwire::LockCommand c{static_cast<uint8_t>(lock), static_cast<uint8_t>(state)};
    return hxwire::code(call(handle, Command::SetLockState, hxwire::encodeLockCommand(c), reply, 64,
                           clockId));
}
