// Work on a terminal over its line between its polls: a command is queued for
// the terminal, ahead of its next poll, and run by the collector's worker that
// holds the terminal's line, so that no command and no poll ever share a line
// (a serial port, or a TCP endpoint before an RS-485 converter). The API's
// operator routes and card jobs go this way; the Collector keeps the queue.
#pragma once

#include "clockd/TerminalPoll.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace Clockd {

struct LineCommand {
    // Run on the worker that holds the line, before the terminal's poll (may
    // be empty). stop is set when the collection stops or restarts: a long
    // command ends at its next look.
    std::function<void(const std::atomic<bool> &stop)> run;
    // The terminal is polled right after, whether its poll was due or not,
    // and (readClock) that poll reads its clock; polled, when given, is told
    // the poll's outcome. Without poll the poll comes at its own time.
    bool poll = false;
    bool readClock = false;
    std::function<void(const PollOutcome &outcome)> polled;
    // Called instead, on whichever thread finds out, when the command will
    // never run, or its poll never comes: the terminal left the device list,
    // the collection stopped, the archive could not be opened for the poll.
    // why is one of the texts below, never a detail of the inside.
    std::function<void(const QString &why)> dropped;
};

inline const QString kDroppedUnlisted = QStringLiteral("the terminal was taken off the device list");
inline const QString kDroppedStopped = QStringLiteral("the collection stopped");
inline const QString kDroppedArchive = QStringLiteral("the archive does not answer");

class LineCommands {
public:
    virtual ~LineCommands() = default;
    // Queues the command for the terminal of the entry: its id, or nullopt
    // (nothing called) when this collection does not work that entry now or
    // is stopping.
    virtual std::optional<uint64_t> queue(const QString &entry, LineCommand command) = 0;
    // Takes a queued command back (nothing of it is called then); false once
    // a worker has taken it, or when it was dropped.
    virtual bool withdraw(uint64_t id) = 0;
};

} // namespace Clockd
