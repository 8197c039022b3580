// The continuous collection: a bounded pool of worker threads takes due
// terminals from the schedule (lines side by side, the terminals of one line
// in turn), polls each, watches it and writes its status row. A terminal
// that does not answer is asked again after a growing pause; one that
// answers is back at the normal interval at once. Commands queued for a
// terminal (LineCommands) run on the worker that holds its line, ahead of its
// next poll. Each worker keeps its own archive connection (a connection
// belongs to its thread).
#pragma once

#include "clockd/LineCommands.h"
#include "clockd/LineSchedule.h"
#include "clockd/TerminalPoll.h"
#include "clockd/TerminalWatch.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace Clockd {

// Writes terminals' status rows; one a worker, on the worker's thread.
class StatusWriter {
public:
    virtual ~StatusWriter() = default;
    // The row of the watched terminal (and the removal of the row it was
    // written under before, when its identity changed), with the event in
    // the same transaction when one is given: both or neither. False: *error
    // says why.
    virtual bool write(const TerminalWatch &watch, const TerminalWatch::Event *event, QString *error) = 0;
};

// Writes the watched terminal's row when it is due (TerminalWatch::rowDue):
// once with each change not yet told, oldest first, else once alone. A
// failed write leaves what it did not write for the next call, so that no
// change is told twice or lost. True when nothing failed (or nothing was due).
bool writeStatus(StatusWriter &writer, TerminalWatch &watch, TerminalWatch::Clock::time_point now,
                 std::chrono::milliseconds refresh, QString *error);

// What the collector tells its owner (metrics, the log); called on worker
// threads, so it must be thread-safe. archiveState is called with the
// collector's lock held: it must not call the collector.
class CollectorListener {
public:
    virtual ~CollectorListener() = default;
    virtual void polled(const TerminalWatch &watch, const PollOutcome &outcome,
                        std::chrono::nanoseconds took) = 0;
    virtual void changed(const TerminalWatch &watch, TerminalWatch::Change change) = 0;
    // The archive could not be opened or did not take a poll's writes, or
    // works again (ok); once a change.
    virtual void archiveState(bool ok, const QString &error) = 0;
    virtual void statusWriteFailed(const QString &error) = 0;
    // Live swipes read by a poll of a terminal known by its identity, before
    // the rest of the poll (the others come with polled()).
    virtual void liveRead(const std::vector<LiveSwipe> &) {}
};

struct CollectorSettings {
    QString archive; // the location to open, password included
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds offlineAfter{30000};
    bool clear = true;
    int maxDriftS = 0;
    bool readLive = false; // each poll reads the terminal's live queue (PollOutcome::live)
    int workers = 16;
    std::chrono::milliseconds retryMost{60000}; // the longest pause before a silent terminal is asked again
    std::chrono::milliseconds statusRefresh{10000};
    std::chrono::milliseconds checkEvery{std::chrono::hours(1)}; // version and clock
    // A worker's writer of status rows; nullptr and *error when it cannot be
    // made (asked again at the worker's next terminal).
    std::function<std::unique_ptr<StatusWriter>(QString *error)> makeStatusWriter;
};

struct CollectorSummary {
    std::size_t terminals = 0;
    std::size_t online = 0;
    std::size_t offline = 0;
    bool archiveOk = true;
    QString archiveError;
};

class Collector final : public LineCommands {
public:
    Collector(CollectorSettings settings, CollectorListener &listener);
    ~Collector() override;
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    // The terminals to work (a reload: added ones start, removed ones stop
    // after their poll in hand, the others go on undisturbed).
    void setTerminals(const std::vector<LineSchedule::Terminal> &terminals);
    void start();
    // Ends the workers (as stop does) and starts new ones with new settings;
    // the terminals and what is known of them stay.
    void restart(CollectorSettings settings);
    // Ends every worker after the terminal in hand is stored and its clear
    // recorded (a command in hand sees its stop flag set); returns once they
    // all ended. The commands still queued are dropped.
    void stop();

    CollectorSummary summary() const;

    // LineCommands: a command queued hurries its terminal (LineSchedule::hurry).
    // Queued commands stay over a restart; a terminal taken off the list
    // drops its own.
    std::optional<uint64_t> queue(const QString &entry, LineCommand command) override;
    bool withdraw(uint64_t id) override;

private:
    struct Terminal {
        std::unique_ptr<TerminalWatch> watch;
        std::optional<int64_t> storedCount; // keep mode: the count when all was stored
        std::chrono::steady_clock::time_point nextCheck{};
        bool recheck = false; // the next check reads a clock just set
        bool listed = true;
        bool inHand = false; // a worker polls it now
        QString line;
        std::deque<std::pair<uint64_t, LineCommand>> commands; // queued, oldest first
    };

    void work();
    // Ends the workers; what is queued stays.
    void endWorkers();
    // Takes the terminal's queued commands out of the queue (m_mutex held).
    std::vector<LineCommand> takeCommands(Terminal &t);
    // Tells each command why it will not run (m_mutex not held).
    static void drop(std::vector<LineCommand> &commands, const QString &why);
    // What a worker learnt of the archive: that it failed (to open or begin:
    // Unreachable; to store: Unwritable), that it answered (it opened, or a
    // terminal another collector has), or that it stored a poll's writes.
    enum class ArchiveNews { Unreachable, Unwritable, Answered, Stored };
    // Takes it in, with m_mutex held, and tells the listener when the state
    // changed (under the lock, so that workers' news reach it in order). An
    // archive that could not store is well again only once it stores: that
    // it opens or answers a question says nothing of a full disk.
    void learnArchive(ArchiveNews news, const QString &error);
    std::chrono::steady_clock::time_point nextTime(const Terminal &t, const PollOutcome &outcome,
                                                   std::chrono::steady_clock::time_point now);

    CollectorSettings m_settings;
    CollectorListener &m_listener;
    mutable std::mutex m_mutex;
    std::condition_variable m_clock; // the timekeeper waits on it for the next due time
    std::condition_variable m_idle;  // the other idle workers wait on it
    bool m_timekeeping = false;      // an idle worker waits for the next due time
    std::chrono::steady_clock::time_point m_keptUntil{};
    LineSchedule m_schedule;
    std::map<QString, Terminal> m_terminals; // by entry
    std::vector<std::thread> m_workers;
    std::atomic<bool> m_stop{false};
    bool m_stopped = false; // by stop(): no more commands taken
    uint64_t m_lastCommand = 0;
    std::map<uint64_t, QString> m_queued; // the entry of each queued command
    std::mt19937 m_rng{std::random_device{}()};
    bool m_archiveOk = true;
    bool m_archiveUnwritable = false; // its last failure was a store's
    QString m_archiveError;
    std::size_t m_online = 0;
    std::size_t m_offline = 0;
};

} // namespace Clockd
