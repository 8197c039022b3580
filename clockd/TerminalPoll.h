// One poll of one terminal: connect, read its live queue when asked, ask its
// record count, take its new records into the archive when there are any (the
// archive's collection and its rules: a clear only after the commit), and,
// when due, ask its version and its clock on the same connection.
#pragma once

#include "archive/Collection.h"
#include "clockd/LiveSwipe.h"
#include "clockd/TerminalWatch.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace Clockd {

struct PollSettings {
    bool clear = true;         // after-store: clear what was stored
    int lockWaitMs = 0;        // for another collector of the terminal
    bool checkVersion = false; // and the identity, when no download asked it
    bool checkClock = false;
    int maxDriftS = 0; // > 0: set a clock off by more
    // Read the live queue first, up to liveMost swipes: the rest waits for
    // the next poll, so that a terminal swiped faster than it is read does
    // not hold its line for good.
    bool readLive = false;
    int liveMost = 64;
    // The terminal's identity from earlier polls (empty: not known yet) and
    // where its live swipes go at once, before the download: the security
    // desk's event then does not wait for the store. Without either they
    // come in PollOutcome::live at the end of the poll.
    QString terminal;
    std::function<void(const std::vector<LiveSwipe> &)> liveNow;
    // The record count at which nothing is new: 0 when the terminal is
    // cleared after each store; in keep mode the count it held when
    // everything was last stored (unknown before the first download). The
    // count is asked first; at that count no download is made, so an idle
    // terminal costs the call and the count, and the archive nothing.
    std::optional<int64_t> nothingNewAt;
};

struct PollOutcome {
    PollResult watch;               // what the watch takes
    bool collected = false;         // a download ran
    Archive::CollectResult collect; // its result, when it ran
    bool skipped = false;           // nothing new: no download
    bool busy = false;              // another collector had the terminal (no error: it collects it)
    std::optional<int64_t> total;   // the count asked, when it was
    bool clockSet = false;          // the clock was off by more than allowed and was set
    // The live swipes read, oldest first, each once unless a reply was lost
    // (then the one in hand may come again at the next poll).
    std::vector<LiveSwipe> live;
    int32_t liveFailed = 0; // the library's result of a live read that failed (0: none)
};

PollOutcome pollTerminal(Archive::RecordArchive &archive, const QString &entry, const PollSettings &settings,
                         const std::atomic<bool> &stop);

// The text for a poll that went wrong, as the window says it; empty when
// everything taken was stored (and cleared, when asked), or another collector
// had the terminal.
QString pollErrorText(int32_t clockId, const PollOutcome &outcome);

} // namespace Clockd
