// What every route of the API shares: the settings taken from clockd's
// configuration, the archive's stores of each thread, the sessions, who a
// request comes from (a session's cookie or an API token), the audit trail
// and the log. The routes themselves are added by ApiRouter.
#pragma once

#include "archive/Accounts.h"
#include "clockd/HttpServer.h"
#include "clockd/LineBudget.h"
#include "clockd/LineCommands.h"
#include "clockd/Log.h"
#include "clockd/api/ApiStores.h"
#include "clockd/api/Sessions.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <variant>

namespace Clockd::Api {

struct ApiSettings {
    QString site;
    QString location;    // the archive's, with its password: never shown
    bool tls = false;    // the listener speaks TLS: the session's cookie is Secure
    QStringList entries; // the device list's entries collected, in file order
    // How long an operator's request waits for its command on a terminal's
    // line (LineCall) before it answers 504.
    std::chrono::milliseconds lineWait{30000};
};

// Who a request comes from.
struct Caller {
    QString actor; // as the audit trail names it: "user:alice", "token:ci"
    QString name;
    Archive::Role role = Archive::Role::Viewer;
    std::optional<Sessions::Found> session; // a login by the session's cookie
};

// The cookie that carries a session's id.
inline constexpr const char *kSessionCookie = "clockd_session";

class ApiCore {
public:
    using LogFunction = std::function<void(Priority, const QString &)>;

    ApiCore(const ApiSettings &settings, LogFunction log, std::function<QDateTime()> now = {},
            std::function<Sessions::Clock::time_point()> sessionClock = &Sessions::Clock::now);

    ApiSettings settings() const;
    void setSettings(const ApiSettings &settings);
    ApiStores &stores() { return m_stores; }
    Sessions &sessions() { return m_sessions; }
    // The terminals' lines: the collection's queue of commands (nullptr:
    // none, the operator's routes answer 503). Set before the routes serve.
    void setLines(LineCommands *lines) { m_lines = lines; }
    LineCommands *lines() const { return m_lines; }
    QDateTime now() const { return m_now(); }

    // The caller, or the answer that refuses the request: 401 (no login, a
    // token or session that is not valid), 503 (the archive does not answer).
    std::variant<Caller, HttpResponse> authenticate(const HttpRequest &request);

    // A failure of the archive: logged, this thread's stores dropped, and the
    // answer (503), which says nothing of the inside.
    HttpResponse archiveFailed(const QString &error);
    // Writes an audit row (never given a secret); false (logged) when it
    // cannot be.
    bool audit(const QString &actor, const QString &address, const QString &action,
               const QJsonObject &parameters, const QString &outcome);
    // The log, at most LineBudget's lines a minute from requests.
    void log(Priority priority, const QString &text);

    // "Set-Cookie" for a new session's id, or one that ends the cookie.
    QByteArray sessionCookie(const QString &id) const;
    QByteArray endedCookie() const;

    // The address of "127.0.0.1:40312" or "[::1]:40312": what lockouts and
    // audit rows count by.
    static QString addressOf(const QString &peer);
    // The session id of the request's cookie; empty for none.
    static QByteArray sessionIdOf(const HttpRequest &request);

private:
    std::variant<Caller, HttpResponse> byToken(const QByteArray &authorization);
    std::variant<Caller, HttpResponse> bySession(const QByteArray &id);

    LogFunction m_log;
    std::function<QDateTime()> m_now;
    mutable std::mutex m_mutex; // m_settings, m_budget, m_tokenMarks
    ApiSettings m_settings;
    LineBudget m_budget{30, std::chrono::minutes(1)};
    std::map<QString, Sessions::Clock::time_point> m_tokenMarks; // last_used written, by token
    ApiStores m_stores;
    Sessions m_sessions;
    std::atomic<LineCommands *> m_lines = nullptr;
};

} // namespace Clockd::Api
