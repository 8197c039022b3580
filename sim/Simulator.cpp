#include "sim/Simulator.h"

#include "halvex/wire/ComPortMap.h"
#include "halvex/wire/Frame.h"
#include "sim/LineSession.h"
#include "sim/Listen.h"
#include "sim/Pty.h"
#include "sim/RecordGen.h"
#include "sim/RecordWire.h"
#include "sim/StateFile.h"
#include "sim/SwipeSchedule.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

namespace sim {

using Clock = std::chrono::steady_clock;

namespace {

// "HX" and eight hexadecimal digits of a hash of the endpoint and device number.
std::string unitSerial(const std::string &endpoint, int id)
{
    uint32_t h = 2166136261u;
    for (const char c : endpoint + "/" + std::to_string(id))
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "HX%08X", h);
    return text;
}

struct OutChunk {
    std::vector<uint8_t> bytes;
    size_t written = 0;  // bytes already out
    Clock::time_point notBefore;
    bool dropAfter = false;  // close the connection once this chunk is out
};

struct Connection;
struct Endpoint;

// What an event of the I/O loop's epoll set is about: a listener, a
// connection, or (both null) the wake-up.
struct Watch {
    Endpoint *listener = nullptr;
    Connection *connection = nullptr;
};

// Swipes made on one terminal (Simulator::swipeCounts).
struct Swipes {
    uint64_t stored = 0;
    uint64_t refused = 0;
};

struct Endpoint {
    std::string name;
    int listenFd = -1;   // TCP endpoints
    PtyLine pty;         // pseudo-terminal endpoints
    int baud = 0;
    std::vector<TerminalState> terminals;
    // Encoded records per terminal, shared by the endpoint's connections:
    // one copy however many connections download.
    std::vector<EncodedRecords> encoded;
    std::vector<Swipes> swipes; // per terminal
    // The connections of this endpoint (owned by the simulator), so that a
    // change of records concerns them and not every connection.
    std::vector<Connection *> connections;
    // While accept() fails for want of descriptors or memory the listener
    // rests instead of waking the loop again at once.
    Clock::time_point acceptPausedUntil{};
    Watch watch{this, nullptr};
    bool watched = false; // the listener is in the loop's set for reading
    // Fault bookkeeping: replies and requests seen since the plan was set,
    // and the seeded generator of garbage and noise.
    uint64_t faultReplies = 0;
    uint64_t faultRequests = 0;
    std::mt19937_64 faultRng{1};

    bool isPty() const { return pty.master >= 0; }
};

struct Connection {
    int fd = -1;
    Endpoint *endpoint = nullptr;
    std::unique_ptr<LineSession> session;
    std::deque<OutChunk> out;
    size_t queuedBytes = 0;  // bytes in out not yet written
    uint64_t replies = 0;
    // Pacing at 10 bits a byte: bytes sent since the line last went idle.
    Clock::time_point pacedOrigin{};
    uint64_t pacedSent = 0;
    uint32_t streamBursts = 0;  // bursts of the running record stream so far
    bool closing = false;
    Watch watch{nullptr, this};
    uint32_t watched = 0; // the epoll events the loop waits for
    bool timed = false;   // in the loop's list of connections with a turn due
};

void checkIds(const std::vector<int> &ids)
{
    if (ids.empty())
        throw std::runtime_error("an endpoint needs at least one device number");
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] < 0 || ids[i] > 255)
            throw std::runtime_error("device number out of range: " + std::to_string(ids[i]));
        for (size_t j = 0; j < i; ++j)
            if (ids[j] == ids[i])
                throw std::runtime_error("device number twice on one line: " +
                                         std::to_string(ids[i]));
    }
}

}  // namespace

struct Simulator::Impl {
    SimOptions options;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<Endpoint>> endpoints;
    std::vector<std::unique_ptr<Connection>> connections;
    FaultPlan faults;
    SimStats stats;
    RecordGen gen;
    // The automatic swipes draw from streams of their own, so that filling
    // and control swipes do not shift them.
    RecordGen autoGen;
    SwipeSchedule schedule;
    int wakeFd = -1;
    int epollFd = -1;
    Watch wakeWatch;
    // Connections that need a turn at a time of their own (a late or paced
    // reply, the next burst of a record stream); the others wait for their
    // sockets alone, so an idle connection costs the loop nothing.
    std::vector<Connection *> timed;
    std::vector<Connection *> turn;  // those of timed taking their turn now
    std::atomic<bool> stopping{false};
    std::thread thread;

