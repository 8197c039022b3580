// The benchmark's subscriber of clockd's events (bench/MqttArrivals.h).
#include "bench/MqttArrivals.h"

#include <mosquitto.h>

#include <thread>

namespace bench {

namespace {

int64_t systemMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::string_view jsonText(std::string_view json, std::string_view field)
{
    std::string pattern;
    pattern.reserve(field.size() + 4);
    pattern.append("\"").append(field).append("\":\"");
    const size_t at = json.find(pattern);
    if (at == std::string_view::npos)
        return {};
    const size_t from = at + pattern.size();
    const size_t to = json.find('"', from);
    return to == std::string_view::npos ? std::string_view() : json.substr(from, to - from);
}

MqttArrivals::MqttArrivals(int port, const std::string &topicFilter, Seen seen)
    : m_filter(topicFilter), m_seen(std::move(seen))
{
    mosquitto_lib_init();
    m_client = mosquitto_new(nullptr, true, this);
    if (!m_client)
        return;
    mosquitto_connect_callback_set(
        m_client, [](mosquitto *, void *self, int rc) { static_cast<MqttArrivals *>(self)->connected(rc); });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto *, void *self, int, int, const int *) {
        static_cast<MqttArrivals *>(self)->subscribed();
    });
    mosquitto_message_callback_set(m_client, [](mosquitto *, void *self, const mosquitto_message *m) {
        static_cast<MqttArrivals *>(self)->received(m->topic, m->payload, m->payloadlen);
    });
    // Each acknowledgement at once, so that the broker's window of messages
    // in flight to this subscriber never waits on Nagle's rule.
    mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_async(m_client, "127.0.0.1", port, 30);
    mosquitto_loop_start(m_client);
}

MqttArrivals::~MqttArrivals()
{
    if (!m_client)
        return;
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, true);
    mosquitto_destroy(m_client);
}

void MqttArrivals::connected(int rc)
{
    if (rc == 0)
        mosquitto_subscribe(m_client, nullptr, m_filter.c_str(), 1);
}

void MqttArrivals::subscribed()
{
    std::lock_guard lock(m_mutex);
    m_subscribed = true;
}

bool MqttArrivals::ready(std::chrono::seconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(m_mutex);
            if (m_subscribed)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void MqttArrivals::received(const char *topic, const void *payload, int length)
{
    const int64_t ms = systemMs();
    const std::string_view json(static_cast<const char *>(payload), static_cast<size_t>(length));
    Event e;
    e.kind = jsonText(json, "kind");
    e.key = jsonText(json, "key");
    e.ms = ms;
    if (e.kind.empty() || e.key.empty()) {
        std::lock_guard lock(m_mutex);
        m_plain[topic] = std::string(json);
        return;
    }
    e.entry = jsonText(json, "entry");
    e.card = jsonText(json, "card");
    if (m_seen)
        m_seen(e);
    std::lock_guard lock(m_mutex);
    auto it = m_kinds.find(e.kind);
    if (it == m_kinds.end())
        it = m_kinds.emplace(std::string(e.kind), Kind{}).first;
    Kind &k = it->second;
    if (k.count.messages++ == 0)
        k.count.firstMs = ms;
    k.count.lastMs = ms;
    if (k.keys.emplace(e.key).second)
        ++k.count.distinct;
}

MqttArrivals::Count MqttArrivals::count(const std::string &kind) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_kinds.find(kind);
    return it == m_kinds.end() ? Count{} : it->second.count;
}

std::string MqttArrivals::lastOn(const std::string &suffix) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &[topic, payload] : m_plain)
        if (topic.size() >= suffix.size() &&
            topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) == 0)
            return payload;
    return {};
}

} // namespace bench
