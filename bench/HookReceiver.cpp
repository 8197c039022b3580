// The benchmark's webhook receiver (bench/HookReceiver.h).
#include "bench/HookReceiver.h"

#include "bench/MqttArrivals.h"
#include "tests/support/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bench {

namespace {

int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The value of a header (name in lower case) in the head of a request.
std::string header(const std::string &head, const char *name)
{
    std::string lower = head;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string pattern = std::string("\r\n") + name + ":";
    const size_t at = lower.find(pattern);
    if (at == std::string::npos)
        return {};
    const size_t from = head.find_first_not_of(' ', at + pattern.size());
    return head.substr(from, head.find("\r\n", from) - from);
}

constexpr int kMostConnections = 64;
constexpr size_t kMostRequest = 64 * 1024 * 1024;

} // namespace

HookReceiver::HookReceiver(std::chrono::milliseconds answerAfter) : m_answerAfter(answerAfter)
{
    m_listener = testsupport::listenOnLoopback(64, &m_port);
    if (m_listener < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "the webhook receiver cannot listen on loopback\n");
        std::exit(1);
    }
    m_acceptor = std::thread([this] { acceptLoop(); });
}

HookReceiver::~HookReceiver()
{
    const char byte = 0;
    if (::write(m_wake[1], &byte, 1) != 1)
        std::perror("webhook receiver");
    m_acceptor.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (int fd : m_fds)
            ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_connections);
    }
    for (std::thread &t : threads)
        t.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void HookReceiver::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard lock(m_mutex);
        if (static_cast<int>(m_fds.size()) >= kMostConnections) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++m_accepted;
        m_fds.push_back(fd);
        m_connections.emplace_back([this, fd] { serve(fd); });
    }
}

// Requests one after another until the client closes (or the receiver
// stops): the head, a body of its Content-Length, the wait, the answer.
void HookReceiver::serve(int fd)
{
    std::string in;
    char buffer[65536];
    const auto readMore = [&] {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || in.size() > kMostRequest)
            return false;
        in.append(buffer, static_cast<size_t>(n));
        return true;
    };
    static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    for (bool open = true; open;) {
        size_t headEnd = in.find("\r\n\r\n");
        while (open && headEnd == std::string::npos) {
            open = readMore();
            headEnd = in.find("\r\n\r\n");
        }
        if (!open)
            break;
        const size_t length =
            std::strtoul(header(in.substr(0, headEnd + 2), "content-length").c_str(), nullptr, 10);
        while (open && in.size() < headEnd + 4 + length)
            open = length <= kMostRequest && readMore();
        if (!open)
            break;
        const auto arrived = std::chrono::steady_clock::now();
        take(in.substr(headEnd + 4, length), steadyMs());
        in.erase(0, headEnd + 4 + length);
        std::this_thread::sleep_until(arrived + m_answerAfter);
        open = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
        held(std::chrono::steady_clock::now() - arrived);
    }
    // Closed under the lock that the receiver's end takes to shut the
    // connections down, so that no shutdown() reaches a number reused.
    std::lock_guard lock(m_mutex);
    std::erase(m_fds, fd);
    ::close(fd);
}

// The body: one event object or an array of them, each led by its "kind".
void HookReceiver::take(const std::string &body, int64_t ms)
{
    static const std::string lead = "{\"kind\":\"";
    std::map<std::string_view, int64_t> here; // events of each kind in this request
    std::lock_guard lock(m_mutex);
    ++m_requests;
    for (size_t at = body.find(lead); at != std::string::npos;) {
        const size_t end = body.find(lead, at + 1);
        const std::string_view event(body.data() + at, (end == std::string::npos ? body.size() : end) - at);
        const std::string_view kind = jsonText(event, "kind");
        ++here[kind];
        m_kinds[std::string(kind)].keys.emplace(jsonText(event, "key"));
        at = end;
    }
    for (const auto &[kind, n] : here) {
        Kind &k = m_kinds[std::string(kind)];
        if (k.events == 0) {
            k.firstMs = ms;
            k.firstEvents = n;
        }
        k.events += n;
        k.lastMs = ms;
    }
}

void HookReceiver::held(std::chrono::steady_clock::duration d)
{
    std::lock_guard lock(m_mutex);
    m_held += d;
}

HookReceiver::Count HookReceiver::count(const std::string &kind) const
{
    std::lock_guard lock(m_mutex);
    Count c;
    c.requests = m_requests;
    c.connections = m_accepted;
    c.heldMs = m_requests ? std::chrono::duration<double, std::milli>(m_held).count() /
                                static_cast<double>(m_requests)
                          : 0;
    if (const auto it = m_kinds.find(kind); it != m_kinds.end()) {
        c.events = it->second.events;
        c.distinct = static_cast<int64_t>(it->second.keys.size());
        c.firstMs = it->second.firstMs;
        c.lastMs = it->second.lastMs;
        c.firstEvents = it->second.firstEvents;
    }
    return c;
}

} // namespace bench
