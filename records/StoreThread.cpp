// The store's thread: its loop over the queue, and the caller's side of each
// request (hand-over, commit, finish), which meet under one mutex.
#include "records/StoreThread.h"

#include <chrono>
#include <iterator>

namespace {

// Records gathered before one hand-over: the lock and a wake-up of the thread
// once for these many, while the store lags behind a fast download by no more.
constexpr std::size_t kHandOver = 512;

} // namespace

std::unique_ptr<StoreThread> StoreThread::start(const QString &location, const QString &terminal,
                                                const QString &entry, int waitMs, QString *error)
{
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<StoreThread> store(new StoreThread);
    StoreThread *self = store.get();
    store->m_thread = std::thread(
        [self, location, terminal, entry, waitMs] { self->run(location, terminal, entry, waitMs); });
    std::unique_lock lock(store->m_mutex);
    // The thread may have begun before this wait starts; the flag, not the notification, decides,
    // so an early notify is not lost.
    store->m_toCaller.wait(lock, [self] { return self->m_begun; });
    if (store->m_running)
        return store;
    *error = store->m_error;
    lock.unlock();
    // After the join the thread is no longer joinable, and with m_running false the destructor's
    // finish() returns without waiting.
    store->m_thread.join();
    return nullptr;
}

StoreThread::~StoreThread()
{
    // serve() leaves its loop only on a finish request, so without this one the join would never
    // return. It does nothing when finish() already ran.
    finish(Archive::ClearOutcome::NotSent);
    if (m_thread.joinable())
        m_thread.join();
}

void StoreThread::run(const QString &location, const QString &terminal, const QString &entry, int waitMs)
{
    QString error;
    std::unique_ptr<Archive::RecordArchive> archive = Archive::RecordArchive::open(location, &error);
    std::unique_ptr<Archive::Intake> intake =
        archive ? archive->begin(terminal, entry, waitMs, &error) : nullptr;
    {
        // All three are set under one lock, so start() never sees m_begun without the final
        // m_running and m_error.
        const std::lock_guard lock(m_mutex);
        m_begun = true;
        m_running = intake != nullptr;
        m_error = error;
    }
    m_toCaller.notify_all();
    if (intake)
        serve(*intake);
    // Their connections are this thread's: they go here.
    intake.reset();
    archive.reset();
}

void StoreThread::serve(Archive::Intake &intake)
{
    std::vector<Archive::ArchivedRecord> records;
    bool failed = false;
    for (;;) {
        bool commit = false;
        std::optional<Archive::ClearOutcome> finish;
        {
            std::unique_lock lock(m_mutex);
            // m_commitAsked stays true for good; testing m_commitEnded too keeps the loop from
            // spinning after the commit.
            m_toThread.wait(lock, [this] {
                return !m_queue.empty() || (m_commitAsked && !m_commitEnded) || m_finishAsked;
            });
            // The records handed over before a request are always taken with it.
            records.swap(m_queue);
            commit = m_commitAsked && !m_commitEnded;
            finish = m_finishAsked;
        }
        // After a failure the remaining records are still drained, but no longer given to the
        // intake.
        for (const Archive::ArchivedRecord &record : records) {
            if (failed || intake.add(record))
                continue;
            failed = true;
            {
                const std::lock_guard lock(m_mutex);
                m_error = intake.error();
            }
            // Set after m_error, so a caller whose add() returns false already finds the text in
            // error().
            m_failed.store(true, std::memory_order_release);
        }
        // Counts the whole batch at once, including records skipped after a failure.
        m_handled.fetch_add(static_cast<int64_t>(records.size()), std::memory_order_relaxed);
        // Must be empty before the next swap, or these records would return to the queue and be
        // added twice.
        records.clear();
        if (commit) {
            const bool committed = !failed && intake.commit();
            if (!committed)
                m_failed.store(true, std::memory_order_release);
            failed = failed || !committed;
            {
                const std::lock_guard lock(m_mutex);
                m_commitEnded = true;
                m_committed = committed;
                m_storedNew = intake.storedNew();
                m_alreadyStored = intake.alreadyStored();
                // Keeps the text of an earlier failed add, the first cause.
                if (!committed && m_error.isEmpty())
                    m_error = intake.error();
            }
            m_toCaller.notify_all();
        }
        // Comes after the commit, so when both requests are found in one pass the commit runs
        // first.
        if (finish) {
            // Runs outside the lock, so that the caller's getters are not held up by the database.
            const bool written = intake.finish(*finish);
            {
                const std::lock_guard lock(m_mutex);
                m_finishEnded = true;
                m_finishWritten = written;
                m_storedNew = intake.storedNew();
                m_alreadyStored = intake.alreadyStored();
            }
            m_toCaller.notify_all();
            return;
        }
    }
}

bool StoreThread::add(Archive::ArchivedRecord record)
{
    if (m_failed.load(std::memory_order_acquire))
        return false;
    m_gathered.push_back(std::move(record));
    // With 1000 records the first 512 go over here; the other 488 wait for requestCommit() or
    // finish().
    if (m_gathered.size() >= kHandOver)
        handOver();
    return true;
}

void StoreThread::handOver()
{
    if (m_gathered.empty())
        return;
    {
        // A queue that is not empty means the thread lags; appending keeps the order in which
        // records were added.
        const std::lock_guard lock(m_mutex);
        // The thread's emptied vector comes back with its room.
        if (m_queue.empty())
            m_queue.swap(m_gathered);
        else
            m_queue.insert(m_queue.end(), std::make_move_iterator(m_gathered.begin()),
                           std::make_move_iterator(m_gathered.end()));
    }
    m_gathered.clear();
    m_toThread.notify_one();
}

void StoreThread::requestCommit()
{
    // Before the flag is set: otherwise the thread could commit without the last gathered records.
    handOver();
    {
        const std::lock_guard lock(m_mutex);
        m_commitAsked = true;
    }
    m_toThread.notify_one();
}

bool StoreThread::waitForCommit(int ms)
{
    std::unique_lock lock(m_mutex);
    // False means only that the time ran out; the commit goes on and can be waited for again.
    return m_toCaller.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_commitEnded; });
}

bool StoreThread::committed() const
{
    const std::lock_guard lock(m_mutex);
    return m_commitEnded && m_committed;
}

bool StoreThread::finish(Archive::ClearOutcome outcome)
{
    handOver();
    std::unique_lock lock(m_mutex);
    // Also covers a second call, which gets false whatever the first one returned.
    if (!m_running || m_finishAsked)
        return false;
    m_finishAsked = outcome;
    m_toThread.notify_one();
    m_toCaller.wait(lock, [this] { return m_finishEnded; });
    return m_finishWritten;
}

int64_t StoreThread::storedNew() const
{
    // Updated only when a commit or finish ends, so it stays 0 while records are merely being
    // added.
    const std::lock_guard lock(m_mutex);
    return m_storedNew;
}

int64_t StoreThread::alreadyStored() const
{
    const std::lock_guard lock(m_mutex);
    return m_alreadyStored;
}

QString StoreThread::error() const
{
    const std::lock_guard lock(m_mutex);
    return m_error;
}
