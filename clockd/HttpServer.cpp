// The service's HTTP listener over libmicrohttpd: the listening socket is
// bound here (so a refused address says why), libmicrohttpd's thread pool
// serves it, and every answer, an error included, is made here.
#include "clockd/HttpServer.h"

#include "clockd/HttpRouter.h"
#include "clockd/HttpWorkers.h"
#include "clockd/LineBudget.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace Clockd {

// A stream that may wait, as its wake and the listener's stop() share it:
// whether its connection is suspended, and whether it may still be.
struct StreamWait {
    std::mutex mutex;
    MHD_Connection *connection = nullptr;
    bool suspended = false;
    bool woken = false;    // a wake came while the connection was not suspended
    bool stopping = false; // the listener stops: the stream ends where it would wait
    bool ended = false;    // its answer is gone with its connection: a wake does nothing
};

struct HttpServer::Context {
    struct Route {
        QByteArray method;
        QByteArray pattern;
        HttpHandler handler;
        size_t maxBodyBytes = 0;
        QByteArray workersName;         // empty: the listener's threads run the handler
        HttpWorkers *workers = nullptr; // while the server runs
    };
    struct WorkersSize {
        unsigned threads = 1;
        size_t queued = 0;
    };

    HttpLimits limits;
    HttpRouter router;
    std::vector<Route> routes; // by the router's index
    std::map<QByteArray, WorkersSize> workerSizes;
    std::map<QByteArray, std::unique_ptr<HttpWorkers>> workers; // while the server runs
    std::function<void(const QString &)> log;
    // PEM texts, kept while the listener runs (QByteArray ends them with a NUL).
    QByteArray tlsCert;
    QByteArray tlsKey;

    // What the library says while start() runs, for start()'s error.
    std::mutex startMutex;
    bool startRunning = false;
    QStringList startMessages;

    // The streams that may wait (HttpResponse::wakeWith), so that stop()
    // can end them: the library cannot stop with a connection suspended.
    std::mutex streamsMutex;
    std::condition_variable streamsGone;
    std::set<std::shared_ptr<StreamWait>> streams;
    bool streamsStopping = false; // a stream made now never waits

    // Clients set most lines off (one that hangs up half-way, a handshake
    // that fails): a crowd of them writes no more than this.
    std::mutex logMutex;
    LineBudget logBudget{kLogLines, std::chrono::minutes(1)};

    void write(const QString &message)
    {
        {
            std::lock_guard lock(startMutex);
            if (startRunning)
                startMessages << message;
        }
        if (!log)
            return;
        int leftOut = 0;
        {
            std::lock_guard lock(logMutex);
            if (!logBudget.take(LineBudget::Clock::now(), &leftOut))
                return;
        }
        log(leftOut == 0 ? message
                         : QStringLiteral("%1 (%2 more lines of the listener were left out before this one)")
                               .arg(message)
                               .arg(leftOut));
    }
};