    explicit Impl(SimOptions o)
        : options(std::move(o)), gen(options.seed), autoGen(options.seed + 1), schedule(options.seed + 2)
    {
    }

    void log(const std::string &line) const
    {
        if (options.log)
            options.log(line);
    }

    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // Every terminal answers a serial number (parameter item 1) of its own,
    // made from its endpoint and device number: the record archive keeps a
    // terminal's records under that number, so two emulated terminals must
    // never share one.
    std::vector<TerminalState> makeTerminals(const std::string &endpoint, const std::vector<int> &ids)
    {
        std::vector<TerminalState> ts;
        for (int id : ids) {
            ts.push_back(makeTerminal(id));
            ts.back().params[1] = unitSerial(endpoint, id);
            gen.fill(ts.back(), options.recordFill);
        }
        return ts;
    }

    void addConnection(int fd, Endpoint *ep)
    {
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->endpoint = ep;
        c->session =
            std::make_unique<LineSession>(ep->terminals, ep->isPty() ? ep->baud : 0, &ep->encoded);
        c->session->setTrace(options.trace.get(), fd);
        c->session->setPassOver(
            [this, conn = c.get()](const hxwire::Frame &request) { return passOver(*conn, request); });
        ep->connections.push_back(c.get());
        epoll_event ev{};
        ev.events = c->watched = EPOLLIN;
        ev.data.ptr = &c->watch;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
        connections.push_back(std::move(c));
    }

    // The fault that passes requests over: the terminal neither executes nor
    // answers them. Counted per request, by the request's command code.
    bool passOver(const Connection &c, const hxwire::Frame &request)
    {
        Endpoint &ep = *c.endpoint;
        const Faults &f = faultsFor(ep);
        if (!f.ignoreRequest || !f.aimsAt(request.command) || !f.hits(ep.faultRequests++))
            return false;
        if (hxwire::TraceFile *const trace = options.trace.get())
            trace->event(c.fd, request.device, request.command, request.sequence,
                         "fault: request passed over, not executed and not answered");
        return true;
    }

    void closeConnection(Connection &c)
    {
        if (c.fd >= 0)
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
        if (c.fd >= 0 && !c.endpoint->isPty())
            ::close(c.fd);
        c.fd = -1;
    }

