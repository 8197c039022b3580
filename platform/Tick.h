// The millisecond tick count: 32 bits, wraps after about 49.7 days.
#pragma once

#include <cstdint>
#include <functional>

namespace Tick {
uint32_t GetTickCount();
// Tests replace the source; returns the previous one.
std::function<uint32_t()> setSource(std::function<uint32_t()> source);
// Elapsed milliseconds from start to now, correct across one wrap.
inline uint32_t elapsed(uint32_t start, uint32_t now) { return now - start; }
} // namespace Tick
