// How a route of the API is added to the listener: who may call it (a login
// of at least its role; 401 without, 403 for a lower role), the CSRF token
// every state-changing request of a session carries (403 without), and the
// audit row each state-changing request writes, whatever came of it.
#pragma once

#include "clockd/HttpServer.h"
#include "clockd/api/ApiCore.h"

#include <QByteArray>
#include <QJsonObject>

#include <functional>
#include <optional>

namespace Clockd::Api {

// What a handler is given.
struct ApiCall {
    const HttpRequest &request;
    const Caller &caller;
    // What the audit row names: the route's {name} segments to start with;
    // the handler adds what it was given (never a password or token).
    QJsonObject audit;
};

using ApiHandler = std::function<HttpResponse(ApiCall &call)>;

struct ApiRoute {
    QByteArray method;
    QByteArray pattern;
    Archive::Role least = Archive::Role::Viewer;
    ApiHandler handler;
    std::optional<size_t> maxBodyBytes = std::nullopt;
    QByteArray workers = {}; // the listener's workers that run it (HttpServer::addWorkers); empty: none
};

// The workers that check passwords: each check takes 64 MiB and about 50 ms,
// so at most this many at once, and this many more waiting.
inline constexpr const char *kPasswordWorkers = "passwords";
inline constexpr unsigned kPasswordThreads = 2;
inline constexpr size_t kPasswordQueue = 32;
// The workers of the operator's commands to terminals: each request waits
// for its terminal's line and answer (at most ApiSettings::lineWait).
inline constexpr const char *kTerminalWorkers = "terminals";
inline constexpr unsigned kTerminalThreads = 8;
inline constexpr size_t kTerminalQueue = 64;

class ApiRouter {
public:
    ApiRouter(HttpServer &server, ApiCore &core);

    void add(ApiRoute route);
    // A route that needs no login (the login itself): its handler writes its
    // own audit rows.
    void addOpen(const QByteArray &method, const QByteArray &pattern, HttpHandler handler,
                 std::optional<size_t> maxBodyBytes, const QByteArray &workers);

    ApiCore &core() { return m_core; }

private:
    HttpServer &m_server;
    ApiCore &m_core;
};

// A client's text as an audit row names it: one of an API token's form (a
// token pasted in the wrong place) is never written.
QString auditText(const QString &text);

// Whether a request of the method changes something: POST, PUT, PATCH, DELETE.
bool changesState(const QByteArray &method);
// An audit row's outcome for the answer: "ok", "refused: ..." (4xx) or
// "failed: ..." (5xx), with the field it names.
QString outcomeOf(const HttpResponse &answer);

} // namespace Clockd::Api
