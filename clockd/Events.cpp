/*
 * Turns a configuration into one running delivery for each destination and keeps the outbox in
 * order behind them. plansOf() reads the settings and secrets into plans, startPlans() turns plans
 * into started deliveries, and m_running holds the result; stored() and live() then only wake
 * those deliveries or hand them swipes. The upkeep thread shares m_running, m_config and
 * m_location with the callers under m_mutex. Slow work, such as starting or stopping a delivery or
 * opening the outbox, is done with the mutex free, on copies or on objects moved out of the
 * members. start() must come before reload(), and stop() ends the thread first, then the
 * deliveries.
 */
#include "clockd/Events.h"

#include "archive/ArchiveLocation.h"
#include "archive/Outbox.h"
#include "clockd/EventFanout.h"
#include "clockd/EventJson.h"
#include "clockd/Log.h"
#include "clockd/Metrics.h"
#include "clockd/MqttDelivery.h"
#include "clockd/StreamFeed.h"
#include "clockd/WebhookDelivery.h"

#include <QDateTime>

#include <algorithm>
#include <variant>

namespace Clockd {

// What reload() compares to decide whether a delivery may run on. Site and location belong to it
// because a delivery is built with both, so renaming the site or moving the archive restarts each
// destination. The retention and the alarm limit are not in it: changing them restarts nothing.
struct Events::Plan {
    QString destination; // "mqtt", "webhook.NAME"
    std::variant<MqttConfig, WebhookConfig> settings;
    // Part of the comparison, so a secret file with new content under the same path still makes a
    // different plan at the next reload.
    QByteArray secret; // the MQTT password or the webhook's key, as read at (re)load
    QString site;
    QString location;

    bool operator==(const Plan &) const = default;
    bool takesLive() const
    {
        return std::visit([](const auto &s) { return s.kinds.live; }, settings);
    }
};

// The state of one delivery between rounds. A restarted destination gets a new object, so its
// alarm, depth and counts begin afresh together with the delivery's own.
struct Events::Running {
    Plan plan;
    std::unique_ptr<EventDelivery> delivery;
    bool alarmed = false;
    // Empty until checkAlarms() has found the destination in the outbox; until then status() and
    // refreshMetrics() show the depth the delivery gives itself.
    std::optional<int64_t> depth; // as the upkeep last read it
    DeliveryStatus counted;       // what the counters were last given
};

// The metric families, registered once and kept as references, so the Metrics object must outlive
// Events. Those with a destination label get their label value in refreshMetrics(); purged has no
// label and is resolved to its single counter here.
struct Events::Measures {
    explicit Measures(Metrics &m)
        : depth(m.gauge("clockd_outbox_depth", "Events waiting in the outbox for a destination.",
                        {"destination"})),
          up(m.gauge("clockd_destination_up", "1 while a destination takes events, else 0.",
                     {"destination"})),
          delivered(m.counter("clockd_events_delivered_total", "Events a destination acknowledged.",
                              {"destination"})),
          retried(m.counter("clockd_events_retried_total", "Events sent again to a destination.",
                            {"destination"})),
          parked(m.counter("clockd_events_parked_total", "Events a destination refused for good.",
                           {"destination"})),
          liveSent(
              m.counter("clockd_live_sent_total", "Live swipes sent to a destination.", {"destination"})),
          liveDropped(m.counter("clockd_live_dropped_total", "Live swipes skipped for a destination.",
                                {"destination"})),
          purged(
              m.counter("clockd_outbox_purged_total", "Delivered events purged after the retention.").with())
    {
    }

