// The MQTT delivery's thread. Three threads meet here: the delivery's own
// (the archive, the publishing), the publisher's (acknowledgements and
// connections, which take m_mutex and never touch the archive) and any
// caller of wake(), offerLive() and status(). The thread publishes holding
// m_mutex, so an acknowledgement that comes before publish() has returned
// finds its mid; and it checks under the same lock that the connection it
// publishes on is the one the in-flight table belongs to (m_up set, m_lost
// not), so that no event is counted against the wrong connection.
#include "clockd/MqttDelivery.h"

#include "clockd/OutboxFeed.h"

#include <algorithm>
#include <stdexcept>

namespace Clockd {

namespace {

using namespace std::chrono_literals;

const QString kDestination = QStringLiteral("mqtt");
// Events read at once: one query for many, few enough to keep memory small.
constexpr int kReadBatch = 1000;
// How often the outbox is read when nothing has woken the thread: records
// stored by other programs (the window, clockctl) come without a wake().
constexpr auto kReadEvery = 500ms;
// The position is stored once this many events have been acknowledged since
// it was last stored, or this long after: what a kill sends again.
constexpr uint64_t kStoreAfterEvents = 1000;
constexpr auto kStoreEvery = 100ms;
constexpr auto kDepthEvery = 5s;
// stop(): for the acknowledgements of what is in flight, then for the
// broker's answer to "offline".
constexpr auto kDrainFor = 2s;
constexpr auto kOfflineFor = 1s;

bool checkTopicPrefix(const QString &prefix, QString *error)
{
    if (prefix.isEmpty())
        *error = QStringLiteral("the topic prefix is empty");
    else if (prefix.contains('+') || prefix.contains('#') || prefix.contains(QChar(0)))
        *error = QStringLiteral("the topic prefix \"%1\" holds a wildcard (+ or #) or a NUL").arg(prefix);
    else if (prefix.startsWith('/') || prefix.endsWith('/'))
        *error = QStringLiteral("the topic prefix \"%1\" begins or ends with /").arg(prefix);
    else
        return true;
    return false;
}

} // namespace

MqttDelivery::MqttDelivery(MqttDeliverySettings settings, EventFormat format,
                           std::function<void(Priority, const QString &)> log)
    : m_settings(std::move(settings)), m_format(std::move(format)), m_log(std::move(log)),
      m_prefix(m_settings.topicPrefix.toUtf8())
{
    m_status.destination = kDestination;
}

MqttDelivery::~MqttDelivery() { stop(); }

QByteArray MqttDelivery::stateTopic() const { return m_prefix + "/clockd"; }

bool MqttDelivery::start(QString *error)
{
    if (m_thread.joinable())
        throw std::logic_error("MqttDelivery: started twice");
    if (!checkTopicPrefix(m_settings.topicPrefix, error))
        return false;
    if (m_settings.qos != 0 && m_settings.qos != 1) {
        *error = QStringLiteral("the QoS of events must be 0 or 1, not %1").arg(m_settings.qos);
        return false;
    }
    if (m_settings.liveQueue < 1) {
        *error =
            QStringLiteral("the queue of live swipes must hold at least 1, not %1").arg(m_settings.liveQueue);
        return false;
    }
    if (!m_format.outbox || !m_format.live) {
        *error = QStringLiteral("no format for the events");
        return false;
    }
    MqttSettings broker = m_settings.broker;
    broker.willTopic = stateTopic();
    broker.willPayload = "offline";
    broker.willQos = 1;
    broker.willRetain = true;
    m_publisher.onAcknowledged([this](int mid) { acknowledged(mid); });
    m_publisher.onConnection([this](bool up, const QString &why) { connection(up, why); });
    m_publisher.setLog([this](Priority priority, const QString &text) { publisherSaid(priority, text); });
    {
        std::lock_guard lock(m_mutex);
        m_feed = std::make_unique<OutboxFeed>(m_settings.archiveLocation, kDestination);
        m_inflight = {};
        m_up = m_lost = m_wantSlot = m_readWanted = m_stopping = false;
        m_offlineMid = 0;
        m_offlineAcknowledged = false;
        m_live.clear();
        m_status = {};
        m_status.destination = kDestination;
        m_connectionError.clear();
        m_archiveError.clear();
    }
    m_pending.clear();
    m_readMore = true;
    const auto now = SteadyClock::now();
    m_nextRead = m_nextDepth = m_archiveRetryAt = m_storedAt = now;
    m_archiveFailures = 0;
    m_archiveDown = false;
    m_stored = 0;
    m_settledAtStore = 0;
    if (!m_publisher.start(broker, error)) {
        std::lock_guard lock(m_mutex);
        m_feed.reset();
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void MqttDelivery::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        rouseLocked();
    }
    m_thread.join();
}

void MqttDelivery::wake()
{
    std::lock_guard lock(m_mutex);
    m_readWanted = true;
    rouseLocked();
}

void MqttDelivery::offerLive(const LiveSwipe &swipe)
{
    if (!m_settings.live)
        return;
    std::lock_guard lock(m_mutex);
    if (!m_up || m_stopping || m_live.size() >= static_cast<std::size_t>(m_settings.liveQueue)) {
        ++m_status.liveDropped;
        return;
    }
    m_live.push_back(swipe);
    rouseLocked();
}

DeliveryStatus MqttDelivery::status() const
{
    std::lock_guard lock(m_mutex);
    DeliveryStatus status = m_status;
    status.up = m_up;
    status.lastError = m_archiveError.isEmpty() ? m_connectionError : m_archiveError;
    return status;
}

void MqttDelivery::say(Priority priority, const QString &text) const
{
    const QString line = kDestination + ": " + text;
    if (m_log)
        m_log(priority, line);
    else
        log(priority, line);
}

void MqttDelivery::rouseLocked()
{
    if (m_feed)
        m_feed->wake();
}

// --- the publisher's callbacks ------------------------------------------------------

void MqttDelivery::acknowledged(int mid)
{
    std::lock_guard lock(m_mutex);
    if (m_inflight.acknowledged(mid))
        ++m_status.delivered;
    else if (m_offlineMid != 0 && mid == m_offlineMid)
        m_offlineAcknowledged = true;
    // Only a thread that waits for it is woken: one wake-up for every
    // acknowledgement would cost more than the publishing.
    if (m_wantSlot || m_stopping) {
        m_wantSlot = false;
        rouseLocked();
    }
}

void MqttDelivery::connection(bool up, const QString &why)
{
    if (up) {
        // Published before the thread may send an event on this connection,
        // so that a subscriber reads the state first.
        int mid = 0;
        QString error;
        const auto result = m_publisher.publish(stateTopic(), "online", 1, true, &mid, &error);
        if (result != MqttPublisher::Result::Sent && result != MqttPublisher::Result::NotConnected)
            say(Priority::Warning, QStringLiteral("cannot publish \"online\": %1").arg(error));
        std::lock_guard lock(m_mutex);
        m_up = true;
        m_wantSlot = false;
        m_connectionError.clear();
        rouseLocked();
        return;
    }
    std::lock_guard lock(m_mutex);
    m_up = false;
    m_lost = true;
    m_wantSlot = false;
    m_status.retried += static_cast<uint64_t>(m_inflight.lost());
    m_status.liveDropped += m_live.size();
    m_live.clear();
    m_connectionError = why;
    rouseLocked();
}

void MqttDelivery::publisherSaid(Priority priority, const QString &text)
{
    if (priority == Priority::Error || priority == Priority::Warning) {
        std::lock_guard lock(m_mutex);
        m_connectionError = text;
    }
    say(priority, text);
}

// --- the thread ---------------------------------------------------------------------

void MqttDelivery::run()
{
    for (;;) {
        bool lost = false, readWanted = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
            lost = m_lost;
            readWanted = std::exchange(m_readWanted, false);
        }
        const auto now = SteadyClock::now();
        if (readWanted)
            m_nextRead = now;
        if (lost) {
            sendAgainFromPosition(now);
            continue;
        }
        const bool more = publishSome(now);
        storeIfDue(SteadyClock::now(), false);
        refreshDepthIfDue(SteadyClock::now());
        if (!more)
            m_feed->waitFor(waitTime(SteadyClock::now()));
    }
    shutDown();
}

