// The webhook delivery's loop: what the archive must be told first, then a
// live swipe waiting, then the outbox's next request, each as soon as its
// wait (a failing hook's, a failing archive's) allows.
#include "clockd/WebhookDelivery.h"

#include "clockd/RetryDelay.h"

#include <QUrl>

#include <algorithm>
#include <csignal>
#include <pthread.h>

namespace Clockd {

namespace {

using namespace std::chrono_literals;

// What is read of the outbox at once: a batch, and with one event a request
// enough that the kinds passed over cost few reads.
constexpr int kLeastRead = 100;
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
      m_feed(m_settings.location, m_destination)
{
    m_status.destination = m_destination;
    m_status.up = true; // no post has gone unanswered yet
}

WebhookDelivery::~WebhookDelivery() { stop(); }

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
    if (!m_format.outbox || (m_settings.live && !m_format.live))
        return fail(QStringLiteral("no way to make the events' messages"));
    if (warnsPlainHttp(m_settings.hook))
        say(Priority::Warning,
            QStringLiteral("events go to %1 over plain http: anyone on the way can read them; use https")
                .arg(QUrl(m_settings.hook.url.trimmed()).host()));
    m_started = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void WebhookDelivery::stop()
{
    m_feed.requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void WebhookDelivery::wake() { m_feed.wake(); }

void WebhookDelivery::offerLive(const LiveSwipe &swipe)
{
    if (!m_settings.live)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_live.size() >= m_settings.liveQueue || Clock::now() < m_liveHeldUntil) {
            ++m_status.liveDropped;
            return;
        }
        m_live.push_back(swipe);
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
    // A write to a connection the hook has closed fails rather than ending
    // the program (libcurl's own sends already ask for no signal; TLS's may not).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    refreshDepth(true);
    while (!m_feed.stopRequested()) {
        if (Clock::now() < m_nextArchive) {
            postLive();
            m_feed.waitFor(std::chrono::ceil<std::chrono::milliseconds>(m_nextArchive - Clock::now()));
            continue;
        }
        // With a batch to post now, what the archive is to be told goes
        // while the hook answers it.
        const bool postsNow = (m_batch || m_next) && Clock::now() >= m_nextPost;
        if (!postsNow && !storeAnswered())
            continue;
        refreshDepth(false);
        postLive();
        if (!m_batch && !nextBatch())
            continue;
        if (!m_batch) {
            if (m_store.empty())
                m_feed.waitFor(kIdleLook);
            continue;
        }
        if (m_batch->items.empty()) {
            // Only kinds the hook does not take: passed at once.
            m_store.advanceTo = m_batch->lastId;
            m_batch.reset();
            continue;
        }
        if (const auto now = Clock::now(); now < m_nextPost) {
            m_feed.waitFor(std::chrono::ceil<std::chrono::milliseconds>(m_nextPost - now));
            continue;
        }
        if (m_batch->oneByOne)
            postOneOfBatch();
        else
            postBatch();
    }
    // What the hook has acknowledged is kept; a failure here posts it again
    // at the next start.
    storeAnswered();
}

bool WebhookDelivery::storeAnswered()
{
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

bool WebhookDelivery::nextBatch()
{
    if (m_next) {
        m_batch = std::exchange(m_next, std::nullopt);
        return true;
    }
    if (!readAhead())
        return false;
    m_batch = takeBatch();
    if (!m_batch) {
        // The backlog has just gone: status() says so now, not at the next count.
        bool backlogKnown = false;
        {
            std::lock_guard lock(m_mutex);
            backlogKnown = m_status.depth.value_or(0) != 0;
        }
        refreshDepth(backlogKnown);
    }
    return true;
}

bool WebhookDelivery::readAhead()
{
    if (!m_ahead.empty())
        return true;
    if (m_rewind) {
        // The connection was opened again: what it knows of the place read
        // up to is the stored position, now with every answer in it.
        m_feed.rewind();
        m_rewind = false;
    }
    std::vector<Archive::OutboxEvent> events;
    QString error;
    if (!m_feed.read(std::max(m_settings.batch, kLeastRead), events, &error)) {
        archiveFailed(error);
        return false;
    }
    archiveAnswered();
    m_ahead.assign(std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
    return true;
}

std::optional<WebhookDelivery::Batch> WebhookDelivery::takeBatch()
{
    if (m_ahead.empty())
        return std::nullopt;
    Batch batch;
    while (!m_ahead.empty() && batch.items.size() < static_cast<size_t>(m_settings.batch)) {
        Archive::OutboxEvent &event = m_ahead.front();
        batch.lastId = event.id;
        if (takes(event))
            batch.items.push_back(Item{event.id, event.replayOf, m_format.outbox(event)});
        m_ahead.pop_front();
    }
    return batch;
}

void WebhookDelivery::meanwhile()
{
    // The archive's part of the last answers, and the next batch, while the
    // hook answers this one. Not after a failure of the archive: reading
    // again from the stored position would read this batch again.
    if (!storeAnswered() || m_rewind || m_next)
        return;
    if (readAhead())
        m_next = takeBatch();
}

WebhookAnswer WebhookDelivery::post(const std::vector<const EventMessage *> &messages, bool ofTheOutbox)
{
    return m_sender.post(
        m_settings.hook, kindOf(messages), messages.front()->key, bodyOf(messages, m_settings.batch > 1),
        ofTheOutbox ? std::function<void()>([this] { meanwhile(); }) : std::function<void()>());
}

void WebhookDelivery::postBatch()
{
    std::vector<const EventMessage *> messages;
    std::vector<const Item *> items;
    for (const Item &item : m_batch->items) {
        messages.push_back(&item.message);
        items.push_back(&item);
    }
    const WebhookAnswer answer = post(messages, true);
    switch (answer.verdict) {
    case WebhookAnswer::Verdict::Delivered:
        hookAnswered();
        delivered(items);
        m_store.advanceTo = m_batch->lastId;
        m_batch.reset();
        break;
    case WebhookAnswer::Verdict::Retry: hookFailed(answer, items.size()); break;
    case WebhookAnswer::Verdict::Park:
        hookAnswered();
        if (items.size() == 1) {
            parkItem(*items.front(), answer);
            m_store.advanceTo = m_batch->lastId;
            m_batch.reset();
        } else {
            // Which of them does the hook refuse? Each is asked alone.
            m_batch->oneByOne = true;
            m_batch->next = 0;
        }
        break;
    }
}

void WebhookDelivery::postOneOfBatch()
{
    const Item &item = m_batch->items[m_batch->next];
    const WebhookAnswer answer = post({&item.message}, true);
    switch (answer.verdict) {
    case WebhookAnswer::Verdict::Delivered:
        hookAnswered();
        delivered({&item});
        break;
    case WebhookAnswer::Verdict::Retry: hookFailed(answer, 1); return;
    case WebhookAnswer::Verdict::Park:
        hookAnswered();
        parkItem(item, answer);
        break;
    }
    // The events before it, of kinds not taken, are passed with it.
    m_store.advanceTo = item.id;
    if (++m_batch->next == m_batch->items.size()) {
        m_store.advanceTo = m_batch->lastId;
        m_batch.reset();
    }
}

void WebhookDelivery::postLive()
{
    if (!m_settings.live || Clock::now() < m_nextPost)
        return;
    std::vector<LiveSwipe> swipes;
    {
        std::lock_guard lock(m_mutex);
        while (!m_live.empty() && swipes.size() < static_cast<size_t>(m_settings.batch)) {
            swipes.push_back(std::move(m_live.front()));
            m_live.pop_front();
        }
    }
    if (swipes.empty())
        return;
    std::vector<EventMessage> made;
    made.reserve(swipes.size());
    for (const LiveSwipe &swipe : swipes)
        made.push_back(m_format.live(swipe));
    std::vector<const EventMessage *> messages;
    for (const EventMessage &m : made)
        messages.push_back(&m);

    WebhookAnswer answer = post(messages, false);
    if (answer.verdict == WebhookAnswer::Verdict::Retry) {
        {
            std::lock_guard lock(m_mutex);
            m_status.retried += messages.size();
        }
        answer = post(messages, false);
    }
    switch (answer.verdict) {
    case WebhookAnswer::Verdict::Delivered: {
        hookAnswered();
        std::lock_guard lock(m_mutex);
        m_status.liveSent += messages.size();
        break;
    }
    case WebhookAnswer::Verdict::Retry: {
        {
            std::lock_guard lock(m_mutex);
            m_status.liveDropped += messages.size();
        }
        hookFailed(answer, 0);
        break;
    }
    case WebhookAnswer::Verdict::Park: {
        hookAnswered();
        say(Priority::Warning, QStringLiteral("the hook refused live swipe %1 (HTTP %2); it is dropped")
                                   .arg(QString::fromUtf8(messages.front()->key))
                                   .arg(answer.status));
        std::lock_guard lock(m_mutex);
        m_status.liveDropped += messages.size();
        break;
    }
    }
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
    for (const Item *item : items)
        if (item->replayOf)
            m_store.unparks.push_back(*item->replayOf);
    std::lock_guard lock(m_mutex);
    m_status.delivered += items.size();
}

void WebhookDelivery::parkItem(const Item &item, const WebhookAnswer &answer)
{
    say(Priority::Warning, QStringLiteral("the hook refused event %1 for good (HTTP %2); it is parked")
                               .arg(QString::fromUtf8(item.message.key))
                               .arg(answer.status));
    m_store.parks.emplace_back(item.id, parkedAnswer(answer));
    std::lock_guard lock(m_mutex);
    ++m_status.parked;
    m_status.lastError =
        QStringLiteral("event %1 parked: %2").arg(QString::fromUtf8(item.message.key), answer.why);
}

void WebhookDelivery::hookAnswered()
{
    if (m_postFailures > 0)
        say(Priority::Notice,
            QStringLiteral("the hook answers again, after %1 failed posts").arg(m_postFailures));
    m_postFailures = 0;
    m_nextPost = {};
    std::lock_guard lock(m_mutex);
    m_status.up = true;
    if (m_archiveFailures == 0)
        m_status.lastError.clear();
}

void WebhookDelivery::hookFailed(const WebhookAnswer &answer, size_t events)
{
    ++m_postFailures;
    std::uniform_real_distribution<double> jitter(-1.0, 1.0);
    auto wait = retryDelay(m_postFailures, jitter(m_random), m_settings.retryFirst, m_settings.retryMost);
    if (answer.retryAfter)
        wait = std::max<std::chrono::milliseconds>(wait, std::min(*answer.retryAfter, kMostRetryAfter));
    m_nextPost = Clock::now() + wait;
    if (m_postFailures == 1)
        say(Priority::Warning,
            QStringLiteral("posts fail (%1); events wait and are posted again, in order").arg(answer.why));
    std::lock_guard lock(m_mutex);
    m_status.up = false;
    m_status.lastError = answer.why;
    m_status.retried += events;
    // Live swipes are worth little late: those waiting go, and new ones are
    // dropped until the hook is tried again.
    m_status.liveDropped += m_live.size();
    m_live.clear();
    m_liveHeldUntil = m_nextPost;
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
    if (m_postFailures == 0)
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
    // to: what was read after the batch in hand is read again from the
    // stored position, once that batch has been answered and stored.
    m_ahead.clear();
    m_next.reset();
    m_rewind = true;
    std::lock_guard lock(m_mutex);
    m_status.lastError = error;
}

} // namespace Clockd