    GaugeFamily &depth;
    GaugeFamily &up;
    CounterFamily &delivered;
    CounterFamily &retried;
    CounterFamily &parked;
    CounterFamily &liveSent;
    CounterFamily &liveDropped;
    Counter &purged;
};

namespace {

constexpr auto kAlarmCheck = std::chrono::seconds(10);
constexpr auto kPurgeEvery = std::chrono::hours(1);

// Tells the destinations managed here from other names in the outbox, which forgetUnconfigured()
// must leave alone. A new kind of destination needs its name added here, or its position stays
// after it is taken out of the configuration.
bool isOurs(const QString &destination)
{
    return destination == QLatin1String("mqtt") || destination.startsWith(QLatin1String("webhook."));
}

// The key depends on the event alone, while emitted_at is the clock at this call: an event
// formatted twice keeps its key but not its time. The json may be empty, for an event that
// eventJson() cannot express.
EventMessage outboxMessage(const Archive::OutboxEvent &event, const QString &site)
{
    EventMessage m;
    m.kind = event.kind.toUtf8();
    m.key = eventKey(event).toUtf8();
    m.topicLevel = topicLevel(event.terminal);
    m.json = eventJson(event, site, QDateTime::currentDateTime());
    return m;
}

EventMessage liveMessage(const LiveSwipe &swipe, const QString &site)
{
    EventMessage m;
    m.kind = QByteArrayLiteral("live");
    m.key = liveKey(swipe).toUtf8();
    m.topicLevel = topicLevel(swipe.terminal);
    m.json = liveJson(swipe, site, QDateTime::currentDateTime());
    return m;
}

// The site is captured by value because the deliveries keep these functions and call them long
// after the configuration they came from is gone.
EventFormat formatFor(const QString &site)
{
    EventFormat f;
    f.outbox = [site](const Archive::OutboxEvent &e) { return outboxMessage(e, site); };
    f.live = [site](const LiveSwipe &s) { return liveMessage(s, site); };
    return f;
}

} // namespace

Events::Events(Metrics &metrics, EventFanout *stream)
    : m_measures(std::make_unique<Measures>(metrics)), m_stream(stream)
{
}

Events::~Events() { stop(); }

// Reads the secret files before anything is started or stopped, so a file that cannot be read
// makes start() or reload() fail with the running deliveries untouched. On failure plans may hold
// the destinations read so far; the callers drop it.
bool Events::plansOf(const Config &config, const QString &location, std::vector<Plan> &plans, QString *error)
{
    plans.clear();
    if (config.mqtt) {
        Plan p{QStringLiteral("mqtt"), *config.mqtt, {}, config.name, location};
        // A broker may go without a password, so no file means an empty secret; a webhook's secret
        // file is read without such a condition.
        if (!config.mqtt->passwordFile.isEmpty()) {
            const auto secret = readSecretFile(config.mqtt->passwordFile, error);
            if (!secret)
                return false;
            p.secret = *secret;
        }
        plans.push_back(std::move(p));
    }
    for (const WebhookConfig &hook : config.webhooks) {
        const auto secret = readSecretFile(hook.secretFile, error);
        if (!secret)
            return false;
        plans.push_back(Plan{"webhook." + hook.name, hook, *secret, config.name, location});
    }
    return true;
}

namespace {

// One overload for each type in Plan's variant: std::visit in startPlans() picks by the settings'
// type, so a further kind of destination needs a further overload. Null and *error when the
// broker's address cannot be parsed.
std::unique_ptr<EventDelivery> makeDelivery(const QString &, const MqttConfig &c, const QByteArray &secret,
                                            const QString &location, EventFormat format, QString *error)
{
    MqttDeliverySettings s;
    s.archiveLocation = location;
    if (!parseMqttAddress(c.broker, &s.broker, error))
        return nullptr;
    s.broker.caFile = c.caFile;
    s.broker.username = c.username;
    s.broker.password = QString::fromUtf8(secret);
    s.broker.clientId = c.clientId;
    s.topicPrefix = c.topicPrefix;
    s.qos = c.qos;
    s.swipe = c.kinds.swipe;
    s.live = c.kinds.live;
    s.terminal = c.kinds.terminal;
    return std::make_unique<MqttDelivery>(std::move(s), std::move(format),
                                          [](Priority p, const QString &text) { log(p, text); });
}

// Does not fail by itself, hence the unnamed error parameter; what is wrong with the settings
// shows when startPlans() calls start().
std::unique_ptr<EventDelivery> makeDelivery(const QString &, const WebhookConfig &c, const QByteArray &secret,
                                            const QString &location, EventFormat format, QString *)
{
    WebhookDeliverySettings s;
    s.location = location;
    s.hook.name = c.name;
    s.hook.url = c.url;
    s.hook.secret = secret;
    s.hook.timeout = c.timeout;
    s.hook.caFile = c.caFile;
    s.batch = c.batch;
    s.concurrency = c.concurrency;
    s.swipes = c.kinds.swipe;
    s.live = c.kinds.live;
    s.terminals = c.kinds.terminal;
    return std::make_unique<WebhookDelivery>(std::move(s), std::move(format),
                                             [](Priority p, const QString &text) { log(p, text); });
}

} // namespace

// All or nothing: when one plan fails, the deliveries already in out are stopped and out is
// emptied. So out may hold only what this call started; reload() passes a separate list to keep
// its unchanged deliveries out of reach.
bool Events::startPlans(std::vector<Plan> plans, std::vector<std::unique_ptr<Running>> &out, QString *error)
{
    for (Plan &plan : plans) {
        auto running = std::make_unique<Running>();
        running->plan = std::move(plan);
        // Refers to the plan inside running, since the loop's own was just moved from.
        const Plan &p = running->plan;
        running->delivery = std::visit(
            [&](const auto &settings) {
                return makeDelivery(p.destination, settings, p.secret, p.location, formatFor(p.site), error);
            },
            p.settings);
        if (!running->delivery || !running->delivery->start(error)) {
            // The destination's name goes in front, as the text from below need not say which of
            // several webhooks failed.
            if (error)
                *error = p.destination + ": " + *error;
            for (auto &started : out)
                started->delivery->stop();
            out.clear();
            return false;
        }
        out.push_back(std::move(running));
    }
    return true;
}

// The members are set only once everything that can fail has succeeded, so a failed start leaves
// them as they were.
bool Events::start(const Config &config, const QString &location, QString *error)
{
    std::vector<Plan> plans;
    if (!plansOf(config, location, plans, error))
        return false;
    std::vector<std::unique_ptr<Running>> running;
    if (!startPlans(std::move(plans), running, error))
        return false;
    std::unique_ptr<StreamFeed> feed;
    if (m_stream) {
        feed = std::make_unique<StreamFeed>(*m_stream, location, formatFor(config.name));
        feed->start();
    }
    // The thread is created with the mutex held, so its first round waits until the members are
    // complete.
    std::lock_guard lock(m_mutex);
    m_feed = std::move(feed);
    m_running = std::move(running);
    m_config = config;
    m_location = location;
    // The configuration may have changed while the program was down, so the first round looks for
    // positions left by destinations since taken out.
    m_forgetDue = true;
    m_stopping = false;
    m_upkeep = std::thread([this] { upkeep(); });
    return true;
}

// Sorts the running deliveries into kept (an equal plan is still wanted) and gone, and the plans
// without a running delivery into fresh. With mqtt and webhook.a running and only the URL of
// webhook.a changed, mqtt is kept, the old webhook.a is gone and the new one is fresh.
bool Events::reload(const Config &config, const QString &location, QString *error)
{
    std::vector<Plan> plans;
    if (!plansOf(config, location, plans, error))
        return false;
    std::vector<std::unique_ptr<Running>> kept, gone;
    std::vector<Plan> fresh;
    {
        std::lock_guard lock(m_mutex);
        for (auto &r : m_running) {
            const bool same = std::find(plans.begin(), plans.end(), r->plan) != plans.end();
            (same ? kept : gone).push_back(std::move(r));
        }
        // The moved-from pointers are null and must not stay where other threads iterate. With the
        // deliveries out of the list, those in gone can be stopped without holding the mutex.
        m_running.clear();
        for (Plan &p : plans)
            if (std::none_of(kept.begin(), kept.end(), [&](const auto &r) { return r->plan == p; }))
                fresh.push_back(std::move(p));
    }
    // Stopped before their successors start: two deliveries of one
    // destination would send everything twice.
    for (auto &r : gone)
        r->delivery->stop();
    std::vector<std::unique_ptr<Running>> started;
    const bool ok = startPlans(std::move(fresh), started, error);
    if (!ok) {
        // The old ones run on, as before the reload.
        QString ignored;
        std::vector<Plan> old;
        // The plans are copied from the stopped deliveries, secrets included, so going back needs
        // neither the old configuration nor its files.
        for (auto &r : gone)
            old.push_back(r->plan);
        startPlans(std::move(old), started, &ignored);
    }
    // Read without the mutex: only the owner's thread replaces m_feed and m_location, and reload()
    // runs on it.
    if (ok && m_feed) {
        // Another archive is read from its end; the same one from where it was.
        if (location != m_location) {
            auto feed = std::make_unique<StreamFeed>(*m_stream, location, formatFor(config.name));
            // The old feed ends before the new one starts, as both write to the same fan-out. This
            // happens outside the mutex, so stored() and live() need not wait for it.
            m_feed->stop();
            feed->start();
            std::lock_guard lock(m_mutex);
            m_feed = std::move(feed);
        } else {
            // The archive is the same, but the site's name may have changed, and it is part of
            // each event's JSON.
            m_feed->setFormat(formatFor(config.name));
        }
    }
    std::lock_guard lock(m_mutex);
    m_running = std::move(kept);
    for (auto &r : started)
        m_running.push_back(std::move(r));
    if (ok) {
        m_config = config;
        m_location = location;
        // Set under the same lock that puts the new list in place, so the round that answers it
        // compares the outbox with the new destinations.
        m_forgetDue = true;
    }
    m_upkeepWake.notify_all();
    return ok;
}

// The destructor calls it again after an explicit stop; that call finds no deliveries and no
// thread to join. m_feed is kept and stopped once more.
void Events::stop()
{
    std::vector<std::unique_ptr<Running>> running;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Taken out under the mutex, so that stored() and live() no longer reach deliveries that
        // are about to end.
        running = std::move(m_running);
        m_running.clear();
    }
    m_upkeepWake.notify_all();
    if (m_upkeep.joinable())
        m_upkeep.join();
    for (auto &r : running)
        r->delivery->stop();
    if (m_feed)
        m_feed->stop();
}

