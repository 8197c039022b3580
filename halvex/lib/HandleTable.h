// The open connections by handle (the descriptor number). The program may
// close a serial handle with close() behind the library's back, and the
// system then hands the same number to the next open: each entry remembers
// the identity (device and inode) of what it opened, and an entry whose
// number now names something else is stale and is dropped without closing.
#pragma once

#include "halvex/lib/Connection.h"

#include <memory>

namespace hxlib {

// Registers a new connection under its descriptor, replacing any stale entry.
void addConnection(int fd, std::shared_ptr<Connection> connection);
// The live connection of handle, or null.
std::shared_ptr<Connection> findConnection(int handle);
// Removes the live connection of handle and returns it (for closing); null
// when there is none. A stale entry is dropped and its descriptor left alone.
std::shared_ptr<Connection> takeConnection(int handle);

} // namespace hxlib
