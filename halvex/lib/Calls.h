// The frame of every API call that talks to a terminal: find the handle's
// connection, take its lock, pick the device number, exchange one request.
#pragma once

#include "halvex/lib/Connection.h"

#include <memory>
#include <mutex>
#include <optional>

namespace hxlib {

struct Session {
    std::shared_ptr<Connection> connection;
    std::unique_lock<std::mutex> lock;
    int device = -1;

    Connection *operator->() const { return connection.get(); }
};

// Opens a session on handle, addressed to clockId when given (0..255), else to
// the device called on the handle. BadHandle when the handle is not open or no
// device is called; Parameter for a clockId out of range.
Result openSession(int handle, Session &session, std::optional<int> clockId = std::nullopt);

// openSession + one exchange. reply is filled on Ok.
Result call(int handle, hxwire::Command command, hxwire::ByteView payload, hxwire::Frame &reply,
            std::size_t replyBytesHint = 64, std::optional<int> clockId = std::nullopt);

// For Boolean functions: a command whose reply has no payload.
bool callNoReply(int handle, hxwire::Command command, hxwire::ByteView payload);

} // namespace hxlib
