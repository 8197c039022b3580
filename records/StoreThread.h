// A download's archive intake run on a thread of its own, so that the list
// takes each record at the download's pace while the database writes beside
// it. The thread opens the archive itself (a Qt SQL connection belongs to the
// thread that opened it), begins the terminal's intake and feeds it the
// records handed over through a queue, in the order they were added; commit
// and finish run there too, and the caller waits for them.
#pragma once

#include "archive/RecordArchive.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class StoreThread {
public:
    // Starts the thread and returns once the intake has begun (the terminal
    // is then this download's in the archive); nullptr and *error set when the
    // archive could not be opened or the intake could not begin, the thread
    // then ended.
    static std::unique_ptr<StoreThread> start(const QString &location, const QString &terminal,
                                              const QString &entry, int waitMs, QString *error);
    // Finishes the intake as NotSent when finish() was not called (the
    // records not yet committed go in with the download's row), then joins.
    ~StoreThread();
    StoreThread(const StoreThread &) = delete;
    StoreThread &operator=(const StoreThread &) = delete;

    // Queues the next record. False once the intake has failed (error()
    // says why): the records after the failure are not stored.
    bool add(Archive::ArchivedRecord record);
    // Hands over every record queued and asks for them to be committed;
    // returns at once. Once only.
    void requestCommit();
    // Waits up to ms for the commit asked for; true once it has ended.
    bool waitForCommit(int ms);
    // Whether the commit made every record added durable (after it ended).
    bool committed() const;
    // Runs Intake::finish on the thread and waits for it; once.
    bool finish(Archive::ClearOutcome outcome);

    // Records the intake has been given so far, of those added.
    int64_t handled() const { return m_handled.load(std::memory_order_relaxed); }
    int64_t storedNew() const;
    int64_t alreadyStored() const;
    QString error() const;

private:
    StoreThread() = default;
    void run(const QString &location, const QString &terminal, const QString &entry, int waitMs);
    void serve(Archive::Intake &intake);
    void handOver();

    mutable std::mutex m_mutex;
    std::condition_variable m_toThread;
    std::condition_variable m_toCaller;
    // Guarded by m_mutex: what the caller asks and the thread answers.
    std::vector<Archive::ArchivedRecord> m_queue;
    bool m_begun = false;
    bool m_running = false; // begun, and serving until finished
    bool m_commitAsked = false;
    bool m_commitEnded = false;
    bool m_committed = false;
    std::optional<Archive::ClearOutcome> m_finishAsked;
    bool m_finishEnded = false;
    bool m_finishWritten = false;
    int64_t m_storedNew = 0;
    int64_t m_alreadyStored = 0;
    QString m_error;

    // The caller's own: records gathered before they are handed over, so
    // that the lock is taken once for many.
    std::vector<Archive::ArchivedRecord> m_gathered;
    std::atomic<bool> m_failed{false};
    std::atomic<int64_t> m_handled{0};
    std::thread m_thread; // last: it starts once the rest exists
};
