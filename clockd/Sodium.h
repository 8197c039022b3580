// libsodium started once for the whole process, before its first use: the
// webhooks' signatures and the console's credentials share it.
#pragma once

#include <sodium.h>

#include <stdexcept>

namespace Clockd {

// Throws when the library cannot start (no source of randomness).
inline void startSodium()
{
    static const bool started = [] {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot start");
        return true;
    }();
    (void)started;
}

} // namespace Clockd
