// One delivery thread's view of the outbox: its own connection (opened again
// after a failure, with a growing pause), the destination's position, the
// place it has read up to (ahead of the position while events are in
// flight), and a wait that a wake-up from the collector cuts short.
#pragma once

#include "archive/Outbox.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Clockd {

// Threads: wake() and requestStop() from any thread; everything else on the
// delivery's own thread (the connection belongs to it).
class OutboxFeed {
public:
    OutboxFeed(QString location, QString destination);
    ~OutboxFeed();
    OutboxFeed(const OutboxFeed &) = delete;
    OutboxFeed &operator=(const OutboxFeed &) = delete;

    const QString &destination() const { return m_destination; }

    // Up to limit events after the place read up to (the destination's
    // position after open or rewind()), in delivery order; out is replaced
    // and the place moves past them. Opens the archive and starts the
    // destination first when needed. False and *error when the archive
    // fails: the connection is dropped, and the next call opens it again.
    bool read(int limit, std::vector<Archive::OutboxEvent> &out, QString *error);
    // The next read starts again from the stored position: what was read and
    // not acknowledged (a lost connection) is read again, in order.
    void rewind();
    // Stores the destination's position at event lastId, one a read answered
    // (never moves it back).
    bool advance(int64_t lastId, QString *error);
    bool park(int64_t eventId, const QString &answer, QString *error);
    bool unpark(int64_t eventId, QString *error);
    // Events after the stored position.
    bool depth(int64_t *events, QString *error);

    // Waits until wake(), requestStop() or the time has passed, whichever
    // comes first; a wake() that came since the last wait returns at once.
    void waitFor(std::chrono::milliseconds most);
    void wake();
    void requestStop();
    bool stopRequested() const;
    // The pause before the archive is tried again after failures failures
    // in a row (1 s doubling to 60 s, with jitter), for the caller's waitFor.
    static std::chrono::milliseconds archivePause(int failures);

private:
    bool ensureOpen(QString *error);
    bool failed(const QString &text, QString *error);

    QString m_location; // with its password: never shown
    QString m_destination;
    std::unique_ptr<Archive::Outbox> m_outbox;
    bool m_placeKnown = false; // m_readAfter is valid
    int64_t m_readAfter = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_woken = false;
    bool m_stop = false;
};

} // namespace Clockd