    // Waits for the events a connection needs now: readable unless its
    // reader is paused, writable while replies wait for room in the socket.
    void watch(Connection &c, Clock::time_point due)
    {
        uint32_t events = readPaused(c) ? 0u : uint32_t{EPOLLIN};
        if (!c.out.empty() && due == Clock::time_point::max())
            events |= EPOLLOUT;
        if (events != c.watched) {
            epoll_event ev{};
            ev.events = events;
            ev.data.ptr = &c.watch;
            ::epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &ev);
            c.watched = events;
        }
        if (due != Clock::time_point::max() && !c.timed) {
            c.timed = true;
            timed.push_back(&c);
        }
    }

    // A listener that rests is left out of the set until its rest is over.
    void watchListener(Endpoint &ep, bool on)
    {
        if (ep.watched == on)
            return;
        epoll_event ev{};
        ev.events = on ? uint32_t{EPOLLIN} : 0u;
        ev.data.ptr = &ep.watch;
        ::epoll_ctl(epollFd, EPOLL_CTL_MOD, ep.listenFd, &ev);
        ep.watched = on;
    }

    const Faults &faultsFor(const Endpoint &ep) const { return faults.forEndpoint(ep.name); }

    static void traceFault(hxwire::TraceFile &trace, const Connection &c, const Faults &f,
                           const std::vector<uint8_t> &frame)
    {
        std::string what = "fault:";
        if (f.noAnswer)
            what += " reply swallowed";
        if (f.lateAnswerMs > 0)
            what += " reply held back " + std::to_string(f.lateAnswerMs) + " ms";
        if (f.badCheckByte)
            what += " check byte spoiled";
        if (f.garbageBytes > 0)
            what += " " + std::to_string(f.garbageBytes) + " garbage bytes before";
        if (f.noiseRate > 0.0)
            what += " line noise";
        if (f.dropAfterFrames > 0)
            what += " connection dropped after " + std::to_string(f.dropAfterFrames) + " replies";
        const bool whole = frame.size() >= hxwire::kHeaderSize;
        trace.event(c.fd, whole ? frame[1] : -1, whole ? frame[2] : -1, whole ? frame[3] : -1, what);
    }

    // Applies the fault plan to one reply and queues what is left of it.
    void queueReply(Connection &c, std::vector<uint8_t> frame, Clock::time_point now)
    {
        Endpoint &ep = *c.endpoint;
        const Faults &f = faultsFor(ep);
        const bool aimed = frame.size() > 2 && f.aimsAt(frame[2]);
        const bool hit = aimed && f.hits(ep.faultReplies++) && f.any();
        OutChunk chunk;
        chunk.notBefore = c.out.empty() ? now : std::max(now, c.out.back().notBefore);
        if (c.out.empty() && c.pacedOrigin + pacedByteTime(c) * static_cast<int64_t>(c.pacedSent) < now) {
            c.pacedOrigin = now;  // the line was idle: pacing starts afresh
            c.pacedSent = 0;
        }
        hxwire::TraceFile *const trace = options.trace.get();
        if (hit && trace)
            traceFault(*trace, c, f, frame);
        if (hit) {
            if (f.noAnswer)
                return;
            if (f.lateAnswerMs > 0)
                chunk.notBefore += std::chrono::milliseconds(f.lateAnswerMs);
            if (f.badCheckByte)
                LineSession::spoilCheck(frame);
            for (int i = 0; i < f.garbageBytes; ++i)
                chunk.bytes.push_back(static_cast<uint8_t>(ep.faultRng()));
            if (f.noiseRate > 0.0) {
                std::uniform_real_distribution<double> chance(0.0, 1.0);
                for (uint8_t &b : frame)
                    if (chance(ep.faultRng) < f.noiseRate)
                        b ^= static_cast<uint8_t>(1 + ep.faultRng() % 255);
            }
        }
        if (chunk.bytes.empty())
            chunk.bytes = std::move(frame);  // the common case: no copy of a record frame
        else
            chunk.bytes.insert(chunk.bytes.end(), frame.begin(), frame.end());
        if (trace)
            trace->encodedFrame(c.fd, hxwire::TraceDirection::Sent, frame.empty() ? chunk.bytes : frame);
        ++c.replies;
        c.queuedBytes += chunk.bytes.size();
        stats.mostQueuedBytes = std::max<uint64_t>(stats.mostQueuedBytes, c.queuedBytes);
        // Dropping counts every reply of the connection, not only hit ones.
        if (f.dropAfterFrames > 0 && !ep.isPty() &&
            c.replies >= static_cast<uint64_t>(f.dropAfterFrames))
            chunk.dropAfter = true;
        c.out.push_back(std::move(chunk));
        ++stats.repliesOut;
    }

    // Sessions read their terminals' records in place and keep what they
    // encoded; a request on another connection, or a caller of
    // withTerminal, may be about to change those records.
    void recordsChanging(const Endpoint &ep, const Connection *except = nullptr)
    {
        for (Connection *c : ep.connections)
            if (c != except)
                c->session->recordsChanging();
    }

    // The endpoint and index of a terminal, or a null endpoint; must hold the lock.
    std::pair<Endpoint *, size_t> find(const TerminalRef &ref)
    {
        for (auto &ep : endpoints) {
            if (!ref.endpoint.empty() && ep->name != ref.endpoint)
                continue;
            for (size_t i = 0; i < ep->terminals.size(); ++i)
                if (ep->terminals[i].id == ref.id)
                    return {ep.get(), i};
        }
        return {nullptr, 0};
    }

    // Runs fn on the terminal, its timed lock releases settled first.
    bool withTerminal(const TerminalRef &ref, const std::function<void(TerminalState &)> &fn)
    {
        std::lock_guard lock(mutex);
        const auto [ep, i] = find(ref);
        if (!ep)
            return false;
        recordsChanging(*ep);
        ep->encoded[i].clear(); // fn may edit records in place
        ep->terminals[i].settle(Clock::now());
        fn(ep->terminals[i]);
        return true;
    }

    // A swipe of card on terminal i of ep, made at the PC's time when; the
    // one way for the control socket's swipes and the automatic ones. Must
    // hold the lock.
    SwipeResult swipe(Endpoint &ep, size_t i, const std::string &card, RecordGen &records,
                      std::chrono::system_clock::time_point when)
    {
        TerminalState &t = ep.terminals[i];
        // A swipe appends, which running streams and the encoded records
        // take in their stride; only one that overwrites the oldest record
        // moves the others.
        if (t.records.size() >= t.recordCapacity && (t.workMode & 0x80))
            recordsChanging(ep);
        const bool stored = t.addRecord(records.swipe(t, card, when)) != nullptr;
        ++(stored ? ep.swipes[i].stored : ep.swipes[i].refused);
        return stored ? SwipeResult::Stored : SwipeResult::StorageFull;
    }

    // Makes the automatic swipes due by now; must hold the lock.
    void swipeDue(Clock::time_point now)
    {
        SwipeSchedule::Slot slot;
        while (schedule.takeDue(now, slot)) {
            Endpoint &ep = *endpoints[slot.endpoint];
            if (slot.terminal >= ep.terminals.size())
                continue;
            const std::string card = autoGen.cardNumber();
            const auto when = std::chrono::system_clock::now();
            if (swipe(ep, slot.terminal, card, autoGen, when) == SwipeResult::Stored && options.autoSwiped)
                options.autoSwiped({when, ep.name, ep.terminals[slot.terminal].id, card});
        }
    }

    // Plans the automatic swipes afresh for the terminals there are now;
    // must hold the lock.
    void planSwipes(std::chrono::microseconds mean)
    {
        std::vector<size_t> terminals;
        for (const auto &ep : endpoints)
            terminals.push_back(ep->terminals.size());
        schedule.plan(mean, terminals, Clock::now());
    }

    // A client that sends requests without reading the replies is not read
    // from while this much waits for it; the bound sits above the largest
    // burst of a record stream, so a download is never held up by it.
    static constexpr size_t kMaxQueuedBytes = 2 * 1024 * 1024;

    static bool readPaused(const Connection &c) { return c.queuedBytes >= kMaxQueuedBytes; }

    void readFrom(Connection &c, Clock::time_point now)
    {
        uint8_t buf[4096];
        for (int round = 0; round < 16 && !readPaused(c); ++round) {
            const ssize_t n = ::read(c.fd, buf, sizeof buf);
            if (n > 0) {
                recordsChanging(*c.endpoint, &c);
                for (auto &t : c.endpoint->terminals)
                    t.settle(now);
                std::vector<std::vector<uint8_t>> replies;
                const uint64_t inBefore = c.session->framesIn();
                const uint64_t badBefore = c.session->badFrames();
                const uint64_t droppedBefore = c.session->droppedBytes();
                c.session->feed(buf, static_cast<size_t>(n), replies);
                stats.framesIn += c.session->framesIn() - inBefore;
                stats.badFrames += c.session->badFrames() - badBefore;
                stats.droppedBytes += c.session->droppedBytes() - droppedBefore;
                for (auto &r : replies)
                    queueReply(c, std::move(r), now);
                if (c.closing)
                    return;
                // A short read emptied the socket: the poll reports more,
                // without a read here that would find nothing. A pty may
                // hand over less than it holds, so it is read on.
                if (static_cast<size_t>(n) < sizeof buf && !c.endpoint->isPty())
                    return;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // End of stream or a dead socket. A pty master reads EIO while no
            // one holds the slave open; we hold it, so this is a TCP peer.
            if (!c.endpoint->isPty())
                c.closing = true;
            return;
        }
    }

    static std::chrono::nanoseconds pacedByteTime(const Connection &c)
    {
        const int baud = c.endpoint->isPty() ? c.endpoint->baud : 0;
        return std::chrono::nanoseconds(baud > 0 ? 10'000'000'000LL / baud : 0);
    }

    // Writes what is due; returns when the next byte may go (or max()).
    Clock::time_point flush(Connection &c, Clock::time_point now)
    {
        const auto byteTime = pacedByteTime(c);
        const bool paced = byteTime.count() > 0;
        while (!c.out.empty() && !c.closing) {
            OutChunk &chunk = c.out.front();
            if (chunk.notBefore > now)
                return chunk.notBefore;
            ssize_t n = 0;
            if (paced) {
                // Bytes due since the line last went idle; a late wake-up
                // sends the bytes it owes at once, so the average rate holds.
                const auto elapsed = now - c.pacedOrigin;
                const uint64_t due = static_cast<uint64_t>(elapsed / byteTime) + 1;
                if (due <= c.pacedSent)
                    return c.pacedOrigin + byteTime * static_cast<int64_t>(c.pacedSent);
                const size_t allowed =
                    std::min<size_t>(chunk.bytes.size() - chunk.written, due - c.pacedSent);
                n = ::write(c.fd, chunk.bytes.data() + chunk.written, allowed);
            } else {
                n = writeDue(c, now);
            }
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return Clock::time_point::max();
                if (!c.endpoint->isPty())
                    c.closing = true;
                return Clock::time_point::max();
            }
            c.pacedSent += static_cast<uint64_t>(n);
            consumeWritten(c, static_cast<size_t>(n));
        }
        return Clock::time_point::max();
    }

    // One system call for every chunk that is due (up to one that drops the
    // connection): a record stream leaves in a few large writes.
    static ssize_t writeDue(Connection &c, Clock::time_point now)
    {
        constexpr size_t kMostChunks = 64;
        iovec iov[kMostChunks];
        size_t count = 0;
        for (const OutChunk &chunk : c.out) {
            if (count == kMostChunks || chunk.notBefore > now)
                break;
            iov[count].iov_base = const_cast<uint8_t *>(chunk.bytes.data() + chunk.written);
            iov[count].iov_len = chunk.bytes.size() - chunk.written;
            ++count;
            if (chunk.dropAfter)
                break;
        }
        return ::writev(c.fd, iov, static_cast<int>(count));
    }

    // Marks n written bytes off the front chunks.
    void consumeWritten(Connection &c, size_t n)
    {
        while (!c.out.empty()) {
            OutChunk &chunk = c.out.front();
            const size_t take = std::min(n, chunk.bytes.size() - chunk.written);
            chunk.written += take;
            c.queuedBytes -= take;
            n -= take;
            if (chunk.written < chunk.bytes.size())
                return;
            const bool drop = chunk.dropAfter;
            c.out.pop_front();
            if (drop) {
                log(c.endpoint->name + ": dropping the connection (fault plan)");
                c.closing = true;
                return;
            }
        }
    }

    // A record stream goes out in bursts of frames, written together; the
    // line is read between bursts, so an abort stops the stream within one.
    // A paced line takes one frame at a time.
    static constexpr size_t kBurstFrames = kStreamBurstFrames;
    static constexpr size_t kBurstBytes = 1024 * 1024;

    // On loopback the kernel would take a whole stream at once, so a client's
    // abort would find it written already, however early it came. While a
    // stream runs, the socket takes only a little that the client's window has
    // no room for yet, as a real line holds little: the emulator runs at most
    // that far ahead of the client's reading. (A small send buffer would do
    // the same but wait for delayed acknowledgements, 40 ms a time.)
    static void limitUnsent(const Connection &c, bool streaming)
    {
        if (c.endpoint->isPty())
            return;
        const int unsent = streaming ? int(kStreamUnsentBytes) : 0;  // 0: the system's default
        ::setsockopt(c.fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    }

    static bool requestWaiting(const Connection &c)
    {
        pollfd p{c.fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    }

    // Writes what is due and, once a record stream's previous burst is out,
    // queues its next one. Returns when this connection next needs a turn.
    Clock::time_point service(Connection &c, Clock::time_point now)
    {
        auto due = flush(c, now);
        if (!c.session->streaming() && c.streamBursts > 0) {
            c.streamBursts = 0;
            limitUnsent(c, false);
        }
        if (!c.out.empty() || c.closing || !c.session->streaming())
            return due;
        if (c.streamBursts == 0)
            limitUnsent(c, true);
        // A request that waits (an abort, say) is read before the next burst.
        if (!readPaused(c) && requestWaiting(c))
            return now;
        // The first bursts are short, so that the first frame leaves at once.
        const size_t most = pacedByteTime(c).count() > 0
                                ? 1
                                : std::min<size_t>(kBurstFrames, size_t{1} << std::min(c.streamBursts, 6u));
        ++c.streamBursts;
        size_t bytes = 0;
        for (size_t frames = 0; frames < most && bytes < kBurstBytes; ++frames) {
            std::vector<uint8_t> frame;
            if (!c.session->nextStreamFrame(frame))
                break;
            bytes += frame.size();
            queueReply(c, std::move(frame), now);
        }
        due = flush(c, now);
        if (c.out.empty() && c.session->streaming())
            due = now;  // read the line for an abort, then go on at once
        return due;
    }

    static constexpr auto kAcceptRest = std::chrono::milliseconds(100);

    void acceptFrom(Endpoint &ep, Clock::time_point now)
    {
        for (int round = 0; round < 16; ++round) {
            const int fd = ::accept4(ep.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or memory the waiting connection stays
                // in the backlog and the listener stays readable: rest a while
                // rather than spin on it.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    if (ep.acceptPausedUntil == Clock::time_point{})
                        log(ep.name + ": cannot accept (" + std::strerror(errno) + "), resting");
                    ep.acceptPausedUntil = now + kAcceptRest;
                }
                return;
            }
            ep.acceptPausedUntil = {};
            // Replies go out whole at once; waiting to fill a segment only
            // delays the last frame of each burst.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++stats.connections;
            addConnection(fd, &ep);
        }
    }

    // One turn for each connection whose time has come; returns when the
    // next is due. Must hold the lock.
    Clock::time_point serviceTimed(Clock::time_point now)
    {
        auto next = Clock::time_point::max();
        turn.swap(timed);
        for (Connection *c : turn) {
            c->timed = false;
            if (c->closing)
                continue;
            const auto due = service(*c, now);
            if (!c->closing)
                watch(*c, due);
            if (due != Clock::time_point::max())
                next = std::min(next, due);
        }
        turn.clear();
        return next;
    }

    void run()
    {
        constexpr int kMostEvents = 256;
        epoll_event events[kMostEvents];
        while (!stopping.load()) {
            int timeoutMs = -1;
            {
                std::lock_guard lock(mutex);
                const auto now = Clock::now();
                swipeDue(now);
                auto next = std::min(schedule.nextDue(), serviceTimed(now));
                for (auto &ep : endpoints) {
                    if (ep->listenFd < 0)
                        continue;
                    const bool resting = ep->acceptPausedUntil > now;
                    watchListener(*ep, !resting);
                    if (resting)
                        next = std::min(next, ep->acceptPausedUntil);
                }
                // Closing connections go now, so that no event names one.
                reap();
                if (next != Clock::time_point::max()) {
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
                    timeoutMs = static_cast<int>(std::clamp<int64_t>(ms, 0, 1000));
                }
            }
            const int ready = ::epoll_wait(epollFd, events, kMostEvents, timeoutMs);
            if (ready < 0 && errno != EINTR)
                break;
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            for (int i = 0; i < ready; ++i) {
                const Watch &w = *static_cast<const Watch *>(events[i].data.ptr);
                const uint32_t revents = events[i].events;
                if (w.listener) {
                    acceptFrom(*w.listener, now);
                } else if (!w.connection) {
                    uint64_t v;
                    [[maybe_unused]] ssize_t n = ::read(wakeFd, &v, sizeof v);
                } else if (Connection &c = *w.connection; c.fd >= 0 && !c.closing) {
                    if ((revents & (EPOLLHUP | EPOLLERR)) && readPaused(c))
                        c.closing = true; // gone without taking its replies
                    else if (revents & (EPOLLIN | EPOLLHUP | EPOLLERR))
                        readFrom(c, now);
                    if (!c.closing)
                        watch(c, service(c, now));
                }
            }
            reap();
        }
    }

    // Closes connections marked for closing; must hold the lock.
    void reap()
    {
        std::erase_if(connections, [&](const std::unique_ptr<Connection> &c) {
            if (!c->closing)
                return false;
            closeConnection(*c);
            std::erase(c->endpoint->connections, c.get());
            if (c->timed)
                std::erase(timed, c.get());
            return true;
        });
    }

    std::vector<EndpointState> snapshot() const
    {
        std::vector<EndpointState> out;
        for (const auto &ep : endpoints)
            out.push_back({ep->name, ep->terminals});
        return out;
    }
};

Simulator::Simulator(SimOptions options) : d(std::make_unique<Impl>(std::move(options)))
{
    d->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->wakeFd < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    d->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (d->epollFd < 0) {
        const std::string why = std::strerror(errno);
        ::close(d->wakeFd);
        throw std::runtime_error("epoll_create1: " + why);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &d->wakeWatch;
    ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, d->wakeFd, &ev);
    d->thread = std::thread([this] { d->run(); });
}

Simulator::~Simulator()
{
    stop();
}

void Simulator::stop()
{
    if (!d || d->stopping.exchange(true))
        return;
    d->wake();
    if (d->thread.joinable())
        d->thread.join();
    std::lock_guard lock(d->mutex);
    for (auto &c : d->connections)
        d->closeConnection(*c);
    d->connections.clear();
    d->timed.clear();
    for (auto &ep : d->endpoints) {
        ep->connections.clear();
        if (ep->listenFd >= 0)
            ::close(ep->listenFd);
        ep->listenFd = -1;
        closePtyLine(ep->pty);
    }
    ::close(d->epollFd);
    ::close(d->wakeFd);
}

int Simulator::addTcp(const std::string &host, int port, const std::vector<int> &ids)
{
    if (d->stopping.load())
        throw std::runtime_error("the simulator has stopped");
    checkIds(ids);
    int bound = 0;
    const int fd = listenTcp(host, port, d->options.allowAnyAddress, 64, &bound);
    auto ep = std::make_unique<Endpoint>();
    ep->name = host + ":" + std::to_string(bound);
    ep->listenFd = fd;
    {
        std::lock_guard lock(d->mutex);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &ep->watch;
        ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, fd, &ev);
        ep->watched = true;
        ep->terminals = d->makeTerminals(ep->name, ids);
        ep->encoded.resize(ep->terminals.size());
        ep->swipes.resize(ep->terminals.size());
        d->endpoints.push_back(std::move(ep));
        d->planSwipes(d->schedule.mean());
    }
    d->wake();
    return bound;
}