// The mutex is held through the calls, so that reload() and stop() cannot take a delivery away in
// between; wake() therefore has to return quickly.
void Events::stored()
{
    std::lock_guard lock(m_mutex);
    for (auto &r : m_running)
        r->delivery->wake();
    if (m_feed)
        m_feed->wake();
}

void Events::live(const std::vector<LiveSwipe> &swipes)
{
    if (swipes.empty())
        return;
    std::lock_guard lock(m_mutex);
    // The feed gets the swipes whatever the destinations' settings say, as the API's stream is no
    // destination with kinds of its own.
    if (m_feed)
        for (const LiveSwipe &s : swipes)
            m_feed->offerLive(s);
    for (auto &r : m_running)
        if (r->plan.takesLive())
            for (const LiveSwipe &s : swipes)
                r->delivery->offerLive(s);
}

// Looks at the destinations only: an event stream alone does not make it true.
bool Events::takesLive() const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_running.begin(), m_running.end(), [](const auto &r) { return r->plan.takesLive(); });
}

std::vector<DeliveryStatus> Events::status() const
{
    std::vector<DeliveryStatus> out;
    std::lock_guard lock(m_mutex);
    for (const auto &r : m_running) {
        out.push_back(r->delivery->status());
        // The upkeep's count is preferred to the delivery's own, which can be out of date while
        // the delivery waits for an answer.
        if (r->depth)
            out.back().depth = r->depth;
    }
    return out;
}

