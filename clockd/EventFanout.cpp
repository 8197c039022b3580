// The fan-out under one lock: publish() appends an event's one frame to the
// queue of each client that takes its kind, take() moves a client's frames
// out; the wakes are called after the lock is let go, since a wake waits for
// the listener (which may be freeing a stream, whose subscription then wants
// the lock).
#include "clockd/EventFanout.h"

#include <algorithm>
#include <atomic>
#include <set>

namespace Clockd {

namespace {

using Entry = StreamEntry;
using FanoutClock = std::chrono::steady_clock;

// A kind that is none of the three goes to no client.
bool takesKind(const EventKinds &kinds, const QByteArray &kind)
{
    if (kind == "swipe")
        return kinds.swipe;
    if (kind == "live")
        return kinds.live;
    return kind == "terminal" && kinds.terminal;
}

// A client that has not called setWake() yet has an empty function, and calling one of those would
// throw.
void callAll(const std::vector<std::function<void()>> &wakes)
{
    for (const auto &wake : wakes)
        if (wake)
            wake();
}

} // namespace

QByteArray sseFrame(const QByteArray &kind, const QByteArray &key, const QByteArray &json)
{
    QByteArray frame;
    // The fixed text is at most 21 bytes (5 for the id, 7 for "event: ", 7 for the break and
    // "data: ", 2 at the end), so 24 spares a second allocation. The JSON goes in as it is and
    // must be a single line: a line break would end the data field early.
    frame.reserve(key.size() + kind.size() + json.size() + 24);
    if (!key.contains('\n') && !key.contains('\r') && !key.contains('\0'))
        frame.append("id: ").append(key).append('\n');
    return frame.append("event: ").append(kind).append("\ndata: ").append(json).append("\n\n");
}

QByteArray sseComment(const QByteArray &text) { return ": " + text + "\n\n"; }

struct EventFanout::Subscription::State {
    EventKinds kinds;
    std::deque<Entry> queue;
    // The sum of the frame sizes in queue; whatever changes the one must change the other.
    size_t queuedBytes = 0;
    std::function<void()> wake;
    FanoutClock::time_point lastSent = FanoutClock::now();
    // Set by keepAlive() and cleared by take(), so that a client is woken once for a comment and
    // not at every round until it comes for it.
    bool keepAliveDue = false;
    std::optional<QByteArray> last; // the last comment: the stream ends after it
};

struct EventFanout::Shared {
    FanoutLimits limits;
    mutable std::mutex mutex; // everything below and every subscription's State
    // Not owned: subscribe() enters a State and its Subscription's destructor removes it, both
    // under the mutex.
    std::set<Subscription::State *> clients;
    std::deque<Entry> ring;
    std::optional<int64_t> outboxThrough;
    uint64_t dropped = 0;
    bool stopping = false;
    std::condition_variable stop;

    // The client's wake once it has something new; called after the lock.
    std::function<void()> queue(Subscription::State &client, const Entry &event)
    {
        // A client whose last comment is set takes no more events, so nothing can follow that
        // comment.
        if (client.last || !takesKind(client.kinds, event->kind))
            return {};
        // With a limit of 1000 the thousandth frame still fits and the next one drops the client.
        // A single frame larger than queuedBytes drops it even when its queue is empty.
        if (client.queue.size() + 1 > limits.queuedEvents ||
            client.queuedBytes + static_cast<size_t>(event->frame.size()) > limits.queuedBytes) {
            // Too slow: what it missed is the ring's or the outbox's, for
            // its reconnection after the last event it had.
            ++dropped;
            client.queue.clear();
            client.queuedBytes = 0;
            client.last = sseComment("too far behind: events were left out; connect again with the "
                                     "Last-Event-ID of the last event taken");
            return client.wake;
        }
        // Only the step from empty to filled wakes the client. Its stream must therefore go on
        // calling take() until that returns Nothing; if it stopped with frames left, no later
        // event would wake it.
        const bool first = client.queue.empty();
        client.queue.push_back(event);
        client.queuedBytes += static_cast<size_t>(event->frame.size());
        return first ? client.wake : std::function<void()>();
    }
};

EventFanout::EventFanout(FanoutLimits limits) : m_shared(std::make_shared<Shared>())
{
    // Set before the thread starts, since keepAlive() reads the limits at once.
    m_shared->limits = limits;
    m_keepAlive = std::thread([this] { keepAlive(); });
}

EventFanout::~EventFanout()
{
    {
        // The flag changes under the lock so that keepAlive() cannot miss it between testing it
        // and going to sleep. The lock is let go before the join, because that thread needs it to
        // finish.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->stop.notify_all();
    m_keepAlive.join();
    endAll("clockd stops");
}

EventFanout::Joined EventFanout::subscribe(const EventKinds &kinds, const QByteArray &resumeKey)
{
    Joined joined;
    std::lock_guard lock(m_shared->mutex);
    if (static_cast<int>(m_shared->clients.size()) >= m_shared->limits.clients)
        return joined;
    joined.subscription = std::make_shared<Subscription>(m_shared, kinds);
    Subscription::State &state = *joined.subscription->m_state;
    m_shared->clients.insert(&state);
    // Read under the same lock that entered the client: each event is either covered by this place
    // and the ring, or comes through the queue, and none falls between.
    joined.outboxThrough = m_shared->outboxThrough;
    if (resumeKey.isEmpty())
        return joined;
    const auto &ring = m_shared->ring;
    const auto found =
        std::find_if(ring.rbegin(), ring.rend(), [&](const Entry &e) { return e.get()->key == resumeKey; });
    if (found == ring.rend())
        return joined;
    joined.fromRing = true;
    // base() of a reverse iterator points one past the element found: with a ring of a, b, c, d
    // and the key b, missed begins at c. For the key d it stays empty while fromRing is still
    // true.
    for (auto it = found.base(); it != ring.end(); ++it)
        if (takesKind(kinds, (*it)->kind))
            joined.missed.push_back(*it);
    return joined;
}

void EventFanout::setOutboxPlace(int64_t id)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->outboxThrough = id;
}

void EventFanout::publish(const std::vector<StreamEvent> &events, int64_t outboxThrough)
{
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard lock(m_shared->mutex);
        for (const StreamEvent &e : events) {
            // The ring and the queues share this one unchangeable copy, which lives until the last
            // of them lets go of it.
            const Entry entry = std::make_shared<const StreamEvent>(e);
            m_shared->ring.push_back(entry);
            while (m_shared->ring.size() > m_shared->limits.ring)
                m_shared->ring.pop_front();
            for (Subscription::State *client : m_shared->clients)
                if (auto wake = m_shared->queue(*client, entry))
                    wakes.push_back(std::move(wake));
        }
        // The place only moves forward here: 40 published after 42 leaves 42. setOutboxPlace()
        // sets it without that check.
        if (outboxThrough > 0)
            m_shared->outboxThrough = std::max(outboxThrough, m_shared->outboxThrough.value_or(0));
    }
    callAll(wakes);
}

