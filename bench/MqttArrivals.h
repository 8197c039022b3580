// A subscriber of clockd's events for the benchmark: libmosquitto on its own
// thread, subscribed at QoS 1 to one topic filter, that notes when each event
// arrives and counts the events of each kind (distinct keys and repeats)
// without keeping their text, so that a million of them fit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

struct mosquitto;

namespace bench {

// The text of a top-level string field of a compact JSON object
// ("key":"...", as clockd writes it: no blanks, no escapes in the values the
// benchmark reads); empty when there is none.
std::string_view jsonText(std::string_view json, std::string_view field);

class MqttArrivals {
public:
    struct Event {
        std::string_view kind, key, entry, card;
        int64_t ms = 0; // arrival, system clock (as clocksim's swipe log)
    };
    // Called on the library's thread for each event, before it is counted.
    using Seen = std::function<void(const Event &)>;

    MqttArrivals(int port, const std::string &topicFilter, Seen seen = {});
    ~MqttArrivals();
    MqttArrivals(const MqttArrivals &) = delete;
    MqttArrivals &operator=(const MqttArrivals &) = delete;

    // Until the broker has answered the subscription (bounded).
    bool ready(std::chrono::seconds wait = std::chrono::seconds(30));

    struct Count {
        int64_t messages = 0, distinct = 0;
        int64_t firstMs = 0, lastMs = 0; // of the first and the last message
    };
    Count count(const std::string &kind) const;
    // The retained payload last seen on a topic ending in `suffix` ("/clockd").
    std::string lastOn(const std::string &suffix) const;

    // The library's callbacks.
    void connected(int rc);
    void subscribed();
    void received(const char *topic, const void *payload, int length);

private:
    struct Kind {
        Count count;
        std::unordered_set<std::string> keys;
    };

    std::string m_filter;
    Seen m_seen;
    mosquitto *m_client = nullptr;
    mutable std::mutex m_mutex;
    bool m_subscribed = false;
    std::map<std::string, Kind, std::less<>> m_kinds;
    std::map<std::string, std::string> m_plain; // topic: payload, of messages that are no event
};

} // namespace bench