void Events::refreshMetrics()
{
    Measures &m = *m_measures;
    std::lock_guard lock(m_mutex);
    for (auto &r : m_running) {
        const DeliveryStatus s = r->delivery->status();
        const QStringList label{r->plan.destination};
        // With neither count known the gauge keeps its last value rather than showing an empty
        // outbox.
        if (const auto depth = r->depth ? r->depth : s.depth)
            m.depth.with(label).set(static_cast<double>(*depth));
        m.up.with(label).set(s.up ? 1 : 0);
        // A delivery counts from its own start; the counters go on over restarts.
        const auto add = [&](CounterFamily &family, uint64_t now, uint64_t before) {
            // Adds what came since the last call. With 40 counted before and 47 now it adds 7; a
            // count that fell from 40 to 5 began again from zero, so the 5 are added whole.
            family.with(label).inc(static_cast<double>(now >= before ? now - before : now));
        };
        add(m.delivered, s.delivered, r->counted.delivered);
        add(m.retried, s.retried, r->counted.retried);
        add(m.parked, s.parked, r->counted.parked);
        add(m.liveSent, s.liveSent, r->counted.liveSent);
        add(m.liveDropped, s.liveDropped, r->counted.liveDropped);
        // Must follow the additions, which need the previous values.
        r->counted = s;
    }
}

