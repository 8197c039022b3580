// Card lists and time segments: a kind or type byte and a text, answered by a
// result code (and a text for the queries). Their texts have a limit of their
// own (kMaxListText, HX_LIST_TEXT_MAX): a whole weekly table is longer than
// other texts may be, and its reply fills an HX_LIST_REPLY_SIZE buffer whole.
#include "halvex/lib/Calls.h"
#include "halvex/lib/Export.h"
#include "halvex/lib/TextOut.h"

using namespace hxlib;
using hxwire::Command;
using hxwire::Frame;

static_assert(hxwire::kMaxListText == HX_LIST_TEXT_MAX && HX_LIST_TEXT_MAX < HX_LIST_REPLY_SIZE,
              "a card or segment reply the wire carries fits the caller's buffer whole");

namespace {

HxResult sendTagged(HxHandle handle, Command command, int32_t tag, int32_t highestTag,
                    const char *text)
{
    hxwire::Bytes payload;
    if (!text || tag < 0 || tag > highestTag ||
        !hxwire::encodeTaggedText({static_cast<uint8_t>(tag), text}, payload, hxwire::kMaxListText))
        return hxwire::code(Result::Parameter);
    Frame reply;
    return hxwire::code(call(handle, command, payload, reply));
}

HxResult queryTagged(HxHandle handle, Command command, int32_t tag, int32_t highestTag,
                     const char *key, char *buffer)
{
    hxwire::Bytes payload;
    if (!key || !buffer || tag < 0 || tag > highestTag ||
        !hxwire::encodeTaggedText({static_cast<uint8_t>(tag), key}, payload, hxwire::kMaxListText))
        return hxwire::code(Result::Parameter);
    Frame reply;
    const Result r = call(handle, command, payload, reply, 2 + hxwire::kMaxListText);
    if (r != Result::Ok)
        return hxwire::code(r);
    std::string text;
    if (!hxwire::decodeText(reply.payload, text, hxwire::kMaxListText))
        return hxwire::code(Result::BadReply);
    copyText(buffer, HX_LIST_REPLY_SIZE, text);
    return hxwire::code(Result::Ok);
}

} // namespace

HX_EXPORT HxResult RegisiterCardList(HxHandle handle, int32_t type, const char *text)
{
    return sendTagged(handle, Command::CardRegister, type, 6, text);
}

HX_EXPORT HxResult DelRegisiterCardList(HxHandle handle, int32_t kind, int32_t /*reserved*/)
{
    if (kind < 0 || kind > 3)
        return hxwire::code(Result::Parameter);
    Frame reply;
    return hxwire::code(
        call(handle, Command::CardDelete, hxwire::encodeU8(static_cast<uint8_t>(kind)), reply));
}

HX_EXPORT HxResult ReadRegisiterCardList(HxHandle handle, int32_t type, const char *key,
                                         char *buffer)
{
    return queryTagged(handle, Command::CardQuery, type, 4, key, buffer);
}

HX_EXPORT HxResult SetTimerAndRight(HxHandle handle, int32_t kind, const char *text)
{
    return sendTagged(handle, Command::SegmentSet, kind, 4, text);
}

HX_EXPORT HxResult ReadTimerAndRight(HxHandle handle, int32_t kind, const char *key, char *buffer)
{
    return queryTagged(handle, Command::SegmentRead, kind, 4, key, buffer);
}

HX_EXPORT HxResult DelTimerAndRight(HxHandle handle, int32_t kind, const char *key)
{
    return sendTagged(handle, Command::SegmentDelete, kind, 4, key);
}
