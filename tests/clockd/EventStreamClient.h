// A client of GET /api/v1/events on loopback for the tests: its answer's
// head, then its events and comments as they come, read from the chunked
// body by the rules of Server-Sent Events. Every wait is bounded and ends as
// soon as its condition holds.
#pragma once

#include "tests/clockd/RawHttpClient.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <string>
#include <vector>

namespace clockdtest {

struct SseEvent {
    std::string id; // empty: none
    std::string kind;
    std::string data;

    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(data)).object(); }
};

class EventStreamClient {
public:
    // Asks for target with the header lines given and reads the answer's head.
    EventStreamClient(unsigned short port, const std::string &target, const std::string &headers,
                      const char *address = "127.0.0.1")
        : m_client(port, address)
    {
        if (m_client.send(httpRequest("GET", target, headers)))
            m_head = m_client.readResponse();
    }

    const std::optional<ParsedResponse> &head() const { return m_head; }
    bool streaming() const { return m_head && m_head->status == 200; }

    // What has come so far.
    std::vector<SseEvent> events()
    {
        parse();
        return m_events;
    }
    std::vector<std::string> comments()
    {
        parse();
        return m_comments;
    }
    std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        for (const SseEvent &e : events())
            out.push_back(e.id);
        return out;
    }
    // The stream's chunked body has ended (its last chunk came).
    bool ended()
    {
        parse();
        return m_ended;
    }

    bool waitEvents(size_t n, std::chrono::milliseconds wait = 20s)
    {
        return m_client.readUntil([&] { return events().size() >= n; }, wait);
    }
    bool waitComment(const std::string &part, std::chrono::milliseconds wait = 20s)
    {
        return m_client.readUntil([&] { return hasComment(part); }, wait);
    }
    bool waitEnded(std::chrono::milliseconds wait = 20s)
    {
        return m_client.readUntil([&] { return ended(); }, wait);
    }
    bool hasComment(const std::string &part)
    {
        const auto c = comments();
        return std::any_of(c.begin(), c.end(), [&](const std::string &t) { return t.find(part) != t.npos; });
    }

    // The connection closed by the server (its end, or a close at once).
    bool waitClosed(std::chrono::milliseconds wait = 20s) { return m_client.waitClosed(wait); }
    void close() { m_client.close(); }

private:
    void parse()
    {
        const std::string text = streamedText(m_client.received(), &m_ended);
        m_events.clear();
        m_comments.clear();
        size_t at = 0;
        for (size_t end; (end = text.find("\n\n", at)) != std::string::npos; at = end + 2) {
            SseEvent e;
            bool any = false;
            size_t line = at;
            while (line < end) {
                const size_t next = std::min(text.find('\n', line), end);
                const std::string l = text.substr(line, next - line);
                if (l.rfind(": ", 0) == 0)
                    m_comments.push_back(l.substr(2));
                else if (l.rfind("id: ", 0) == 0)
                    e.id = l.substr(4), any = true;
                else if (l.rfind("event: ", 0) == 0)
                    e.kind = l.substr(7), any = true;
                else if (l.rfind("data: ", 0) == 0)
                    e.data = l.substr(6), any = true;
                line = next + 1;
            }
            if (any)
                m_events.push_back(e);
        }
    }

    RawHttpClient m_client;
    std::optional<ParsedResponse> m_head;
    std::vector<SseEvent> m_events;
    std::vector<std::string> m_comments;
    bool m_ended = false;
};

} // namespace clockdtest
