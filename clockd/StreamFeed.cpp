// The feed's loop: live swipes first (they are the early hint), then a page
// of the outbox, then a wait for the next wake, live swipe or look.
#include "clockd/StreamFeed.h"

#include "clockd/Log.h"
#include "clockd/OutboxFeed.h"

namespace Clockd {

StreamFeed::StreamFeed(EventFanout &fanout, QString location, EventFormat format)
    : m_fanout(fanout), m_location(std::move(location)), m_format(std::move(format))
{
}

// The thread works on this object's members, and destroying a std::thread that is still joinable
// ends the program.
StreamFeed::~StreamFeed() { stop(); }

void StreamFeed::start()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_thread = std::thread([this] { run(); });
}

void StreamFeed::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the change cannot fall between the feed thread's check of its
        // condition and its sleep, where the notification would be lost.
        m_stop = true;
    }
    m_changed.notify_all();
    // Joined with the mutex released, because run() needs it to see m_stop. A second stop() finds
    // nothing to join.
    if (m_thread.joinable())
        m_thread.join();
}

void StreamFeed::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_changed.notify_all();
}

void StreamFeed::offerLive(const LiveSwipe &swipe)
{
    {
        std::lock_guard lock(m_mutex);
        // When full, the oldest swipe gives way to the newest, and the caller never waits for
        // room.
        if (m_live.size() >= kLiveQueue)
            m_live.pop_front();
        m_live.push_back(swipe);
    }
    m_changed.notify_all();
}

void StreamFeed::setFormat(EventFormat format)
{
    std::lock_guard lock(m_mutex);
    m_format = std::move(format);
}

bool StreamFeed::readPage(bool *full)
{
    *full = false;
    QString error;
    if (!m_outbox)
        m_outbox = Archive::Outbox::open(m_location, &error);
    int64_t end = 0;
    // Only the first successful look sets the place to the outbox's end, so events already there
    // are not published. Later reconnections keep m_place and go on from it, which brings in what
    // was written during the failure.
    if (m_outbox && !m_place && m_outbox->lastReadable(&end, &error)) {
        m_place = end;
        m_fanout.setOutboxPlace(end);
    }
    std::vector<Archive::OutboxEvent> events;
    if (!m_outbox || !m_place || !m_outbox->readOriginals(*m_place, std::nullopt, kPage, events, &error)) {
        // Dropping the connection makes the next call open a new one. The warning below is logged
        // once for a run of failures, since m_failing stays true until a read succeeds.
        m_outbox.reset();
        if (!std::exchange(m_failing, true))
            log(Priority::Warning, "event stream: " + error + " (tried again later)");
        return false;
    }
    if (std::exchange(m_failing, false))
        log(Priority::Notice, QStringLiteral("event stream: the outbox is read again"));
    if (events.empty())
        return true;
    EventFormat format;
    {
        // Copied so that the page is formatted without the lock, and setFormat() or offerLive()
        // need not wait for it.
        std::lock_guard lock(m_mutex);
        format = m_format;
    }
    std::vector<StreamEvent> frames;
    frames.reserve(events.size());
    for (const Archive::OutboxEvent &e : events) {
        const EventMessage m = format.outbox(e);
        if (!m.json.isEmpty()) // one no receiver could read: the deliveries park it
            frames.push_back({m.kind, m.key, sseFrame(m.kind, m.key, m.json), e.id});
    }
    // Moves past events that gave no frame too; otherwise a page made up only of those would be
    // read again for ever.
    m_place = events.back().id;
    m_fanout.publish(frames, *m_place);
    *full = static_cast<int>(events.size()) == kPage;
    return true;
}

void StreamFeed::run()
{
    int failures = 0;
    for (;;) {
        std::deque<LiveSwipe> live;
        EventFormat format;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
            // Takes the whole queue at once, leaving it empty for offerLive() while these swipes
            // are formatted and published without the lock.
            live.swap(m_live);
            format = m_format;
            // Cleared before the outbox is read: a wake() during the read sets it again and ends
            // the coming wait at once, so records stored meanwhile are not left until the next
            // look.
            m_woken = false;
        }
        if (!live.empty()) {
            std::vector<StreamEvent> frames;
            for (const LiveSwipe &s : live) {
                const EventMessage m = format.live(s);
                frames.push_back({m.kind, m.key, sseFrame(m.kind, m.key, m.json), 0});
            }
            m_fanout.publish(frames);
        }
        bool full = false;
        const bool ok = readPage(&full);
        failures = ok ? 0 : failures + 1;
        // A full page may have more behind it, so there is no wait: 1200 new events are read as
        // 500, 500 and 200, and only then does the thread sleep. Live swipes still get their turn
        // between pages.
        if (full)
            continue;
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, ok ? kLookEvery : OutboxFeed::archivePause(failures),
                           [this] { return m_stop || m_woken || !m_live.empty(); });
    }
    m_outbox.reset(); // on the thread that opened it
}

} // namespace Clockd
