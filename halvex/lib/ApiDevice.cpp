// Device data: model, mode bytes, customer code, clock, version, fixed price,
// manager and super-administrator cards, device number. Outputs are written
// only on success; on failure they keep what the caller had there.
#include "halvex/lib/Calls.h"
#include "halvex/lib/Export.h"
#include "halvex/lib/TextOut.h"

#include <cstring>

using namespace hxlib;
using hxwire::Command;
using hxwire::Frame;

namespace {

// Shared by ReadClientCode and ReadFixPrice. The value is decoded into a local first, so *out
// changes only once the call and the decoding have both succeeded.
bool readI32(HxHandle handle, Command command, int32_t *out)
{
    Frame reply;
    std::int32_t v = 0;
    // The order of the tests matters: a null out ends the condition before call runs, so no
    // command goes to the terminal.
    if (!out || call(handle, command, {}, reply) != Result::Ok || !hxwire::decodeI32(reply.payload, v))
        return false;
    *out = v;
    return true;
}

// size must be the full size of the buffer behind out, as it is the only limit copyText gets for
// the write.
bool readText(HxHandle handle, Command command, char *out, std::size_t size)
{
    Frame reply;
    std::string text;
    if (!out || call(handle, command, {}, reply, 2 + hxwire::kMaxText) != Result::Ok ||
        !hxwire::decodeText(reply.payload, text))
        return false;
    copyText(out, size, text);
    return true;
}

bool setCard(HxHandle handle, Command command, const char *card)
{
    // The limit counts bytes, not characters, so a two-byte GBK character uses two of them. An
    // empty card passes and is sent as an empty text.
    if (!card || std::strlen(card) > hxwire::kMaxCardText)
        return false;
    hxwire::Bytes payload;
    hxwire::encodeText(card, payload);
    return callNoReply(handle, command, payload);
}

} // namespace

HX_EXPORT HxBool GetClockModel(HxHandle handle, int32_t *modelCode, char *modelText,
                               uint8_t *modelExtra)
{
    // Every output is required, as for every other function: a null one is
    // refused without sending.
    Frame reply;
    hxwire::ModelInfo m;
    if (!modelCode || !modelText || !modelExtra ||
        call(handle, Command::GetModel, {}, reply) != Result::Ok ||
        !hxwire::decodeModel(reply.payload, m))
        return 0;
    *modelCode = m.code;
    // The view takes the array's full size, so finding the end of the model text does not depend
    // on a terminating zero.
    copyText(modelText, HX_MODEL_TEXT_SIZE,
             std::string_view(reinterpret_cast<const char *>(m.text.data()), m.text.size()));
    // These are raw bytes, not text: all eight are copied, zeros included, and no terminator is
    // added.
    std::memcpy(modelExtra, m.extra.data(), HX_MODEL_EXTRA_SIZE);
    return 1;
}

HX_EXPORT HxBool ReadClockModeEx(HxHandle handle, uint32_t *workMode, uint32_t *extraMode,
                                 uint32_t *systemMode, uint32_t *ringMode)
{
    Frame reply;
    hxwire::ModeBytes m;
    // The four pointers are checked before the call, and the four outputs are written together
    // after decoding, so the caller never gets a partial set of modes.
    if (!workMode || !extraMode || !systemMode || !ringMode ||
        call(handle, Command::ReadModes, {}, reply) != Result::Ok ||
        !hxwire::decodeModes(reply.payload, m))
        return 0;
    *workMode = m.work;
    *extraMode = m.extra;
    *systemMode = m.system;
    *ringMode = m.ring;
    return 1;
}

HX_EXPORT HxBool SetClockModeEx(HxHandle handle, int32_t workMode, int32_t extraMode,
                                int32_t systemMode, int32_t ringMode)
{
    // Each mode travels as one byte. A single value outside 0..255 refuses the whole command,
    // since the casts below would turn 256 into 0.
    for (int32_t v : {workMode, extraMode, systemMode, ringMode})
        if (v < 0 || v > 255)
            return 0;
    const hxwire::ModeBytes m{static_cast<uint8_t>(workMode), static_cast<uint8_t>(extraMode),
                              static_cast<uint8_t>(systemMode), static_cast<uint8_t>(ringMode)};
    return callNoReply(handle, Command::SetModes, hxwire::encodeModes(m));
}

HX_EXPORT HxBool ReadClientCode(HxHandle handle, int32_t *clientCode)
{
    return readI32(handle, Command::ReadClientCode, clientCode);
}

HX_EXPORT HxBool SetClientCode(HxHandle handle, int32_t clientCode)
{
    // Every 32-bit value is passed on, negative ones included; there is no range check here.
    return callNoReply(handle, Command::SetClientCode, hxwire::encodeI32(clientCode));
}

HX_EXPORT HxBool ReadClockTime(HxHandle handle, double *oleDateTime)
{
    Frame reply;
    hxwire::DateTime t;
    if (!oleDateTime || call(handle, Command::ReadTime, {}, reply) != Result::Ok ||
        !hxwire::decodeDateTime(reply.payload, t))
        return 0;
    *oleDateTime = hxwire::oleFromDateTime(t);
    return 1;
}

HX_EXPORT HxBool SetClockTime(HxHandle handle, double oleDateTime)
{
    // The conversion yields an empty result for a value it cannot turn into a date and time; that
    // returns 0 without sending.
    const auto t = hxwire::dateTimeFromOle(oleDateTime);
    if (!t)
        return 0;
    return callNoReply(handle, Command::SetTime, hxwire::encodeDateTime(*t));
}

HX_EXPORT HxBool GetClockVersion(HxHandle handle, char *version)
{
    return readText(handle, Command::GetVersion, version, HX_VERSION_SIZE);
}

HX_EXPORT HxBool ReadFixPrice(HxHandle handle, int32_t *fixPrice)
{
    // The number is handed over unscaled. ReadClockParam takes it as tenths, so 125 stands for
    // 12.5.
    return readI32(handle, Command::ReadFixPrice, fixPrice);
}

HX_EXPORT HxBool ReadManagerCard(HxHandle handle, char *card)
{
    return readText(handle, Command::ReadManagerCard, card, HX_CARD_SIZE);
}

HX_EXPORT HxBool SetManagerCard(HxHandle handle, const char *card)
{
    return setCard(handle, Command::SetManagerCard, card);
}

HX_EXPORT HxBool SetClockParamManagerCard(HxHandle handle, const char *card)
{
    // Despite the function's name this sends SetSuperCard, so it sets a different card from
    // SetManagerCard; the length limit is the same.
    return setCard(handle, Command::SetSuperCard, card);
}

HX_EXPORT HxBool SetClockID(HxHandle handle, int32_t newClockId)
{
    if (newClockId < 0 || newClockId > 255)
        return 0;
    // The session is opened here rather than through callNoReply because calledDevice has to be
    // updated after the exchange.
    Session s;
    if (openSession(handle, s) != Result::Ok)
        return 0;
    Frame reply;
    // On failure the function returns before calledDevice is touched, so the connection keeps the
    // number it had.
    if (s->exchange(s.device, Command::SetDeviceId,
                    hxwire::encodeU8(static_cast<uint8_t>(newClockId)), reply) != Result::Ok)
        return 0;
    // The terminal answers to its new number from now on.
    s->calledDevice = newClockId;
    return 1;
}