void Events::checkAlarms()
{
    // Read here rather than taken from the deliveries: one waiting for a
    // hook that does not answer cannot count its outbox meanwhile.
    QString location;
    {
        std::lock_guard lock(m_mutex);
        location = m_location;
    }
    QString error;
    auto outbox = Archive::Outbox::open(location, &error);
    std::vector<Archive::DestinationState> states;
    if (!outbox || !outbox->destinations(states, &error))
        return; // the deliveries say that the archive fails
    // The list may have changed while the outbox was read, so the states are matched by
    // destination name and not by position.
    std::lock_guard lock(m_mutex);
    const int64_t limit = m_config.events.outboxAlarm;
    for (auto &r : m_running) {
        const auto state =
            std::find_if(states.begin(), states.end(), [&](const Archive::DestinationState &d) {
                return d.destination == r->plan.destination;
            });
        // The outbox does not know this destination yet; depth and alarm stay as they are.
        if (state == states.end())
            continue;
        r->depth = state->depth;
        // Two thresholds keep a depth that hovers around the limit from logging at every round.
        // With a limit of 1000 the alarm starts at 1001 and ends at 500 or below; in between
        // nothing changes.
        if (!r->alarmed && state->depth > limit) {
            r->alarmed = true;
            const QString why = r->delivery->status().lastError;
            log(Priority::Warning,
                QStringLiteral("%1: alarm: %2 events wait in the outbox (more than %3); the "
                               "collection goes on, the events are kept%4")
                    .arg(r->plan.destination)
                    .arg(state->depth)
                    .arg(limit)
                    .arg(why.isEmpty() ? QString() : " (" + why + ')'));
        } else if (r->alarmed && state->depth <= limit / 2) {
            r->alarmed = false;
            log(Priority::Notice, QStringLiteral("%1: %2 events wait in the outbox: the alarm is over")
                                      .arg(r->plan.destination)
                                      .arg(state->depth));
        }
    }
}

// The cutoff is the present time less the retention: seven days are addSecs(-604800). It runs on
// the upkeep thread with its own connection to the outbox, so the mutex is held only to copy the
// settings.
void Events::purge()
{
    QString location;
    std::chrono::seconds retention{};
    {
        std::lock_guard lock(m_mutex);
        location = m_location;
        retention = m_config.events.retention;
    }
    QString error;
    auto outbox = Archive::Outbox::open(location, &error);
    int64_t removed = 0;
    if (!outbox ||
        !outbox->purge(QDateTime::currentDateTime().addSecs(-static_cast<qint64>(retention.count())),
                       &removed, &error)) {
        log(Priority::Warning, "outbox: the purge failed: " + error + " (tried again later)");
        return;
    }
    m_measures->purged.inc(static_cast<double>(removed));
    if (removed > 0)
        log(Priority::Info,
            QStringLiteral("outbox: %1 delivered events older than the retention purged").arg(removed));
}

// False when the outbox could not be read or a position not be forgotten; upkeep() then repeats
// the whole pass at its next round. Positions forgotten before the failure stay forgotten.
bool Events::forgetUnconfigured()
{
    QString location;
    std::vector<QString> configured;
    {
        std::lock_guard lock(m_mutex);
        location = m_location;
        for (const auto &r : m_running)
            configured.push_back(r->plan.destination);
    }
    QString error;
    auto outbox = Archive::Outbox::open(location, &error);
    std::vector<Archive::DestinationState> known;
    if (!outbox || !outbox->destinations(known, &error)) {
        log(Priority::Warning, "outbox: " + error + " (tried again later)");
        return false;
    }
    for (const auto &d : known) {
        if (!isOurs(d.destination) ||
            std::find(configured.begin(), configured.end(), d.destination) != configured.end())
            continue;
        if (!outbox->forget(d.destination, &error)) {
            log(Priority::Warning, "outbox: " + error + " (tried again later)");
            return false;
        }
        log(Priority::Notice,
            QStringLiteral("%1: no longer configured: its position is forgotten (%2 events it had "
                           "not taken; clockctl events replay sends events again)")
                .arg(d.destination)
                .arg(d.depth));
    }
    return true;
}

// Each round forgets first and purges last, so a position that held events back is gone before the
// purge looks. The mutex is held only while the flags are read and during the wait.
void Events::upkeep()
{
    // The first purge comes about a minute after the start, leaving the deliveries time to get
    // going.
    auto nextPurge = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool forgetAgain = false; // the last try failed: at the next round
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // The request is cleared before the work, so one that reload() makes during the round is
        // not lost but starts another.
        const bool forget = std::exchange(m_forgetDue, false) || std::exchange(forgetAgain, false);
        lock.unlock();
        if (forget)
            forgetAgain = !forgetUnconfigured();
        checkAlarms();
        if (std::chrono::steady_clock::now() >= nextPurge) {
            purge();
            // Set after a failed purge too: the next try comes an hour later, not at the next
            // round.
            nextPurge = std::chrono::steady_clock::now() + kPurgeEvery;
        }
        lock.lock();
        // The condition is tested before sleeping, so a wake-up sent during the round is not
        // missed. forgetAgain is left out of it on purpose: a failed pass waits the full ten
        // seconds instead of repeating at once.
        m_upkeepWake.wait_for(lock, kAlarmCheck, [this] { return m_stopping || m_forgetDue; });
    }
}

} // namespace Clockd
