// FaultPlan.h - faults the emulator injects into its replies (and requests it
// passes over), for testing the library's time-outs, checks,
// resynchronisation and reconnects.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim {

struct Faults {
    bool noAnswer = false;        // requests are executed, their replies swallowed
    bool ignoreRequest = false;   // requests are passed over: not executed, not answered
    int lateAnswerMs = 0;         // each reply is held back this long
    bool badCheckByte = false;    // each reply leaves with a wrong check byte
    int garbageBytes = 0;         // random bytes sent before each reply
    double noiseRate = 0.0;       // chance per reply byte of being corrupted (0..1)
    uint64_t noiseSeed = 1;       // seeds garbage and noise: runs repeat
    int dropAfterFrames = 0;      // close the connection after N replies (0: never)
    // Which replies are hit: only replies to this command code (-1: every
    // reply); of those, the first `skipFrames` pass clean, then `limit` are
    // hit (-1: all that follow). So one clear's reply alone can be lost.
    // With ignoreRequest they count requests (by the request's command
    // code) instead, so one clear alone can be passed over.
    int command = -1;
    int skipFrames = 0;
    int limit = -1;

    // Whether replies are hit (ignoreRequest hits requests, before any reply).
    bool any() const {
        return noAnswer || lateAnswerMs > 0 || badCheckByte || garbageBytes > 0 ||
               noiseRate > 0.0 || dropAfterFrames > 0;
    }
    // Whether frames of this command code are counted and may be hit.
    bool aimsAt(int commandCode) const { return command < 0 || command == commandCode; }
    // Whether the n-th aimed frame (from 0) is hit: past the skipped, within the limit.
    bool hits(uint64_t n) const
    {
        const auto skip = static_cast<uint64_t>(skipFrames > 0 ? skipFrames : 0);
        return n >= skip && (limit < 0 || n < skip + static_cast<uint64_t>(limit));
    }
};

// Faults for every endpoint, overridden per endpoint by its name
// ("127.0.0.1:8000" for a TCP listener, "COM7" for a pseudo-terminal).
struct FaultPlan {
    Faults global;
    std::map<std::string, Faults> perEndpoint;

    const Faults &forEndpoint(const std::string &name) const {
        auto it = perEndpoint.find(name);
        return it == perEndpoint.end() ? global : it->second;
    }
};

}  // namespace sim
