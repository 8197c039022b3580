#include "clockd/Collector.h"

#include "clockd/RetryDelay.h"

#include <QDateTime>

#include <algorithm>

namespace Clockd {
namespace {

using Clock = std::chrono::steady_clock;

// A worker whose archive cannot be opened tries again after this long, at
// most; terminals are not contacted meanwhile (nothing could be stored).
constexpr auto kArchiveRetryMost = std::chrono::seconds(30);

} // namespace

bool writeStatus(StatusWriter &writer, TerminalWatch &watch, TerminalWatch::Clock::time_point now,
                 std::chrono::milliseconds refresh, QString *error)
{
    if (!watch.rowDue(now, refresh))
        return true;
    do {
        const TerminalWatch::Event *event = watch.untold().empty() ? nullptr : &watch.untold().front();
        if (!writer.write(watch, event, error))
            return false;
        watch.rowWritten(now);
        if (event)
            watch.told();
    } while (!watch.untold().empty());
    return true;
}

Collector::Collector(CollectorSettings settings, CollectorListener &listener)
    : m_settings(std::move(settings)), m_listener(listener)
{
}

Collector::~Collector() { stop(); }

void Collector::setTerminals(const std::vector<LineSchedule::Terminal> &terminals)
{
    std::vector<LineCommand> dropped;
    {
        std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        const QDateTime wallNow = QDateTime::currentDateTime();
        for (auto &[entry, t] : m_terminals)
            t.listed = false;
        for (const auto &t : terminals) {
            auto [it, added] = m_terminals.try_emplace(t.entry);
            it->second.listed = true;
            it->second.line = t.line;
            if (added)
                it->second.watch = std::make_unique<TerminalWatch>(t.entry, m_settings.offlineAfter, now,
                                                                   wallNow, m_settings.maxDriftS);
        }
        m_schedule.setTerminals(terminals, now, m_settings.interval);
        for (auto &[entry, t] : m_terminals)
            if (!t.listed)
                for (LineCommand &c : takeCommands(t))
                    dropped.push_back(std::move(c));
        // A terminal in hand stays until its worker hands it back.
        std::erase_if(m_terminals, [&](const auto &kv) { return !kv.second.listed && !kv.second.inHand; });
        m_clock.notify_all();
        m_idle.notify_all();
    }
    drop(dropped, kDroppedUnlisted);
}

std::optional<uint64_t> Collector::queue(const QString &entry, LineCommand command)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_terminals.find(entry);
    if (m_stopped || it == m_terminals.end() || !it->second.listed)
        return std::nullopt;
    Terminal &t = it->second;
    const uint64_t id = ++m_lastCommand;
    t.commands.emplace_back(id, std::move(command));
    m_queued.emplace(id, entry);
    m_schedule.hurry(entry, t.line, Clock::now());
    // The time kept may now be later than the line's next turn; a worker
    // asleep on m_idle takes it when nobody keeps the time.
    if (m_timekeeping)
        m_clock.notify_one();
    else
        m_idle.notify_one();
    return id;
}

bool Collector::withdraw(uint64_t id)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_queued.find(id);
    if (it == m_queued.end())
        return false;
    const auto terminal = m_terminals.find(it->second);
    if (terminal != m_terminals.end())
        std::erase_if(terminal->second.commands, [id](const auto &c) { return c.first == id; });
    m_queued.erase(it);
    return true;
}

std::vector<LineCommand> Collector::takeCommands(Terminal &t)
{
    std::vector<LineCommand> taken;
    for (auto &[id, command] : t.commands) {
        m_queued.erase(id);
        taken.push_back(std::move(command));
    }
    t.commands.clear();
    return taken;
}

void Collector::drop(std::vector<LineCommand> &commands, const QString &why)
{
    for (LineCommand &c : commands)
        if (c.dropped)
            c.dropped(why);
    commands.clear();
}

void Collector::start()
{
    std::lock_guard lock(m_mutex);
    if (!m_workers.empty())
        return;
    m_stop = false;
    m_stopped = false;
    const int count = std::max(1, m_settings.workers);
    for (int i = 0; i < count; ++i)
        m_workers.emplace_back([this] { work(); });
}

void Collector::restart(CollectorSettings settings)
{
    endWorkers();
    {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
        for (auto &[entry, t] : m_terminals)
            t.watch->setRules(m_settings.offlineAfter, m_settings.maxDriftS);
    }
    start();
}

