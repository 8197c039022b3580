/*
 * Reads a destination's events in batches and stores how far their delivery has got. The archive
 * operations begin with ensureOpen() and hand errors to failed(), so the call after a failure
 * rebuilds both connection and read place. That state has no lock and stays on the delivery
 * thread; the mutex guards just the two flags behind waitFor().
 */
#include "clockd/OutboxFeed.h"

#include "clockd/RetryDelay.h"

#include <random>

namespace Clockd {

OutboxFeed::OutboxFeed(QString location, QString destination)
    : m_location(std::move(location)), m_destination(std::move(destination))
{
}

OutboxFeed::~OutboxFeed() = default;

bool OutboxFeed::failed(const QString &text, QString *error)
{
    // The connection may be broken: a fresh one is opened at the next call,
    // and the place is read again from what the archive holds.
    m_outbox.reset();
    m_placeKnown = false;
    if (error)
        *error = text;
    return false;
}

bool OutboxFeed::ensureOpen(QString *error)
{
    QString why;
    if (!m_outbox) {
        m_outbox = Archive::Outbox::open(m_location, &why);
        if (!m_outbox)
            return failed(why, error);
        // Runs once per connection; if it fails, failed() drops the new connection too, so a later
        // call cannot skip this step.
        if (!m_outbox->start(m_destination, &why))
            return failed(why, error);
    }
    if (!m_placeKnown) {
        if (!m_outbox->position(m_destination, &m_readAfter, &why))
            return failed(why, error);
        m_placeKnown = true;
    }
    return true;
}

bool OutboxFeed::read(int limit, std::vector<Archive::OutboxEvent> &out, QString *error)
{
    out.clear();
    QString why;
    if (!ensureOpen(error))
        return false;
    if (!m_outbox->readAfter(m_destination, m_readAfter, limit, out, &why))
        return failed(why, error);
    // With a stored position of 40, a batch ending at id 43 makes the next read start after 43,
    // while a rewind() goes back to 40. An empty batch leaves the place alone.
    if (!out.empty())
        m_readAfter = out.back().id;
    return true;
}

void OutboxFeed::rewind() { m_placeKnown = false; }

bool OutboxFeed::advance(int64_t lastId, QString *error)
{
    QString why;
    if (!ensureOpen(error))
        return false;
    if (!m_outbox->advance(m_destination, lastId, &why))
        return failed(why, error);
    return true;
}

bool OutboxFeed::park(int64_t eventId, const QString &answer, QString *error)
{
    QString why;
    if (!ensureOpen(error))
        return false;
    if (!m_outbox->park(m_destination, eventId, answer, &why))
        return failed(why, error);
    return true;
}

bool OutboxFeed::unpark(int64_t eventId, QString *error)
{
    QString why;
    if (!ensureOpen(error))
        return false;
    if (!m_outbox->unpark(m_destination, eventId, &why))
        return failed(why, error);
    return true;
}

bool OutboxFeed::depth(int64_t *events, QString *error)
{
    QString why;
    if (!ensureOpen(error))
        return false;
    if (!m_outbox->depth(m_destination, events, &why))
        return failed(why, error);
    return true;
}

void OutboxFeed::waitFor(std::chrono::milliseconds most)
{
    std::unique_lock lock(m_mutex);
    // Checking the flags first catches a wake-up sent before the wait, and ignores spurious ones.
    m_changed.wait_for(lock, most, [this] { return m_woken || m_stop; });
    // Several wake-ups merge into one. m_stop stays set, so later waits return at once.
    m_woken = false;
}

void OutboxFeed::wake()
{
    {
        // Without the lock, a wake-up could fall between the waiter's check and its sleep and be
        // missed.
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

void OutboxFeed::requestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
}

bool OutboxFeed::stopRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

std::chrono::milliseconds OutboxFeed::archivePause(int failures)
{
    // One generator per thread, so concurrent callers need no lock.
    thread_local std::mt19937 rng{std::random_device{}()};
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    return retryDelay(failures, jitter(rng));
}

} // namespace Clockd