// Live swipes first, then the events read, reading the next batch before
// they run out. True when there may be more to do at once.
bool MqttDelivery::publishSome(SteadyClock::time_point now)
{
    bool full = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_up || m_lost)
            return false;
        full = m_wantSlot || !publishLiveLocked();
    }
    // Read while the window is still full of the last batch: the broker
    // works through it meanwhile, where a read after the last event would
    // leave it idle (a read of 1,000 takes about as long as the broker's
    // answers to 1,000).
    if (m_pending.size() < static_cast<std::size_t>(kReadBatch))
        readOutbox(now);
    if (full || m_pending.empty())
        return false;
    // Bounded, so that the position is stored and a stop seen in between.
    for (int n = 0; n < kReadBatch && !m_pending.empty(); ++n) {
        if (publishNext() == Step::Blocked)
            return false;
        m_pending.pop_front();
    }
    return true;
}

void MqttDelivery::readOutbox(SteadyClock::time_point now)
{
    if (now < m_archiveRetryAt || (!m_readMore && now < m_nextRead))
        return;
    std::vector<Archive::OutboxEvent> events;
    QString error;
    if (!m_feed->read(kReadBatch, events, &error)) {
        archiveFailed(error, now);
        return;
    }
    archiveAnswered();
    m_readMore = events.size() == static_cast<std::size_t>(kReadBatch);
    if (!m_readMore)
        m_nextRead = now + kReadEvery;
    // The messages are made here, outside the lock the acknowledgements take.
    for (const Archive::OutboxEvent &event : events) {
        Outgoing out;
        out.id = event.id;
        out.taken = (event.kind == QLatin1String("swipe") && m_settings.swipe) ||
                    (event.kind == QLatin1String("terminal") && m_settings.terminal);
        if (out.taken) {
            const EventMessage message = m_format.outbox(event);
            out.key = message.key;
            out.topic = m_prefix + '/' + message.kind + '/' + message.topicLevel;
            out.json = message.json;
            // A terminal's state stays for a subscriber that comes later; a swipe is news once.
            out.retain = event.kind == QLatin1String("terminal");
        }
        m_pending.push_back(std::move(out));
    }
}

