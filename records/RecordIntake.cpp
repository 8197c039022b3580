/*
 * Counts a download's records and passes them to the StoreThread until the first failure, which is
 * kept with its reason and blocks commit(). The calls go add(), commit(), finish(); text() gives
 * the figures only after a successful commit().
 */
#include "records/RecordIntake.h"

#include "records/ArchiveTexts.h"

#include <algorithm>

RecordIntake::RecordIntake(const QString &reason) : m_reason(reason) {}

RecordIntake::RecordIntake(std::unique_ptr<StoreThread> store) : m_store(std::move(store)) {}

RecordIntake::RecordIntake(RecordIntake &&) noexcept = default;
RecordIntake &RecordIntake::operator=(RecordIntake &&) noexcept = default;

// Does nothing after an earlier finish() or when a move has taken m_store.
RecordIntake::~RecordIntake() { finish(Archive::ClearOutcome::NotSent); }

bool RecordIntake::add(Archive::ArchivedRecord record)
{
    // Counted before any failure check, so text() also reports the records that were not stored.
    ++m_taken;
    if (!m_store)
        return true; // nothing to stop for: the list still takes every record
    if (m_failed)
        return false;
    if (!m_store->add(std::move(record))) {
        m_failed = true;
        m_reason = m_store->error();
        return false;
    }
    return true;
}

bool RecordIntake::commit(int stepMs, const std::function<void(int64_t stored, int64_t taken)> &whileWaiting)
{
    if (!m_store || m_failed)
        return false;
    m_store->requestCommit();
    // A step of 0 or less becomes 1 ms; each timeout gives the caller a turn.
    while (!m_store->waitForCommit(std::max(stepMs, 1))) {
        if (whileWaiting)
            whileWaiting(m_store->handled(), m_taken);
    }
    if (!m_store->committed()) {
        m_failed = true;
        m_reason = m_store->error();
        return false;
    }
    m_committed = true;
    return true;
}

void RecordIntake::finish(Archive::ClearOutcome outcome)
{
    if (m_finished || !m_store)
        return;
    m_finished = true;
    // A downloads row that could not be written changes nothing stored.
    m_store->finish(outcome);
}

QString RecordIntake::text() const
{
    if (!m_committed)
        return ArchiveTexts::notStored(m_taken, m_reason);
    return ArchiveTexts::figures(m_taken, m_store->storedNew(), m_store->alreadyStored());
}
