// GET /api/v1/events: clockd's events as Server-Sent Events, each with its key
// as its id, of the kinds asked for. A client that comes back with the key it
// had last (Last-Event-ID) goes on after it: from the fan-out's ring while the
// key is there, else, for a swipe or terminal event, from the outbox (on the
// listener's thread, a page at a time as the connection takes it, up to the
// events published before it joined; those after come through its queue, so
// that none is missed and none sent twice). The stream waits for its next
// event on its suspended connection, and looks at its login again now and
// then, so that it ends with its session.
#include "clockd/api/Routes.h"

#include "clockd/EventFanout.h"
#include "clockd/EventJson.h"
#include "clockd/api/ApiAnswers.h"

#include <QStringDecoder>

#include <memory>

namespace Clockd::Api {

namespace {

// Events read from the outbox after a key, at most, on one connection: a
// client further behind is sent these, then its stream ends, and it
// connects again after the last of them.
constexpr int64_t kMostCatchUp = 10000;
constexpr int kCatchUpPage = 200;
constexpr qsizetype kPiece = 64 * 1024;
constexpr auto kLoginCheckEvery = Sessions::kCheckEvery;
// How long a client's reader waits before it connects again after the end.
constexpr const char *kRetry = "retry: 2000\n\n";

// kinds=swipe,live: nullopt and a refusal naming the parameter for a kind
// not known; without the parameter, every kind.
std::optional<EventKinds> streamKinds(QueryReader &reader)
{
    const auto text = reader.text("kinds", 64);
    if (reader.failed())
        return std::nullopt;
    if (!text)
        return EventKinds{};
    EventKinds kinds{false, false, false};
    for (const QString &part : text->split(u',')) {
        const QString kind = part.trimmed();
        if (kind == QLatin1String("swipe"))
            kinds.swipe = true;
        else if (kind == QLatin1String("live"))
            kinds.live = true;
        else if (kind == QLatin1String("terminal"))
            kinds.terminal = true;
        else
            return std::nullopt;
    }
    return kinds;
}

bool catchUpTakes(const EventKinds &kinds, const QString &kind)
{
    return (kind == QLatin1String("swipe") && kinds.swipe) ||
           (kind == QLatin1String("terminal") && kinds.terminal);
}

struct CatchUp {
    int64_t after = 0;   // the outbox's event sent last (the client's, to start with)
    int64_t through = 0; // the last one the fan-out had published when the client joined
    int64_t read = 0;
};

class EventStream {
public:
    EventStream(ApiCore &core, HttpRequest request, EventKinds kinds,
                std::shared_ptr<EventFanout::Subscription> subscription, std::vector<StreamEntry> missed,
                std::optional<CatchUp> catchUp, QByteArray first)
        : m_core(core), m_request(std::move(request)), m_kinds(kinds),
          m_subscription(std::move(subscription)), m_missed(std::move(missed)), m_catchUp(catchUp),
          m_first(std::move(first)), m_checkedAt(core.sessions().now())
    {
    }

    HttpStreamStep next(QByteArray *out)
    {
        if (!m_first.isEmpty()) {
            out->swap(m_first);
            return HttpStreamStep::More;
        }
        if (!loginHolds()) {
            out->append(sseComment("the login has ended"));
            return HttpStreamStep::End;
        }
        if (m_missedAt < m_missed.size()) {
            while (m_missedAt < m_missed.size() && out->size() < kPiece)
                out->append(m_missed[m_missedAt++]->frame);
            return HttpStreamStep::More;
        }
        if (m_catchUp)
            return catchUp(out);
        switch (m_subscription->take(out, kPiece)) {
        case EventFanout::Subscription::Taken::Sent: return HttpStreamStep::More;
        case EventFanout::Subscription::Taken::Ended: return HttpStreamStep::End;
        case EventFanout::Subscription::Taken::Nothing: break;
        }
        return HttpStreamStep::Wait;
    }

private:
    // A session that ended, or a token removed, ends the stream: looked at
    // again at most every kLoginCheckEvery (which counts as the session's use).
    bool loginHolds()
    {
        const auto now = m_core.sessions().now();
        if (now - m_checkedAt < kLoginCheckEvery)
            return true;
        m_checkedAt = now;
        const auto who = m_core.authenticate(m_request);
        const HttpResponse *refusal = std::get_if<HttpResponse>(&who);
        return !refusal || refusal->status != 401;
    }