void Collector::endWorkers()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_clock.notify_all();
        m_idle.notify_all();
    }
    for (auto &w : m_workers)
        if (w.joinable())
            w.join();
    m_workers.clear();
}

void Collector::stop()
{
    endWorkers();
    std::vector<LineCommand> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        for (auto &[entry, t] : m_terminals)
            for (LineCommand &c : takeCommands(t))
                dropped.push_back(std::move(c));
    }
    drop(dropped, kDroppedStopped);
}

CollectorSummary Collector::summary() const
{
    std::lock_guard lock(m_mutex);
    CollectorSummary s;
    for (const auto &[entry, t] : m_terminals) {
        if (!t.listed)
            continue;
        ++s.terminals;
        if (t.watch->decided())
            ++(t.watch->online() ? s.online : s.offline);
    }
    s.archiveOk = m_archiveOk;
    s.archiveError = m_archiveError;
    return s;
}

void Collector::learnArchive(ArchiveNews news, const QString &error)
{
    bool ok = m_archiveOk;
    switch (news) {
    case ArchiveNews::Unreachable:
    case ArchiveNews::Unwritable:
        ok = false;
        m_archiveUnwritable = news == ArchiveNews::Unwritable;
        break;
    case ArchiveNews::Answered: ok = m_archiveOk || !m_archiveUnwritable; break;
    case ArchiveNews::Stored:
        ok = true;
        m_archiveUnwritable = false;
        break;
    }
    const bool changed = ok != m_archiveOk || (!ok && error != m_archiveError && !error.isEmpty());
    m_archiveOk = ok;
    if (ok)
        m_archiveError.clear();
    else if (!error.isEmpty())
        m_archiveError = error;
    if (changed)
        m_listener.archiveState(ok, m_archiveError);
}

Clock::time_point Collector::nextTime(const Terminal &t, const PollOutcome &outcome, Clock::time_point now)
{
    if (outcome.watch.answered)
        return now + m_settings.interval;
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    const auto first = std::min<std::chrono::milliseconds>(std::chrono::seconds(1), m_settings.retryMost);
    auto next = now + retryDelay(t.watch->failures(), jitter(m_rng), first, m_settings.retryMost);
    // The terminal is asked again by the time it would go offline, so that
    // its state is known then rather than at the next pause's end.
    if (const auto deadline = t.watch->offlineDeadline())
        next = std::min(next, std::max(*deadline, now + m_settings.interval));
    return next;
}

