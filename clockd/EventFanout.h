// The events clockd streams to the API's clients (GET /api/v1/events): one
// feed publishes each event once, as its Server-Sent Events frame, and every
// client's subscription queues the frames of the kinds it takes, bounded (a
// client that falls that far behind is dropped with a last comment); a ring
// of the last events lets a client that comes back with the key it had last
// go on exactly after it; a keep-alive comment goes to a client that has been
// sent nothing for a while. Nothing here waits on a client: a subscription's
// wake has its stream's connection served again.
#pragma once

#include "clockd/ClockdConfig.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Clockd {

// One event as the stream sends it.
struct StreamEvent {
    QByteArray kind; // "swipe", "live", "terminal"
    QByteArray key;
    QByteArray frame;     // sseFrame()
    int64_t outboxId = 0; // its event in the outbox; 0 for a live swipe
};
using StreamEntry = std::shared_ptr<const StreamEvent>;

// The event's frame: "id: KEY", "event: KIND", "data: JSON" and a blank line.
// A key that holds a line break or a NUL cannot be an id: such an event goes
// without one (the client's last id stays the one before).
QByteArray sseFrame(const QByteArray &kind, const QByteArray &key, const QByteArray &json);
// ": TEXT" and a blank line: a comment, which a client's reader passes over.
QByteArray sseComment(const QByteArray &text);

struct FanoutLimits {
    int clients = 256;                          // subscriptions at once ([http] max_event_clients)
    size_t queuedEvents = 1000;                 // frames a client's queue holds at most
    size_t queuedBytes = 1024 * 1024;           // and bytes
    size_t ring = 2000;                         // the last events kept for a client that comes back
    std::chrono::milliseconds keepAlive{15000}; // a client sent nothing this long gets a comment
};

// Threads: every call from any thread.
class EventFanout {
public:
    explicit EventFanout(FanoutLimits limits = {});
    ~EventFanout(); // the keep-alive's thread ends; subscriptions left end
    EventFanout(const EventFanout &) = delete;
    EventFanout &operator=(const EventFanout &) = delete;

    class Subscription;
    struct Joined {
        std::shared_ptr<Subscription> subscription; // null: as many clients as allowed already
        // The client's last key was in the ring: the events after it there,
        // of the kinds it takes, in order; those published later come
        // through the queue.
        bool fromRing = false;
        std::vector<StreamEntry> missed;
        // The outbox's events published before it joined go up to this one
        // (those after it come through the queue); nullopt while the feed
        // does not know its place in the outbox yet.
        std::optional<int64_t> outboxThrough;
    };
    // A new client of the kinds, after the event of resumeKey when it is in
    // the ring (the newest with that key: a live swipe read twice has one).
    Joined subscribe(const EventKinds &kinds, const QByteArray &resumeKey = {});

    // The feed: the place it starts from in the outbox.
    void setOutboxPlace(int64_t id);
    // The feed: events in delivery order, and the outbox's event it has read
    // up to (0: no outbox event among them moves it).
    void publish(const std::vector<StreamEvent> &events, int64_t outboxThrough = 0);
    // Every client is sent what it has queued and a last comment ": WHY",
    // then its stream ends (a reload, the stop).
    void endAll(const QByteArray &why);

    void setMostClients(int clients);
    int clients() const;
    uint64_t dropped() const; // clients dropped for falling behind, since the start

    struct Shared;

private:
    void keepAlive();

    std::shared_ptr<Shared> m_shared;
    std::thread m_keepAlive;
};

// One client's queue. Threads: take() on the stream's thread (the
// listener's), setWake() before it; the fan-out calls the wake from its own.
class EventFanout::Subscription {
public:
    explicit Subscription(std::shared_ptr<Shared> shared, const EventKinds &kinds);
    ~Subscription(); // leaves the fan-out
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    void setWake(std::function<void()> wake);
    enum class Taken {
        Sent,    // appended frames (or a keep-alive comment)
        Nothing, // nothing to send: wait for the wake
        Ended,   // appended the last comment: the stream ends
    };
    // Appends queued frames up to about `most` bytes.
    Taken take(QByteArray *out, qsizetype most);

    // The fields the fan-out keeps of the client, under its lock.
    struct State;

private:
    friend class EventFanout;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<State> m_state;
};

} // namespace Clockd
