// What the service asks of one destination of events (the MQTT broker, a
// webhook): each delivers the outbox on a thread of its own, from its own
// position, so that one destination that is down holds back no other.
#pragma once

#include "archive/Outbox.h"
#include "clockd/LiveSwipe.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace Clockd {

struct DeliveryStatus {
    QString destination;          // "mqtt", "webhook.NAME"
    bool up = false;              // connected (MQTT) / the last post was answered (webhook)
    QString lastError;            // the last failure, one line; empty when none since the last success
    std::optional<int64_t> depth; // events after its position, when last known
    uint64_t readAhead = 0;       // events read and not yet behind its position: what it holds in memory
    uint64_t delivered = 0;       // events acknowledged by the destination since start
    uint64_t retried = 0;         // events sent again (a lost connection, a failed post)
    uint64_t parked = 0;          // events the destination refused for good since start
    uint64_t liveSent = 0;
    uint64_t liveDropped = 0; // live swipes skipped: the destination was down or its queue full
};

// One event as a destination sends it.
struct EventMessage {
    QByteArray kind;       // "swipe", "live", "terminal"
    QByteArray key;        // the receiver's way to know a repeat
    QByteArray topicLevel; // the terminal as one level of an MQTT topic (EventJson's topicLevel)
    QByteArray json;       // the event's JSON object
};

// How events become messages (EventJson's, with the site's name); the
// deliveries take them from their owner, so that they send what they are
// given and know nothing of the JSON.
struct EventFormat {
    std::function<EventMessage(const Archive::OutboxEvent &)> outbox;
    std::function<EventMessage(const LiveSwipe &)> live;
};

// Threads: start() and stop() on the owner's thread; wake(), offerLive() and
// status() on any thread, without blocking on the destination.
class EventDelivery {
public:
    virtual ~EventDelivery() = default;
    // Starts the thread; false and *error for settings that could never work
    // (a destination that is down is no reason: the thread goes on trying).
    virtual bool start(QString *error) = 0;
    // Ends the thread within a few seconds; what was not acknowledged is sent
    // again by the next start, from the position kept in the archive.
    virtual void stop() = 0;
    // New events may be in the outbox: read it now rather than at the next look.
    virtual void wake() = 0;
    // A live swipe for this destination, when it takes live ones: queued
    // (bounded) and sent once when it can be; dropped, and counted, when not.
    virtual void offerLive(const LiveSwipe &swipe) = 0;
    virtual DeliveryStatus status() const = 0;
};

} // namespace Clockd
