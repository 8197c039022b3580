// Delivering one event to a site's webhook over libcurl: one signed POST of a
// prepared JSON body, and what the hook's answer means for it (delivered, to
// be sent again, or refused for good). The owner keeps the positions, the
// queue and the parked events; this module keeps nothing between posts but a
// connection to reuse.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <optional>

namespace Clockd {

struct WebhookSettings {
    QString name; // the destination's name, for texts
    QString url;  // "https://hooks.example/clocktool" or "http://..."; see checkWebhookSettings
    // The key of each request's signature (any length); empty signs with an
    // empty key, which a receiver can check but which proves nothing.
    QByteArray secret;
    // From the start of a post to the last byte of the answer; a hook that
    // takes longer is given up for this time and tried again later.
    std::chrono::milliseconds timeout{10000};
    // The PEM file of the CAs that may sign the hook's certificate; empty:
    // the system's CAs. The certificate is always checked, and must name the
    // host: there is no setting that turns the check off.
    QString caFile;
};

// False and *error for settings that could never work: a URL that is not
// http:// or https:// with a host (and a port of 1..65535 if one is given),
// one with a user name or password (the secret signs the requests instead)
// or a fragment, a time-out that is not positive, a CA file that cannot be
// read.
bool checkWebhookSettings(const WebhookSettings &settings, QString *error);

// True for a plain http:// hook that is not on this machine (127.0.0.0/8,
// ::1, localhost): its events cross the network readable by anyone on the way.
bool warnsPlainHttp(const WebhookSettings &settings);

// "sha256=" and the lower-case hex of HMAC-SHA256(secret, "<unixSeconds>.<body>"):
// the X-Clocktool-Signature header. The timestamp is signed with the body, so
// a receiver that refuses old timestamps refuses a replayed request.
QByteArray webhookSignature(QByteArrayView secret, qint64 unixSeconds, QByteArrayView body);

// The seconds a Retry-After value asks for at unixNow: delta-seconds, or an
// HTTP-date (a past one: 0). Nothing for an empty or unreadable value.
std::optional<std::chrono::seconds> parseRetryAfter(QByteArrayView value, qint64 unixNow);

struct WebhookAnswer {
    enum class Verdict {
        Delivered, // 2xx: the owner passes the event
        Retry,     // 408, 429, 5xx, no answer (connection, TLS, time-out): the same event again later
        Park,      // 3xx and the other 4xx: the hook refuses this event for good; the next one goes on
    };
    Verdict verdict = Verdict::Retry;
    int status = 0;                                 // the HTTP status; 0 when no answer came
    std::optional<std::chrono::seconds> retryAfter; // the answer's Retry-After, when readable
    QString why;                                    // one line for the log and the parked event
    QByteArray body;                                // the first 2 KiB of the answer's body
};

// Threads: one post at a time per sender; senders on different threads are
// independent. A sender keeps the connection of its last post open for the
// next one to the same hook. Redirects are not followed (a 3xx parks), no
// proxy is used (the environment's proxy variables are not read), and the
// calling thread gets no signal from the library (CURLOPT_NOSIGNAL).
class WebhookSender {
public:
    WebhookSender();
    ~WebhookSender();
    WebhookSender(const WebhookSender &) = delete;
    WebhookSender &operator=(const WebhookSender &) = delete;

    // POSTs body (application/json) with the headers X-Clocktool-Event
    // (kind), X-Clocktool-Key (firstKey: the key of the body's first event),
    // X-Clocktool-Timestamp (unix seconds now) and X-Clocktool-Signature, and
    // returns within settings.timeout. Settings that checkWebhookSettings
    // refuses are not posted: Retry with its error, so that nothing is parked
    // for a mistake of the configuration.
    WebhookAnswer post(const WebhookSettings &settings, const QByteArray &kind, const QByteArray &firstKey,
                       const QByteArray &body);

private:
    void *m_curl = nullptr; // CURL *, made at the first post; it keeps the connection for the next one
};

} // namespace Clockd