std::string Simulator::addPty(const std::string &comName, const std::vector<int> &ids,
                              const std::string &comDir, int baud)
{
    if (d->stopping.load())
        throw std::runtime_error("the simulator has stopped");
    checkIds(ids);
    if (baud < 0)
        throw std::runtime_error("bad baud rate");
    auto ep = std::make_unique<Endpoint>();
    ep->name = comName;
    ep->baud = baud;
    ep->pty = openPtyLine(comName, comDir.empty() ? hxwire::comMapDir() : comDir);
    const std::string device = ep->pty.device;
    {
        std::lock_guard lock(d->mutex);
        ep->terminals = d->makeTerminals(device, ids);
        ep->encoded.resize(ep->terminals.size());
        ep->swipes.resize(ep->terminals.size());
        d->addConnection(ep->pty.master, ep.get());
        d->endpoints.push_back(std::move(ep));
        d->planSwipes(d->schedule.mean());
    }
    d->wake();
    return device;
}

bool Simulator::withTerminal(const TerminalRef &terminal, const std::function<void(TerminalState &)> &fn)
{
    return d->withTerminal(terminal, fn);
}

std::vector<int> Simulator::terminalIds() const
{
    std::lock_guard lock(d->mutex);
    std::vector<int> ids;
    for (const auto &ep : d->endpoints)
        for (const auto &t : ep->terminals)
            ids.push_back(t.id);
    return ids;
}

