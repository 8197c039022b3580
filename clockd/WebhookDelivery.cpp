// The webhook delivery's loop: the lanes' answers taken, the requests of the
// lanes that are free and due posted, what the archive must be told stored
// and the outbox read ahead while they are on their way, each as soon as its
// wait (a failing lane's, a failing archive's) allows.
#include "clockd/WebhookDelivery.h"

#include "clockd/RetryDelay.h"

#include <QUrl>

#include <algorithm>

namespace Clockd {

namespace {

using namespace std::chrono_literals;

// What is read of the outbox at once: a batch, and with one event a request
// enough that the kinds passed over cost few reads.
constexpr int kLeastRead = 100;
// The events read past the first not yet done: enough for every lane to have
// a few batches ready, while a lane that waits for its hook holds at most
// this many in memory however long the others go on.
constexpr size_t kBatchesReadALane = 4;
// A Retry-After longer than this is taken for this: a mistaken value (days,
// milliseconds read as seconds) must not hold a site's events back for days.
constexpr std::chrono::seconds kMostRetryAfter = 1h;
// Nothing new: the outbox is read again after this, or at a wake-up.
constexpr std::chrono::milliseconds kIdleLook = 500ms;

QByteArray bodyOf(const std::vector<const EventMessage *> &messages, bool asArray)
{
    if (!asArray)
        return messages.front()->json;
    qsizetype size = 2;
    for (const EventMessage *m : messages)
        size += m->json.size() + 1;
    QByteArray body;
    body.reserve(size);
    body += '[';
    for (const EventMessage *m : messages) {
        if (body.size() > 1)
            body += ',';
        body += m->json;
    }
    body += ']';
    return body;
}

QByteArray kindOf(const std::vector<const EventMessage *> &messages)
{
    const QByteArray &first = messages.front()->kind;
    const bool alike = std::all_of(messages.begin(), messages.end(),
                                   [&](const EventMessage *m) { return m->kind == first; });
    return alike ? first : QByteArray("mixed");
}

// What Outbox::park keeps: the verdict's line (with the status) and the
// answer's first bytes, which say why to whoever looks at the parked event.
QString parkedAnswer(const WebhookAnswer &answer)
{
    if (answer.body.isEmpty())
        return answer.why;
    return answer.why + QStringLiteral("; its body: ") + QString::fromUtf8(answer.body);
}

} // namespace

WebhookDelivery::WebhookDelivery(WebhookDeliverySettings settings, EventFormat format, LogFunction log)
    : m_settings(std::move(settings)), m_format(std::move(format)), m_log(std::move(log)),
      m_destination(QStringLiteral("webhook.") + m_settings.hook.name),
      // start() refuses a number out of its range; until then the lanes'
      // vectors are of one at least.
      m_lanesCount(static_cast<size_t>(std::clamp(m_settings.concurrency, 1, 16))),
      m_windowSize(readAheadWindow(static_cast<int>(m_lanesCount), std::max(m_settings.batch, 1))),
      m_feed(m_settings.location, m_destination), m_live(m_lanesCount), m_liveHeldUntil(m_lanesCount)
{
    m_status.destination = m_destination;
    m_status.up = true; // no post has gone unanswered yet
}

WebhookDelivery::~WebhookDelivery() { stop(); }

int WebhookDelivery::laneOf(const QString &terminal, int lanes)
{
    // FNV-1a over the name's UTF-8: the same lane in every run and build.
    uint32_t hash = 2166136261u;
    for (const char c : terminal.toUtf8()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return static_cast<int>(hash % static_cast<uint32_t>(std::max(lanes, 1)));
}

size_t WebhookDelivery::readAheadWindow(int concurrency, int batch)
{
    return std::max(static_cast<size_t>(kLeastRead),
                    kBatchesReadALane * static_cast<size_t>(concurrency) * static_cast<size_t>(batch));
}

bool WebhookDelivery::start(QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(m_destination, why);
        return false;
    };
    if (m_started)
        return fail(QStringLiteral("started already"));
    if (QString why; !checkWebhookSettings(m_settings.hook, &why)) {
        if (error)
            *error = why;
        return false;
    }
    if (m_settings.batch < 1 || m_settings.batch > 1000)
        return fail(QStringLiteral("a batch is 1 to 1000 events"));
    if (m_settings.concurrency < 1 || m_settings.concurrency > 16)
        return fail(QStringLiteral("the concurrency is 1 to 16 requests"));
    if (!m_format.outbox || (m_settings.live && !m_format.live))
        return fail(QStringLiteral("no way to make the events' messages"));
    if (warnsPlainHttp(m_settings.hook))
        say(Priority::Warning,
            QStringLiteral("events go to %1 over plain http: anyone on the way can read them; use https")
                .arg(QUrl(m_settings.hook.url.trimmed()).host()));
    m_started = true;
    m_lanes.resize(m_lanesCount);
    for (Lane &lane : m_lanes)
        lane.poster = std::make_unique<WebhookPoster>(m_settings.hook, [this] { m_feed.wake(); });
    m_thread = std::thread([this] { run(); });
    return true;
}

void WebhookDelivery::stop()
{
    m_feed.requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void WebhookDelivery::wake()
{
    m_woken = true;
    m_feed.wake();
}

void WebhookDelivery::offerLive(const LiveSwipe &swipe)
{
    if (!m_settings.live)
        return;
    const auto lane = static_cast<size_t>(laneOf(swipe.terminal, static_cast<int>(m_lanesCount)));
    {
        std::lock_guard lock(m_mutex);
        if (m_liveWaiting >= m_settings.liveQueue || Clock::now() < m_liveHeldUntil[lane]) {
            ++m_status.liveDropped;
            return;
        }
        m_live[lane].push_back(swipe);
        ++m_liveWaiting;
    }
    m_feed.wake();
}

DeliveryStatus WebhookDelivery::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void WebhookDelivery::say(Priority priority, const QString &text) const
{
    if (m_log)
        m_log(priority, m_destination + QStringLiteral(": ") + text);
}

bool WebhookDelivery::takes(const Archive::OutboxEvent &event) const
{
    if (event.kind == QLatin1String("swipe"))
        return m_settings.swipes;
    if (event.kind == QLatin1String("terminal"))
        return m_settings.terminals;
    return false;
}

void WebhookDelivery::run()
{
    refreshDepth(true);
    while (!m_feed.stopRequested()) {
        takeAnswers();
        postDue();
        // What the archive is to be told, and the next events, while the
        // hook answers.
        if (Clock::now() >= m_nextArchive && storeAnswered()) {
            readAhead();
            refreshDepth(false);
            postDue();
            if (m_read.empty() && m_caughtUp && m_store.empty()) {
                // The backlog has just gone: status() says so now, not at the next count.
                bool backlogKnown = false;
                {
                    std::lock_guard lock(m_mutex);
                    backlogKnown = m_status.depth.value_or(0) != 0;
                }
                if (backlogKnown)
                    refreshDepth(true);
            }
        }
        m_feed.waitFor(nextWait());
    }
    // What the hook has acknowledged is kept; a failure here posts it again
    // at the next start.
    for (Lane &lane : m_lanes) {
        if (lane.posting != Posting::None)
            answered(lane, lane.poster->waitAnswer());
    }
    storeAnswered();
    m_lanes.clear();
}

std::chrono::milliseconds WebhookDelivery::nextWait() const
{
    const Clock::time_point now = Clock::now();
    Clock::time_point until = now + kIdleLook;
    if (m_caughtUp)
        until = std::min(until, m_nextLook);
    for (const Lane &lane : m_lanes) {
        // A lane that waits with something to post; the others call back.
        if (lane.posting == Posting::None && (lane.batch || !lane.queued.empty()))
            until = std::min(until, lane.nextPost);
    }
    if (m_nextArchive > now)
        until = std::min(until, m_nextArchive);
    return std::chrono::ceil<std::chrono::milliseconds>(std::max(until, now) - now);
}

void WebhookDelivery::takeAnswers()
{
    for (Lane &lane : m_lanes) {
        if (lane.posting == Posting::None)
            continue;
        if (std::optional<WebhookAnswer> answer = lane.poster->takeAnswer())
            answered(lane, *answer);
    }
}

void WebhookDelivery::answered(Lane &lane, const WebhookAnswer &answer)
{
    const Posting what = std::exchange(lane.posting, Posting::None);
    if (what == Posting::Live)
        answeredLive(lane, answer);
    else if (lane.batch->oneByOne)
        answeredOneOfBatch(lane, answer);
    else
        answeredBatch(lane, answer);
}

void WebhookDelivery::postDue()
{
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < m_lanes.size(); ++i) {
        Lane &lane = m_lanes[i];
        if (lane.posting != Posting::None || now < lane.nextPost)
            continue;
        if (!lane.live.empty() || takeLive(i)) {
            std::vector<const EventMessage *> messages;
            for (const EventMessage &m : lane.live)
                messages.push_back(&m);
            ++lane.liveTries;
            post(lane, Posting::Live, messages);
            continue;
        }
        if (!lane.batch && !lane.queued.empty()) {
            Batch batch;
            while (!lane.queued.empty() && batch.items.size() < static_cast<size_t>(m_settings.batch)) {
                batch.items.push_back(std::move(lane.queued.front()));
                lane.queued.pop_front();
            }
            lane.batch = std::move(batch);
        }
        if (!lane.batch)
            continue;
        std::vector<const EventMessage *> messages;
        if (lane.batch->oneByOne)
            messages.push_back(&lane.batch->items[lane.batch->next].message);
        else
            for (const Item &item : lane.batch->items)
                messages.push_back(&item.message);
        post(lane, Posting::Batch, messages);
    }
}

bool WebhookDelivery::takeLive(size_t laneIndex)
{
    if (!m_settings.live)
        return false;
    std::vector<LiveSwipe> swipes;
    {
        std::lock_guard lock(m_mutex);
        std::deque<LiveSwipe> &waiting = m_live[laneIndex];
        while (!waiting.empty() && swipes.size() < static_cast<size_t>(m_settings.batch)) {
            swipes.push_back(std::move(waiting.front()));
            waiting.pop_front();
            --m_liveWaiting;
        }
    }
    Lane &lane = m_lanes[laneIndex];
    for (const LiveSwipe &swipe : swipes)
        lane.live.push_back(m_format.live(swipe));
    lane.liveTries = 0;
    return !lane.live.empty();
}

void WebhookDelivery::post(Lane &lane, Posting what, const std::vector<const EventMessage *> &messages)
{
    lane.posting = what;
    lane.poster->post(kindOf(messages), messages.front()->key, bodyOf(messages, m_settings.batch > 1));
}

void WebhookDelivery::answeredBatch(Lane &lane, const WebhookAnswer &answer)
{
    Batch &batch = *lane.batch;
    switch (answer.verdict) {
    case WebhookAnswer::Verdict::Delivered: {
        hookAnswered(lane);
        std::vector<const Item *> items;
        for (const Item &item : batch.items)
            items.push_back(&item);
        delivered(items);
        lane.batch.reset();
        break;
    }
    case WebhookAnswer::Verdict::Retry: hookFailed(lane, answer, batch.items.size()); break;
    case WebhookAnswer::Verdict::Park:
        hookAnswered(lane);
        if (batch.items.size() == 1) {
            parkItem(batch.items.front(), answer);
            lane.batch.reset();
        } else {
            // Which of them does the hook refuse? Each is asked alone.
            batch.oneByOne = true;
            batch.next = 0;
        }
        break;
    }
}

void WebhookDelivery::answeredOneOfBatch(Lane &lane, const WebhookAnswer &answer)
{
    Batch &batch = *lane.batch;
    const Item &item = batch.items[batch.next];
    switch (answer.verdict) {
    case WebhookAnswer::Verdict::Delivered:
        hookAnswered(lane);
        delivered({&item});
        break;
    case WebhookAnswer::Verdict::Retry: hookFailed(lane, answer, 1); return;
    case WebhookAnswer::Verdict::Park:
        hookAnswered(lane);
        parkItem(item, answer);
        break;
    }
    if (++batch.next == batch.items.size())
        lane.batch.reset();
}

void WebhookDelivery::answeredLive(Lane &lane, const WebhookAnswer &answer)
{
    const size_t count = lane.live.size();
    if (answer.verdict == WebhookAnswer::Verdict::Retry && lane.liveTries == 1) {
        // Posted once more at once, by the next postDue().
        std::lock_guard lock(m_mutex);
        m_status.retried += count;
        return;
    }
    switch (answer.verdict) {
    case WebhookAnswer::Verdict::Delivered: {
        hookAnswered(lane);
        std::lock_guard lock(m_mutex);
        m_status.liveSent += count;
        break;
    }
    case WebhookAnswer::Verdict::Retry: {
        {
            std::lock_guard lock(m_mutex);
            m_status.liveDropped += count;
        }
        hookFailed(lane, answer, 0);
        break;
    }
    case WebhookAnswer::Verdict::Park: {
        hookAnswered(lane);
        say(Priority::Warning, QStringLiteral("the hook refused live swipe %1 (HTTP %2); it is dropped")
                                   .arg(QString::fromUtf8(lane.live.front().key))
                                   .arg(answer.status));
        std::lock_guard lock(m_mutex);
        m_status.liveDropped += count;
        break;
    }
    }
    lane.live.clear();
    lane.liveTries = 0;
}

void WebhookDelivery::readAhead()
{
    if (m_rewind && !rewindWhenAnswered())
        return;
    if (m_caughtUp && !m_woken.exchange(false) && Clock::now() < m_nextLook)
        return;
    m_caughtUp = false;
    std::vector<Archive::OutboxEvent> events;
    while (m_read.size() < m_windowSize) {
        const int limit = static_cast<int>(std::min(
            m_windowSize - m_read.size(), static_cast<size_t>(std::max(m_settings.batch, kLeastRead))));
        QString error;
        if (!m_feed.read(limit, events, &error)) {
            archiveFailed(error);
            return;
        }
        archiveAnswered();
        for (Archive::OutboxEvent &event : events)
            admit(event);
        if (events.size() < static_cast<size_t>(limit)) {
            m_caughtUp = true;
            m_nextLook = Clock::now() + kIdleLook;
            break;
        }
    }
    passDone();
}

bool WebhookDelivery::rewindWhenAnswered()
{
    // Once no lane has a batch in hand and the store is empty, what is left
    // in memory is only what was dropped at the failure and events done after
    // it: they are read again, from the stored position, with every answer in it.
    if (!m_store.empty())
        return false;
    for (const Lane &lane : m_lanes)
        if (lane.batch)
            return false;
    m_readFirst += m_read.size();
    m_read.clear();
    m_feed.rewind();
    m_rewind = false;
    m_caughtUp = false;
    return true;
}

void WebhookDelivery::admit(Archive::OutboxEvent &event)
{
    const uint64_t place = m_readFirst + m_read.size();
    const bool taken = takes(event);
    // Only kinds the hook does not take: passed with the events before them.
    m_read.push_back(Read{event.id, !taken});
    if (!taken)
        return;
    Lane &lane = m_lanes[static_cast<size_t>(laneOf(event.terminal, static_cast<int>(m_lanesCount)))];
    lane.queued.push_back(Item{event.id, place, event.replayOf, m_format.outbox(event)});
}

void WebhookDelivery::done(const Item &item)
{
    m_read[static_cast<size_t>(item.read - m_readFirst)].done = true;
}

void WebhookDelivery::passDone()
{
    while (!m_read.empty() && m_read.front().done) {
        m_store.advanceTo = m_read.front().id;
        m_read.pop_front();
        ++m_readFirst;
    }
    std::lock_guard lock(m_mutex);
    m_status.readAhead = m_read.size();
}

bool WebhookDelivery::storeAnswered()
{
    passDone();
    if (m_store.empty())
        return true;
    QString error;
    while (!m_store.parks.empty()) {
        const auto &[id, answer] = m_store.parks.front();
        if (!m_feed.park(id, answer, &error)) {
            archiveFailed(error);
            return false;
        }
        m_store.parks.erase(m_store.parks.begin());
    }
    while (!m_store.unparks.empty()) {
        if (!m_feed.unpark(m_store.unparks.back(), &error)) {
            archiveFailed(error);
            return false;
        }
        m_store.unparks.pop_back();
    }
    if (m_store.advanceTo) {
        if (!m_feed.advance(*m_store.advanceTo, &error)) {
            archiveFailed(error);
            return false;
        }
        m_store.advanceTo.reset();
    }
    archiveAnswered();
    return true;
}

void WebhookDelivery::refreshDepth(bool now)
{
    if (!now && Clock::now() < m_nextDepth)
        return;
    m_nextDepth = Clock::now() + m_settings.depthEvery;
    int64_t depth = 0;
    QString error;
    if (!m_feed.depth(&depth, &error)) {
        archiveFailed(error);
        return;
    }
    archiveAnswered();
    std::lock_guard lock(m_mutex);
    m_status.depth = depth;
}

void WebhookDelivery::delivered(const std::vector<const Item *> &items)
{
    for (const Item *item : items) {
        done(*item);
        if (item->replayOf)
            m_store.unparks.push_back(*item->replayOf);
    }
    std::lock_guard lock(m_mutex);
    m_status.delivered += items.size();
}

void WebhookDelivery::parkItem(const Item &item, const WebhookAnswer &answer)
{
    say(Priority::Warning, QStringLiteral("the hook refused event %1 for good (HTTP %2); it is parked")
                               .arg(QString::fromUtf8(item.message.key))
                               .arg(answer.status));
    done(item);
    m_store.parks.emplace_back(item.id, parkedAnswer(answer));
    std::lock_guard lock(m_mutex);
    ++m_status.parked;
    m_status.lastError =
        QStringLiteral("event %1 parked: %2").arg(QString::fromUtf8(item.message.key), answer.why);
}

void WebhookDelivery::hookAnswered(Lane &lane)
{
    lane.nextPost = {};
    if (lane.failures > 0) {
        lane.failures = 0;
        if (--m_failingLanes == 0) {
            say(Priority::Notice,
                QStringLiteral("the hook answers again, after %1 failed posts").arg(m_failedPosts));
            m_failedPosts = 0;
        }
    }
    if (m_failingLanes > 0)
        return;
    std::lock_guard lock(m_mutex);
    m_status.up = true;
    if (m_archiveFailures == 0)
        m_status.lastError.clear();
}

void WebhookDelivery::hookFailed(Lane &lane, const WebhookAnswer &answer, size_t events)
{
    ++lane.failures;
    ++m_failedPosts;
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    auto wait = retryDelay(lane.failures, jitter(m_random), m_settings.retryFirst, m_settings.retryMost);
    if (answer.retryAfter)
        wait = std::max<std::chrono::milliseconds>(wait, std::min(*answer.retryAfter, kMostRetryAfter));
    lane.nextPost = Clock::now() + wait;
    if (lane.failures == 1 && m_failingLanes++ == 0)
        say(Priority::Warning,
            QStringLiteral("posts fail (%1); events wait and are posted again, in order").arg(answer.why));
    const auto index = static_cast<size_t>(&lane - m_lanes.data());
    std::lock_guard lock(m_mutex);
    m_status.up = false;
    m_status.lastError = answer.why;
    m_status.retried += events;
    // Live swipes are worth little late: those of the lane waiting go, and
    // new ones are dropped until it is tried again.
    m_status.liveDropped += m_live[index].size();
    m_liveWaiting -= m_live[index].size();
    m_live[index].clear();
    m_liveHeldUntil[index] = lane.nextPost;
}

void WebhookDelivery::archiveAnswered()
{
    if (m_archiveFailures == 0)
        return;
    say(Priority::Notice, QStringLiteral("the archive answers again"));
    m_archiveFailures = 0;
    m_archiveError.clear();
    m_nextArchive = {};
    std::lock_guard lock(m_mutex);
    if (m_failingLanes == 0)
        m_status.lastError.clear();
}

void WebhookDelivery::archiveFailed(const QString &error)
{
    ++m_archiveFailures;
    if (error != m_archiveError)
        say(Priority::Warning, QStringLiteral("the archive fails (%1); trying again").arg(error));
    m_archiveError = error;
    m_nextArchive = Clock::now() + OutboxFeed::archivePause(m_archiveFailures);
    // The feed has dropped its connection and with it the place it read up
    // to: what was read and not yet posted is read again from the stored
    // position, once the batches in hand have been answered and stored. Its
    // places stay, not done, so that the position stops before them.
    for (Lane &lane : m_lanes)
        lane.queued.clear();
    m_caughtUp = false;
    m_rewind = true;
    std::lock_guard lock(m_mutex);
    m_status.lastError = error;
}

} // namespace Clockd
