// The login by user name and password, in the order the accounts' rules
// want: an address or user locked out is refused before any password is
// checked; a name of no user costs a full check all the same (against a hash
// made once), so the time of the answer tells nothing; every failure is
// counted, and every login written to the audit trail. Run on the password
// workers: each check takes 64 MiB.
#include "clockd/api/Routes.h"

#include "clockd/Credentials.h"
#include "clockd/JsonText.h"
#include "clockd/Sodium.h"
#include "clockd/api/ApiAnswers.h"

#include <algorithm>
#include <mutex>

namespace Clockd::Api {

namespace {

// The same action text marks the refused logins and the one let in, so the audit trail's rows of
// logins can be found together.
const QString kLoginAction = QStringLiteral("POST /api/v1/session");

// What a name of no user is checked against.
const QString &unknownUsersHash()
{
    static QString hash;
    static std::once_flag made;
    // The password workers may come here at once: call_once lets one of them make the hash while
    // the others wait, and later calls only read it.
    std::call_once(made, [] {
        QString error;
        hash = Credentials::hashPassword(Credentials::newSecret().toLatin1(), &error).value_or(QString());
    });
    return hash;
}

// The password's bytes, wiped when it goes.
class PasswordBytes {
public:
    explicit PasswordBytes(const QString &text) : m_bytes(text.toUtf8()) {}
    ~PasswordBytes()
    {
        // The non-const data() detaches an array that is shared, and then only the new copy would
        // be wiped. So no QByteArray copied from bytes() may be kept: read it through the
        // reference, while this object lives.
        if (!m_bytes.isEmpty())
            sodium_memzero(m_bytes.data(), static_cast<size_t>(m_bytes.size()));
    }
    PasswordBytes(const PasswordBytes &) = delete;
    PasswordBytes &operator=(const PasswordBytes &) = delete;
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// 429: a lockout, with when it ends.
HttpResponse lockedOut(const QString &why, const QDateTime &until, const QDateTime &now)
{
    JsonObject json;
    json.add("error", why).add("locked_until", momentText(until));
    HttpResponse answer = jsonAnswer(429, json.done());
    // Never below 1: with 0.4 s left secsTo gives 0, and a lock just past gives a negative number,
    // yet the header has to name a wait. A lock 90 s ahead gives 90.
    const qint64 seconds = std::max<qint64>(1, now.secsTo(until));
    answer.headers.emplace_back("Retry-After", QByteArray::number(seconds));
    return answer;
}

// One shape for the answer to the login and to the question who is logged in. csrf is nullopt for
// a caller that came without a session.
QByteArray sessionJson(const QString &user, Archive::Role role, const std::optional<QString> &csrf)
{
    JsonObject json;
    return json.add("user", user).add("role", Archive::roleName(role)).add("csrf", csrf).done();
}

// The steps run from cheap to costly, and what lets the user in comes last: the body's form, the
// lockouts, the password, the count, the audit row, and only then the session and its cookie. A
// return at any earlier step leaves no new session behind.
HttpResponse login(ApiCore &core, const HttpRequest &r)
{
    HttpResponse refusal;
    const auto body = jsonBody(r, {"user", "password"}, &refusal);
    if (!body)
        return refusal;
    const auto name = stringMember(*body, "user", &refusal);
    // The password is looked for only once the name was found, so that refusal still holds the
    // first fault and is not written over by a second one.
    const auto text = name ? stringMember(*body, "password", &refusal) : std::nullopt;
    if (!name || !text)
        return refusal;
    // The 400s up to here and for the length below are given before the archive is asked: they
    // count as no failed login and leave no audit row.
    if (!Archive::isAccountName(*name))
        return apiError(400, QStringLiteral("not a user name"), QStringLiteral("user"));
    const PasswordBytes password(*text);
    // The limit is on UTF-8 bytes, not characters: a password of ten "ü" counts as 20. It is
    // checked before any hashing.
    if (password.bytes().size() > Credentials::kMostPasswordBytes)
        return apiError(400, QStringLiteral("longer than %1 bytes").arg(Credentials::kMostPasswordBytes),
                        QStringLiteral("password"));

    const QString address = core.clientAddress(r);
    const QString actor = QStringLiteral("user:") + auditText(*name);
    const QJsonObject parameters{{QStringLiteral("user"), auditText(*name)}};
    // One reading of the time for the whole login, so that the lock checks, the counting and
    // Retry-After agree with each other.
    const QDateTime now = core.now();
    // Every refusal from here on goes through this, so that it gets its audit row. The row's
    // outcome is not looked at: the client is refused either way.
    const auto refused = [&](HttpResponse answer, const QString &why) {
        core.audit(actor, address, kLoginAction, parameters, QStringLiteral("refused: ") + why);
        return answer;
    };
    QString error;
    Archive::AccountStore *accounts = core.stores().accounts(&error);
    std::optional<QDateTime> addressLock;
    std::optional<Archive::User> user;
    // The calls stop at the first that fails, whose text is then in error. A name of no user is no
    // failure here: user just stays empty.
    if (!accounts || !accounts->addressLockedUntil(address, now, &addressLock, &error) ||
        !accounts->findUser(*name, &user, &error))
        return core.archiveFailed(error);
    // Both lockouts return before verifyPassword and recordFailedLogin: while one lasts, the right
    // password is refused as well, and the try is not counted again.
    if (addressLock) {
        const QString until = momentText(*addressLock).value_or(QString());
        return refused(
            lockedOut(QStringLiteral("too many failed logins from this address"), *addressLock, now),
            QStringLiteral("the address is locked until ") + until);
    }
    if (user && user->lockedAt(now)) {
        const QString until = momentText(*user->lockedUntil).value_or(QString());
        return refused(
            lockedOut(QStringLiteral("too many failed logins of this user"), *user->lockedUntil, now),
            QStringLiteral("the user is locked until ") + until);
    }
    // Checked on a line of its own, before user is tested: folded into "user &&
    // verifyPassword(...)", the check would be skipped for a name of no user and the answer would
    // come sooner.
    const bool right =
        Credentials::verifyPassword(user ? user->passwordHash : unknownUsersHash(), password.bytes());
    // Both are needed: without a user, a match with the hash made up for it must still be no
    // login.
    if (!user || !right) {
        Archive::FailedLogin locked;
        // Tells in locked whether the account or the address is locked now, counting this failure.
        // If so, the answer is already the 429 with its end, not a 401; when both are locked, the
        // user's lock is the one named.
        if (!accounts->recordFailedLogin(*name, address, now, &locked, &error))
            return core.archiveFailed(error);
        // Which of the two it was goes to the audit trail only; the 401 below has the same words
        // for both.
        const QString why = user ? QStringLiteral("wrong password") : QStringLiteral("no such user");
        if (locked.userLockedUntil)
            return refused(lockedOut(QStringLiteral("too many failed logins of this user"),
                                     *locked.userLockedUntil, now),
                           why + QStringLiteral("; the user is locked until ") +
                               momentText(*locked.userLockedUntil).value_or(QString()));
        if (locked.addressLockedUntil)
            return refused(lockedOut(QStringLiteral("too many failed logins from this address"),
                                     *locked.addressLockedUntil, now),
                           why + QStringLiteral("; the address is locked until ") +
                               momentText(*locked.addressLockedUntil).value_or(QString()));
        return refused(apiError(401, QStringLiteral("wrong user or password")), why);
    }
    if (accounts->recordLogin(*name, address, now, &error) == Archive::Change::Failed)
        return core.archiveFailed(error);
    // The hash the session will be tied to. It must be the one the archive holds in the end: were
    // the old one kept after a rehash, Sessions::confirm would take the change for a new password
    // and end the session at its first check.
    QString hash = user->passwordHash;
    if (Credentials::needsRehash(hash)) {
        // Made again with today's costs while the password is at hand.
        const auto fresh = Credentials::hashPassword(password.bytes(), &error);
        // A rehash that fails stops no login: the old hash stays in the archive and in hash, and
        // the next login tries again.
        if (fresh && accounts->setPassword(*name, *fresh, &error) == Archive::Change::Done)
            hash = *fresh;
    }
    // No login goes without its row.
    if (!core.audit(actor, address, kLoginAction, parameters, QStringLiteral("ok")))
        return apiError(503, QStringLiteral("the archive does not answer"));
    // A login from a browser that had a session ends that one: a new id each time.
    if (const QByteArray old = ApiCore::sessionIdOf(r); !old.isEmpty())
        core.sessions().close(Credentials::tokenHash(old));
    // Opened after the audit row, so that a login refused for want of it leaves no session in the
    // table.
    const Sessions::Opened opened = core.sessions().open(*name, user->role, hash);
    HttpResponse answer = jsonAnswer(200, sessionJson(*name, user->role, opened.csrf));
    answer.headers.emplace_back("Set-Cookie", core.sessionCookie(opened.id));
    return answer;
}

} // namespace

void addSessionRoutes(ApiRouter &router)
{
    ApiCore &core = router.core();
    // The handler gets the bare request and not an ApiCall: before the login there is no caller to
    // speak of.
    router.addOpen(
        "POST", "/api/v1/session", [&core](const HttpRequest &r) { return login(core, r); }, 8 * 1024,
        kPasswordWorkers);
    router.add({"GET", "/api/v1/session", Archive::Role::Viewer, [](ApiCall &call) {
                    const Caller &c = call.caller;
                    return jsonAnswer(200,
                                      sessionJson(c.name, c.role,
                                                  c.session ? std::optional(c.session->csrf) : std::nullopt));
                }});
    router.add({"DELETE", "/api/v1/session", Archive::Role::Viewer, [&core](ApiCall &call) {
                    if (!call.caller.session)
                        return apiError(400, QStringLiteral("an API token has no session to end"));
                    // The session's key is the id's hash already, so it is not hashed again,
                    // unlike the cookie's value in login.
                    core.sessions().close(call.caller.session->key);
                    HttpResponse answer{204, {}, {}, {}};
                    answer.headers.emplace_back("Set-Cookie", core.endedCookie());
                    return answer;
                }});
}

} // namespace Clockd::Api
