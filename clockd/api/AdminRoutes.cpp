// The admin's routes: the users (listed, added with a password checked by
// the rules and hashed on the password workers, removed, unlocked), the API
// tokens (listed, made, removed: a new token is in its answer once and only
// its hash is kept, as `clockd token add` does) and the audit trail, a page
// at a time, newest first.
#include "clockd/api/Routes.h"

#include "clockd/Credentials.h"
#include "clockd/JsonText.h"
#include "clockd/api/ApiAnswers.h"

#include <QJsonDocument>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace Clockd::Api {

namespace {

using Archive::Role;

// The caller passes the time in, so that all rows of one list are judged locked against the same
// instant. locked_until is the stored moment, shown whenever there is one and not compared with
// now, so whether the user is locked is read from "locked".
QByteArray userJson(const Archive::User &u, const QDateTime &now)
{
    JsonObject json;
    json.add("name", u.name)
        .add("role", Archive::roleName(u.role))
        .add("created_at", momentText(u.createdAt));
    json.add("failed_logins", u.failedLogins).add("locked", u.lockedAt(now));
    json.add("locked_until", u.lockedUntil ? momentText(*u.lockedUntil) : std::nullopt);
    return json.add("last_login", u.lastLogin ? momentText(*u.lastLogin) : std::nullopt).done();
}

// {"user": ...} of the user as stored now; 404 when there is none.
HttpResponse storedUser(ApiCore &core, Archive::AccountStore &accounts, const QString &name, int status)
{
    // Read back from the store rather than built from the request, so the answer shows what was
    // really kept, such as created_at or the failed logins after an unlock. addUser comes here
    // with 201 and unlockUser with 200, both after their change is done; a user removed in between
    // gives the 404.
    QString error;
    std::optional<Archive::User> user;
    // Two outcomes are kept apart: false is an archive that could not be read, true with an empty
    // user is a name that nobody has.
    if (!accounts.findUser(name, &user, &error))
        return core.archiveFailed(error);
    if (!user)
        return apiError(404, QStringLiteral("no such user"), QStringLiteral("name"));
    return jsonAnswer(status, "{\"user\":" + userJson(*user, core.now()) + '}');
}

// A list route's answer: {"<member>": [...]}, the rows read by `read` from
// the accounts and each shown by `shown`; a query parameter is refused.
template <class Row, class Read, class Shown>
HttpResponse listAnswer(ApiCore &core, ApiCall &call, const char *member, Read read, Shown shown)
{
    // With no known names, the first parameter of any kind is a refusal, and the archive is not
    // even opened for it.
    QueryReader reader(call.request, {});
    if (reader.failed())
        return reader.refusal();
    QString error;
    std::vector<Row> rows;
    Archive::AccountStore *accounts = core.stores().accounts(&error);
    // `read` is a pointer to a member function of AccountStore, so each list names its own query.
    // The null check must stand first, as the call goes through accounts; either failure leaves
    // its reason in error.
    if (!accounts || !(accounts->*read)(rows, &error))
        return core.archiveFailed(error);
    std::vector<QByteArray> objects;
    for (const Row &row : rows)
        objects.push_back(shown(row));
    return jsonAnswer(200, "{\"" + QByteArray(member) + "\":" + jsonArray(objects) + '}');
}

// The time is taken once, before the rows are read. The lambda may hold it by reference because
// listAnswer has called it for the last time when it returns.
HttpResponse listUsers(ApiCore &core, ApiCall &call)
{
    const QDateTime now = core.now();
    return listAnswer<Archive::User>(core, call, "users", &Archive::AccountStore::listUsers,
                                     [&](const Archive::User &u) { return userJson(u, now); });
}

// The name and role of a new user or token (body members "name" and
// "role"), both written to the audit row; nullopt and *refusal (400 naming
// the member) when either is missing or not of its form.
std::optional<std::pair<QString, Role>> nameAndRole(const QJsonObject &body, ApiCall &call,
                                                    HttpResponse *refusal)
{
    // On failure stringMember has filled *refusal already, so the caller only has to return it.
    const auto name = stringMember(body, "name", refusal);
    if (!name)
        return std::nullopt;
    if (!Archive::isAccountName(*name)) {
        *refusal = apiError(400, QStringLiteral("a name is 1 to 64 letters, digits, '.', '-', '_' or '@'"),
                            QStringLiteral("name"));
        return std::nullopt;
    }
    // Noted only after the form check, so a name that is refused does not reach the audit row. A
    // good name with a bad role leaves the name there without a role, which still tells whom the
    // attempt was about.
    call.audit.insert(QStringLiteral("name"), auditText(*name));
    const auto roleText = stringMember(body, "role", refusal);
    if (!roleText)
        return std::nullopt;
    const auto role = Archive::roleFromName(*roleText);
    if (!role) {
        *refusal =
            apiError(400, QStringLiteral("a role is viewer, operator or admin"), QStringLiteral("role"));
        return std::nullopt;
    }
    // The client's own text may be written here, since roleFromName has just accepted it as a
    // role's name.
    call.audit.insert(QStringLiteral("role"), *roleText);
    return std::pair(*name, *role);
}

// The steps run from cheap to costly: the body's form, the name and role, the password's rules,
// then the hash, and the archive last. A malformed request so costs no hashing. Hashing is also
// why this route alone of the admin's is put on kPasswordWorkers.
HttpResponse addUser(ApiCore &core, ApiCall &call)
{
    HttpResponse refusal;
    const auto body = jsonBody(call.request, {"name", "role", "password"}, &refusal);
    if (!body)
        return refusal;
    const auto named = nameAndRole(*body, call, &refusal);
    if (!named)
        return refusal;
    // These are references into `named`, which has to live as long as name and role are used.
    const auto &[name, role] = *named;
    const auto password = stringMember(*body, "password", &refusal);
    if (!password)
        return refusal;
    // The rules and the hash get the same UTF-8 bytes, so what was checked is what is hashed. The
    // rules are given the name as well.
    const QByteArray bytes = password->toUtf8();
    if (const auto problem = Credentials::passwordProblem(bytes, name))
        return apiError(400, *problem, QStringLiteral("password"));
    QString error;
    const auto hash = Credentials::hashPassword(bytes, &error);
    // The reason goes to the log only; the client gets a general 503, which says the request
    // itself was not at fault.
    if (!hash) {
        core.log(Priority::Error, QStringLiteral("api: ") + error);
        return apiError(503, QStringLiteral("the password cannot be hashed now"));
    }
    Archive::AccountStore *accounts = core.stores().accounts(&error);
    if (!accounts)
        return core.archiveFailed(error);
    // Whether the name is free is told by the insert's own result, not by a lookup before it,
    // which another request could make stale. Done answers 201 with the stored user, Taken 409.
    switch (accounts->addUser(name, role, *hash, core.now(), &error)) {
    case Archive::Change::Done: return storedUser(core, *accounts, name, 201);
    case Archive::Change::Taken:
        return apiError(409, QStringLiteral("there is a user of this name already"), QStringLiteral("name"));
    // Missing is no expected result of an insert and is treated like a failure. The cases are
    // written out without a default, so that a compiler can warn here when Change gets a new
    // value.
    case Archive::Change::Missing:
    case Archive::Change::Failed: break;
    }
    return core.archiveFailed(error);
}

// The order matters: the check on the caller's own name, then the archive, then the sessions,
// which are touched only once the user is gone.
HttpResponse removeUser(ApiCore &core, ApiCall &call)
{
    const QString name = QString::fromUtf8(call.request.params.at("name"));
    // The name is compared only for a caller with a session. Tokens have names of their own, so a
    // token called "anna" is not the user "anna" and may remove her.
    if (call.caller.session && call.caller.name == name)
        return apiError(409, QStringLiteral("an admin does not remove their own user"),
                        QStringLiteral("name"));
    QString error;
    Archive::AccountStore *accounts = core.stores().accounts(&error);
    if (!accounts)
        return core.archiveFailed(error);
    // A path name that could not be an account's is answered like an unknown one, 404, without
    // asking the store.
    switch (Archive::isAccountName(name) ? accounts->removeUser(name, &error) : Archive::Change::Missing) {
    // Closed after the removal, not before: with the user still stored, a new login could slip in
    // between. When the removal fails the sessions stay as they are.
    case Archive::Change::Done:
        // Here at once; on the other clockd at their next look at the user.
        core.sessions().closeUser(name);
        return HttpResponse{204, {}, {}, {}};
    case Archive::Change::Missing:
        return apiError(404, QStringLiteral("no such user"), QStringLiteral("name"));
    case Archive::Change::Taken:
    case Archive::Change::Failed: break;
    }
    return core.archiveFailed(error);
}

// Follows removeUser's path for the name, but touches no sessions and answers 200 with the user
// read back, so the caller sees the lock's state after the change.
HttpResponse unlockUser(ApiCore &core, ApiCall &call)
{
    const QString name = QString::fromUtf8(call.request.params.at("name"));
    QString error;
    Archive::AccountStore *accounts = core.stores().accounts(&error);
    if (!accounts)
        return core.archiveFailed(error);
    switch (Archive::isAccountName(name) ? accounts->unlockUser(name, &error) : Archive::Change::Missing) {
    case Archive::Change::Done: return storedUser(core, *accounts, name, 200);
    case Archive::Change::Missing:
        return apiError(404, QStringLiteral("no such user"), QStringLiteral("name"));
    case Archive::Change::Taken:
    case Archive::Change::Failed: break;
    }
    return core.archiveFailed(error);
}

// Shared by the list and by addToken's answer, so a token looks the same in both. Only these
// members go out; the secret is added by addToken alone, beside this object.
QByteArray tokenJson(const Archive::ApiToken &t)
{
    JsonObject json;
    json.add("name", t.name)
        .add("role", Archive::roleName(t.role))
        .add("created_at", momentText(t.createdAt));
    return json.add("last_used", t.lastUsed ? momentText(*t.lastUsed) : std::nullopt).done();
}

// tokenJson needs no time, so it is passed as it is, where listUsers needs a lambda to bring one
// in.
HttpResponse listTokens(ApiCore &core, ApiCall &call)
{
    return listAnswer<Archive::ApiToken>(core, call, "tokens", &Archive::AccountStore::listTokens, tokenJson);
}

// A new random token: its hash stored, the token itself only in this answer
// (never in the audit row or the log).
HttpResponse addToken(ApiCore &core, ApiCall &call)
{
    // Needs no password workers, since the secret is random and goes through tokenHash, not
    // hashPassword.
    HttpResponse refusal;
    const auto body = jsonBody(call.request, {"name", "role"}, &refusal);
    if (!body)
        return refusal;
    const auto named = nameAndRole(*body, call, &refusal);
    if (!named)
        return refusal;
    const auto &[name, role] = *named;
    QString error;
    Archive::AccountStore *accounts = core.stores().accounts(&error);
    if (!accounts)
        return core.archiveFailed(error);
    // The token exists in clear only in this variable and in the answer built from it. When the
    // store says Taken it is dropped unseen, and the next try makes another.
    const QString token = Credentials::newToken();
    switch (accounts->addToken(name, role, Credentials::tokenHash(token.toLatin1()), core.now(), &error)) {
    case Archive::Change::Done: break;
    case Archive::Change::Taken:
        return apiError(409, QStringLiteral("there is a token of this name already"), QStringLiteral("name"));
    case Archive::Change::Missing:
    case Archive::Change::Failed: return core.archiveFailed(error);
    }
    // The row is read back for its created_at as stored. The name is enough to find it, as the
    // store answers Taken for a second token of one name.
    std::vector<Archive::ApiToken> tokens;
    if (!accounts->listTokens(tokens, &error))
        return core.archiveFailed(error);
    const auto stored = std::find_if(tokens.begin(), tokens.end(),
                                     [&name](const Archive::ApiToken &t) { return t.name == name; });
    // Another request may have removed the token since it was added; without this check the end
    // iterator would be dereferenced below.
    if (stored == tokens.end())
        return core.archiveFailed(QStringLiteral("the token just added is not listed"));
    JsonObject json;
    // raw() nests the finished object and add() writes the secret beside it:
    // {"token":{"name":...},"secret":"..."}.
    return jsonAnswer(201, json.raw("token", tokenJson(*stored)).add("secret", token).done());
}

// Unlike removeUser there is no session to close, and no check that keeps a caller from removing
// the very token it called with.
HttpResponse removeToken(ApiCore &core, ApiCall &call)
{
    const QString name = QString::fromUtf8(call.request.params.at("name"));
    QString error;
    Archive::AccountStore *accounts = core.stores().accounts(&error);
    if (!accounts)
        return core.archiveFailed(error);
    // Refused from the next request on, on every clockd: each looks a token up at every request.
    switch (Archive::isAccountName(name) ? accounts->removeToken(name, &error) : Archive::Change::Missing) {
    case Archive::Change::Done: return HttpResponse{204, {}, {}, {}};
    case Archive::Change::Missing:
        return apiError(404, QStringLiteral("no such token"), QStringLiteral("name"));
    case Archive::Change::Taken:
    case Archive::Change::Failed: break;
    }
    return core.archiveFailed(error);
}

QByteArray auditJson(const Archive::AuditEntry &e)
{
    // The store keeps only JSON objects; a row written by hand that is none
    // is shown as text.
    const QByteArray parameters = e.parameters.toUtf8();
    // Decides how the text goes out: {"a":1} is nested as an object, while [1] or plain words
    // become a JSON string. raw() takes JSON as it is given, so broken text put through it would
    // break the whole answer.
    const bool object = QJsonDocument::fromJson(parameters).isObject();
    JsonObject json;
    json.add("id", e.id).add("at", momentText(e.at)).add("actor", e.actor).add("address", e.address);
    json.add("action", e.action);
    if (object)
        json.raw("parameters", QJsonDocument::fromJson(parameters).toJson(QJsonDocument::Compact));
    else
        json.add("parameters", e.parameters);
    return json.add("outcome", e.outcome).done();
}

HttpResponse auditPage(ApiCore &core, ApiCall &call)
{
    // Each value below is read without looking at failures; the reader remembers the first one,
    // and it is asked once before the query is used.
    QueryReader reader(call.request, {"before", "after", "from", "to", "limit"});
    Archive::AuditQuery query;
    query.before = reader.integer("before", 1, std::numeric_limits<int64_t>::max());
    query.after = reader.integer("after", 0, std::numeric_limits<int64_t>::max());
    query.from = reader.time("from");
    query.to = reader.time("to");
    // 100 rows when no limit is given. A bad limit gets 100 here too, but the refusal below
    // returns before any row is read.
    query.limit = static_cast<int>(reader.integer("limit", 1, Archive::kMostAuditRows).value_or(100));
    if (reader.failed())
        return reader.refusal();
    QString error;
    std::vector<Archive::AuditEntry> entries;
    Archive::AccountStore *accounts = core.stores().accounts(&error);
    if (!accounts || !accounts->readAudit(query, entries, &error))
        return core.archiveFailed(error);
    std::vector<QByteArray> objects;
    for (const Archive::AuditEntry &e : entries)
        objects.push_back(auditJson(e));
    JsonObject json;
    json.raw("entries", jsonArray(objects));
    // The page is newest first: the next one back is below its last id.
    const bool full = static_cast<int>(entries.size()) == query.limit;
    // A full page may have more behind it: with limit 100 and 100 rows down to id 501, next is 501
    // and the client asks for before=501. With 40 rows there is no next. If the last page is
    // exactly full, the one after it is empty. The limit is at least 1, so a full page has a last
    // row to read.
    return jsonAnswer(200, json.add("next", full ? std::optional(entries.back().id) : std::nullopt).done());
}

} // namespace

