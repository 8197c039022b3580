// One terminal watched: whether it is online, since when, what its last poll
// found, and when its status row is due to be written. A terminal is offline
// once it has not answered for offlineAfter (from the service's start, or
// from its last answer) and online again at its first answer; each change is
// reported once, not each failed poll. Each change of the state that terminal
// events tell (online, offline, a clock off by more than max_drift) waits to
// be written with a status row, in order, until it is. No I/O: the collector
// feeds it polls.
#pragma once

#include "archive/TerminalStatus.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace Clockd {

// What one poll of a terminal found.
struct PollResult {
    bool answered = false;
    QString terminal; // the identity its records are kept under, when it answered
    QString error;    // what went wrong, as the window says it; empty when nothing did
    std::optional<int64_t> recordsHeld;
    std::optional<double> clockDriftS; // terminal minus this machine
    QString version;
};

class TerminalWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Change { None, Online, Offline };
    // The state a terminal event tells: Drift is online with |clock drift|
    // over max_drift (when max_drift > 0).
    enum class State { Online, Offline, Drift };
    // A change of State, with the terminal's status as it was then.
    struct Event {
        State state;
        Archive::TerminalStatus status;
    };
    // Changes kept while no row can be written (the archive down); beyond,
    // the oldest go.
    static constexpr std::size_t kUntoldMost = 64;

    // maxDriftS: more than 0, a drift beyond it is the state Drift.
    TerminalWatch(QString entry, std::chrono::milliseconds offlineAfter, Clock::time_point started,
                  QDateTime wallStarted, int maxDriftS = 0);

    // Takes a poll's result; says when it changed the terminal's state.
    Change observe(const PollResult &poll, Clock::time_point now, const QDateTime &wallNow);
    // New settings (a reload); the state they make, when another, is told.
    void setRules(std::chrono::milliseconds offlineAfter, int maxDriftS);

    // The state as an event would tell it; nullopt before online or offline
    // was decided once.
    std::optional<State> state() const;
    // The changes not yet written, oldest first: each is written once, with a
    // status row, and then taken off by told(). A watch new to a terminal
    // tells its first state.
    const std::deque<Event> &untold() const { return m_untold; }
    void told();

    // When the terminal goes offline if it does not answer before: the
    // collector asks it again by then at the latest (empty once offline).
    std::optional<Clock::time_point> offlineDeadline() const;

    // A status row is due when anything but the times changed since the last
    // write, a change waits to be told, or the last write is older than refresh.
    bool rowDue(Clock::time_point now, std::chrono::milliseconds refresh) const;
    void rowWritten(Clock::time_point now);

    const QString &entry() const { return m_entry; }
    // The identity of the row: the terminal's own once it answered, else its entry.
    QString terminal() const { return m_terminal.isEmpty() ? m_entry : m_terminal; }
    // The identity from its answers; empty before it first told it.
    const QString &answeredTerminal() const { return m_terminal; }
    // The identity its row was written under last (empty before the first
    // write); when it differs from terminal(), that row goes.
    const QString &writtenTerminal() const { return m_writtenTerminal; }
    bool online() const { return m_online; }
    bool decided() const { return m_known; } // online or offline said once
    const QDateTime &since() const { return m_since; }
    const std::optional<QDateTime> &lastSeen() const { return m_lastSeen; }
    const QString &lastError() const { return m_lastError; }
    const std::optional<int64_t> &recordsHeld() const { return m_recordsHeld; }
    const std::optional<double> &clockDriftS() const { return m_clockDriftS; }
    const QString &version() const { return m_version; }
    int failures() const { return m_failures; }
    // The row as known now; updatedAt and collector are the writer's.
    Archive::TerminalStatus status() const;

private:
    Change take(const PollResult &poll, Clock::time_point now, const QDateTime &wallNow);
    // Queues the state when it is another than the last queued.
    void settle();

    QString m_entry;
    std::chrono::milliseconds m_offlineAfter;
    int m_maxDriftS = 0;
    QString m_terminal;
    QString m_writtenTerminal;
    bool m_online = false;
    bool m_known = false; // online or offline decided once
    QDateTime m_since;
    Clock::time_point m_lastAnswer; // or the start, before any answer
    std::optional<QDateTime> m_lastSeen;
    QString m_lastError;
    std::optional<int64_t> m_recordsHeld;
    std::optional<double> m_clockDriftS;
    QString m_version;
    int m_failures = 0;
    bool m_changed = true; // since the last write
    std::optional<Clock::time_point> m_written;
    std::optional<State> m_lastState; // the last queued
    std::deque<Event> m_untold;
};

// "online", "offline", "drift": the state as a terminal event names it.
QString stateText(TerminalWatch::State state);

} // namespace Clockd
