// Who asks, in the order the accounts' rules want: a token is checked for
// its form before it is hashed and looked up by its hash; a session by the
// hash of its id, its user looked at again in the archive now and then.
#include "clockd/api/ApiCore.h"

#include "clockd/Credentials.h"
#include "clockd/IpAddress.h"
#include "clockd/api/ApiAnswers.h"

#include <QJsonDocument>

namespace Clockd::Api {

namespace {

// A token's last_used is written at most this often, not at every request.
constexpr auto kTokenMarkEvery = std::chrono::minutes(1);

HttpResponse unauthorized(const QString &why)
{
    HttpResponse answer = apiError(401, why);
    answer.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"clockd\"");
    return answer;
}

// The value of the named cookie of the request's Cookie header; empty when
// there is none.
QByteArray cookieValue(const HttpRequest &request, const char *name)
{
    const auto header = request.headers.find("cookie");
    if (header == request.headers.end())
        return {};
    for (const QByteArray &part : header->second.split(';')) {
        const QByteArray pair = part.trimmed();
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0 && pair.left(equals) == name)
            return pair.mid(equals + 1);
    }
    return {};
}

} // namespace

ApiCore::ApiCore(const ApiSettings &settings, LogFunction log, std::function<QDateTime()> now,
                 std::function<Sessions::Clock::time_point()> sessionClock)
    : m_log(std::move(log)), m_now(now ? std::move(now) : [] { return QDateTime::currentDateTime(); }),
      m_settings(settings), m_stores(settings.location), m_sessions(std::move(sessionClock))
{
}

ApiSettings ApiCore::settings() const
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

void ApiCore::setSettings(const ApiSettings &settings)
{
    {
        std::lock_guard lock(m_mutex);
        m_settings = settings;
    }
    m_stores.setLocation(settings.location);
}

std::variant<Caller, HttpResponse> ApiCore::authenticate(const HttpRequest &request)
{
    // A request with both is judged by its token alone.
    if (const auto it = request.headers.find("authorization"); it != request.headers.end())
        return byToken(it->second);
    const QByteArray id = sessionIdOf(request);
    if (!id.isEmpty())
        return bySession(id);
    return unauthorized(QStringLiteral("log in first"));
}

std::variant<Caller, HttpResponse> ApiCore::byToken(const QByteArray &authorization)
{
    const qsizetype blank = authorization.indexOf(' ');
    const QByteArray scheme = blank < 0 ? authorization : authorization.left(blank);
    const QByteArray token = blank < 0 ? QByteArray() : authorization.mid(blank + 1).trimmed();
    if (scheme.toLower() != "bearer")
        return unauthorized(QStringLiteral("the Authorization header must be Bearer and an API token"));
    if (!Credentials::hasTokenForm(token))
        return unauthorized(QStringLiteral("the API token is not valid"));
    const QString hash = Credentials::tokenHash(token);
    QString error;
    Archive::AccountStore *accounts = m_stores.accounts(&error);
    std::optional<Archive::ApiToken> found;
    if (!accounts || !accounts->findTokenByHash(hash, &found, &error))
        return archiveFailed(error);
    if (!found || !Credentials::sameHash(found->tokenHash, hash))
        return unauthorized(QStringLiteral("the API token is not valid"));
    const auto clock = Sessions::Clock::now();
    bool mark = false;
    {
        std::lock_guard lock(m_mutex);
        auto [it, added] = m_tokenMarks.try_emplace(found->name, clock);
        mark = added || clock - it->second >= kTokenMarkEvery;
        if (mark)
            it->second = clock;
    }
    if (mark && accounts->markTokenUsed(found->name, now(), &error) == Archive::Change::Failed)
        log(Priority::Warning,
            QStringLiteral("api: token %1: its last use is not written: %2").arg(found->name, error));
    return Caller{QStringLiteral("token:") + found->name, found->name, found->role, std::nullopt};
}

