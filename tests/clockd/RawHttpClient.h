// A client of the listener's tests on loopback: a plain socket that sends
// whatever bytes a case needs (half a request, a lying length) and reads the
// answer; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace clockdtest {

using namespace std::chrono_literals;

struct ParsedResponse {
    int status = 0;
    std::multimap<std::string, std::string> headers; // names in lower case
    std::string body;

    std::string header(const std::string &name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A chunked body from `start` of raw decoded into *body, and where it ends
// in *end; false while it is not whole (or is no chunked body).
inline bool decodeChunked(const std::string &raw, size_t start, std::string *body, size_t *end)
{
    body->clear();
    for (size_t at = start;;) {
        const size_t line = raw.find("\r\n", at);
        if (line == std::string::npos)
            return false;
        char *after = nullptr;
        const unsigned long size = std::strtoul(raw.c_str() + at, &after, 16);
        if (after == raw.c_str() + at)
            return false;
        if (size == 0) {
            // No trailers are sent: the last chunk's line, then an empty line.
            if (raw.size() < line + 4)
                return false;
            *end = line + 4;
            return true;
        }
        if (raw.size() < line + 2 + size + 2)
            return false;
        body->append(raw, line + 2, size);
        at = line + 2 + size + 2;
    }
}

// The text of the whole chunks of a chunked body from the start of raw, and
// whether its last chunk has come (the body's end).
inline std::string streamedText(const std::string &raw, bool *ended = nullptr)
{
    std::string text;
    if (ended)
        *ended = false;
    for (size_t at = 0;;) {
        const size_t line = raw.find("\r\n", at);
        if (line == std::string::npos)
            return text;
        char *after = nullptr;
        const unsigned long size = std::strtoul(raw.c_str() + at, &after, 16);
        if (after == raw.c_str() + at || raw.size() < line + 2 + size + 2)
            return text;
        if (size == 0) {
            if (ended)
                *ended = true;
            return text;
        }
        text.append(raw, line + 2, size);
        at = line + 2 + size + 2;
    }
}

// A whole response at the start of `raw` (the body by its Content-Length, or
// decoded when chunked; none for a HEAD request), and its size in *used. An
// event stream (text/event-stream) never ends of itself: its head is the
// response, and its body is left in `raw` after *used, to be read as it
// comes (streamedText).
inline std::optional<ParsedResponse> parseResponse(const std::string &raw, bool head, size_t *used = nullptr)
{
    const size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0)
        return std::nullopt;
    ParsedResponse r;
    r.status = std::atoi(raw.c_str() + 9);
    size_t line = raw.find("\r\n") + 2;
    while (line < end + 2) {
        const size_t next = raw.find("\r\n", line);
        const std::string text = raw.substr(line, next - line);
        const size_t colon = text.find(':');
        std::string name = text.substr(0, colon);
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t value = text.find_first_not_of(' ', colon + 1);
        r.headers.emplace(name, value == std::string::npos ? std::string() : text.substr(value));
        line = next + 2;
    }
    if (r.header("content-type").rfind("text/event-stream", 0) == 0) {
        if (used)
            *used = end + 4;
        return r;
    }
    if (!head && r.header("transfer-encoding") == "chunked") {
        size_t bodyEnd = 0;
        if (!decodeChunked(raw, end + 4, &r.body, &bodyEnd))
            return std::nullopt;
        if (used)
            *used = bodyEnd;
        return r;
    }
    const size_t length = head ? 0 : std::strtoul(r.header("content-length").c_str(), nullptr, 10);
    if (raw.size() < end + 4 + length)
        return std::nullopt;
    r.body = raw.substr(end + 4, length);
    if (used)
        *used = end + 4 + length;
    return r;
}

class RawHttpClient {
public:
    explicit RawHttpClient(unsigned short port, const char *address = "127.0.0.1")
    {
        sockaddr_storage storage = {};
        socklen_t size = 0;
        if (std::strchr(address, ':')) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            inet_pton(AF_INET6, address, &a->sin6_addr);
            size = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            inet_pton(AF_INET, address, &a->sin_addr);
            size = sizeof *a;
        }
        m_fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&storage), size) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawHttpClient() { close(); }
    RawHttpClient(const RawHttpClient &) = delete;
    RawHttpClient &operator=(const RawHttpClient &) = delete;

    bool connected() const { return m_fd >= 0; }
    // The bytes received and not yet taken by readResponse.
    const std::string &received() const { return m_received; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool send(const std::string &bytes)
    {
        size_t done = 0;
        while (m_fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return m_fd >= 0;
    }

    // The next whole response; nullopt when the server closes first or the
    // wait is over.
    std::optional<ParsedResponse> readResponse(bool head = false, std::chrono::milliseconds wait = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            size_t used = 0;
            if (auto r = parseResponse(m_received, head, &used)) {
                m_received.erase(0, used);
                return r;
            }
            if (!readSome(deadline))
                return std::nullopt;
        }
    }

    // True once the server has closed the connection (end of stream or reset),
    // whatever it sent before; false when the wait is over first.
    bool waitClosed(std::chrono::milliseconds wait = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (readSome(deadline)) {
        }
        return m_closed;
    }

    // Reads until done() holds (looked at after each piece), the server
    // closes or the wait is over; whether done() held.
    template <class Done>
    bool readUntil(Done done, std::chrono::milliseconds wait = 20s)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!done())
            if (!readSome(deadline))
                return done();
        return true;
    }

    // Whether any byte arrives within the wait (for a connection that must
    // not be served: a correct server never sends, so the wait only bounds
    // how long the test looks).
    bool receivesWithin(std::chrono::milliseconds wait)
    {
        pollfd p = {m_fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
    }

private:
    // Reads what has arrived; false at the end of the stream, on an error or
    // when the deadline has passed.
    bool readSome(std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (m_fd < 0 || left.count() <= 0)
            return false;
        pollfd p = {m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[16384];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            m_closed = n == 0 || errno == ECONNRESET;
            return false;
        }
        m_received.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_received;
    bool m_closed = false;
};

// A whole request with Host and the given extra header lines.
inline std::string httpRequest(const std::string &method, const std::string &target,
                               const std::string &extraHeaders = {}, const std::string &body = {})
{
    std::string text = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// One request on a connection of its own, and its response.
inline std::optional<ParsedResponse> exchange(unsigned short port, const std::string &bytes,
                                              bool head = false)
{
    RawHttpClient client(port);
    if (!client.send(bytes))
        return std::nullopt;
    return client.readResponse(head);
}

} // namespace clockdtest
