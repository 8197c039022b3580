/*
 * Turns a terminal's poll results into an online, offline or drift state and a status row. Each
 * poll first updates the fields, then the resulting state is compared with the last one queued,
 * and a different one is queued with a copy of the status. The caller supplies the time, a steady
 * clock for durations and a wall clock for the row. It writes the row when due, then reports back
 * through rowWritten() and told().
 */
#include "clockd/TerminalWatch.h"

#include <cmath>

namespace Clockd {

TerminalWatch::TerminalWatch(QString entry, std::chrono::milliseconds offlineAfter, Clock::time_point started,
                             QDateTime wallStarted, int maxDriftS)
    : m_entry(std::move(entry)), m_offlineAfter(offlineAfter), m_maxDriftS(maxDriftS),
      m_since(std::move(wallStarted)), m_lastAnswer(started)
{
}

TerminalWatch::Change TerminalWatch::observe(const PollResult &poll, Clock::time_point now,
                                             const QDateTime &wallNow)
{
    const Change change = take(poll, now, wallNow);
    // Runs after take(), so a queued event carries this poll's values.
    settle();
    return change;
}

void TerminalWatch::setRules(std::chrono::milliseconds offlineAfter, int maxDriftS)
{
    m_offlineAfter = offlineAfter;
    m_maxDriftS = maxDriftS;
    // A new drift limit can change the state at once; a new offlineAfter is first applied by the
    // next unanswered poll.
    settle();
}

std::optional<TerminalWatch::State> TerminalWatch::state() const
{
    if (!m_known)
        return std::nullopt;
    if (!m_online)
        return State::Offline;
    // The drift is the last one measured, since polls that bring none leave it. At a limit of 5,
    // 5.0 is still online and 5.1 is drift, fast or slow alike.
    if (m_maxDriftS > 0 && m_clockDriftS && std::fabs(*m_clockDriftS) > m_maxDriftS)
        return State::Drift;
    return State::Online;
}

void TerminalWatch::settle()
{
    const auto now = state();
    // Compared with the last state queued, not the last written, so a state still waiting is not
    // queued twice.
    if (!now || now == m_lastState)
        return;
    m_lastState = now;
    if (m_untold.size() == kUntoldMost)
        m_untold.pop_front();
    m_untold.push_back({*now, status()});
}

void TerminalWatch::told()
{
    if (!m_untold.empty())
        m_untold.pop_front();
}

Archive::TerminalStatus TerminalWatch::status() const
{
    Archive::TerminalStatus row;
    row.terminal = terminal();
    row.entry = m_entry;
    row.online = m_online;
    row.since = m_since;
    row.lastSeen = m_lastSeen;
    row.lastError = m_lastError;
    row.recordsHeld = m_recordsHeld;
    row.clockDriftS = m_clockDriftS;
    row.version = m_version;
    return row;
}

TerminalWatch::Change TerminalWatch::take(const PollResult &poll, Clock::time_point now,
                                          const QDateTime &wallNow)
{
    // Only a real difference marks the row as changed, so identical polls cause no write before
    // the refresh.
    const auto changes = [this](auto &field, const auto &value) {
        if (field != value) {
            field = value;
            m_changed = true;
        }
    };
    changes(m_lastError, poll.error);
    if (!poll.answered) {
        ++m_failures;
        // An undecided terminal is measured from the start time held in m_lastAnswer. With 60 s
        // allowed, a failure at 59 s changes nothing and one at 60 s turns it offline, however
        // many polls failed.
        if ((m_online || !m_known) && now - m_lastAnswer >= m_offlineAfter) {
            m_online = false;
            m_known = true;
            m_since = wallNow;
            m_changed = true;
            return Change::Offline;
        }
        return Change::None;
    }
    m_failures = 0;
    m_lastAnswer = now;
    m_lastSeen = wallNow;
    // An empty identity, count, drift or version means the poll did not learn it, so the known
    // value stays.
    if (!poll.terminal.isEmpty())
        changes(m_terminal, poll.terminal);
    if (poll.recordsHeld)
        changes(m_recordsHeld, poll.recordsHeld);
    if (poll.clockDriftS) {
        // A second's jitter between polls is no change worth a write.
        if (!m_clockDriftS || std::fabs(*m_clockDriftS - *poll.clockDriftS) >= 1.0)
            m_changed = true;
        // Kept even when the row is not marked: 2.0 to 2.6 waits for the next write, 2.0 to 3.0
        // makes one due.
        m_clockDriftS = poll.clockDriftS;
    }
    if (!poll.version.isEmpty())
        changes(m_version, poll.version);
    if (m_online && m_known)
        return Change::None;
    m_online = true;
    m_known = true;
    m_since = wallNow;
    m_changed = true;
    return Change::Online;
}

std::optional<TerminalWatch::Clock::time_point> TerminalWatch::offlineDeadline() const
{
    if (m_known && !m_online)
        return std::nullopt;
    return m_lastAnswer + m_offlineAfter;
}

bool TerminalWatch::rowDue(Clock::time_point now, std::chrono::milliseconds refresh) const
{
    return m_changed || !m_untold.empty() || !m_written || now - *m_written >= refresh;
}

void TerminalWatch::rowWritten(Clock::time_point now)
{
    m_changed = false;
    m_written = now;
    // Remembered so that, once the terminal's own identity replaces its entry, the writer can find
    // and remove the row under the old name.
    m_writtenTerminal = terminal();
}

QString stateText(TerminalWatch::State state)
{
    switch (state) {
    case TerminalWatch::State::Online: return QStringLiteral("online");
    case TerminalWatch::State::Offline: return QStringLiteral("offline");
    case TerminalWatch::State::Drift: return QStringLiteral("drift");
    }
    return {};
}

} // namespace Clockd
