/*
 * Picks the next terminal through one ordered set, m_free, that holds each free line under the
 * earliest time one of its terminals wants a turn. take() removes a line from the set and marks it
 * busy; finish() must follow with the same job to bring it back. The set points into m_lines,
 * whose map nodes stay put while other lines come and go. Nothing here locks, so callers on
 * several threads must take turns.
 */
#include "clockd/LineSchedule.h"

#include <algorithm>

namespace Clockd {

LineSchedule::Clock::time_point LineSchedule::earliest(const Line &line)
{
    auto due = Clock::time_point::max();
    for (const Slot &s : line.waiting)
        due = std::min(due, s.takenBy());
    return due;
}

void LineSchedule::queue(Line &line)
{
    if (line.busy || line.waiting.empty())
        return;
    // Kept beside the set because unqueue() needs this exact key to find the pair again, even once
    // the slots' times have changed.
    line.queuedAt = earliest(line);
    m_free.emplace(line.queuedAt, &line);
}

void LineSchedule::unqueue(Line &line)
{
    if (!line.busy)
        m_free.erase({line.queuedAt, &line});
}

void LineSchedule::setTerminals(const std::vector<Terminal> &terminals, Clock::time_point now,
                                Clock::duration spreadOver)
{
    // Every slot counts as gone until the new list names it again.
    for (auto &[name, line] : m_lines)
        for (Slot &s : line.waiting)
            s.listed = false;
    std::vector<std::pair<Line *, QString>> added;
    for (const Terminal &t : terminals) {
        Line &line = m_lines[t.line];
        line.name = t.line;
        auto it = std::find_if(line.waiting.begin(), line.waiting.end(),
                               [&](const Slot &s) { return s.entry == t.entry; });
        if (it != line.waiting.end())
            it->listed = true;
        else
            added.emplace_back(&line, t.entry);
    }
    // Lines change only while unqueued, so their key in m_free stays true.
    for (auto &[name, line] : m_lines)
        unqueue(line);
    // Four new terminals over 60 s give a step of 15 s: they are due 0, 15, 30 and 45 s from now.
    const auto step = added.empty() ? Clock::duration::zero() : spreadOver / static_cast<int64_t>(added.size());
    for (std::size_t i = 0; i < added.size(); ++i)
        added[i].first->waiting.push_back({added[i].second, now + step * static_cast<int64_t>(i), true});
    m_terminalCount = 0;
    for (auto it = m_lines.begin(); it != m_lines.end();) {
        Line &line = it->second;
        // A terminal being worked is dropped when it is handed back.
        std::erase_if(line.waiting, [&](const Slot &s) { return !s.listed && !line.busy; });
        // A busy line stays even with all its slots unlisted: finish() still looks it up by name.
        if (line.waiting.empty() && !line.busy) {
            it = m_lines.erase(it);
            continue;
        }
        m_terminalCount += line.waiting.size();
        queue(line);
        ++it;
    }
}

std::optional<LineSchedule::Job> LineSchedule::take(Clock::time_point now)
{
    if (m_free.empty() || m_free.begin()->first > now)
        return std::nullopt;
    Line &line = *m_free.begin()->second;
    m_free.erase(m_free.begin());
    line.busy = true;
    const auto slot =
        std::min_element(line.waiting.begin(), line.waiting.end(),
                         [](const Slot &a, const Slot &b) { return a.takenBy() < b.takenBy(); });
    // Cleared as the turn begins, so that a hurry() during the turn is kept and brings another
    // one.
    slot->hurried = Clock::time_point::max();
    // Due at 10:05 but hurried and taken at 10:00, it has pollDue false, and finish() is handed
    // 10:05 again.
    return Job{slot->entry, line.name, slot->due, slot->due <= now};
}

void LineSchedule::finish(const Job &job, Clock::time_point next)
{
    const auto it = m_lines.find(job.line);
    if (it == m_lines.end())
        return;
    Line &line = it->second;
    line.busy = false;
    for (Slot &s : line.waiting)
        if (s.entry == job.entry)
            s.due = next;
    const std::size_t before = line.waiting.size();
    // Before queue(), so that an unlisted slot neither sets the line's key nor gets another turn.
    std::erase_if(line.waiting, [](const Slot &s) { return !s.listed; });
    m_terminalCount -= before - line.waiting.size();
    if (line.waiting.empty()) {
        m_lines.erase(it);
        return;
    }
    queue(line);
}

bool LineSchedule::hurry(const QString &entry, const QString &lineName, Clock::time_point now)
{
    const auto it = m_lines.find(lineName);
    if (it == m_lines.end())
        return false;
    Line &line = it->second;
    const auto slot = std::find_if(line.waiting.begin(), line.waiting.end(),
                                   [&](const Slot &s) { return s.entry == entry; });
    if (slot == line.waiting.end() || !slot->listed)
        return false;
    // Lines change only while unqueued, so their key in m_free stays true.
    unqueue(line);
    // Of two requests the earlier stands.
    slot->hurried = std::min(slot->hurried, now);
    queue(line);
    return true;
}

LineSchedule::Clock::time_point LineSchedule::nextDue() const
{
    return m_free.empty() ? Clock::time_point::max() : m_free.begin()->first;
}

} // namespace Clockd