namespace {

using Context = HttpServer::Context;

// A request between the library's calls, made once its request line is in:
// the target as sent, then its route or its refusal once the headers are in,
// the body so far, and for a route of workers its answer once they have it.
struct PendingRequest {
    QByteArray target; // percent-encoded, with the query
    bool headersIn = false;
    const Context::Route *route = nullptr;
    RouteMatch match;
    std::optional<HttpResponse> refusal;
    QByteArray body;
    bool handedOver = false; // to the route's workers; its connection suspended until answered
    std::mutex answerMutex;
    std::optional<HttpResponse> answer;
};

// A streamed body on its way: the piece in hand and how much of it is sent;
// for a stream that may wait, what its wake shares.
struct StreamState {
    Context *context;
    HttpBodySource source;
    std::shared_ptr<StreamWait> wait;
    QByteArray piece;
    qsizetype sent = 0;
    bool ended = false;
};

void wakeStream(StreamWait &wait)
{
    std::lock_guard lock(wait.mutex);
    if (wait.ended)
        return;
    if (!wait.suspended) {
        wait.woken = true; // the source is called again before the connection waits
        return;
    }
    wait.suspended = false;
    MHD_resume_connection(wait.connection);
}

// Whether the client has hung up (its end of the connection closed), seen
// without reading: a waiting stream's client sends nothing more.
bool streamClientGone(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info)
        return false;
    pollfd p = {info->connect_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The source answered Wait: its connection is suspended until its wake
// (MHD_CONTENT_READER's 0), unless a wake came meanwhile (then the source is
// asked again: false), the listener stops or the client is gone.
std::optional<ssize_t> waitForWake(StreamState &state)
{
    if (!state.wait) {
        state.context->write(QStringLiteral("HTTP a streamed answer that cannot wait has nothing to send"));
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    StreamWait &wait = *state.wait;
    std::lock_guard lock(wait.mutex);
    if (wait.stopping)
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (std::exchange(wait.woken, false))
        return std::nullopt;
    if (streamClientGone(wait.connection))
        return MHD_CONTENT_READER_END_WITH_ERROR;
    // Under the lock: a wake from now on finds the connection suspended.
    wait.suspended = true;
    MHD_suspend_connection(wait.connection);
    return 0;
}

ssize_t readStream(void *cls, uint64_t, char *buffer, size_t max)
{
    auto &state = *static_cast<StreamState *>(cls);
    while (state.sent >= state.piece.size()) {
        // While the listener stops, a stream still sends what it has (its
        // last comment) and ends where it would wait.
        if (state.ended)
            return MHD_CONTENT_READER_END_OF_STREAM;
        state.piece.clear();
        state.sent = 0;
        HttpStreamStep step = HttpStreamStep::Failed;
        try {
            step = state.source(&state.piece);
        } catch (const std::exception &e) {
            state.context->write(
                QStringLiteral("HTTP a streamed answer failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            state.context->write(QStringLiteral("HTTP a streamed answer failed"));
        }
        if (step == HttpStreamStep::Failed)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (step == HttpStreamStep::Wait && state.piece.isEmpty()) {
            if (const auto result = waitForWake(state))
                return *result;
            continue;
        }
        state.ended = step == HttpStreamStep::End;
    }
    const size_t n = std::min(max, static_cast<size_t>(state.piece.size() - state.sent));
    std::memcpy(buffer, state.piece.constData() + state.sent, n);
    state.sent += static_cast<qsizetype>(n);
    return static_cast<ssize_t>(n);
}

void freeStream(void *cls)
{
    auto *state = static_cast<StreamState *>(cls);
    if (state->wait) {
        {
            std::lock_guard lock(state->wait->mutex);
            state->wait->ended = true;
        }
        Context &context = *state->context;
        {
            std::lock_guard lock(context.streamsMutex);
            context.streams.erase(state->wait);
        }
        context.streamsGone.notify_all();
    }
    // The source goes last, outside every lock: its owner's may be taken.
    delete state;
}

// A stream's wait, known to the listener's stop() from now on.
std::shared_ptr<StreamWait> registerWait(Context &context, MHD_Connection *connection)
{
    auto wait = std::make_shared<StreamWait>();
    wait->connection = connection;
    std::lock_guard lock(context.streamsMutex);
    wait->stopping = context.streamsStopping;
    context.streams.insert(wait);
    return wait;
}

QByteArray rawPathOf(const QByteArray &target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

bool isReservedHeader(const QByteArray &name)
{
    const QByteArray lower = name.toLower();
    if (lower == "cache-control")
        return true;
    for (const auto &[reserved, value] : kSecurityHeaders)
        if (lower == QByteArray(reserved).toLower())
            return true;
    return false;
}

const char *cacheControl(HttpCaching caching)
{
    switch (caching) {
    case HttpCaching::Revalidate: return "no-cache";
    case HttpCaching::NoStore: break;
    }
    return "no-store";
}

// Queues the answer; false (the connection is closed) when the library
// refuses it, which *fault then says why.
bool queue(Context &context, MHD_Connection *connection, const HttpResponse &answer, QString *fault)
{
    MHD_Response *response = nullptr;
    if (answer.stream) {
        auto *state = new StreamState{&context, answer.stream, {}, {}, 0, false};
        if (answer.wakeWith)
            state->wait = registerWait(context, connection);
        response =
            MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &readStream, state, &freeStream);
        if (!response) {
            freeStream(state);
        } else if (state->wait) {
            answer.wakeWith([wait = state->wait] { wakeStream(*wait); });
        }
    } else {
        response = MHD_create_response_from_buffer(static_cast<size_t>(answer.body.size()),
                                                   const_cast<char *>(answer.body.constData()),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response) {
        *fault = QStringLiteral("no memory for a response");
        return false;
    }
    bool ok = MHD_add_response_header(response, "Cache-Control", cacheControl(answer.caching)) == MHD_YES;
    for (const auto &[name, value] : kSecurityHeaders)
        ok = ok && MHD_add_response_header(response, name, value) == MHD_YES;
    if (ok && !answer.contentType.isEmpty())
        ok = MHD_add_response_header(response, "Content-Type", answer.contentType.constData()) == MHD_YES;
    for (const auto &[name, value] : answer.headers) {
        if (!ok)
            break;
        if (isReservedHeader(name))
            continue;
        // The library refuses a name or value with a line break in it.
        ok = MHD_add_response_header(response, name.constData(), value.constData()) == MHD_YES;
        if (!ok)
            *fault = QStringLiteral("the library refused the header %1").arg(QString::fromLatin1(name));
    }
    if (ok) {
        ok = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response) == MHD_YES;
        if (!ok)
            *fault = QStringLiteral("the library refused the status %1").arg(answer.status);
    }
    MHD_destroy_response(response);
    return ok;
}

QString peerOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (info->client_addr->sa_family == AF_INET6) {
        const auto *a = reinterpret_cast<const sockaddr_in6 *>(info->client_addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        return QStringLiteral("[%1]:%2").arg(QString::fromLatin1(text)).arg(ntohs(a->sin6_port));
    }
    const auto *a = reinterpret_cast<const sockaddr_in *>(info->client_addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    return QStringLiteral("%1:%2").arg(QString::fromLatin1(text)).arg(ntohs(a->sin_port));
}

MHD_Result addHeader(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                     size_t valueSize)
{
    auto &headers = *static_cast<std::map<QByteArray, QByteArray> *>(cls);
    const QByteArray name = QByteArray(key, static_cast<qsizetype>(keySize)).toLower();
    const QByteArray text(value ? value : "", value ? static_cast<qsizetype>(valueSize) : 0);
    auto [it, added] = headers.emplace(name, text);
    if (!added)
        it->second += ", " + text;
    return MHD_YES;
}

MHD_Result addQueryItem(void *cls, MHD_ValueKind, const char *key, size_t keySize, const char *value,
                        size_t valueSize)
{
    auto &request = *static_cast<HttpRequest *>(cls);
    QByteArray name(key, static_cast<qsizetype>(keySize));
    QByteArray text(value ? value : "", value ? static_cast<qsizetype>(valueSize) : 0);
    request.query.emplace(name, text);
    request.queryItems.emplace_back(std::move(name), std::move(text));
    return MHD_YES;
}

HttpRequest requestOf(PendingRequest &pending, MHD_Connection *connection, const char *method)
{
    HttpRequest request;
    request.method = method;
    // The router decoded every segment, so the path decodes as a whole too.
    request.path = percentDecoded(rawPathOf(pending.target)).value_or(QByteArray());
    request.params = std::move(pending.match.params);
    request.rest = std::move(pending.match.rest);
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, &addQueryItem, &request);
    MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &addHeader, &request.headers);
    request.body = std::move(pending.body);
    request.peer = peerOf(connection);
    return request;
}

// The handler's answer; 500 for one that throws or gives no status.
HttpResponse runHandler(Context &context, const Context::Route &route, const HttpRequest &request,
                        const QByteArray &url)
{
    const QString method = QString::fromLatin1(request.method);
    try {
        HttpResponse answer = route.handler(request);
        if (answer.status >= 200 && answer.status <= 599)
            return answer;
        context.write(QStringLiteral("HTTP %1 %2: the handler gave the status %3")
                          .arg(method, QString::fromUtf8(url))
                          .arg(answer.status));
    } catch (const std::exception &e) {
        context.write(QStringLiteral("HTTP %1 %2 failed: %3")
                          .arg(method, QString::fromUtf8(url), QString::fromUtf8(e.what())));
    } catch (...) {
        context.write(QStringLiteral("HTTP %1 %2 failed").arg(method, QString::fromUtf8(url)));
    }
    return jsonError(500, "internal error");
}

MHD_Result reply(Context &context, MHD_Connection *connection, const HttpResponse &answer)
{
    QString fault;
    if (queue(context, connection, answer, &fault))
        return MHD_YES;
    context.write(QStringLiteral("HTTP answer %1 not sent: %2").arg(answer.status).arg(fault));
    return MHD_NO;
}

std::optional<unsigned long long> declaredLength(MHD_Connection *connection)
{
    const char *value =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const unsigned long long length = QByteArray(value).trimmed().toULongLong(&ok);
    return ok ? std::optional(length) : std::nullopt;
}

// The library calls this with the request line, before its headers: the
// target as the client sent it, which the router reads segment by segment
// (the path the library hands serveRequest is decoded as a whole).
void *requestLine(void *, const char *uri, MHD_Connection *)
{
    auto *pending = new PendingRequest;
    pending->target = uri;
    return pending;
}

// Finds the route once the headers are in, or the refusal: 404, 405 or 413.
void takeHeaders(Context &context, MHD_Connection *connection, const char *method, PendingRequest &pending)
{
    pending.headersIn = true;
    pending.match = context.router.find(method, rawPathOf(pending.target));
    if (pending.match.route < 0) {
        const int status = pending.match.status;
        pending.refusal = jsonError(status, status == 404 ? "not found" : "method not allowed");
        if (status == 405)
            pending.refusal->headers.emplace_back("Allow", pending.match.allow);
        return;
    }
    pending.route = &context.routes[static_cast<size_t>(pending.match.route)];
    const auto length = declaredLength(connection);
    if (length && *length > pending.route->maxBodyBytes)
        pending.refusal = jsonError(413, "request body too large");
}

// A whole request of a route of workers: handed over to them with its
// connection suspended (nullopt), or, when the library calls again after they
// resumed it, their answer; 503 at once when they have no room.
std::optional<HttpResponse> handOver(Context &context, PendingRequest &pending, MHD_Connection *connection,
                                     const char *url, const char *method)
{
    if (pending.handedOver) {
        std::lock_guard lock(pending.answerMutex);
        return pending.answer ? std::move(*pending.answer) : jsonError(500, "internal error");
    }
    const Context::Route &route = *pending.route;
    auto job = [&context, &route, &pending, connection, request = requestOf(pending, connection, method),
                url = QByteArray(url)] {
        HttpResponse answer = runHandler(context, route, request, url);
        {
            std::lock_guard lock(pending.answerMutex);
            pending.answer = std::move(answer);
        }
        MHD_resume_connection(connection);
    };
    // Suspended before any worker can take the job and resume it.
    if (route.workers->post(std::move(job), [&] {
            MHD_suspend_connection(connection);
            pending.handedOver = true;
        }))
        return std::nullopt;
    HttpResponse busy = jsonError(503, "busy, ask again");
    busy.headers.emplace_back("Retry-After", "1");
    return busy;
}

// The library calls this once the headers are in, once per piece of the body,
// and once more when the request is whole.
MHD_Result serveRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                        const char *, const char *uploadData, size_t *uploadSize, void **requestState)
{
    auto &context = *static_cast<Context *>(cls);
    auto *pending = static_cast<PendingRequest *>(*requestState);
    if (!pending) { // not through requestLine: the library's own path is all there is
        pending = new PendingRequest;
        pending->target = url;
        *requestState = pending;
    }
    if (!pending->headersIn) {
        takeHeaders(context, connection, method, *pending);
        // A refused request with a body is answered before the body is read
        // (and its connection then closed); one without keeps its connection.
        const auto length = declaredLength(connection);
        const bool body =
            (length && *length > 0) ||
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING);
        if (pending->refusal && body)
            return reply(context, connection, *pending->refusal);
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        // This libmicrohttpd answers only before or after a body, so a body
        // of no declared length that runs over the limit ends its connection.
        // (A refused request's body is never read: its answer went first.)
        const size_t limit = pending->route ? pending->route->maxBodyBytes : 0;
        if (static_cast<size_t>(pending->body.size()) + *uploadSize > limit) {
            context.write(QStringLiteral("HTTP %1 %2: the body runs over %3 bytes; connection closed")
                              .arg(QString::fromLatin1(method), QString::fromUtf8(url))
                              .arg(limit));
            return MHD_NO;
        }
        pending->body.append(uploadData, static_cast<qsizetype>(*uploadSize));
        *uploadSize = 0;
        return MHD_YES;
    }
    if (pending->refusal)
        return reply(context, connection, *pending->refusal);
    std::optional<HttpResponse> response;
    if (pending->route->workers) {
        response = handOver(context, *pending, connection, url, method);
        if (!response) // the workers have it: the library calls again once they answered
            return MHD_YES;
    } else {
        response = runHandler(context, *pending->route, requestOf(*pending, connection, method), url);
    }
    // This libmicrohttpd sends a chunked body's end after the head of a HEAD
    // request, which the client would read as the start of the next answer.
    if (response->stream && std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0)
        response->stream = nullptr;
    QString fault;
    if (queue(context, connection, *response, &fault))
        return MHD_YES;
    context.write(
        QStringLiteral("HTTP %1 %2: %3").arg(QString::fromLatin1(method), QString::fromUtf8(url), fault));
    return reply(context, connection, jsonError(500, "internal error"));
}

void finished(void *, MHD_Connection *, void **requestState, MHD_RequestTerminationCode)
{
    delete static_cast<PendingRequest *>(*requestState);
    *requestState = nullptr;
}

void logMessage(void *cls, const char *format, va_list args)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    QString message = QString::fromUtf8(text).trimmed();
    if (message.endsWith(u'.'))
        message.chop(1);
    static_cast<Context *>(cls)->write(message);
}

bool readPem(const QString &path, const char *what, const char *marker, QByteArray *pem, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the TLS %1 file %2: %3").arg(what, path, file.errorString());
        return false;
    }
    *pem = file.read(1024 * 1024);
    if (!pem->contains(marker)) {
        *error = QStringLiteral("the TLS %1 file %2 holds no PEM %1").arg(what, path);
        return false;
    }
    return true;
}

