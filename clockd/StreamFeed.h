// The event stream's one feed: a thread that reads the outbox's events as
// first written (a connection of its own and no destination's position, so
// it holds back no purge), from its end when it starts, and takes the live
// swipes handed to it, makes each event's frame once and publishes it to the
// fan-out (EventFanout), in delivery order. Its work is its own: the
// deliveries to the broker and the hooks read the outbox on their own threads.
#pragma once

#include "clockd/EventDelivery.h"
#include "clockd/EventFanout.h"
#include "clockd/LiveSwipe.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Clockd {

// Threads: start() and stop() on the owner's; wake(), offerLive() and
// setFormat() on any.
class StreamFeed {
public:
    StreamFeed(EventFanout &fanout, QString location, EventFormat format);
    ~StreamFeed(); // stop()
    StreamFeed(const StreamFeed &) = delete;
    StreamFeed &operator=(const StreamFeed &) = delete;

    void start();
    void stop();
    // Records were stored: the outbox is read now.
    void wake();
    // Queued (the last kLiveQueue at most) and published at once.
    void offerLive(const LiveSwipe &swipe);
    // The JSON's site name after a reload.
    void setFormat(EventFormat format);

    static constexpr size_t kLiveQueue = 1000;
    static constexpr int kPage = 500;                           // events read at once
    static constexpr std::chrono::milliseconds kLookEvery{500}; // the outbox read without a wake

private:
    void run();
    // One page of the outbox published; false when the archive failed.
    bool readPage(bool *full);

    EventFanout &m_fanout;
    const QString m_location; // with its password: never shown

    std::mutex m_mutex; // the fields below
    std::condition_variable m_changed;
    EventFormat m_format;
    std::deque<LiveSwipe> m_live;
    bool m_woken = false;
    bool m_stop = false;
    std::thread m_thread;

    // The thread's own.
    std::unique_ptr<Archive::Outbox> m_outbox;
    std::optional<int64_t> m_place; // the last event read
    bool m_failing = false;
};

} // namespace Clockd
