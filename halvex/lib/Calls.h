// The frame of every API call that talks to a terminal: find the handle's
// connection, take its lock, pick the device number, exchange one request.
#pragma once

#include "halvex/lib/Connection.h"

#include <memory>
#include <mutex>
#include <optional>

namespace hxlib {

// One call's hold on a connection: its lock, taken by openSession, and its
// settings (Connection::settings). The holder mark is cleared before the
// lock is let go.
struct Session {
    std::shared_ptr<Connection> connection;
    std::unique_lock<std::mutex> lock;
    int device = -1;

    Session() = default;
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session()
    {
        if (lock.owns_lock())
            connection->endCall();
    }

    Connection *operator->() const { return connection.get(); }
};

// Opens a session on handle, addressed to clockId when given (0..255), else to
// the device called on the handle. BadHandle when the handle is not open or no
// device is called; Parameter for a clockId out of range; InCallback, without
// waiting, when this thread already holds the handle (a call from inside a
// callback of a call running on it).
Result openSession(int handle, Session &session, std::optional<int> clockId = std::nullopt);

// openSession + one exchange. reply is filled on Ok.
Result call(int handle, hxwire::Command command, hxwire::ByteView payload, hxwire::Frame &reply,
            std::size_t replyBytesHint = 64, std::optional<int> clockId = std::nullopt);

// For Boolean functions: a command whose reply has no payload.
bool callNoReply(int handle, hxwire::Command command, hxwire::ByteView payload);

} // namespace hxlib