// A listening socket on the address; -1 and *error (with the system's reason)
// when it cannot be bound.
int listenOn(const ListenAddress &address, const QString &text, QString *error)
{
    sockaddr_storage storage = {};
    socklen_t size = 0;
    if (address.ipv6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.constData(), &a->sin6_addr);
        size = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.constData(), &a->sin_addr);
        size = sizeof *a;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error =
            QStringLiteral("cannot listen on %1: %2").arg(text, QString::fromLocal8Bit(std::strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

quint16 boundPort(int fd)
{
    sockaddr_storage storage = {};
    socklen_t size = sizeof storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &size) != 0)
        return 0;
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
}

// Every stream ends where it would wait next, a waiting one resumed for it,
// and none made from now on waits; then their ends are given up to
// kStreamsEndWithin to be sent (a client that reads nothing holds its own).
void endStreams(Context &context)
{
    std::vector<std::shared_ptr<StreamWait>> streams;
    {
        std::lock_guard lock(context.streamsMutex);
        context.streamsStopping = true;
        streams.assign(context.streams.begin(), context.streams.end());
    }
    // Outside streamsMutex: the library may free a stream (freeStream takes
    // it) while a resume waits for the library.
    for (const auto &wait : streams) {
        std::lock_guard lock(wait->mutex);
        wait->stopping = true;
        if (wait->suspended && !wait->ended) {
            wait->suspended = false;
            MHD_resume_connection(wait->connection);
        }
    }
    std::unique_lock lock(context.streamsMutex);
    context.streamsGone.wait_for(lock, HttpServer::kStreamsEndWithin,
                                 [&] { return context.streams.empty(); });
}

} // namespace

