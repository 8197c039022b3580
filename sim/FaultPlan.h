// FaultPlan.h - faults the emulator injects into its replies, for testing the
// library's time-outs, checks, resynchronisation and reconnects.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim {

struct Faults {
    bool noAnswer = false;        // requests are read and swallowed
    int lateAnswerMs = 0;         // each reply is held back this long
    bool badCheckByte = false;    // each reply leaves with a wrong check byte
    int garbageBytes = 0;         // random bytes sent before each reply
    double noiseRate = 0.0;       // chance per reply byte of being corrupted (0..1)
    uint64_t noiseSeed = 1;       // seeds garbage and noise: runs repeat
    int dropAfterFrames = 0;      // close the connection after N replies (0: never)
    // Which replies are hit: only replies to this command code (-1: every
    // reply); of those, the first `skipFrames` pass clean, then `limit` are
    // hit (-1: all that follow). So one clear's reply alone can be lost.
    int command = -1;
    int skipFrames = 0;
    int limit = -1;

    bool any() const {
        return noAnswer || lateAnswerMs > 0 || badCheckByte || garbageBytes > 0 ||
               noiseRate > 0.0 || dropAfterFrames > 0;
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