void EventFanout::endAll(const QByteArray &why)
{
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard lock(m_shared->mutex);
        for (Subscription::State *client : m_shared->clients) {
            if (client->last)
                continue;
            // The queue is kept, unlike for a client that is too slow: take() hands out its frames
            // first and this comment after them.
            client->last = sseComment(why);
            wakes.push_back(client->wake);
        }
    }
    callAll(wakes);
}

void EventFanout::setMostClients(int clients)
{
    std::lock_guard lock(m_shared->mutex);
    // A lower limit ends no stream; it only makes subscribe() refuse newcomers until enough
    // clients have left.
    m_shared->limits.clients = clients;
}

int EventFanout::clients() const
{
    std::lock_guard lock(m_shared->mutex);
    return static_cast<int>(m_shared->clients.size());
}

uint64_t EventFanout::dropped() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->dropped;
}

void EventFanout::keepAlive()
{
    Shared &shared = *m_shared;
    std::unique_lock lock(shared.mutex);
    while (!shared.stopping) {
        // A tenth of the period at most late: each client's own time counts.
        shared.stop.wait_for(lock, std::max(shared.limits.keepAlive / 10, std::chrono::milliseconds(1)),
                             [&] { return shared.stopping; });
        const auto now = FanoutClock::now();
        std::vector<std::function<void()>> wakes;
        for (Subscription::State *client : shared.clients) {
            if (client->keepAliveDue || client->last || now - client->lastSent < shared.limits.keepAlive)
                continue;
            client->keepAliveDue = true;
            wakes.push_back(client->wake);
        }
        // The wakes are copies, so a client may leave while the lock is open without this loop
        // touching its State.
        lock.unlock();
        callAll(wakes);
        lock.lock();
    }
}

EventFanout::Subscription::Subscription(std::shared_ptr<Shared> shared, const EventKinds &kinds)
    : m_shared(std::move(shared)), m_state(std::make_unique<State>())
{
    m_state->kinds = kinds;
}

// Taken out under the lock before m_state is freed, so that no one walking the clients meets a
// dangling pointer. The thread that drops the last reference must not hold the mutex.
EventFanout::Subscription::~Subscription()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->clients.erase(m_state.get());
}

void EventFanout::Subscription::setWake(std::function<void()> wake)
{
    std::lock_guard lock(m_shared->mutex);
    m_state->wake = std::move(wake);
}

EventFanout::Subscription::Taken EventFanout::Subscription::take(QByteArray *out, qsizetype most)
{
    std::lock_guard lock(m_shared->mutex);
    State &s = *m_state;
    const qsizetype before = out->size();
    // The first frame goes out whatever its size, or one larger than most would block the queue
    // for good. With most at 100, an empty out and frames of 60, 30 and 20 bytes, the first two
    // are taken and the third waits.
    while (!s.queue.empty() &&
           (out->size() == before || out->size() + s.queue.front()->frame.size() <= most)) {
        out->append(s.queue.front()->frame);
        s.queuedBytes -= static_cast<size_t>(s.queue.front()->frame.size());
        s.queue.pop_front();
    }
    // Nothing appended means the queue is empty, so the last comment comes in a call of its own,
    // after the call that sent the final frames.
    if (out->size() == before && s.last) {
        out->append(*s.last);
        return Taken::Ended;
    }
    // Frames do the work of a keep-alive, so the comment is added only when there were none; the
    // flag is cleared in both cases.
    if (out->size() == before && s.keepAliveDue)
        out->append(sseComment("keep-alive"));
    s.keepAliveDue = false;
    if (out->size() == before)
        return Taken::Nothing;
    s.lastSent = FanoutClock::now();
    return Taken::Sent;
}

} // namespace Clockd
