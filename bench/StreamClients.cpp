// The streams' reading: each connection's chunked body decoded as it comes,
// its Server-Sent Events split at their blank lines, a swipe's card taken
// from its JSON.
#include "bench/StreamClients.h"

#include "bench/SitePrograms.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Opens many event streams and notes when swipe events reached the clients. The constructor
// connects all clients and sends their requests before it starts the thread; run then polls the
// sockets, gathers bytes in raw, decodes chunks into text and cuts text into events, whose cards
// go to m_arrivals. m_mutex guards the clients' state and the arrivals, so the counts can be asked
// for while the thread reads.
struct StreamClients::Client {
    int fd = -1;
    std::string raw;  // received and not yet decoded
    std::string text; // the body decoded, not yet split into events
    bool headIn = false;
    bool ok = false;
    bool ended = false;
    size_t chunkLeft = 0; // bytes of the current chunk still to come (+2 for its CRLF)
    // Stays true after the last byte of a chunk until its CRLF has been taken off too.
    bool inChunk = false;

    // The body's chunks out of raw; false at the last chunk.
    bool decode()
    {
        // A call may stop anywhere and go on when more has come: "5\r\nhel" moves hel to text and
        // leaves chunkLeft at 2.
        for (;;) {
            if (inChunk) {
                const size_t n = std::min(chunkLeft, raw.size());
                text.append(raw, 0, n);
                raw.erase(0, n);
                chunkLeft -= n;
                if (chunkLeft > 0)
                    return true;
                if (raw.size() < 2)
                    return true; // its CRLF still to come
                raw.erase(0, 2);
                inChunk = false;
            }
            const size_t line = raw.find("\r\n");
            if (line == std::string::npos)
                return true;
            chunkLeft = std::strtoul(raw.c_str(), nullptr, 16);
            raw.erase(0, line + 2);
            if (chunkLeft == 0)
                return false;
            inChunk = true;
        }
    }
};

namespace {

int connectFrom(int index, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(index / 25));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        std::fprintf(stderr, "stream client %d cannot connect: %s\n", index, std::strerror(errno));
        std::exit(1);
    }
    return fd;
}

} // namespace

StreamClients::StreamClients(int port, const std::string &token, int clients)
{
    const std::string request = "GET /api/v1/events?kinds=swipe HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Authorization: Bearer " +
                                token + "\r\nAccept: text/event-stream\r\n\r\n";
    for (int i = 0; i < clients; ++i) {
        auto *c = new Client;
        c->fd = connectFrom(i, port);
        // MSG_NOSIGNAL turns a closed connection into an error here instead of a SIGPIPE that
        // would end the bench.
        if (::send(c->fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            std::fprintf(stderr, "stream client %d cannot send its request\n", i);
            std::exit(1);
        }
        m_clients.push_back(c);
    }
    // The thread comes last because run reads m_clients, which must not change from then on.
    m_thread = std::thread([this] { run(); });
}

StreamClients::~StreamClients()
{
    m_stop = true;
    // The join can take a poll's 100 ms. The sockets are closed after it, since the thread may be
    // using them until then.
    m_thread.join();
    for (Client *c : m_clients) {
        ::close(c->fd);
        delete c;
    }
}

int StreamClients::streaming() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const Client *c : m_clients)
        n += c->ok && !c->ended;
    return n;
}

int StreamClients::ended() const
{
    std::lock_guard lock(m_mutex);
    int n = 0;
    for (const Client *c : m_clients)
        n += c->ended;
    return n;
}

std::map<std::string, std::vector<int64_t>> StreamClients::arrivals() const
{
    std::lock_guard lock(m_mutex);
    return m_arrivals;
}

void StreamClients::run()
{
    std::vector<pollfd> polls;
    // polls[i] and m_clients[i] belong together, so an ended client keeps its place.
    for (const Client *c : m_clients)
        polls.push_back({c->fd, POLLIN, 0});
    char buffer[65536];
    while (!m_stop) {
        if (::poll(polls.data(), polls.size(), 100) <= 0)
            continue;
        // The time is taken before the lock and the decoding, so this work does not count as
        // latency; all events of one round share it.
        const int64_t now = nowMs();
        std::lock_guard lock(m_mutex);
        for (size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].revents == 0)
                continue;
            Client &c = *m_clients[i];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                c.ended = true;
                polls[i].fd = -1; // poll passes over it from now on
                continue;
            }
            c.raw.append(buffer, static_cast<size_t>(n));
            // The head may come in pieces and waits in raw until its blank line; what follows it
            // is already body for decode.
            if (!c.headIn) {
                const size_t end = c.raw.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                c.headIn = true;
                c.ok = c.raw.rfind("HTTP/1.1 200", 0) == 0;
                c.raw.erase(0, end + 4);
            }
            if (!c.decode())
                c.ended = true;
            // The erase is the loop's step, so skipped events are removed too, and a half-received
            // event stays in text for the next round.
            for (size_t frame; (frame = c.text.find("\n\n")) != std::string::npos;
                 c.text.erase(0, frame + 2)) {
                const std::string event = c.text.substr(0, frame);
                if (event.find("event: swipe\n") == std::string::npos)
                    continue;
                const std::string marker = "\"card\":\"";
                const size_t card = event.find(marker);
                if (card == std::string::npos)
                    continue;
                const size_t start = card + marker.size();
                m_arrivals[event.substr(start, event.find('"', start) - start)].push_back(now);
            }
        }
    }
}

} // namespace bench