std::variant<Caller, HttpResponse> ApiCore::bySession(const QByteArray &id)
{
    std::optional<Sessions::Found> session = m_sessions.use(id);
    if (!session)
        return unauthorized(QStringLiteral("the session has ended; log in again"));
    if (session->checkDue) {
        // A user removed, or given another password or role, on any clockd.
        QString error;
        Archive::AccountStore *accounts = m_stores.accounts(&error);
        std::optional<Archive::User> user;
        if (!accounts || !accounts->findUser(session->user, &user, &error))
            return archiveFailed(error);
        if (!m_sessions.confirm(session->key, user))
            return unauthorized(QStringLiteral("the session has ended; log in again"));
        session->role = user->role;
    }
    const QString actor = QStringLiteral("user:") + session->user;
    return Caller{actor, session->user, session->role, std::move(session)};
}

HttpResponse ApiCore::archiveFailed(const QString &error)
{
    log(Priority::Warning, QStringLiteral("api: ") + error);
    m_stores.failed();
    return apiError(503, QStringLiteral("the archive does not answer"));
}

bool ApiCore::audit(const QString &actor, const QString &address, const QString &action,
                    const QJsonObject &parameters, const QString &outcome)
{
    Archive::AuditEntry entry;
    entry.at = now();
    entry.actor = actor;
    entry.address = address;
    entry.action = action;
    entry.parameters = QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact));
    entry.outcome = outcome;
    QString error;
    Archive::AccountStore *accounts = m_stores.accounts(&error);
    if (accounts && accounts->appendAudit(entry, nullptr, &error))
        return true;
    m_stores.failed();
    log(Priority::Error,
        QStringLiteral("api: the audit row of %1 by %2 is not written: %3").arg(action, actor, error));
    return false;
}

void ApiCore::log(Priority priority, const QString &text)
{
    int leftOut = 0;
    {
        std::lock_guard lock(m_mutex);
        if (!m_budget.take(LineBudget::Clock::now(), &leftOut))
            return;
    }
    if (m_log)
        m_log(priority, leftOut == 0
                            ? text
                            : QStringLiteral("%1 (%2 more lines of the API were left out before this one)")
                                  .arg(text)
                                  .arg(leftOut));
}

QByteArray ApiCore::sessionCookie(const QString &id) const
{
    QByteArray cookie =
        QByteArray(kSessionCookie) + '=' + id.toLatin1() + "; Path=/; HttpOnly; SameSite=Strict";
    return settings().tls ? cookie + "; Secure" : cookie;
}

QByteArray ApiCore::endedCookie() const
{
    QByteArray cookie = QByteArray(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
    return settings().tls ? cookie + "; Secure" : cookie;
}

QByteArray ApiCore::sessionIdOf(const HttpRequest &request) { return cookieValue(request, kSessionCookie); }

// X-Forwarded-For lists the addresses a request came through, each proxy
// appending its client's: the last one that no trusted proxy of ours wrote
// is the client. What stands before it anybody may have sent, so it is never
// believed; an entry that is no address ends the search at the peer.
QString ApiCore::clientAddress(const HttpRequest &request) const
{
    const QString peer = addressOf(request.peer);
    const QStringList trusted = settings().trustedProxies;
    const auto forwarded = request.headers.find("x-forwarded-for");
    if (!trusted.contains(peer) || forwarded == request.headers.end())
        return peer;
    const QStringList hops = QString::fromLatin1(forwarded->second).split(QLatin1Char(','));
    QString client = peer;
    for (auto hop = hops.crbegin(); hop != hops.crend(); ++hop) {
        const std::optional<QString> address = canonicalIpAddress(hop->trimmed());
        if (!address)
            return peer;
        client = *address;
        if (!trusted.contains(client))
            return client;
    }
    return client;
}

QString ApiCore::addressOf(const QString &peer)
{
    if (peer.startsWith(u'[')) {
        const qsizetype close = peer.indexOf(u']');
        return close < 0 ? peer : peer.mid(1, close - 1);
    }
    const qsizetype colon = peer.lastIndexOf(u':');
    return colon < 0 ? peer : peer.left(colon);
}

} // namespace Clockd::Api