MqttDelivery::Step MqttDelivery::publishNext()
{
    const Outgoing &event = m_pending.front();
    QString error;
    {
        std::lock_guard lock(m_mutex);
        if (!m_up || m_lost || !publishLiveLocked())
            return Step::Blocked;
        if (!event.taken) {
            m_inflight.passed(event.id);
            return Step::Done;
        }
        // An empty message would clear a terminal's retained state: a row no
        // event could be made of (written by hand) is parked instead.
        if (event.json.isEmpty()) {
            error = QStringLiteral("no event can be made of this row of the outbox");
        } else {
            int mid = 0;
            switch (m_publisher.publish(event.topic, event.json, m_settings.qos, event.retain, &mid, &error)) {
            case MqttPublisher::Result::Sent: m_inflight.sent(event.id, mid); return Step::Done;
            case MqttPublisher::Result::Full: m_wantSlot = true; return Step::Blocked;
            // The connection has ended; its callback follows.
            case MqttPublisher::Result::NotConnected: m_up = false; return Step::Blocked;
            case MqttPublisher::Result::Refused: break;
            }
        }
    }
    // A failure to park it clears m_pending: the feed reads it again.
    return park(event.id, event.key, error) ? Step::Done : Step::Blocked;
}

// m_mutex held. False when the thread must wait (the window is full, the
// connection gone) before it publishes anything else.
bool MqttDelivery::publishLiveLocked()
{
    while (!m_live.empty()) {
        const EventMessage message = m_format.live(m_live.front());
        int mid = 0;
        switch (m_publisher.publish(m_prefix + "/live/" + message.topicLevel, message.json, 0, false, &mid)) {
        case MqttPublisher::Result::Sent:
            ++m_status.liveSent;
            m_live.pop_front();
            break;
        case MqttPublisher::Result::Full: m_wantSlot = true; return false;
        case MqttPublisher::Result::NotConnected:
            m_up = false;
            m_status.liveDropped += m_live.size();
            m_live.clear();
            return false;
        case MqttPublisher::Result::Refused:
            ++m_status.liveDropped;
            m_live.pop_front();
            break;
        }
    }
    return true;
}

// The library refused the message itself (its size): no broker will take
// it, so it is parked for a replay, as a webhook's refusal is.
bool MqttDelivery::park(int64_t eventId, QByteArray key, const QString &why)
{
    QString error;
    if (!m_feed->park(eventId, why, &error)) {
        archiveFailed(error, SteadyClock::now());
        return false;
    }
    archiveAnswered();
    say(Priority::Warning, QStringLiteral("event %1 is parked: %2").arg(QString::fromUtf8(key), why));
    std::lock_guard lock(m_mutex);
    ++m_status.parked;
    if (!m_lost)
        m_inflight.passed(eventId);
    return true;
}

// A connection ended: what it left unacknowledged is read again from the
// position, in order, for the next connection.
void MqttDelivery::sendAgainFromPosition(SteadyClock::time_point now)
{
    {
        std::lock_guard lock(m_mutex);
        m_lost = false;
    }
    storeIfDue(now, true);
    m_pending.clear();
    m_feed->rewind();
    m_readMore = true;
}

void MqttDelivery::storeIfDue(SteadyClock::time_point now, bool regardless)
{
    int64_t through = 0;
    uint64_t settled = 0;
    {
        std::lock_guard lock(m_mutex);
        through = m_inflight.through();
        settled = m_inflight.settled();
    }
    if (through <= m_stored)
        return;
    if (!regardless && (now < m_archiveRetryAt ||
                        (settled - m_settledAtStore < kStoreAfterEvents && now < m_storedAt + kStoreEvery)))
        return;
    QString error;
    if (!m_feed->advance(through, &error)) {
        archiveFailed(error, now);
        return;
    }
    archiveAnswered();
    m_stored = through;
    m_settledAtStore = settled;
    m_storedAt = now;
}