void addAdminRoutes(ApiRouter &router)
{
    // The handlers keep a reference to this core, so it must outlive the listener's routes.
    ApiCore &core = router.core();
    // Binds the core to a plain handler function. The handler is captured by value, since the
    // returned lambda lives on after this function ends.
    const auto with = [&core](HttpResponse (*handler)(ApiCore &, ApiCall &)) {
        return [&core, handler](ApiCall &call) { return handler(core, call); };
    };
    router.add({"GET", "/api/v1/users", Role::Admin, with(listUsers)});
    // The worker group named here is one that Api::addRoutes adds to the server before it adds the
    // routes.
    router.add({"POST", "/api/v1/users", Role::Admin, with(addUser), 8 * 1024, kPasswordWorkers});
    router.add({"DELETE", "/api/v1/users/{name}", Role::Admin, with(removeUser)});
    router.add({"POST", "/api/v1/users/{name}/unlock", Role::Admin, with(unlockUser)});
    router.add({"GET", "/api/v1/tokens", Role::Admin, with(listTokens)});
    router.add({"POST", "/api/v1/tokens", Role::Admin, with(addToken), 8 * 1024});
    router.add({"DELETE", "/api/v1/tokens/{name}", Role::Admin, with(removeToken)});
    router.add({"GET", "/api/v1/audit", Role::Admin, with(auditPage)});
}

} // namespace Clockd::Api
