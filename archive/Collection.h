// Taking one called terminal's records into the archive and, when asked,
// clearing exactly those on the same connection: the one routine behind
// clockctl collect and the window's "清记录". A clear is sent only after the
// archive committed every record it covers.
#pragma once

#include "archive/RecordArchive.h"
#include "device/ClockInfo.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace Archive {

// How a terminal's collection ended, first failure first.
enum class Collected {
    Done,              // every record taken is stored; cleared if asked (or nothing to clear)
    ArchiveBusy,       // another collector takes the terminal's records: nothing was taken
    ArchiveFailed,     // the archive could not start (no connection, a database error): nothing was taken
    DownloadFailed,    // the download ended early; what was taken is stored (and cleared if asked)
    Damaged,           // a record failed its check: it and those after it stay on the terminal
    StoreFailed,       // the archive failed: nothing was cleared
    ClearNotConfirmed, // stored; the clear was sent but its outcome is unknown
};

struct CollectResult {
    Collected result = Collected::Done;
    QString terminal;            // the identity the records are kept under
    int32_t download = 0;        // ReadAllRecord's result
    int64_t taken = 0;
    int64_t storedNew = 0;
    int64_t alreadyStored = 0;
    ClearOutcome clear = ClearOutcome::NotSent;
    QString error;               // the archive's reason, where it failed
    std::chrono::nanoseconds commitTime{}; // spent making the records durable
};

struct CollectHooks {
    // Each record after it went into the archive (the window lists it).
    std::function<void(const HxClockRecord &record)> onRecord;
    // Set to end the download early: the record in hand is taken, the next
    // one is left on the terminal.
    const std::atomic<bool> *stop = nullptr;
};

// The identity a terminal's records are kept under: its serial number
// (parameter item 1) where it answers one, else its device entry.
QString terminalIdentity(HxHandle handle, const QString &entry);

// Sends the clear of what the terminal handed over on this connection; only
// after the archive committed those records. A clear without a reply is
// Unconfirmed: whether the records went is unknown.
ClearOutcome clearHandedOver(HxHandle handle);

// Collects the terminal called on info.Handle. waitMs bounds the wait for
// another collector of the same terminal.
CollectResult collect(RecordArchive &archive, const TClockInfo &info, const QString &entry, bool clear, int waitMs,
                      const CollectHooks &hooks = {});

// "12 taken, 3 new, 9 already stored", the figures every report shows.
QString figuresText(const CollectResult &r);

} // namespace Archive
