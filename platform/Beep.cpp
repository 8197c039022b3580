/*
 * Passes beeps to a replaceable sink held behind a mutex.
 */
#include "platform/Beep.h"

#include <mutex>
#include <utility>

namespace {
std::mutex beeperMutex;
Sound::Beeper &beeper()
{
    static Sound::Beeper sink; // empty: no desktop installed, no sound
    return sink;
}
} // namespace

namespace Sound {

void Beep(int frequencyHz, int milliseconds)
{
    Beeper sink;
    {
        // The sink is copied under the lock and called after its release, so it may itself call
        // setBeeper() without deadlock.
        std::lock_guard lock(beeperMutex);
        sink = beeper();
    }
    if (sink)
        sink(frequencyHz, milliseconds);
}

Beeper setBeeper(Beeper newBeeper)
{
    std::lock_guard lock(beeperMutex);
    return std::exchange(beeper(), std::move(newBeeper));
}

} // namespace Sound