    HttpStreamStep catchUp(QByteArray *out)
    {
        CatchUp &c = *m_catchUp;
        QString error;
        std::vector<Archive::OutboxEvent> events;
        Archive::Outbox *outbox = m_core.stores().outbox(&error);
        if (!outbox || !outbox->readOriginals(c.after, c.through, kCatchUpPage, events, &error)) {
            m_core.archiveFailed(error);
            return HttpStreamStep::Failed;
        }
        const QString site = m_core.settings().site;
        const QDateTime now = QDateTime::currentDateTime();
        for (const Archive::OutboxEvent &e : events) {
            c.after = e.id;
            if (!catchUpTakes(m_kinds, e.kind))
                continue;
            const QByteArray json = eventJson(e, site, now);
            if (!json.isEmpty())
                out->append(sseFrame(e.kind.toUtf8(), eventKey(e).toUtf8(), json));
        }
        c.read += static_cast<int64_t>(events.size());
        if (events.empty() || c.after == c.through) {
            m_catchUp.reset();
        } else if (c.read >= kMostCatchUp) {
            out->append(sseComment("more events to catch up: connect again with the Last-Event-ID of the "
                                   "last event taken"));
            return HttpStreamStep::End;
        }
        return HttpStreamStep::More;
    }

    ApiCore &m_core;
    const HttpRequest m_request;
    const EventKinds m_kinds;
    std::shared_ptr<EventFanout::Subscription> m_subscription;
    std::vector<StreamEntry> m_missed;
    size_t m_missedAt = 0;
    std::optional<CatchUp> m_catchUp;
    QByteArray m_first;
    Sessions::Clock::time_point m_checkedAt;
};

// The outbox's event of a key (nullopt: none there), or a refusal (503).
std::optional<std::optional<int64_t>> outboxEventOf(ApiCore &core, const EventKeyParts &key,
                                                    HttpResponse *refusal)
{
    QString error;
    Archive::Outbox *outbox = core.stores().outbox(&error);
    std::optional<int64_t> id;
    bool is = false;
    const bool ok = outbox && (key.position ? outbox->swipeEventOf(key.terminal, *key.position, &id, &error)
                                            : outbox->isOriginal(*key.eventId, QString::fromLatin1(key.kind),
                                                                 key.terminal, &is, &error));
    if (!ok) {
        *refusal = core.archiveFailed(error);
        return std::nullopt;
    }
    if (key.eventId && is)
        id = key.eventId;
    return id;
}

HttpResponse eventsAnswer(ApiCore &core, EventFanout &fanout, const HttpRequest &r)
{
    QueryReader reader(r, {"kinds"});
    const std::optional<EventKinds> kinds = streamKinds(reader);
    if (reader.failed())
        return reader.refusal();
    if (!kinds)
        return apiError(400, QStringLiteral("not a list of swipe, live and terminal"),
                        QStringLiteral("kinds"));
    std::optional<EventKeyParts> resume;
    QByteArray resumeKey;
    if (const auto header = r.headers.find("last-event-id");
        header != r.headers.end() && !header->second.isEmpty()) {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(header->second);
        resume = header->second.size() <= 400 && !utf8.hasError() ? parseEventKey(text) : std::nullopt;
        if (!resume)
            return apiError(400, QStringLiteral("not the key of an event"), QStringLiteral("Last-Event-ID"));
        resumeKey = header->second;
    }
    EventFanout::Joined joined = fanout.subscribe(*kinds, resumeKey);
    if (!joined.subscription) {
        HttpResponse busy = apiError(503, QStringLiteral("too many event streams are open"));
        busy.headers.emplace_back("Retry-After", "10");
        return busy;
    }
    QByteArray first = kRetry;
    std::optional<CatchUp> catchUp;
    if (resume && !joined.fromRing) {
        std::optional<int64_t> event;
        if (resume->kind != "live") {
            if (!joined.outboxThrough)
                return apiError(503, QStringLiteral("the archive does not answer"));
            HttpResponse refusal;
            const auto found = outboxEventOf(core, *resume, &refusal);
            if (!found)
                return refusal;
            event = *found;
        }
        if (event)
            catchUp = CatchUp{*event, *joined.outboxThrough, 0};
        else
            first += sseComment("the events after this Last-Event-ID are no longer kept: the stream starts "
                                "with the next event");
    }
    HttpResponse answer{200, "text/event-stream", {}, {}};
    // A reverse proxy (nginx) would otherwise hold the events back.
    answer.headers.emplace_back("X-Accel-Buffering", "no");
    auto subscription = joined.subscription;
    auto stream = std::make_shared<EventStream>(core, r, *kinds, std::move(joined.subscription),
                                                std::move(joined.missed), catchUp, std::move(first));
    answer.stream = [stream](QByteArray *out) { return stream->next(out); };
    answer.wakeWith = [subscription](HttpStreamWake wake) { subscription->setWake(std::move(wake)); };
    return answer;
}

} // namespace

void addEventRoutes(ApiRouter &router, EventFanout &fanout)
{
    ApiCore &core = router.core();
    router.add({"GET", "/api/v1/events", Archive::Role::Viewer,
                [&core, &fanout](ApiCall &call) { return eventsAnswer(core, fanout, call.request); }});
}

} // namespace Clockd::Api
