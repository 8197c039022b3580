// Turns on the device library between the search probes and the main window's
// commands. The library's handle-free settings (communication style, reply
// time-out, command verification) are process-wide: a probe sets them and
// relies on them until it closes, so no command of the main window may change
// them under a running probe, and no probe may start inside a command.
#pragma once

#include <functional>

namespace LibraryTurn {

// Held by one probe from its first library call to its close. Probes share the
// library with each other (the probes of one fast scan run side by side and
// set the same values); a command waiting or running keeps new probes out.
class Probe {
public:
    // Waits for the turn while keepWaiting() holds; check entered() after.
    explicit Probe(const std::function<bool()> &keepWaiting);
    ~Probe();
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;
    bool entered() const { return m_entered; }

private:
    bool m_entered = false;
};

// Held by a command of the user-interface thread for its whole run: it waits
// for the probes in progress to end (each is bounded by its time-outs), then
// has the library to itself. Nested commands of the same thread (a command
// started from the message loop of another one) simply go on.
class Command {
public:
    Command();
    ~Command();
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;
};

// True while a command waits for the probes in progress (tests use it to act
// at exactly that moment).
bool commandWaiting();

// Held by a scan from its first probe to its end, so that a scan started while
// a stopped one finishes its last probe never runs beside it. Waits while
// keepWaiting() holds; check entered() after.
class Scan {
public:
    explicit Scan(const std::function<bool()> &keepWaiting);
    ~Scan();
    Scan(const Scan &) = delete;
    Scan &operator=(const Scan &) = delete;
    bool entered() const { return m_entered; }

private:
    bool m_entered = false;
};

} // namespace LibraryTurn
