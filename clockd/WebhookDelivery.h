// One webhook's delivery of events: a thread of its own that reads the outbox
// after the hook's position, shares the events of the kinds it takes out by
// terminal over lanes that post at once (each alone, or up to a batch as one
// JSON array a request), stores the position once the hook has every event
// before it, parks what the hook refuses for good, waits on a lane that fails,
// and posts live swipes between a lane's requests.
#pragma once

#include "clockd/EventDelivery.h"
#include "clockd/Log.h"
#include "clockd/OutboxFeed.h"
#include "clockd/WebhookPoster.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace Clockd {

struct WebhookDeliverySettings {
    QString location;     // the archive, with its password: never shown
    WebhookSettings hook; // its name makes the destination "webhook.<name>"
    // Events a request, 1..1000. 1: the body is the event's JSON object;
    // more: a JSON array of up to that many (also of one), live swipes too,
    // so that a receiver reads one form of body.
    int batch = 1;
    // Requests on their way at once, 1..16, each on a connection of its own
    // (a lane): a hook that takes its time for each request takes more events
    // a second. The events are shared out by terminal, so that a terminal's
    // go one request after the other, in order. 1: one request at a time.
    int concurrency = 4;
    // The kinds the hook takes; the outbox's others are passed over.
    bool swipes = true;
    bool live = false;
    bool terminals = true;
    // A failing hook is asked again after retryFirst, doubling to retryMost,
    // each spread by +-20 %: five minutes at most, so that a hook back from
    // an outage has its events within minutes, while one down for a weekend
    // is asked a dozen times an hour rather than flooded with bodies of up
    // to a thousand events. Tests shorten both.
    std::chrono::milliseconds retryFirst{1000};
    std::chrono::milliseconds retryMost{5 * 60 * 1000};
    // Live swipes waiting to be posted, at most; more are dropped.
    size_t liveQueue = 100;
    // How often the thread counts the events after its position for status().
    std::chrono::milliseconds depthEvery{5000};
};

// Threads: as EventDelivery's, and a poster's thread a lane. The log
// function is called on the delivery's thread (and on the owner's in
// start()), never with a secret; it is one line an event, led by the
// destination's name.
//
// Guarantees: at least once, in the outbox's order per terminal. Each event
// goes to the lane of its terminal (laneOf); a lane posts its events in the
// order read, its next request only once the hook has taken or refused the
// last. A request the hook has not answered 2xx is posted again, unchanged,
// before anything after it in its lane, after that lane's own wait; the other
// lanes go on. The position stored is the last event before which every
// event read has been delivered or parked, never past one that has not; it
// is stored while the next requests are on their way, so a kill posts again
// what was on its way and what was answered after the first event not yet
// done. The delivery reads at most readAheadWindow() events past that first
// one, so a lane that waits holds the others back only once they have gone
// that far. A request the hook refuses for good (3xx, other 4xx) parks its
// event; a batch so refused is posted again event by event, so that only
// the events it refuses are parked. A replayed event delivered takes the
// event it was copied from off the parked ones.
//
// X-Clocktool-Event names the kind of every event in the body, or "mixed"
// when a batch holds more than one kind; X-Clocktool-Key is the key of the
// body's first event.
//
// Live swipes go on the lane of their terminal, one request at a time (up to
// a batch of those waiting), before that lane's next outbox request, so that
// they never wait behind a backlog; a live request that is not answered is
// posted once more at once, then dropped. While their lane waits after a
// failure and when the queue is full, live swipes are dropped and counted.
class WebhookDelivery final : public EventDelivery {
public:
    using LogFunction = std::function<void(Priority, const QString &)>;

    WebhookDelivery(WebhookDeliverySettings settings, EventFormat format, LogFunction log);
    ~WebhookDelivery() override; // stop()
    WebhookDelivery(const WebhookDelivery &) = delete;
    WebhookDelivery &operator=(const WebhookDelivery &) = delete;

    // Once: a stopped delivery is not started again (a new one goes on from
    // the stored position). A plain-http hook off this machine is started
    // with a warning in the log.
    bool start(QString *error) override;
    // Ends the thread once the posts on their way have their answers or
    // their time-outs, after storing what the hook has acknowledged.
    void stop() override;
    void wake() override;
    void offerLive(const LiveSwipe &swipe) override;
    DeliveryStatus status() const override;

