// One download of the record page on its way into the archive: every record
// the list takes is added and stored beside the download on a thread of its
// own (StoreThread), committed at the end, and the clear that may follow
// recorded. Without an archive (it could not be opened or could not start)
// the download still fills the list; the intake then only counts, says why
// nothing was stored, and never allows a clear.
#pragma once

#include "archive/RecordArchive.h"
#include "records/StoreThread.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class RecordIntake {
public:
    // No archive: reason says why.
    explicit RecordIntake(const QString &reason);
    explicit RecordIntake(std::unique_ptr<StoreThread> store);
    RecordIntake(RecordIntake &&) noexcept;
    RecordIntake &operator=(RecordIntake &&) noexcept;
    // Records NotSent when finish() was not called.
    ~RecordIntake();

    // The next record the list took. False once the archive has failed
    // during the download: it should stop (no clear follows either way).
    // Without an archive the record is only counted.
    bool add(Archive::ArchivedRecord record);
    // Makes every record added durable; true only when all of them are
    // stored, the one case in which a clear may be sent. While the store
    // works, whileWaiting is called every stepMs with the records stored so
    // far and those taken, to show them and let input in.
    bool commit(int stepMs = 16, const std::function<void(int64_t stored, int64_t taken)> &whileWaiting = {});
    // Records how the clear of the committed records ended and releases the
    // terminal; once.
    void finish(Archive::ClearOutcome outcome);

    int64_t taken() const { return m_taken; }
    // The status line's account: the figures, or why nothing was stored.
    QString text() const;

private:
    std::unique_ptr<StoreThread> m_store;
    QString m_reason;
    int64_t m_taken = 0;
    bool m_failed = false;
    bool m_committed = false;
    bool m_finished = false;
};
