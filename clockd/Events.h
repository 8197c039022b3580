// clockd's events: a delivery for each destination the configuration names
// (the MQTT broker, each webhook), the live swipes handed to those that take
// them, and the outbox's upkeep on a thread of its own: the purge of what
// every destination has passed and is older than the retention, the alarm on
// a destination that falls behind, and the positions of destinations no
// longer configured forgotten, so that they hold back no purge. With a
// fan-out given it also feeds the API's event stream (StreamFeed): the
// outbox's events and every live swipe read.
#pragma once

#include "clockd/ClockdConfig.h"
#include "clockd/EventDelivery.h"

#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Clockd {

class EventFanout;
class Metrics;
class StreamFeed;

// Threads: start(), reload() and stop() on the owner's thread; stored(),
// live(), takesLive(), status() and refreshMetrics() on any thread.
class Events {
public:
    explicit Events(Metrics &metrics, EventFanout *stream = nullptr);
    ~Events(); // stop()
    Events(const Events &) = delete;
    Events &operator=(const Events &) = delete;

    // Starts a delivery for each configured destination; false and *error
    // when one could never work (an unreadable secret file, a bad CA file).
    // A destination or an archive that is down is no reason: each delivery
    // goes on trying on its own thread.
    bool start(const Config &config, const QString &location, QString *error);
    // Applies a new configuration: a destination whose settings (or secret)
    // changed starts again from its stored position, a new one starts, one
    // taken out stops and its position is forgotten. False and *error as
    // start(), the deliveries running before then going on unchanged.
    bool reload(const Config &config, const QString &location, QString *error);
    // Ends every delivery (each stores what was acknowledged) and the upkeep.
    void stop();

    // The collector stored records (or a terminal event): the deliveries
    // look at the outbox now.
    void stored();
    // Swipes read from terminals' live queues, for the deliveries taking them.
    void live(const std::vector<LiveSwipe> &swipes);
    // Whether any delivery takes live swipes (else the polls need not read them).
    bool takesLive() const;

    std::vector<DeliveryStatus> status() const;
    // Sets the events' gauges and counters from the deliveries' status.
    void refreshMetrics();

    // One destination as configured; equal plans deliver alike.
    struct Plan;

private:
    struct Running;
    struct Measures;

    static bool plansOf(const Config &config, const QString &location, std::vector<Plan> &plans,
                        QString *error);
    bool startPlans(std::vector<Plan> plans, std::vector<std::unique_ptr<Running>> &out, QString *error);
    void upkeep();
    void purge();
    bool forgetUnconfigured();
    void checkAlarms();

    std::unique_ptr<Measures> m_measures;
    EventFanout *const m_stream;
    std::unique_ptr<StreamFeed> m_feed; // with m_stream, while started

    mutable std::mutex m_mutex; // the fields below
    std::vector<std::unique_ptr<Running>> m_running;
    Config m_config;
    QString m_location; // with its password: never shown
    bool m_forgetDue = false;
    bool m_stopping = false;
    std::condition_variable m_upkeepWake;
    std::thread m_upkeep;
};

} // namespace Clockd