void Collector::work()
{
    std::unique_ptr<Archive::RecordArchive> archive;
    std::unique_ptr<StatusWriter> writer;
    int archiveFailures = 0;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        auto job = m_schedule.take(Clock::now());
        if (!job) {
            // One idle worker keeps the time, the others sleep until called:
            // a whole pool waking at each due time would cost far more than
            // the polls themselves.
            const auto due = m_schedule.nextDue();
            if (m_timekeeping || due == Clock::time_point::max()) {
                m_idle.wait(lock);
            } else {
                m_timekeeping = true;
                m_keptUntil = due;
                m_clock.wait_until(lock, due);
                m_timekeeping = false;
            }
            continue;
        }
        // Another idle worker takes the next due terminal or keeps the time.
        if (!m_timekeeping)
            m_idle.notify_one();
        Terminal &t = m_terminals.at(job->entry);
        t.inHand = true;
        std::vector<LineCommand> commands = takeCommands(t);
        bool poll = job->pollDue;
        bool readClock = false;
        for (const LineCommand &c : commands) {
            poll = poll || c.poll;
            readClock = readClock || c.readClock;
        }
        const auto now = Clock::now();
        PollSettings ps;
        ps.clear = m_settings.clear;
        ps.maxDriftS = m_settings.maxDriftS;
        ps.readLive = m_settings.readLive;
        if (ps.readLive) {
            ps.terminal = t.watch->answeredTerminal();
            ps.liveNow = [this](const std::vector<LiveSwipe> &swipes) { m_listener.liveRead(swipes); };
        }
        ps.checkVersion = now >= t.nextCheck;
        ps.checkClock = ps.checkVersion || readClock;
        ps.nothingNewAt = m_settings.clear ? std::optional<int64_t>(0) : t.storedCount;
        lock.unlock();

        // The commands first, on the line this worker holds.
        for (LineCommand &c : commands)
            if (c.run)
                c.run(m_stop);
        if (!poll) {
            // A turn for the commands alone: the poll keeps its time.
            lock.lock();
            t.inHand = false;
            m_schedule.finish(*job, job->due);
            if (!t.listed)
                m_terminals.erase(job->entry);
            if (m_timekeeping && m_schedule.nextDue() < m_keptUntil)
                m_clock.notify_one();
            continue;
        }
        // The commands waiting for the poll's outcome.
        std::erase_if(commands, [](const LineCommand &c) { return !c.polled; });

        if (!archive) {
            QString error;
            archive = Archive::RecordArchive::open(m_settings.archive, &error);
            if (!archive) {
                lock.lock();
                learnArchive(ArchiveNews::Unreachable, error);
                t.inHand = false;
                std::uniform_real_distribution<double> jitter(-1.0, 1.0);
                const auto pause = std::min<Clock::duration>(retryDelay(++archiveFailures, jitter(m_rng)),
                                                             kArchiveRetryMost);
                m_schedule.finish(*job, Clock::now() + pause);
                if (!t.listed)
                    m_terminals.erase(job->entry);
                lock.unlock();
                drop(commands, kDroppedArchive);
                lock.lock();
                continue;
            }
            archiveFailures = 0;
            writer.reset();
            lock.lock();
            learnArchive(ArchiveNews::Answered, {});
            lock.unlock();
        }
        if (!writer && m_settings.makeStatusWriter) {
            QString error;
            writer = m_settings.makeStatusWriter(&error);
            if (!writer)
                m_listener.statusWriteFailed(error);
        }

        const auto started = Clock::now();
        const PollOutcome outcome = pollTerminal(*archive, job->entry, ps, m_stop);
        const auto ended = Clock::now();
        // Whatever failed of the archive (it could not begin, or not store),
        // the connection is dropped and a new one opened for the next
        // terminal: a server that went away and came back is reached again.
        // A terminal another collector has tells that the archive answers.
        const bool archiveFailed =
            outcome.collected && (outcome.collect.result == Archive::Collected::StoreFailed ||
                                  outcome.collect.result == Archive::Collected::ArchiveFailed);
        if (archiveFailed)
            archive.reset();

        lock.lock();
        if (outcome.collected) {
            using Archive::Collected;
            const Collected r = outcome.collect.result;
            learnArchive(r == Collected::StoreFailed     ? ArchiveNews::Unwritable
                         : r == Collected::ArchiveFailed ? ArchiveNews::Unreachable
                         : r == Collected::ArchiveBusy   ? ArchiveNews::Answered
                                                         : ArchiveNews::Stored,
                         outcome.collect.error);
        }
        const auto change = t.watch->observe(outcome.watch, ended, QDateTime::currentDateTime());
        if (outcome.watch.answered) {
            if (ps.checkClock) {
                // A clock just set is read again at the next poll (once: a
                // terminal that keeps its time is not set at every poll), so
                // that its drift, and its state, are known then rather than
                // at the next hourly check.
                t.recheck = outcome.clockSet && !t.recheck;
                t.nextCheck = t.recheck ? ended : ended + m_settings.checkEvery;
            }
            if (outcome.collected && outcome.collect.result == Archive::Collected::Done && outcome.total)
                t.storedCount = outcome.total;
        }
        const auto next = nextTime(t, outcome, ended);
        const bool listed = t.listed; // a terminal dropped meanwhile writes no row again
        lock.unlock();

        // The terminal stays this worker's until it is handed back below.
        m_listener.polled(*t.watch, outcome, ended - started);
        if (change != TerminalWatch::Change::None)
            m_listener.changed(*t.watch, change);
        if (writer && listed) {
            QString error;
            if (!writeStatus(*writer, *t.watch, ended, m_settings.statusRefresh, &error)) {
                m_listener.statusWriteFailed(error);
                writer.reset(); // a new connection next time
            }
        }
        for (const LineCommand &c : commands)
            c.polled(outcome);

        lock.lock();
        t.inHand = false;
        m_schedule.finish(*job, next);
        if (!t.listed)
            m_terminals.erase(job->entry);
        // The line is free again; its next terminal, when due now, is this
        // worker's own next turn. The timekeeper is woken only when something
        // falls due before the time it waits for.
        if (m_timekeeping && m_schedule.nextDue() < m_keptUntil)
            m_clock.notify_one();
    }
}

} // namespace Clockd
