// Which terminal is asked next. Terminals are grouped by their line (one
// serial port, or one TCP address and port): a line carries one exchange at
// a time, so the terminals of a line are worked one after another, while
// different lines are worked side by side. A terminal can be hurried: its
// line then takes it as soon as the line is free, for commands to run on it
// between its polls, without moving its poll's own due time. No threads or
// I/O here: the collector's workers take due terminals and hand them back.
#pragma once

#include <QString>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Clockd {

class LineSchedule {
public:
    using Clock = std::chrono::steady_clock;

    struct Terminal {
        QString entry;
        QString line;
    };

    struct Job {
        QString entry;
        QString line;
        Clock::time_point due; // when its poll is due
        bool pollDue = true;   // its poll is due now (else it was taken only because it was hurried)
    };

    // The terminals to work. Entries no longer listed are dropped (one being
    // worked when it is handed back); new ones are due within spreadOver from
    // now, spread evenly so a start does not ask every terminal at once; the
    // others keep their times.
    void setTerminals(const std::vector<Terminal> &terminals, Clock::time_point now, Clock::duration spreadOver);

    // A due terminal on a free line (the line is then busy), the earliest due
    // first; nothing when no free line has a due terminal.
    std::optional<Job> take(Clock::time_point now);

    // The terminal's turn ended: it is due again at next and its line is free.
    // A turn that did not poll hands back job.due.
    void finish(const Job &job, Clock::time_point next);

    // The terminal is taken at now or its line's next free moment, whichever
    // is later, ahead of the line's terminals due after now (also while its
    // line or itself is worked: then at the turn's end); its poll's due time
    // stays. False for an entry not scheduled.
    bool hurry(const QString &entry, const QString &line, Clock::time_point now);

    // When the earliest terminal of a free line is due; max() when none.
    Clock::time_point nextDue() const;

    std::size_t terminalCount() const { return m_terminalCount; }
    std::size_t lineCount() const { return m_lines.size(); }

private:
    struct Slot {
        QString entry;
        Clock::time_point due;
        bool listed = true;
        Clock::time_point hurried = Clock::time_point::max(); // taken by then at the latest

        Clock::time_point takenBy() const { return std::min(due, hurried); }
    };
    struct Line {
        QString name;
        std::vector<Slot> waiting;
        bool busy = false;
        Clock::time_point queuedAt; // its key in m_free while free
    };

    void queue(Line &line);
    void unqueue(Line &line);
    static Clock::time_point earliest(const Line &line);

    std::map<QString, Line> m_lines;                       // by line name
    std::set<std::pair<Clock::time_point, Line *>> m_free; // free lines with terminals, by earliest due
    std::size_t m_terminalCount = 0;
};

} // namespace Clockd
