/*
 * Turns a handle into a locked session and runs one request through it. Every return path of call
 * ends in the Session destructor, which clears the holder mark before the lock goes.
 */
#include "halvex/lib/Calls.h"

#include "halvex/lib/HandleTable.h"

namespace hxlib {

Result openSession(int handle, Session &s, std::optional<int> clockId)
{
    if (clockId && (*clockId < 0 || *clockId > 255))
        return Result::Parameter;
    s.connection = findConnection(handle);
    if (!s.connection)
        return Result::BadHandle;
    // Asked before locking: std::mutex is not recursive, so locking it again on the holding thread
    // would be undefined behaviour, typically a hang.
    if (s.connection->heldByThisThread())
        return Result::InCallback;
    s.lock = std::unique_lock(s.connection->mutex());
    s.connection->beginCall();
    // An explicit clockId works even when no device has been called on the handle.
    if (clockId) {
        s.device = *clockId;
        return Result::Ok;
    }
    if (!s.connection->calledDevice)
        return Result::BadHandle;
    s.device = *s.connection->calledDevice;
    return Result::Ok;
}

Result call(int handle, hxwire::Command command, hxwire::ByteView payload, hxwire::Frame &reply,
            std::size_t replyBytesHint, std::optional<int> clockId)
{
    Session s;
    if (const Result r = openSession(handle, s, clockId); r != Result::Ok)
        return r;
    return s->exchange(s.device, command, payload, reply, replyBytesHint);
}

bool callNoReply(int handle, hxwire::Command command, hxwire::ByteView payload)
{
    hxwire::Frame reply;
    return call(handle, command, payload, reply) == Result::Ok;
}

} // namespace hxlib