std::vector<std::string> Simulator::endpoints() const
{
    std::lock_guard lock(d->mutex);
    std::vector<std::string> names;
    for (const auto &ep : d->endpoints)
        names.push_back(ep->name);
    return names;
}

std::vector<EndpointIds> Simulator::endpointIds() const
{
    std::lock_guard lock(d->mutex);
    std::vector<EndpointIds> out;
    for (const auto &ep : d->endpoints) {
        out.push_back({ep->name, {}});
        for (const auto &t : ep->terminals)
            out.back().ids.push_back(t.id);
    }
    return out;
}

SwipeResult Simulator::swipe(const TerminalRef &terminal, const std::string &cardNo)
{
    std::lock_guard lock(d->mutex);
    const auto [ep, i] = d->find(terminal);
    if (!ep)
        return SwipeResult::NoTerminal;
    return d->swipe(*ep, i, cardNo, d->gen, std::chrono::system_clock::now());
}

void Simulator::setSwipeEvery(std::chrono::milliseconds mean)
{
    {
        std::lock_guard lock(d->mutex);
        d->planSwipes(mean);
    }
    d->wake(); // the loop's wait ends at the first swipe due
}

std::chrono::milliseconds Simulator::swipeEvery() const
{
    std::lock_guard lock(d->mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(d->schedule.mean());
}

std::vector<SwipeCount> Simulator::swipeCounts() const
{
    std::lock_guard lock(d->mutex);
    std::vector<SwipeCount> out;
    for (const auto &ep : d->endpoints)
        for (size_t i = 0; i < ep->terminals.size(); ++i)
            out.push_back({ep->name, ep->terminals[i].id, ep->swipes[i].stored, ep->swipes[i].refused});
    return out;
}

SwipeResult Simulator::twin(const TerminalRef &terminal)
{
    SwipeResult result = SwipeResult::NoTerminal;
    withTerminal(terminal, [&](TerminalState &t) {
        if (t.records.empty()) {
            result = SwipeResult::NoRecords;
            return;
        }
        const SwipeRecord last = t.records.back();
        SwipeRecord *stored = t.addRecord(last);
        if (!stored) {
            result = SwipeResult::StorageFull;
            return;
        }
        // Storing numbers a record without a serial number; the twin keeps
        // the original's, whatever it is (its uid alone is its own).
        stored->serialNo = last.serialNo;
        if (!t.liveQueue.empty() && t.liveQueue.back().uid == stored->uid)
            t.liveQueue.back().serialNo = last.serialNo;
        result = SwipeResult::Stored;
    });
    return result;
}

bool Simulator::fill(const TerminalRef &terminal, int n)
{
    return withTerminal(terminal, [&](TerminalState &t) { d->gen.fill(t, n); });
}

void Simulator::setFaults(const FaultPlan &plan)
{
    std::lock_guard lock(d->mutex);
    d->faults = plan;
    for (auto &ep : d->endpoints) {
        ep->faultReplies = 0;
        ep->faultRequests = 0;
        ep->faultRng.seed(plan.forEndpoint(ep->name).noiseSeed);
    }
}

SimStats Simulator::stats() const
{
    std::lock_guard lock(d->mutex);
    SimStats s = d->stats;
    for (const auto &c : d->connections)
        s.queuedBytes += c->queuedBytes;
    return s;
}

bool Simulator::save(const std::string &file) const
{
    std::vector<EndpointState> state;
    {
        std::lock_guard lock(d->mutex);
        const auto now = Clock::now();
        for (auto &ep : d->endpoints)
            for (auto &t : ep->terminals)
                t.settle(now);
        state = d->snapshot();
    }
    return writeStateFile(file, state);
}

bool Simulator::load(const std::string &file)
{
    std::string error;
    auto state = readStateFile(file, &error);
    if (!state) {
        d->log("state file " + file + " not loaded: " + error);
        return false;
    }
    std::lock_guard lock(d->mutex);
    for (auto &loaded : *state)
        for (auto &ep : d->endpoints)
            if (ep->name == loaded.name && !loaded.terminals.empty()) {
                ep->terminals = std::move(loaded.terminals);
                ep->encoded.assign(ep->terminals.size(), EncodedRecords{});
                ep->swipes.resize(ep->terminals.size());
                for (Connection *c : ep->connections)
                    c->session->reset();
            }
    d->planSwipes(d->schedule.mean());
    return true;
}

}  // namespace sim