    // The lane of a terminal's events among lanes: the same for every event
    // of a terminal, from its name alone.
    static int laneOf(const QString &terminal, int lanes);
    // The events read at most past the first one not yet delivered or parked.
    static size_t readAheadWindow(int concurrency, int batch);

private:
    using Clock = std::chrono::steady_clock;

    // One event of the outbox that the hook takes, as it is posted.
    struct Item {
        int64_t id = 0;
        uint64_t read = 0; // its place among the events read (m_read's)
        std::optional<int64_t> replayOf;
        EventMessage message;
    };
    // Up to a batch of a lane's events: posted as one request until the hook
    // answers; after a refusal of the whole, event by event from next.
    struct Batch {
        std::vector<Item> items;
        bool oneByOne = false;
        size_t next = 0;
    };
    enum class Posting { None, Batch, Live };
    // The delivery thread's view of one lane.
    struct Lane {
        std::unique_ptr<WebhookPoster> poster;
        std::deque<Item> queued;         // read, not yet in a batch
        std::optional<Batch> batch;      // in hand: posted, until the hook has taken or refused it
        std::vector<EventMessage> live;  // the live swipes posted, until answered
        int liveTries = 0;               // posts of them
        Posting posting = Posting::None; // what the poster has on its way
        int failures = 0;                // posts in a row not answered
        Clock::time_point nextPost{};    // no post before this (a failing lane's wait)
    };
    // An event read and not yet behind the stored position.
    struct Read {
        int64_t id = 0;
        bool done = false; // delivered, parked or of a kind not taken
    };
    // What the archive is to be told of the posts answered: kept until it
    // has taken all of it (each step can be done again).
    struct Store {
        std::vector<std::pair<int64_t, QString>> parks;
        std::vector<int64_t> unparks;
        std::optional<int64_t> advanceTo;
        bool empty() const { return parks.empty() && unparks.empty() && !advanceTo; }
    };

    void run();
    bool takes(const Archive::OutboxEvent &event) const;
    void takeAnswers();
    void answered(Lane &lane, const WebhookAnswer &answer);
    void answeredBatch(Lane &lane, const WebhookAnswer &answer);
    void answeredOneOfBatch(Lane &lane, const WebhookAnswer &answer);
    void answeredLive(Lane &lane, const WebhookAnswer &answer);
    void postDue();
    bool takeLive(size_t laneIndex);
    void post(Lane &lane, Posting what, const std::vector<const EventMessage *> &messages);
    void readAhead();
    bool rewindWhenAnswered();
    void admit(Archive::OutboxEvent &event);
    void done(const Item &item);
    void passDone();
    bool storeAnswered();
    void refreshDepth(bool now);
    std::chrono::milliseconds nextWait() const;
    void delivered(const std::vector<const Item *> &items);
    void parkItem(const Item &item, const WebhookAnswer &answer);
    void hookAnswered(Lane &lane);
    void hookFailed(Lane &lane, const WebhookAnswer &answer, size_t events);
    void archiveAnswered();
    void archiveFailed(const QString &error);
    void say(Priority priority, const QString &text) const;

    const WebhookDeliverySettings m_settings;
    const EventFormat m_format;
    const LogFunction m_log;
    const QString m_destination;
    const size_t m_lanesCount;
    const size_t m_windowSize; // readAheadWindow()
    OutboxFeed m_feed;
    std::thread m_thread;
    bool m_started = false;

    // The delivery thread's own (made in start(), before the thread).
    std::vector<Lane> m_lanes;
    std::mt19937 m_random{std::random_device{}()};
    std::deque<Read> m_read;  // from the first event not yet done, in the order read
    uint64_t m_readFirst = 0; // the place of m_read's first among the events read
    bool m_caughtUp = false;  // the last read found no more
    Clock::time_point m_nextLook{};
    Store m_store;
    bool m_rewind = false;  // the archive failed: read on from the stored position
    int m_failingLanes = 0; // lanes whose last post was not answered
    int m_failedPosts = 0;  // since every lane was last answered
    int m_archiveFailures = 0;
    QString m_archiveError; // the last one logged
    Clock::time_point m_nextArchive{};
    Clock::time_point m_nextDepth{};

    // Shared with the owner's threads.
    std::atomic<bool> m_woken{false}; // wake(): the outbox may have more
    mutable std::mutex m_mutex;
    DeliveryStatus m_status;
    std::vector<std::deque<LiveSwipe>> m_live; // a lane's
    size_t m_liveWaiting = 0;
    // A failing lane's wait: its live swipes are dropped until then.
    std::vector<Clock::time_point> m_liveHeldUntil;
};

} // namespace Clockd
