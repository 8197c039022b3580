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

// What a poll found of the archive: nothing when it asked nothing of it (no
// answer, nothing new in keep mode) or cannot tell (the intake did not begin:
// another collector has the terminal); else its failure, empty when it took
// every write. A poll with nothing new still writes its download's row, so on
// a full disk every poll fails, not only those with records.
std::optional<QString> archiveVerdict(const PollOutcome &o)
{
    if (!o.collected || o.busy)
        return std::nullopt;
    if (!o.collect.error.isEmpty())
        return o.collect.error;
    if (o.collect.result == Archive::Collected::StoreFailed)
        return QStringLiteral("the records taken were not stored");
    return QString();
}

} // namespace

Collector::Collector(CollectorSettings settings, CollectorListener &listener)
    : m_settings(std::move(settings)), m_listener(listener)
{
}

Collector::~Collector() { stop(); }

void Collector::setTerminals(const std::vector<LineSchedule::Terminal> &terminals)
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    const QDateTime wallNow = QDateTime::currentDateTime();
    for (auto &[entry, t] : m_terminals)
        t.listed = false;
    for (const auto &t : terminals) {
        auto [it, added] = m_terminals.try_emplace(t.entry);
        it->second.listed = true;
        if (added)
            it->second.watch = std::make_unique<TerminalWatch>(t.entry, m_settings.offlineAfter, now, wallNow);
    }
    m_schedule.setTerminals(terminals, now, m_settings.interval);
    // A terminal in hand stays until its worker hands it back.
    std::erase_if(m_terminals, [&](const auto &kv) { return !kv.second.listed && !kv.second.inHand; });
    m_wake.notify_all();
}

void Collector::start()
{
    std::lock_guard lock(m_mutex);
    if (!m_workers.empty())
        return;
    m_stop = false;
    const int count = std::max(1, m_settings.workers);
    for (int i = 0; i < count; ++i)
        m_workers.emplace_back([this] { work(); });
}

void Collector::restart(CollectorSettings settings)
{
    stop();
    {
        std::lock_guard lock(m_mutex);
        m_settings = std::move(settings);
    }
    start();
}

void Collector::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }
    for (auto &w : m_workers)
        if (w.joinable())
            w.join();
    m_workers.clear();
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

void Collector::noteArchive(bool ok, const QString &error)
{
    m_archiveError = error;
    if (ok == m_archiveOk)
        return;
    m_archiveOk = ok;
    // Under the lock: workers that find opposite states tell them in order.
    m_listener.archiveState(ok, error);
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
            const auto due = m_schedule.nextDue();
            if (due == Clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, due);
            continue;
        }
        Terminal &t = m_terminals.at(job->entry);
        t.inHand = true;
        const auto now = Clock::now();
        PollSettings ps;
        ps.clear = m_settings.clear;
        ps.maxDriftS = m_settings.maxDriftS;
        ps.checkVersion = ps.checkClock = now >= t.nextCheck;
        ps.countRecords = now >= t.nextCount;
        if (!m_settings.clear)
            ps.storedCount = t.storedCount;
        lock.unlock();

        if (!archive) {
            QString error;
            archive = Archive::RecordArchive::open(m_settings.archive, &error);
            if (!archive) {
                lock.lock();
                noteArchive(false, error);
                t.inHand = false;
                std::uniform_real_distribution<double> jitter(-1.0, 1.0);
                const auto pause = std::min<Clock::duration>(retryDelay(++archiveFailures, jitter(m_rng)),
                                                             kArchiveRetryMost);
                m_schedule.finish(*job, Clock::now() + pause);
                continue;
            }
            if (archiveFailures > 0) {
                lock.lock();
                noteArchive(true, {});
                lock.unlock();
            }
            archiveFailures = 0;
            writer.reset();
        }
        if (!writer && m_settings.makeStatusWriter)
            writer = m_settings.makeStatusWriter();

        const auto started = Clock::now();
        const PollOutcome outcome = pollTerminal(*archive, job->entry, ps, m_stop);
        const auto ended = Clock::now();
        // A database that went away is opened anew for the next terminal.
        const bool storeFailed = outcome.collected && outcome.collect.result == Archive::Collected::StoreFailed;
        if (storeFailed)
            archive.reset();

        lock.lock();
        if (const auto verdict = archiveVerdict(outcome))
            noteArchive(verdict->isEmpty(), *verdict);
        const auto change = t.watch->observe(outcome.watch, ended, QDateTime::currentDateTime());
        if (outcome.watch.answered) {
            if (ps.checkClock)
                t.nextCheck = ended + m_settings.checkEvery;
            if (ps.countRecords || outcome.total)
                t.nextCount = ended + m_settings.countEvery;
            if (outcome.collected && outcome.collect.result == Archive::Collected::Done && outcome.total)
                t.storedCount = outcome.total;
        }
        const auto next = nextTime(t, outcome, ended);
        const bool listed = t.listed;  // a terminal dropped meanwhile writes no row again
        lock.unlock();

        // The terminal stays this worker's until it is handed back below.
        m_listener.polled(*t.watch, outcome, ended - started);
        if (change != TerminalWatch::Change::None)
            m_listener.changed(*t.watch, change);
        if (writer && listed && t.watch->rowDue(ended, m_settings.statusRefresh)) {
            QString error;
            if (writer->write(*t.watch, &error))
                t.watch->rowWritten(ended);
            else {
                m_listener.statusWriteFailed(error);
                writer.reset();  // a new connection next time
            }
        }

        lock.lock();
        t.inHand = false;
        m_schedule.finish(*job, next);
        if (!t.listed)
            m_terminals.erase(job->entry);
        m_wake.notify_one();
    }
}

} // namespace Clockd
