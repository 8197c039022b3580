/*
 * Supplies a 32-bit millisecond count, from an installed source if there is one and otherwise from
 * the monotonic clock, which a change of the system time does not move.
 */
#include "platform/Tick.h"

#include <ctime>
#include <mutex>
#include <utility>

namespace {

uint32_t monotonicMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Truncation to 32 bits is the wrap that callers expect.
    return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

std::mutex sourceMutex;
std::function<uint32_t()> &source()
{
    static std::function<uint32_t()> current;
    return current;
}

} // namespace

namespace Tick {

uint32_t GetTickCount()
{
    std::function<uint32_t()> s;
    {
        std::lock_guard lock(sourceMutex);
        s = source();
    }
    // The copy is called after the lock is released, so a source may call setSource() itself
    // without a deadlock.
    return s ? s() : monotonicMilliseconds();
}

std::function<uint32_t()> setSource(std::function<uint32_t()> newSource)
{
    std::lock_guard lock(sourceMutex);
    return std::exchange(source(), std::move(newSource));
}

} // namespace Tick
