// Every route of the API through one wrapper: the caller first, then the
// CSRF token, then the role, then the handler; a change's audit row last.
#include "clockd/api/ApiRouter.h"

#include "clockd/Credentials.h"
#include "clockd/api/ApiAnswers.h"

#include <QJsonDocument>

namespace Clockd::Api {

// Wraps each handler in a closure and registers that with the listener, directly or on named
// workers. For each request the closure builds an ApiCall; the handler can add to its audit
// object, and outcomeOf() reads the row's outcome back out of the finished answer. A request that
// authenticate() refuses returns early and gets no row here. Handlers given to addOpen() are
// registered bare, without these checks.
QString auditText(const QString &text)
{
    return Credentials::hasTokenForm(text.toUtf8()) ? QStringLiteral("(an API token's form: not written)")
                                                    : text;
}

bool changesState(const QByteArray &method)
{
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

QString outcomeOf(const HttpResponse &answer)
{
    if (answer.status < 400)
        return QStringLiteral("ok");
    // An error "too long" with the field "name" in a 400 becomes "refused: too long (name)". A
    // body that is no JSON object reads as an empty one and leaves just the prefix.
    const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
    QString text = body.value(QLatin1String("error")).toString();
    if (const QString field = body.value(QLatin1String("field")).toString(); !field.isEmpty())
        text += QStringLiteral(" (%1)").arg(field);
    return (answer.status < 500 ? QStringLiteral("refused: ") : QStringLiteral("failed: ")) + text;
}

ApiRouter::ApiRouter(HttpServer &server, ApiCore &core) : m_server(server), m_core(core) {}

void ApiRouter::add(ApiRoute route)
{
    ApiCore &core = m_core;
    const QByteArray method = route.method;
    const QByteArray pattern = route.pattern;
    const Archive::Role least = route.least;
    // Method and pattern are captured as copies, the core by reference: the ApiCore must outlive
    // the routes, the router need not.
    HttpHandler serve = [&core, method, pattern, least,
                         handler = std::move(route.handler)](const HttpRequest &r) {
        auto who = core.authenticate(r);
        if (const HttpResponse *refusal = std::get_if<HttpResponse>(&who))
            return *refusal;
        const Caller &caller = std::get<Caller>(who);
        ApiCall call{r, caller, {}};
        for (const auto &[name, value] : r.params)
            call.audit.insert(QString::fromLatin1(name), auditText(QString::fromUtf8(value)));
        const bool change = changesState(method);
        HttpResponse answer;
        const auto csrf = r.headers.find("x-csrf-token");
        // A token's caller has no session and so needs no CSRF header; neither does a method that
        // changes nothing.
        if (change && caller.session &&
            (csrf == r.headers.end() || !Sessions::csrfMatches(*caller.session, csrf->second)))
            answer = apiError(403, QStringLiteral("the X-CSRF-Token header is missing or wrong"));
        else if (caller.role < least)
            answer = apiError(403, QStringLiteral("this needs the %1 role").arg(Archive::roleName(least)));
        else
            answer = handler(call);
        // The two 403 answers above get a row too. When the row cannot be written, audit() logs
        // that and the client's answer stays as it is.
        if (change)
            core.audit(caller.actor, core.clientAddress(r), QString::fromLatin1(method + ' ' + pattern),
                       call.audit, outcomeOf(answer));
        return answer;
    };
    if (route.workers.isEmpty())
        m_server.route(route.method, route.pattern, std::move(serve), route.maxBodyBytes);
    else
        m_server.routeOn(route.workers, route.method, route.pattern, std::move(serve), route.maxBodyBytes);
}

void ApiRouter::addOpen(const QByteArray &method, const QByteArray &pattern, HttpHandler handler,
                        std::optional<size_t> maxBodyBytes, const QByteArray &workers)
{
    if (workers.isEmpty())
        m_server.route(method, pattern, std::move(handler), maxBodyBytes);
    else
        m_server.routeOn(workers, method, pattern, std::move(handler), maxBodyBytes);
}

} // namespace Clockd::Api
