/*
 * Keeps the process-wide state of probes, commands and scans under a single mutex. Each guard
 * object waits in its constructor for its turn and gives it back in its destructor, waking the
 * others. New probes yield as soon as a command waits, so a steady stream of them cannot starve
 * it. Scans share the mutex and the condition variable but exclude only one another.
 */
#include "search/LibraryTurn.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace LibraryTurn {

namespace {

// How often a waiting worker looks at its own stop condition.
constexpr std::chrono::milliseconds kRecheck{20};

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int probes = 0;
    int commandsWaiting = 0;
    int commandDepth = 0;
    std::thread::id commandThread;
    bool scanning = false;
};

State &state()
{
    static State s;
    return s;
}

} // namespace

Probe::Probe(const std::function<bool()> &keepWaiting)
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    // keepWaiting runs with the mutex held, so it must not call back into this namespace. The wait
    // is timed because nothing notifies when its answer changes.
    while (s.commandDepth > 0 || s.commandsWaiting > 0) {
        if (!keepWaiting())
            return;
        s.changed.wait_for(lock, kRecheck);
    }
    ++s.probes;
    m_entered = true;
}

Probe::~Probe()
{
    if (!m_entered)
        return;
    State &s = state();
    {
        std::lock_guard lock(s.mutex);
        --s.probes;
    }
    s.changed.notify_all();
}

Command::Command()
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    const std::thread::id self = std::this_thread::get_id();
    // A command nested in another takes the depth through 1, 2, 1, 0, and only at 0 can a probe
    // enter.
    if (s.commandDepth > 0 && s.commandThread == self) {
        ++s.commandDepth;
        return;
    }
    ++s.commandsWaiting;
    s.changed.wait(lock, [&] { return s.probes == 0 && s.commandDepth == 0; });
    --s.commandsWaiting;
    s.commandThread = self;
    s.commandDepth = 1;
}

Command::~Command()
{
    State &s = state();
    {
        std::lock_guard lock(s.mutex);
        --s.commandDepth;
    }
    s.changed.notify_all();
}

bool commandWaiting()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    return s.commandsWaiting > 0;
}

Scan::Scan(const std::function<bool()> &keepWaiting)
{
    State &s = state();
    std::unique_lock lock(s.mutex);
    while (s.scanning) {
        if (!keepWaiting())
            return;
        s.changed.wait_for(lock, kRecheck);
    }
    s.scanning = true;
    m_entered = true;
}

Scan::~Scan()
{
    if (!m_entered)
        return;
    State &s = state();
    {
        std::lock_guard lock(s.mutex);
        s.scanning = false;
    }
    s.changed.notify_all();
}

} // namespace LibraryTurn