// Also the thread's first call to the archive: it starts the destination at
// the outbox's end while the broker may still be out of reach, so that what
// is stored from then on is delivered once it is reached.
void MqttDelivery::refreshDepthIfDue(SteadyClock::time_point now)
{
    if (now < m_nextDepth || now < m_archiveRetryAt)
        return;
    m_nextDepth = now + kDepthEvery;
    int64_t depth = 0;
    QString error;
    if (!m_feed->depth(&depth, &error)) {
        archiveFailed(error, now);
        return;
    }
    archiveAnswered();
    std::lock_guard lock(m_mutex);
    m_status.depth = depth;
}

// Until the first thing the thread has to do without being woken.
std::chrono::milliseconds MqttDelivery::waitTime(SteadyClock::time_point now) const
{
    auto until = now + kReadEvery;
    const auto soonest = [&](SteadyClock::time_point t) { until = std::min(until, t); };
    soonest(std::max(m_nextDepth, m_archiveRetryAt));
    bool readable = false;
    bool open = false;
    bool unstored = false;
    {
        std::lock_guard lock(m_mutex);
        readable = m_up && !m_lost && m_pending.size() < static_cast<std::size_t>(kReadBatch);
        open = m_inflight.size() > 0;
        unstored = m_inflight.through() > m_stored;
    }
    if (readable)
        soonest(std::max(m_readMore ? now : m_nextRead, m_archiveRetryAt));
    // Acknowledgements wake no one: while events are in flight the thread
    // looks at them this often, to store the position.
    if (open)
        soonest(now + kStoreEvery);
    if (unstored)
        soonest(std::max(m_storedAt + kStoreEvery, m_archiveRetryAt));
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    return std::max(wait, std::chrono::milliseconds(1));
}

void MqttDelivery::archiveFailed(const QString &error, SteadyClock::time_point now)
{
    ++m_archiveFailures;
    m_archiveRetryAt = now + OutboxFeed::archivePause(m_archiveFailures);
    // The feed reads again from the stored position: what was read and not
    // yet published comes again then.
    m_pending.clear();
    m_readMore = true;
    {
        std::lock_guard lock(m_mutex);
        m_archiveError = error;
    }
    if (!m_archiveDown) {
        m_archiveDown = true;
        say(Priority::Warning, QStringLiteral("%1; trying again until it answers").arg(error));
    }
}

void MqttDelivery::archiveAnswered()
{
    m_archiveFailures = 0;
    if (!m_archiveDown)
        return;
    m_archiveDown = false;
    m_nextDepth = SteadyClock::now(); // the status shows it again soon
    {
        std::lock_guard lock(m_mutex);
        m_archiveError.clear();
    }
    say(Priority::Notice, QStringLiteral("the archive answers again"));
}

bool MqttDelivery::waitUntil(const std::function<bool()> &done, SteadyClock::time_point deadline)
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (done())
                return true;
        }
        const auto now = SteadyClock::now();
        if (now >= deadline)
            return false;
        // Woken by each acknowledgement while stopping.
        m_feed->waitFor(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                     std::chrono::milliseconds(1),
                                 std::chrono::milliseconds(100)));
    }
}

void MqttDelivery::shutDown()
{
    // What is in flight may still be acknowledged; nothing more is sent.
    waitUntil([this] { return m_inflight.size() == 0 || !m_up || m_lost; }, SteadyClock::now() + kDrainFor);
    {
        std::lock_guard lock(m_mutex);
        int mid = 0;
        if (m_up && !m_lost &&
            m_publisher.publish(stateTopic(), "offline", 1, true, &mid) == MqttPublisher::Result::Sent)
            m_offlineMid = mid;
    }
    waitUntil([this] { return m_offlineMid == 0 || m_offlineAcknowledged || !m_up || m_lost; },
              SteadyClock::now() + kOfflineFor);
    // Holding no lock: acknowledgements may come while it says goodbye.
    m_publisher.stop();
    std::unique_ptr<OutboxFeed> feed;
    {
        std::lock_guard lock(m_mutex);
        m_up = false;
        m_status.liveDropped += m_live.size();
        m_live.clear();
    }
    storeIfDue(SteadyClock::now(), true);
    // The feed's connection is closed on the thread that opened it, outside the lock.
    std::lock_guard lock(m_mutex);
    feed = std::move(m_feed);
}

} // namespace Clockd