HttpResponse jsonError(int status, const char *text)
{
    return {status, "application/json", QByteArray("{\"error\":\"") + text + "\"}", {}};
}

bool parseListenAddress(const QString &text, ListenAddress *address, QString *error)
{
    const auto fail = [&](const QString &why) {
        *error = QStringLiteral("listen address \"%1\": %2").arg(text, why);
        return false;
    };
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0 || colon == text.size() - 1)
        return fail(
            QStringLiteral("not HOST:PORT (an IPv4 address or a bracketed IPv6 address, and a port)"));
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    ListenAddress parsed;
    parsed.ipv6 = host.startsWith(u'[');
    if (parsed.ipv6) {
        if (!host.endsWith(u']'))
            return fail(QStringLiteral("not HOST:PORT (an IPv6 address goes in brackets: [::1]:9464)"));
        host = host.mid(1, host.size() - 2);
    }
    parsed.host = host.toLatin1();
    unsigned char bytes[sizeof(in6_addr)];
    if (host.isEmpty() || host.contains(u'\0') ||
        inet_pton(parsed.ipv6 ? AF_INET6 : AF_INET, parsed.host.constData(), bytes) != 1)
        return fail(parsed.ipv6
                        ? QStringLiteral("%1 is no IPv6 address").arg(host)
                        : QStringLiteral("%1 is no IPv4 address (an IPv6 one goes in brackets)").arg(host));
    bool digits = !portText.isEmpty() && portText.size() <= 10;
    for (const QChar c : portText)
        digits = digits && c >= u'0' && c <= u'9';
    const qulonglong port = digits ? portText.toULongLong() : 0;
    if (!digits)
        return fail(QStringLiteral("the port %1 is no number").arg(portText));
    if (port > 65535)
        return fail(QStringLiteral("the port %1 is out of range (0 to 65535)").arg(portText));
    parsed.port = static_cast<quint16>(port);
    *address = parsed;
    return true;
}

