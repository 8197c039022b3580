// The service's HTTP listener: exact-path routes over libmicrohttpd, with its
// connection, per-address, time-out and memory limits, and TLS when asked.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace Clockd {

struct HttpRequest {
    QByteArray method;
    QByteArray path;                          // percent-decoded, without the query
    std::map<QByteArray, QByteArray> query;   // decoded; of a repeated name the first value
    std::map<QByteArray, QByteArray> headers; // names in lower case; repeated ones joined by ", "
    QByteArray body;
    QString peer; // "127.0.0.1:40312" or "[::1]:40312"
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

// Called on the listener's threads, up to HttpLimits::threads at once.
using HttpHandler = std::function<HttpResponse(const HttpRequest &)>;

struct HttpLimits {
    unsigned connections = 256; // open connections in all; more wait in the listen queue
    unsigned perIp = 32;        // open connections from one address; more are closed at once (0: no limit)
    unsigned timeoutS = 15;     // a connection silent this long is closed, one that stalls half-way too
    // A body declared longer is answered 413 unread; one of no declared length
    // (chunked) that runs over ends its connection without an answer.
    size_t maxBodyBytes = 1024 * 1024;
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
    // server runs throws std::logic_error. A GET route answers HEAD too. A
    // path of no route is answered 404, another method 405 with Allow, a
    // handler that throws 500: each with a short JSON body that tells
    // nothing of the inside (the log gets the exception's text). Every
    // answer carries "X-Content-Type-Options: nosniff" and
    // "Cache-Control: no-store", which a handler cannot replace.
    void route(const QByteArray &method, const QByteArray &path, HttpHandler handler);
    // Where the library's own messages and the handlers' exceptions go
    // (called on the listener's threads); without one they are dropped.
    void setLog(std::function<void(const QString &)> log);

    // listen: "HOST:PORT" with an IPv4 address or a bracketed IPv6 one, port
    // 0 for any free port. With a certificate and a key file (PEM) the
    // listener speaks only TLS. False and *error when it cannot start.
    bool start(const QString &listen, QString *error, const QString &tlsCertFile = {},
               const QString &tlsKeyFile = {});
    quint16 port() const { return m_port; }
    bool isRunning() const { return m_daemon != nullptr; }
    // Closes the listener and every connection; waits for running handlers.
    void stop();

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
