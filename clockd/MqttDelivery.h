// Delivering the outbox to the site's MQTT broker: a thread of its own reads
// the destination "mqtt" through an OutboxFeed and publishes each event with
// many in flight, stores the position only below what the broker has
// acknowledged, sends again in order what a lost connection left
// unacknowledged, and puts the live swipes it is offered ahead of any
// backlog. Topics: <prefix>/swipe/<terminal>, <prefix>/terminal/<terminal>
// (retained), <prefix>/live/<terminal>, and <prefix>/clockd: "online"
// (retained) at each connect, "offline" at a clean stop and as the will.
#pragma once

#include "clockd/EventDelivery.h"
#include "clockd/InflightEvents.h"
#include "clockd/Log.h"
#include "clockd/MqttPublisher.h"

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Clockd {

class OutboxFeed;

struct MqttDeliverySettings {
    QString archiveLocation; // with its password: never shown
    // The connection; its will is the delivery's own (<prefix>/clockd
    // "offline", retained), whatever is set here.
    MqttSettings broker;
    QString topicPrefix; // "clocktool/<site>": no wildcard, no leading or trailing '/'
    int qos = 1;         // of the outbox's events: 0 or 1
    // The kinds published; an event of a kind not taken is passed over.
    bool swipe = true;
    bool live = true;
    bool terminal = true;
    // Live swipes waiting for the thread, at most; more are dropped.
    int liveQueue = 1000;
};

class MqttDelivery final : public EventDelivery {
public:
    // log: one line an event (the destination's name leads it), called on
    // the delivery's and the publisher's threads; empty: clockd's log. The
    // format is called on the delivery's thread (its live function holding
    // the delivery's lock): neither calls back into the delivery.
    MqttDelivery(MqttDeliverySettings settings, EventFormat format,
                 std::function<void(Priority, const QString &)> log = {});
    ~MqttDelivery() override; // stop()
    MqttDelivery(const MqttDelivery &) = delete;
    MqttDelivery &operator=(const MqttDelivery &) = delete;

    bool start(QString *error) override;
    // Stops reading, waits up to 2 s for what is in flight, publishes
    // "offline", disconnects and stores the position at what was
    // acknowledged.
    void stop() override;
    void wake() override;
    // Taken only while connected; sent at QoS 0 (a hint, never sent again,
    // so an acknowledgement would change nothing) ahead of outbox events.
    void offerLive(const LiveSwipe &swipe) override;
    DeliveryStatus status() const override;

    // The topic of the state, <prefix>/clockd.
    QByteArray stateTopic() const;

private:
    // An event read and made into its message, waiting for its turn.
    struct Outgoing {
        int64_t id = 0;
        bool taken = false; // false: a kind not published, passed over
        QByteArray key, topic, json;
        bool retain = false;
    };
    enum class Step { Done, Blocked };
    using SteadyClock = std::chrono::steady_clock;

    // The thread and its steps.
    void run();
    bool publishSome(SteadyClock::time_point now);
    void readOutbox(SteadyClock::time_point now);
    Step publishNext();
    bool publishLiveLocked();
    bool park(int64_t eventId, QByteArray key, const QString &why);
    void sendAgainFromPosition(SteadyClock::time_point now);
    void storeIfDue(SteadyClock::time_point now, bool regardless);
    void refreshDepthIfDue(SteadyClock::time_point now);
    std::chrono::milliseconds waitTime(SteadyClock::time_point now) const;
    void archiveFailed(const QString &error, SteadyClock::time_point now);
    void archiveAnswered();
    void shutDown();
    bool waitUntil(const std::function<bool()> &done, SteadyClock::time_point deadline);

    void say(Priority priority, const QString &text) const;
    // The publisher's callbacks, on its thread.
    void acknowledged(int mid);
    void connection(bool up, const QString &why);
    void publisherSaid(Priority priority, const QString &text);
    // Wakes the thread; m_mutex held.
    void rouseLocked();

    const MqttDeliverySettings m_settings;
    const EventFormat m_format;
    const std::function<void(Priority, const QString &)> m_log;
    const QByteArray m_prefix;

    MqttPublisher m_publisher;
    std::thread m_thread;

    // Shared by the thread, the publisher's callbacks and the callers of
    // wake(), offerLive() and status(). Held around publish(): an
    // acknowledgement can come before publish() has returned.
    mutable std::mutex m_mutex;
    std::unique_ptr<OutboxFeed> m_feed; // made by start(), gone with the thread
    InflightEvents m_inflight;
    bool m_up = false;         // connected, "online" published
    bool m_lost = false;       // a connection ended: the thread sends again from the position
    bool m_wantSlot = false;   // the window was full: the next acknowledgement wakes the thread
    bool m_readWanted = false; // wake(): read the outbox now
    bool m_stopping = false;
    int m_offlineMid = 0; // the "offline" of a clean stop, once sent
    bool m_offlineAcknowledged = false;
    std::deque<LiveSwipe> m_live;
    DeliveryStatus m_status;
    QString m_connectionError, m_archiveError;

    // The thread's own.
    std::deque<Outgoing> m_pending;
    bool m_readMore = true; // the last read was full: read again at once
    SteadyClock::time_point m_nextRead, m_nextDepth, m_archiveRetryAt, m_storedAt;
    int m_archiveFailures = 0;
    bool m_archiveDown = false;
    int64_t m_stored = 0; // the position as last stored by this thread
    uint64_t m_settledAtStore = 0;
};

} // namespace Clockd