HttpServer::HttpServer(HttpLimits limits) : m_context(std::make_unique<Context>())
{
    m_context->limits = limits;
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::route(const QByteArray &method, const QByteArray &pattern, HttpHandler handler,
                       std::optional<size_t> maxBodyBytes)
{
    if (m_daemon)
        throw std::logic_error("HttpServer::route while the server runs");
    m_context->router.add(method, pattern);
    m_context->routes.push_back({method,
                                 pattern,
                                 std::move(handler),
                                 maxBodyBytes.value_or(m_context->limits.maxBodyBytes),
                                 {},
                                 nullptr});
}

void HttpServer::addWorkers(const QByteArray &name, unsigned threads, size_t queued)
{
    if (m_daemon)
        throw std::logic_error("HttpServer::addWorkers while the server runs");
    if (name.isEmpty() || threads == 0)
        throw std::invalid_argument("workers need a name and a thread");
    m_context->workerSizes[name] = {threads, queued};
}

void HttpServer::routeOn(const QByteArray &workers, const QByteArray &method, const QByteArray &pattern,
                         HttpHandler handler, std::optional<size_t> maxBodyBytes)
{
    if (!m_context->workerSizes.contains(workers))
        throw std::invalid_argument("route " + method.toStdString() + ' ' + pattern.toStdString() +
                                    ": no workers " + workers.toStdString());
    route(method, pattern, std::move(handler), maxBodyBytes);
    m_context->routes.back().workersName = workers;
}

std::vector<std::pair<QByteArray, QByteArray>> HttpServer::routes() const
{
    std::vector<std::pair<QByteArray, QByteArray>> all;
    for (const Context::Route &r : m_context->routes)
        all.emplace_back(r.method, r.pattern);
    return all;
}

void HttpServer::setLog(std::function<void(const QString &)> log)
{
    if (m_daemon)
        throw std::logic_error("HttpServer::setLog while the server runs");
    m_context->log = std::move(log);
}

bool HttpServer::start(const QString &listen, QString *error, const QString &tlsCertFile,
                       const QString &tlsKeyFile)
{
    if (m_daemon) {
        *error = QStringLiteral("the HTTP listener runs already");
        return false;
    }
    const HttpLimits &limits = m_context->limits;
    if (limits.threads == 0 || limits.connections < limits.threads) {
        *error = QStringLiteral("the HTTP listener needs a thread at least and a connection per thread");
        return false;
    }
    ListenAddress address;
    if (!parseListenAddress(listen, &address, error))
        return false;
    const bool tls = !tlsCertFile.isEmpty() || !tlsKeyFile.isEmpty();
    m_context->tlsCert.clear();
    m_context->tlsKey.clear();
    if (tls) {
        if (tlsCertFile.isEmpty() || tlsKeyFile.isEmpty()) {
            *error = QStringLiteral("TLS needs both a certificate file and a key file");
            return false;
        }
        if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
            *error = QStringLiteral("this libmicrohttpd has no TLS");
            return false;
        }
        if (!readPem(tlsCertFile, "certificate", "-----BEGIN CERTIFICATE-----", &m_context->tlsCert, error) ||
            !readPem(tlsKeyFile, "key", "PRIVATE KEY-----", &m_context->tlsKey, error))
            return false;
    }
    const int fd = listenOn(address, listen, error);
    if (fd < 0)
        return false;
    const quint16 port = boundPort(fd);

    // A request handed over to workers waits on a suspended connection.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME;
    // poll(), not epoll: this libmicrohttpd's epoll misses the end of a
    // connection whose client sent a piece of a request and hung up at once
    // (it waits out the time-out with the connection's place taken), where
    // poll sees it at once. A few hundred connections cost poll little
    // (bench/HttpBench.cpp).
    flags |= MHD_USE_POLL;
    if (address.ipv6)
        flags |= MHD_USE_IPv6;
    if (tls)
        flags |= MHD_USE_TLS;
    MHD_OptionItem tlsOptions[] = {
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, m_context->tlsCert.data()},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, m_context->tlsKey.data()},
        {MHD_OPTION_END, 0, nullptr},
    };
    {
        std::lock_guard lock(m_context->startMutex);
        m_context->startRunning = true;
        m_context->startMessages.clear();
    }
    Context *context = m_context.get();
    // Ready before the first request.
    for (const auto &[name, size] : m_context->workerSizes)
        m_context->workers[name] = std::make_unique<HttpWorkers>(size.threads, size.queued);
    for (Context::Route &r : m_context->routes)
        r.workers = r.workersName.isEmpty() ? nullptr : m_context->workers.at(r.workersName).get();
    // clang-format off
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &serveRequest, context,
        MHD_OPTION_EXTERNAL_LOGGER, &logMessage, context, // first, so that no message goes to stderr
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_THREAD_POOL_SIZE, limits.threads,
        MHD_OPTION_CONNECTION_LIMIT, limits.connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perIp,
        MHD_OPTION_CONNECTION_TIMEOUT, limits.timeoutS,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits.maxHeaderBytes,
        MHD_OPTION_URI_LOG_CALLBACK, &requestLine, context,
        MHD_OPTION_NOTIFY_COMPLETED, &finished, context,
        MHD_OPTION_STRICT_FOR_CLIENT, 1, // a malformed request is refused, not guessed at
        MHD_OPTION_ARRAY, tlsOptions,
        MHD_OPTION_END);
    // clang-format on
    QStringList messages;
    {
        std::lock_guard lock(m_context->startMutex);
        m_context->startRunning = false;
        messages.swap(m_context->startMessages);
    }
    // The library owns the socket from here: it closes it when it stops and
    // when it fails to start.
    if (!m_daemon) {
        for (Context::Route &r : m_context->routes)
            r.workers = nullptr;
        m_context->workers.clear();
        const QString why =
            messages.isEmpty() ? QStringLiteral("libmicrohttpd did not start") : messages.join("; ");
        *error = tls ? QStringLiteral("cannot serve TLS on %1 with the certificate %2 and the key %3: %4")
                           .arg(listen, tlsCertFile, tlsKeyFile, why)
                     : QStringLiteral("cannot serve HTTP on %1: %2").arg(listen, why);
        return false;
    }
    m_port = port;
    return true;
}

unsigned HttpServer::connectionCount() const
{
    if (!m_daemon)
        return 0;
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    return info ? info->num_connections : 0;
}

void HttpServer::stop()
{
    if (!m_daemon)
        return;
    // Every request handed over is answered first, and every waiting stream
    // ended: the library cannot end a suspended connection.
    for (auto &[name, workers] : m_context->workers)
        workers->stop();
    endStreams(*m_context);
    MHD_stop_daemon(m_daemon); // closes the listening socket too
    m_daemon = nullptr;
    m_port = 0;
    for (Context::Route &r : m_context->routes)
        r.workers = nullptr;
    m_context->workers.clear();
    std::lock_guard lock(m_context->streamsMutex);
    m_context->streamsStopping = false;
}

} // namespace Clockd
