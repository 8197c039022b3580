/*
 * Passes a download's records on to an archive intake and keeps the count and the reason that the
 * status text needs. Calls go add, commit, finish; the first failed add or commit latches
 * m_failed, after which nothing more reaches the archive but the closing finish.
 */
#include "records/RecordIntake.h"

#include "records/ArchiveTexts.h"

RecordIntake::RecordIntake(const QString &reason) : m_reason(reason) {}

RecordIntake::RecordIntake(std::unique_ptr<Archive::Intake> intake) : m_intake(std::move(intake)) {}

RecordIntake::RecordIntake(RecordIntake &&) noexcept = default;
RecordIntake &RecordIntake::operator=(RecordIntake &&) noexcept = default;

// A moved-from object holds no intake, so its destructor records nothing.
RecordIntake::~RecordIntake() { finish(Archive::ClearOutcome::NotSent); }

bool RecordIntake::add(const Archive::ArchivedRecord &record)
{
    // Counted before either early return, so text() reports the records taken even when they were
    // not stored.
    ++m_taken;
    if (!m_intake)
        return true; // nothing to stop for: the list still takes every record
    if (m_failed)
        return false;
    if (!m_intake->add(record)) {
        m_failed = true;
        m_reason = m_intake->error();
        return false;
    }
    return true;
}

bool RecordIntake::commit()
{
    if (!m_intake || m_failed)
        return false;
    if (!m_intake->commit()) {
        m_failed = true;
        m_reason = m_intake->error();
        return false;
    }
    m_committed = true;
    return true;
}

void RecordIntake::finish(Archive::ClearOutcome outcome)
{
    if (m_finished || !m_intake)
        return;
    m_finished = true;
    // A downloads row that could not be written changes nothing stored.
    m_intake->finish(outcome);
}

QString RecordIntake::text() const
{
    if (!m_committed)
        return ArchiveTexts::notStored(m_taken, m_reason);
    return ArchiveTexts::figures(m_taken, m_intake->storedNew(), m_intake->alreadyStored());
}
