// The console's accounts over the store's own connection: one statement a
// change, a failed login counted and its lockout set in one transaction, the
// audit trail paged by its key.
#include "archive/Accounts.h"

#include "archive/ArchiveConnection.h"
#include "archive/ArchiveOpening.h"
#include "archive/ArchiveTimes.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariant>

#include <algorithm>
#include <array>

namespace Archive {

namespace {

using namespace std::chrono_literals;

// The one table behind both roleName and roleFromName, so a role's written form and its reading
// cannot drift apart. A new Role needs its entry here: without one, roleName gives a null text and
// roleFromName does not know the name.
constexpr std::array kRoles{std::pair{Role::Viewer, "viewer"}, std::pair{Role::Operator, "operator"},
                            std::pair{Role::Admin, "admin"}};

// Qt SQL binds a null QString as NULL: an empty text is bound as one.
QString boundText(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }

// A stored role the CHECK lets through is one of the three; anything else
// (a table changed by hand) gets the least.
Role storedRole(const QVariant &value) { return roleFromName(value.toString()).value_or(Role::Viewer); }

// Binds by position, so the values must stand in the order in which their placeholders appear in
// the finished SQL text. The placeholder that timestampParameter() puts in takes its place in that
// order too and takes one value, a timestampText.
void bindAll(QSqlQuery &query, const std::vector<QVariant> &values)
{
    for (const QVariant &value : values)
        query.addBindValue(value);
}

// The order of these columns is a contract with userOf, which reads them by index 0 to 6. Add,
// drop or move a column in both together.
QString userColumns(Backend backend)
{
    return QStringLiteral("name, role, password_hash, %1, failed_logins, %2, %3")
        .arg(timestampSelect(backend, QStringLiteral("created_at")),
             timestampSelect(backend, QStringLiteral("locked_until")),
             timestampSelect(backend, QStringLiteral("last_login")));
}

// Reads the row the query stands on, so next() must have returned true before the call. The select
// must have been built with userColumns.
User userOf(const QSqlQuery &query)
{
    User user;
    user.name = query.value(0).toString();
    user.role = storedRole(query.value(1));
    user.passwordHash = query.value(2).toString();
    // A time that timestampValue cannot give becomes an invalid QDateTime, and the rest of the row
    // is still returned.
    user.createdAt = timestampValue(query.value(3)).value_or(QDateTime());
    user.failedLogins = query.value(4).toInt();
    // Stays an optional because having no lockout is an ordinary state: setPassword, recordLogin
    // and unlockUser all write NULL here.
    user.lockedUntil = timestampValue(query.value(5));
    user.lastLogin = timestampValue(query.value(6));
    return user;
}

// The same contract as userColumns, here with tokenOf: five columns, read by index 0 to 4.
QString tokenColumns(Backend backend)
{
    return QStringLiteral("name, role, token_hash, %1, %2")
        .arg(timestampSelect(backend, QStringLiteral("created_at")),
             timestampSelect(backend, QStringLiteral("last_used")));
}

ApiToken tokenOf(const QSqlQuery &query)
{
    ApiToken token;
    token.name = query.value(0).toString();
    token.role = storedRole(query.value(1));
    token.tokenHash = query.value(2).toString();
    token.createdAt = timestampValue(query.value(3)).value_or(QDateTime());
    token.lastUsed = timestampValue(query.value(4));
    return token;
}

bool isJsonObject(const QString &text)
{
    // "{}" passes, while an empty text, "[]" or "3" does not. The && also fixes the order:
    // fromJson has filled parse before its error is read.
    QJsonParseError parse{};
    return QJsonDocument::fromJson(text.toUtf8(), &parse).isObject() &&
           parse.error == QJsonParseError::NoError;
}

// Why an audit entry cannot be written; empty when it can.
QString auditProblem(const AuditEntry &entry)
{
    // Each answer is a noun phrase, because appendAudit sets it into "cannot write %1 to the
    // archive %2". The address is not checked here, since an entry from the command line has none.
    if (!entry.at.isValid())
        return QStringLiteral("an audit entry whose time is no time");
    if (entry.actor.isEmpty() || entry.action.isEmpty() || entry.outcome.isEmpty())
        return QStringLiteral("an audit entry without its actor, action or outcome");
    if (!isJsonObject(entry.parameters))
        return QStringLiteral("an audit entry whose parameters are no JSON object");
    return {};
}

// Why a name cannot be a new one of what ("user", "token"); empty when it can.
QString refusedName(const ArchiveConnection &connection, const QString &what, const QString &name)
{
    // The same rule that findUser asks before it looks, so a name accepted here can also be found
    // there.
    if (isAccountName(name))
        return {};
    return QStringLiteral("cannot add the %1 to the archive %2: a name is 1 to 64 letters, digits, '.', '-', "
                          "'_' or '@'")
        .arg(what, connection.target().display);
}

// One statement: Done when it changed a row, Missing when none.
Change runChange(ArchiveConnection &connection, const QString &sql, const std::vector<QVariant> &values,
                 const QString &what, QString *error)
{
    // The result comes from the count of affected rows. An UPDATE that matches a row but leaves
    // its values as they were still counts as Done. An INSERT that ON CONFLICT DO NOTHING skipped
    // counts as Missing, which addUser and addToken turn into Taken.
    QSqlQuery query(connection.db());
    query.prepare(sql);
    bindAll(query, values);
    if (!connection.exec(query, what, error))
        return Change::Failed;
    return query.numRowsAffected() > 0 ? Change::Done : Change::Missing;
}

// A count of failures as the statement returns it; 0 when it returns no row
// (no such user, or locked already and so not counted).
std::optional<int> countFailure(ArchiveConnection &connection, const QString &sql,
                                const std::vector<QVariant> &values, const QString &what, QString *error)
{
    // The statement must raise the count and return it through RETURNING in one go, so no second
    // read is needed. nullopt means the statement failed and the caller must roll back. The 0 for
    // no row goes on to lockoutAfter, which locks nothing for it.
    QSqlQuery query(connection.db());
    query.prepare(sql);
    bindAll(query, values);
    if (!connection.exec(query, what, error))
        return std::nullopt;
    return query.next() ? query.value(0).toInt() : 0;
}

} // namespace

// A value outside the table gives a null text, not some default role.
QString roleName(Role role)
{
    for (const auto &[value, name] : kRoles)
        if (value == role)
            return QString::fromLatin1(name);
    return {};
}

// The comparison is exact: "admin" is a role, "Admin" and " admin" are not. The caller decides
// what an unknown name means; storedRole, for one, falls back to Viewer.
std::optional<Role> roleFromName(const QString &name)
{
    for (const auto &[value, text] : kRoles)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

// The rule object is static, so the pattern is built once and not at each call. The '-' stands
// last in the brackets, where it means itself and not a range. An empty name and one of 65 letters
// both fail.
bool isAccountName(const QString &name)
{
    // Anchored whole: "$" would also match before a closing line end.
    static const QRegularExpression rule(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._@-]{1,64}")));
    return rule.match(name).hasMatch();
}

// With a threshold of 5, failures 1 to 4 give 0, the 5th gives 60 s, 6 to 9 give 0 again, the 10th
// gives 120 s and the 15th 240 s. The 30th gives 1920 s, and the 35th would give 3840 s but is
// held to 3600 s.
std::chrono::seconds lockoutAfter(int failures, int threshold)
{
    // The order matters: a threshold below 1 is turned away before it can be a divisor. The second
    // test catches 0 failures, which the remainder alone would let through (0 % 5 is 0), so at
    // least one lockout is counted below and the shift is not negative.
    if (threshold < 1 || failures < threshold || failures % threshold != 0)
        return 0s;
    // Past the seventh lockout in a row the doubling has long reached the cap.
    const int lockouts = std::min(failures / threshold, 8);
    // The count is held to 8, so the shift is at most 7 (60 s * 128 = 7680 s, cut to an hour) and
    // cannot overflow however many failures there are. The type is spelled out because the two
    // arguments are durations of different types, seconds and hours.
    return std::min<std::chrono::seconds>(60s * (1 << (lockouts - 1)), 1h);
}

AccountStore::AccountStore(std::unique_ptr<ArchiveConnection> connection)
    : m_connection(std::move(connection))
{
}

// Defined here because the header only declares ArchiveConnection and QSqlQuery, and a unique_ptr
// needs the whole type to delete it. Members go in reverse order of declaration, so the kept
// statement m_findToken is destroyed before the connection it was prepared on. Keep that order in
// the class.
AccountStore::~AccountStore() = default;

std::unique_ptr<AccountStore> AccountStore::open(const QString &location, QString *error)
{
    return opened(openArchive(location, error));
}

std::unique_ptr<AccountStore> AccountStore::openExisting(const QString &location, QString *error)
{
    return opened(openExistingArchive(location, error));
}

std::unique_ptr<AccountStore> AccountStore::opened(std::unique_ptr<ArchiveConnection> connection)
{
    // A null connection means that the opening failed, and the store is then null too. A store
    // that exists therefore has a connection, which is why the methods use m_connection without
    // asking.
    if (!connection)
        return nullptr;
    // A plain new, because the constructor is private and std::make_unique could not reach it.
    return std::unique_ptr<AccountStore>(new AccountStore(std::move(connection)));
}

// --- users ---------------------------------------------------------------------

Change AccountStore::addUser(const QString &name, Role role, const QString &passwordHash,
                             const QDateTime &now, QString *error)
{
    if (QString why = refusedName(*m_connection, QStringLiteral("user"), name); !why.isEmpty()) {
        *error = why;
        return Change::Failed;
    }
    if (passwordHash.isEmpty() || !now.isValid()) {
        *error = QStringLiteral("cannot add the user %1 to the archive %2 without a password hash and a time")
                     .arg(name, m_connection->target().display);
        return Change::Failed;
    }
    // ON CONFLICT DO NOTHING lets the database decide whether the name is free, in the same
    // statement that takes it. Looking first and inserting afterwards would leave a gap in which
    // another process could add the same name.
    const Change change = runChange(*m_connection,
                                    QStringLiteral("INSERT INTO users (name, role, password_hash, created_at)"
                                                   " VALUES (?, ?, ?, %1) ON CONFLICT DO NOTHING")
                                        .arg(m_connection->timestampParameter()),
                                    {name, roleName(role), passwordHash, timestampText(now)},
                                    QStringLiteral("cannot add a user to the archive"), error);
    // An insert that changed no row met a conflict, so what runChange calls Missing is Taken here.
    // Done and Failed pass through.
    return change == Change::Missing ? Change::Taken : change;
}

Change AccountStore::setPassword(const QString &name, const QString &passwordHash, QString *error)
{
    if (passwordHash.isEmpty()) {
        *error = QStringLiteral("cannot set an empty password hash in the archive %1")
                     .arg(m_connection->target().display);
        return Change::Failed;
    }
    // The hash and the end of the lockout are written by one statement, so a reset cannot be left
    // half done. The name is not checked against the account rule: one that nobody has matches no
    // row and gives Missing.
    return runChange(
        *m_connection,
        QStringLiteral("UPDATE users SET password_hash = ?, failed_logins = 0, locked_until = NULL"
                       " WHERE name = ?"),
        {passwordHash, boundText(name)}, QStringLiteral("cannot set a user's password in the archive"),
        error);
}

Change AccountStore::removeUser(const QString &name, QString *error)
{
    return runChange(*m_connection, QStringLiteral("DELETE FROM users WHERE name = ?"), {boundText(name)},
                     QStringLiteral("cannot remove a user from the archive"), error);
}

bool AccountStore::listUsers(std::vector<User> &users, QString *error)
{
    users.clear();
    QSqlQuery query(m_connection->db());
    // Set before the statement runs, as Qt requires. The rows are read once from first to last, so
    // the driver need not keep those already passed.
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT %1 FROM users ORDER BY name").arg(userColumns(m_connection->backend())));
    const QString what = QStringLiteral("cannot read the users from the archive");
    if (!m_connection->exec(query, what, error))
        return false;
    while (query.next())
        users.push_back(userOf(query));
    // next() returns false both at the end of the rows and when reading breaks off, and only
    // lastError tells the two apart. The list is emptied so that a part of the users is not taken
    // for all of them.
    if (query.lastError().isValid()) {
        *error = m_connection->failure(what, query.lastError());
        users.clear();
        return false;
    }
    return true;
}

// The return value says whether the question could be answered, not whether the user exists: true
// with an empty *user means no such user, false means *error is set.
bool AccountStore::findUser(const QString &name, std::optional<User> *user, QString *error)
{
    user->reset();
    // addUser refuses such a name, so the answer is known without asking the database.
    if (!isAccountName(name))
        return true;
    QSqlQuery query(m_connection->db());
    query.prepare(
        QStringLiteral("SELECT %1 FROM users WHERE name = ?").arg(userColumns(m_connection->backend())));
    query.addBindValue(name);
    if (!m_connection->exec(query, QStringLiteral("cannot read a user from the archive"), error))
        return false;
    if (query.next())
        *user = userOf(query);
    return true;
}

// --- logins ----------------------------------------------------------------------

bool AccountStore::recordFailedLogin(const QString &name, const QString &address, const QDateTime &now,
                                     FailedLogin *locked, QString *error)
{
    *locked = {};
    // Checked before the transaction begins, so this return has nothing to roll back.
    if (!now.isValid()) {
        *error = QStringLiteral("cannot count a failed login at a time that is no time in the archive %1")
                     .arg(m_connection->target().display);
        return false;
    }
    const QString t = m_connection->timestampParameter();
    const QString nowText = timestampText(now);
    const QString what = QStringLiteral("cannot count a failed login in the archive");
    // One transaction, so that two clockd counting the same user's failures
    // at once each see the other's (the update holds the row).
    if (!m_connection->beginWrite(error))
        return false;
    // The way out once the transaction is open. It undoes the earlier steps as well: when the
    // address cannot be counted, the user's raised count goes back too.
    const auto fail = [&] {
        m_connection->rollback();
        return false;
    };
    if (isAccountName(name)) {
        // A user still locked is left out by the WHERE, so no row comes back and the count is 0. A
        // lockout ending exactly at now is over, which agrees with User::lockedAt. The count is
        // not reset when a lockout runs out: after the 5th failure's minute the next one is the
        // 6th, and the 10th locks for two minutes. The name is bound before the time because its
        // placeholder comes first.
        const auto failures = countFailure(
            *m_connection,
            QStringLiteral("UPDATE users SET failed_logins = failed_logins + 1 WHERE name = ?"
                           " AND (locked_until IS NULL OR locked_until <= %1) RETURNING failed_logins")
                .arg(t),
            {name, nowText}, what, error);
        if (!failures)
            return fail();
        // Only a multiple of the threshold gets past this, so other failures leave locked_until as
        // it is.
        if (const auto lockout = lockoutAfter(*failures, kUserFailuresToLock); lockout > 0s) {
            locked->userLockedUntil = now.addSecs(lockout.count());
            // Stored in the same transaction as the count. Otherwise a crash in between could
            // leave the count at 5 with no lockout, and the next failure, the 6th, would not set
            // one.
            if (runChange(*m_connection,
                          QStringLiteral("UPDATE users SET locked_until = %1 WHERE name = ?").arg(t),
                          {timestampText(*locked->userLockedUntil), name}, what, error) == Change::Failed)
                return fail();
        }
    }
    // Independent of the step above: the address counts also when the name was malformed, unknown
    // or already locked, and the user counts also while the address is locked.
    if (!address.isEmpty()) {
        // The first failure of an address inserts its row with 1; later ones meet the conflict and
        // add 1. excluded is the row that the INSERT proposed, so excluded.last_failure is now
        // again and the time is bound just once. An address still locked fails the WHERE, returns
        // no row and counts as 0.
        const auto failures = countFailure(
            *m_connection,
            QStringLiteral("INSERT INTO login_failures (address, failures, last_failure) VALUES (?, 1, %1)"
                           " ON CONFLICT (address) DO UPDATE SET failures = login_failures.failures + 1,"
                           " last_failure = excluded.last_failure"
                           " WHERE login_failures.locked_until IS NULL"
                           " OR login_failures.locked_until <= excluded.last_failure"
                           " RETURNING failures")
                .arg(t),
            {address, nowText}, what, error);
        if (!failures)
            return fail();
        // The same rule with the higher threshold: the 20th failure from an address locks it for
        // one minute, the 40th for two.
        if (const auto lockout = lockoutAfter(*failures, kAddressFailuresToLock); lockout > 0s) {
            locked->addressLockedUntil = now.addSecs(lockout.count());
            if (runChange(
                    *m_connection,
                    QStringLiteral("UPDATE login_failures SET locked_until = %1 WHERE address = ?").arg(t),
                    {timestampText(*locked->addressLockedUntil), address}, what, error) == Change::Failed)
                return fail();
        }
    }
    // Without the commit no lockout is stored, so none is reported either.
    if (!m_connection->commit(error)) {
        *locked = {};
        return false;
    }
    return true;
}

Change AccountStore::recordLogin(const QString &name, const QString &address, const QDateTime &now,
                                 QString *error)
{
    if (!now.isValid()) {
        *error = QStringLiteral("cannot note a login at a time that is no time in the archive %1")
                     .arg(m_connection->target().display);
        return Change::Failed;
    }
    const QString what = QStringLiteral("cannot note a login in the archive");
    if (!m_connection->beginWrite(error))
        return Change::Failed;
    // Missing does not end the work here: for a name without a user the address's failures are
    // still deleted and committed, and the caller gets Missing at the end.
    const Change change = runChange(*m_connection,
                                    QStringLiteral("UPDATE users SET failed_logins = 0, locked_until = NULL,"
                                                   " last_login = %1 WHERE name = ?")
                                        .arg(m_connection->timestampParameter()),
                                    {timestampText(now), boundText(name)}, what, error);
    // Once the first statement has failed, the || skips the second, and both are rolled back
    // together. A DELETE that finds no row is no failure, since an address may have none to
    // forget.
    if (change == Change::Failed ||
        (!address.isEmpty() &&
         runChange(*m_connection, QStringLiteral("DELETE FROM login_failures WHERE address = ?"), {address},
                   what, error) == Change::Failed)) {
        m_connection->rollback();
        return Change::Failed;
    }
    // A commit that fails outweighs what the statements reported, because nothing of them was
    // kept.
    return m_connection->commit(error) ? change : Change::Failed;
}

// The test is a strict >, the counterpart of the <= in recordFailedLogin: at the very moment a
// lockout ends, the address is free and its failures count again. A row whose locked_until is NULL
// does not match, so an address with failures but no lockout gives nullopt.
bool AccountStore::addressLockedUntil(const QString &address, const QDateTime &now,
                                      std::optional<QDateTime> *until, QString *error)
{
    until->reset();
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("SELECT %1 FROM login_failures WHERE address = ? AND locked_until > %2")
                      .arg(timestampSelect(m_connection->backend(), QStringLiteral("locked_until")),
                           m_connection->timestampParameter()));
    query.addBindValue(boundText(address));
    query.addBindValue(timestampText(now));
    if (!m_connection->exec(query, QStringLiteral("cannot read an address's failed logins from the archive"),
                            error))
        return false;
    if (query.next())
        *until = timestampValue(query.value(0));
    return true;
}

Change AccountStore::unlockUser(const QString &name, QString *error)
{
    // Done means that the user exists, not that it was locked: the UPDATE matches the row either
    // way.
    return runChange(*m_connection,
                     QStringLiteral("UPDATE users SET failed_logins = 0, locked_until = NULL WHERE name = ?"),
                     {boundText(name)}, QStringLiteral("cannot unlock a user in the archive"), error);
}

bool AccountStore::unlockAddress(const QString &address, QString *error)
{
    // Deleting the row drops the count with the lockout, so the next failure from there starts
    // again at 1. An address without a row is already unlocked, so Missing counts as success.
    return runChange(*m_connection, QStringLiteral("DELETE FROM login_failures WHERE address = ?"),
                     {boundText(address)}, QStringLiteral("cannot unlock an address in the archive"),
                     error) != Change::Failed;
}

// --- tokens ------------------------------------------------------------------------

Change AccountStore::addToken(const QString &name, Role role, const QString &tokenHash, const QDateTime &now,
                              QString *error)
{
    if (QString why = refusedName(*m_connection, QStringLiteral("token"), name); !why.isEmpty()) {
        *error = why;
        return Change::Failed;
    }
    if (tokenHash.isEmpty() || !now.isValid()) {
        *error = QStringLiteral("cannot add the token %1 to the archive %2 without its hash and a time")
                     .arg(name, m_connection->target().display);
        return Change::Failed;
    }
    // The conflict names no column, so any unique key of the table that is already taken skips the
    // insert and comes out as Taken below. The caller cannot tell from the result which one it
    // was.
    const Change change =
        runChange(*m_connection,
                  QStringLiteral("INSERT INTO api_tokens (name, role, token_hash, created_at)"
                                 " VALUES (?, ?, ?, %1) ON CONFLICT DO NOTHING")
                      .arg(m_connection->timestampParameter()),
                  {name, roleName(role), tokenHash, timestampText(now)},
                  QStringLiteral("cannot add a token to the archive"), error);
    return change == Change::Missing ? Change::Taken : change;
}

Change AccountStore::removeToken(const QString &name, QString *error)
{
    return runChange(*m_connection, QStringLiteral("DELETE FROM api_tokens WHERE name = ?"),
                     {boundText(name)}, QStringLiteral("cannot remove a token from the archive"), error);
}

bool AccountStore::listTokens(std::vector<ApiToken> &tokens, QString *error)
{
    tokens.clear();
    QSqlQuery query(m_connection->db());
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT %1 FROM api_tokens ORDER BY name").arg(tokenColumns(m_connection->backend())));
    const QString what = QStringLiteral("cannot read the tokens from the archive");
    if (!m_connection->exec(query, what, error))
        return false;
    while (query.next())
        tokens.push_back(tokenOf(query));
    // As in listUsers, the loop also ends when reading fails, and a partial list is not handed
    // out.
    if (query.lastError().isValid()) {
        *error = m_connection->failure(what, query.lastError());
        tokens.clear();
        return false;
    }
    return true;
}

bool AccountStore::findTokenByHash(const QString &tokenHash, std::optional<ApiToken> *token, QString *error)
{
    token->reset();
    // addToken stores no empty hash, so there is nothing to look up.
    if (tokenHash.isEmpty())
        return true;
    const QString what = QStringLiteral("cannot read a token from the archive");
    // The statement is built in a local and moved into m_findToken only once it is prepared. If
    // preparing fails, the member stays null and the next call tries again.
    if (!m_findToken) {
        auto query = std::make_unique<QSqlQuery>(m_connection->db());
        query->setForwardOnly(true);
        if (!query->prepare(QStringLiteral("SELECT %1 FROM api_tokens WHERE token_hash = ?")
                                .arg(tokenColumns(m_connection->backend())))) {
            *error = m_connection->failure(what, query->lastError());
            return false;
        }
        m_findToken = std::move(query);
    }
    // Bound at a fixed position, because this statement is used again and again: each call
    // replaces the last call's hash at 0.
    m_findToken->bindValue(0, tokenHash);
    // The result is kept instead of returned at once, so that finish() below also runs after a
    // failure. tokenOf must read the row before then, since finish() gives it up.
    const bool ok = m_connection->exec(*m_findToken, what, error);
    if (ok && m_findToken->next())
        *token = tokenOf(*m_findToken);
    // Done with the answer: an SQLite statement left open would keep its
    // read transaction until the next request, holding back the checkpoints
    // of the write-ahead log meanwhile.
    m_findToken->finish();
    return ok;
}

Change AccountStore::markTokenUsed(const QString &name, const QDateTime &now, QString *error)
{
    if (!now.isValid()) {
        *error = QStringLiteral("cannot note a token's use at a time that is no time in the archive %1")
                     .arg(m_connection->target().display);
        return Change::Failed;
    }
    // Writes the time it is given without comparing it with the stored one, so the last call wins
    // even when its now is earlier.
    return runChange(*m_connection,
                     QStringLiteral("UPDATE api_tokens SET last_used = %1 WHERE name = ?")
                         .arg(m_connection->timestampParameter()),
                     {timestampText(now), boundText(name)},
                     QStringLiteral("cannot note a token's use in the archive"), error);
}

// --- the audit trail -------------------------------------------------------------------

bool AccountStore::appendAudit(const AuditEntry &entry, int64_t *id, QString *error)
{
    if (const QString problem = auditProblem(entry); !problem.isEmpty()) {
        *error =
            QStringLiteral("cannot write %1 to the archive %2").arg(problem, m_connection->target().display);
        return false;
    }
    // The time is the first value because its placeholder comes first in VALUES. The address goes
    // through boundText, as a null QString would otherwise be stored as NULL and not as an empty
    // text.
    QSqlQuery query(m_connection->db());
    query.prepare(QStringLiteral("INSERT INTO audit (at, actor, address, action, parameters, outcome)"
                                 " VALUES (%1, ?, ?, ?, ?, ?) RETURNING id")
                      .arg(m_connection->timestampParameter()));
    bindAll(query, {timestampText(entry.at), entry.actor, boundText(entry.address), entry.action,
                    entry.parameters, entry.outcome});
    if (!m_connection->exec(query, QStringLiteral("cannot write to the archive's audit trail"), error))
        return false;
    // A null id means that the caller does not want the number. The entry has been inserted by
    // then either way.
    if (id)
        *id = query.next() ? query.value(0).toLongLong() : 0;
    return true;
}

bool AccountStore::readAudit(const AuditQuery &request, std::vector<AuditEntry> &entries, QString *error)
{
    entries.clear();
    const QString &display = m_connection->target().display;
    // A limit out of range is refused, not trimmed to fit, so a short page means that there were
    // no more matching rows and not that the request was cut.
    if (request.limit < 1 || request.limit > kMostAuditRows) {
        *error = QStringLiteral("cannot read %1 rows of the audit trail of the archive %2: a page is 1 to %3")
                     .arg(request.limit)
                     .arg(display)
                     .arg(kMostAuditRows);
        return false;
    }
    if ((request.from && !request.from->isValid()) || (request.to && !request.to->isValid())) {
        *error =
            QStringLiteral("cannot read the audit trail of the archive %1 between times that are no times")
                .arg(display);
        return false;
    }
    const Backend backend = m_connection->backend();
    // The two lists grow in step: each condition added brings exactly one placeholder and one
    // value, so the order in which the conditions are joined is the order in which they are bound.
    QStringList conditions;
    std::vector<QVariant> values;
    if (request.before) {
        conditions << QStringLiteral("id < ?");
        // The cast picks a type QVariant can be built from: int64_t may be a plain long, which has
        // no constructor of its own there.
        values.emplace_back(static_cast<qlonglong>(*request.before));
    }
    if (request.after) {
        conditions << QStringLiteral("id > ?");
        values.emplace_back(static_cast<qlonglong>(*request.after));
    }
    if (request.from) {
        conditions << QStringLiteral("at >= %1").arg(m_connection->timestampParameter());
        values.emplace_back(timestampText(*request.from));
    }
    // The upper bound is left out, so two periods that share a boundary, such as two days in a
    // row, do not both return an entry made exactly on it.
    if (request.to) {
        conditions << QStringLiteral("at < %1").arg(m_connection->timestampParameter());
        values.emplace_back(timestampText(*request.to));
    }
    // Comes last because LIMIT ? is the last placeholder of the statement.
    values.emplace_back(request.limit);
    // After alone reads upwards from its id; the page is turned round below.
    const bool upwards = request.after && !request.before;
    QSqlQuery query(m_connection->db());
    query.setForwardOnly(true);
    // The direction decides which rows the limit keeps. With ids 1 to 10, after 3 and a limit of
    // 3, ASC keeps 4, 5 and 6, and the next page goes on after 6; DESC would keep 10, 9 and 8 and
    // skip 4 to 7. Paging by id and not by an offset also means that entries added between two
    // requests do not shift the pages.
    query.prepare(
        QStringLiteral("SELECT id, %1, actor, address, action, parameters, outcome FROM audit%2"
                       " ORDER BY id %3 LIMIT ?")
            .arg(timestampSelect(backend, QStringLiteral("at")),
                 conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(" AND "),
                 upwards ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    bindAll(query, values);
    const QString what = QStringLiteral("cannot read the archive's audit trail");
    if (!m_connection->exec(query, what, error))
        return false;
    while (query.next()) {
        AuditEntry entry;
        entry.id = query.value(0).toLongLong();
        entry.at = timestampValue(query.value(1)).value_or(QDateTime());
        entry.actor = query.value(2).toString();
        entry.address = query.value(3).toString();
        entry.action = query.value(4).toString();
        entry.parameters = query.value(5).toString();
        entry.outcome = query.value(6).toString();
        entries.push_back(std::move(entry));
    }
    // Without this check a reading that broke off would look like a short last page.
    if (query.lastError().isValid()) {
        *error = m_connection->failure(what, query.lastError());
        entries.clear();
        return false;
    }
    // In the example above, 4, 5, 6 becomes 6, 5, 4, so the page is newest first whichever way it
    // was read. The highest id, the cursor for reading on, is then the first entry's.
    if (upwards)
        std::reverse(entries.begin(), entries.end());
    return true;
}

} // namespace Archive
