// The service's HTTP listener: routes by path pattern over libmicrohttpd, with
// its connection, per-address, time-out, body and memory limits, and TLS when
// asked.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace Clockd {

struct HttpRequest {
    QByteArray method;
    QByteArray path;                          // percent-decoded, without the query
    std::map<QByteArray, QByteArray> params;  // the route's {name} segments, each percent-decoded
    QByteArrayList rest;                      // what a "*" route took, segment by segment, decoded
    std::map<QByteArray, QByteArray> query;   // decoded; of a repeated name the first value
    std::map<QByteArray, QByteArray> headers; // names in lower case; repeated ones joined by ", "
    QByteArray body;
    QString peer; // "127.0.0.1:40312" or "[::1]:40312"
    // Every item of the query decoded, in order: a repeated name's each time.
    std::vector<std::pair<QByteArray, QByteArray>> queryItems;
};

// What a browser may keep of an answer.
enum class HttpCaching {
    NoStore,    // "Cache-Control: no-store": nothing (every API answer)
    Revalidate, // "Cache-Control: no-cache": kept, but asked for again each time (a file with its ETag)
};

// What a streamed body's source did: appended a piece and has more (More),
// appended its last piece or nothing (End), cannot go on (Failed), or has
// nothing to send yet (Wait: it appended nothing, and is called again once
// its stream's wake is called; see HttpResponse::wakeWith).
enum class HttpStreamStep { More, End, Failed, Wait };
using HttpBodySource = std::function<HttpStreamStep(QByteArray *out)>;
// Has the listener call a waiting stream's source again: from any thread, any
// number of times; once its answer has ended it does nothing.
using HttpStreamWake = std::function<void()>;

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    HttpCaching caching = HttpCaching::NoStore;
    // A body made while it is sent, instead of `body`: chunked (no length is
    // known before), the source called on the listener's thread each time
    // the connection takes more, so that a long answer never waits whole in
    // memory. On Failed the answer breaks off before the chunked body's end
    // and its connection is closed: the client sees it incomplete. A HEAD
    // request gets the head alone, as for a body of no bytes. A source
    // appends at each More.
    HttpBodySource stream = {};
    // For a source that may answer Wait (an event stream waiting for its
    // next event): given its stream's wake before the source is first
    // called. While it waits its connection is suspended, out of the
    // listener's polling, and costs no thread and no call until the wake: a
    // client that hung up meanwhile is noticed at the next write after it.
    // stop() ends every stream where it would wait next (its chunked body's
    // end is sent, for at most kStreamsEndWithin). A source given none that
    // answers Wait fails.
    std::function<void(HttpStreamWake)> wakeWith = {};
};

// {"error":"TEXT"}: the listener's own refusals and a handler's alike.
HttpResponse jsonError(int status, const char *text);

// Called on the listener's threads, up to HttpLimits::threads at once.
using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

// On every answer, the console's pages and the API's alike: no script, style
// or connection but the listener's own, never in a frame, no referrer, and
// no guessing of a type from the content.
inline constexpr std::pair<const char *, const char *> kSecurityHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
};

// The listener holds every connection up to its limits, a few threads
// polling them, so a crowd of slow clients (each trickling its request's head
// byte by byte) is no more than connections held: a client beside them is
// still served while the limit is not reached.
struct HttpLimits {
    // Open connections in all; more wait in the listen queue. Each costs a
    // file descriptor (clockd.service gives the service enough).
    unsigned connections = 1024;
    unsigned perIp = 32;    // open connections from one address; more are closed at once (0: no limit)
    unsigned timeoutS = 15; // a connection silent this long is closed, one that stalls half-way too
    // A route's body limit unless route() gives its own. A body declared
    // longer is answered 413 unread; one of no declared length (chunked)
    // that runs over ends its connection without an answer.
    size_t maxBodyBytes = 64 * 1024;
    size_t maxHeaderBytes = 32 * 1024; // memory per connection: request line, headers, buffers
    unsigned threads = 2;
};

class HttpServer {
public:
    explicit HttpServer(HttpLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Routes and the log are set before start(); changing them while the
    // server runs throws std::logic_error. The pattern is HttpRouter's:
    // "/healthz", "/api/v1/terminals/{terminal}/time", "/*" (a bad one throws
    // std::invalid_argument). A GET route answers HEAD too. A path of no
    // route is answered 404, another method 405 with Allow, a body over the
    // route's maxBodyBytes (HttpLimits::maxBodyBytes unless given) 413, a
    // handler that throws 500: each with a short JSON body that tells nothing
    // of the inside (the log gets the exception's text). Every answer
    // carries the headers of kSecurityHeaders and the Cache-Control of its
    // caching, which a handler's headers cannot replace.
    void route(const QByteArray &method, const QByteArray &pattern, HttpHandler handler,
               std::optional<size_t> maxBodyBytes = std::nullopt);
    // Threads of their own, by name, for the handlers that take long (a
    // password's check, a terminal's answer): `threads` of them, and at most
    // `queued` requests more waiting for one. Started and ended with the
    // server.
    void addWorkers(const QByteArray &name, unsigned threads, size_t queued);
    // route() for a handler run on the named workers' threads: its request's
    // connection waits while the listener's threads serve the others. A
    // request that finds them all busy and their queue full is answered 503
    // with Retry-After at once; stop() first lets every request handed over
    // be answered.
    void routeOn(const QByteArray &workers, const QByteArray &method, const QByteArray &pattern,
                 HttpHandler handler, std::optional<size_t> maxBodyBytes = std::nullopt);
    // Every route as added: its method and pattern.
    std::vector<std::pair<QByteArray, QByteArray>> routes() const;
    // Where the library's own messages and the handlers' exceptions go
    // (called on the listener's threads); without one they are dropped. At
    // most kLogLines a minute: clients set most of them off, and a crowd of
    // them must not flood the log; the next line let through says how many
    // were left out.
    void setLog(std::function<void(const QString &)> log);
    static constexpr int kLogLines = 30;

    // listen: "HOST:PORT" with an IPv4 address or a bracketed IPv6 one, port
    // 0 for any free port. With a certificate and a key file (PEM) the
    // listener speaks only TLS. False and *error when it cannot start.
    bool start(const QString &listen, QString *error, const QString &tlsCertFile = {},
               const QString &tlsKeyFile = {});
    quint16 port() const { return m_port; }
    bool isRunning() const { return m_daemon != nullptr; }
    // The connections open now, those of clients still sending their
    // request's head among them; 0 when not running.
    unsigned connectionCount() const;
    // Closes the listener and every connection; waits for running handlers
    // and, up to kStreamsEndWithin, for the streams' ends to be sent.
    void stop();
    static constexpr std::chrono::milliseconds kStreamsEndWithin{1000};

    // The routes, the log and the limits, shared with the library's
    // callbacks (HttpServer.cpp).
    struct Context;

private:
    std::unique_ptr<Context> m_context;
    MHD_Daemon *m_daemon = nullptr;
    quint16 m_port = 0;
};

// The address of "HOST:PORT" as start() reads it; false and *error when the
// text is no such address.
struct ListenAddress {
    QByteArray host; // without brackets
    bool ipv6 = false;
    quint16 port = 0;
};
bool parseListenAddress(const QString &text, ListenAddress *address, QString *error);

} // namespace Clockd
