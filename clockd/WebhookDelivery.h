// One webhook's delivery of events: a thread of its own that reads the outbox
// after the hook's position, posts the events of the kinds it takes (each
// alone, or up to a batch as one JSON array), stores the position once the
// hook has them, parks what the hook refuses for good, waits on a hook that
// fails, and posts live swipes between the outbox's requests.
#pragma once

#include "clockd/EventDelivery.h"
#include "clockd/Log.h"
#include "clockd/OutboxFeed.h"
#include "clockd/WebhookSender.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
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

// Threads: as EventDelivery's. The log function is called on the delivery's
// thread (and on the owner's in start()), never with a secret; it is one
// line an event, led by the destination's name.
//
// Guarantees: at least once, in the outbox's order. A request the hook has
// not answered 2xx is posted again, unchanged, before anything after it, so a
// terminal's events arrive in order. The position of a request answered is
// stored while the next one is on its way (the one after that is read
// meanwhile too), so a kill posts again the request on its way and the one
// answered before it. A request the hook refuses for good (3xx, other 4xx)
// parks its event; a batch so refused is posted again event by event, so
// that only the events it refuses are parked. A replayed event delivered
// takes the event it was copied from off the parked ones.
//
// X-Clocktool-Event names the kind of every event in the body, or "mixed"
// when a batch holds more than one kind; X-Clocktool-Key is the key of the
// body's first event.
//
// Live swipes go one request at a time (up to a batch of those waiting),
// between the outbox's requests, so that they never wait behind a backlog;
// a live request that is not answered is posted once more at once, then
// dropped. While the hook is failing (until its next try is due) and when
// the queue is full, live swipes are dropped and counted.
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
    // Ends the thread once the post in hand has its answer or its time-out,
    // after storing what the hook has acknowledged.
    void stop() override;
    void wake() override;
    void offerLive(const LiveSwipe &swipe) override;
    DeliveryStatus status() const override;

private:
    // One event of the outbox that the hook takes, as it is posted.
    struct Item {
        int64_t id = 0;
        std::optional<int64_t> replayOf;
        EventMessage message;
    };
    // The outbox's events after the previous batch up to lastId (those of
    // kinds not taken included): posted as one request until the hook
    // answers; after a refusal of the whole, event by event from next.
    struct Batch {
        std::vector<Item> items;
        int64_t lastId = 0;
        bool oneByOne = false;
        size_t next = 0;
    };
    // What the archive is to be told of the posts answered: kept until it
    // has taken all of it (each step can be done again).
    struct Store {
        std::vector<std::pair<int64_t, QString>> parks;
        std::vector<int64_t> unparks;
        std::optional<int64_t> advanceTo;
        bool empty() const { return parks.empty() && unparks.empty() && !advanceTo; }
    };
    using Clock = std::chrono::steady_clock;

    void run();
    bool takes(const Archive::OutboxEvent &event) const;
    bool storeAnswered();
    bool nextBatch();
    bool readAhead();
    std::optional<Batch> takeBatch();
    void meanwhile();
    void postBatch();
    void postOneOfBatch();
    void postLive();
    void refreshDepth(bool now);
    WebhookAnswer post(const std::vector<const EventMessage *> &messages, bool ofTheOutbox);
    void delivered(const std::vector<const Item *> &items);
    void parkItem(const Item &item, const WebhookAnswer &answer);
    void hookAnswered();
    void hookFailed(const WebhookAnswer &answer, size_t events);
    void archiveAnswered();
    void archiveFailed(const QString &error);
    void say(Priority priority, const QString &text) const;

    const WebhookDeliverySettings m_settings;
    const EventFormat m_format;
    const LogFunction m_log;
    const QString m_destination;
    OutboxFeed m_feed;
    std::thread m_thread;
    bool m_started = false;

    // The delivery thread's own.
    WebhookSender m_sender;
    std::mt19937 m_random{std::random_device{}()};
    std::deque<Archive::OutboxEvent> m_ahead; // read and not yet in a batch
    std::optional<Batch> m_batch;             // the one posted, until the hook has it
    std::optional<Batch> m_next;              // the one after it, made while it was on its way
    Store m_store;
    bool m_rewind = false;          // the archive failed: read on from the stored position
    int m_postFailures = 0;         // posts in a row not answered
    Clock::time_point m_nextPost{}; // no post before this (a failing hook's wait)
    int m_archiveFailures = 0;
    QString m_archiveError; // the last one logged
    Clock::time_point m_nextArchive{};
    Clock::time_point m_nextDepth{};

    // Shared with the owner's threads.
    mutable std::mutex m_mutex;
    DeliveryStatus m_status;
    std::deque<LiveSwipe> m_live;
    Clock::time_point m_liveHeldUntil{}; // a failing hook's wait: live swipes dropped until then
};

} // namespace Clockd
