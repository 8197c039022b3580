// The site console's accounts in the record archive's database, shared by
// every clockd over it: users with their roles, password hashes and lockouts,
// API tokens kept only as their hashes, the failed logins of each address,
// and the audit trail. Hashing is the caller's: the store keeps the hash text
// it is given. See docs/records-db.md.
#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSqlQuery;

namespace Archive {

class ArchiveConnection;

// viewer reads everything; operator also acts on the terminals; admin also
// keeps the users, tokens and audit.
enum class Role { Viewer, Operator, Admin };

// "viewer", "operator", "admin": the text the tables and the commands use.
QString roleName(Role role);
std::optional<Role> roleFromName(const QString &name);

// A user's or token's name: 1 to 64 ASCII letters, digits, '.', '-', '_' or
// '@'. Names are compared exactly ("Alice" is not "alice").
bool isAccountName(const QString &name);

struct User {
    QString name;
    Role role = Role::Viewer;
    QString passwordHash;
    QDateTime createdAt;
    int failedLogins = 0;                 // failed logins since the last success or unlock
    std::optional<QDateTime> lockedUntil; // the last lockout's end, also once it is past
    std::optional<QDateTime> lastLogin;

    bool lockedAt(const QDateTime &now) const { return lockedUntil && *lockedUntil > now; }
    bool operator==(const User &) const = default;
};

struct ApiToken {
    QString name;
    Role role = Role::Viewer;
    QString tokenHash;
    QDateTime createdAt;
    std::optional<QDateTime> lastUsed;

    bool operator==(const ApiToken &) const = default;
};

// The lockout rule: every kUserFailuresToLock failed logins in a row lock
// the user (every kAddressFailuresToLock the address they came from), the
// first time for a minute, each further time in the same row twice as long,
// at most an hour. Failures while locked are not counted.
inline constexpr int kUserFailuresToLock = 5;
inline constexpr int kAddressFailuresToLock = 20;
// How long the failures-th failure in a row locks at that threshold; 0 when
// it does not.
std::chrono::seconds lockoutAfter(int failures, int threshold);

// What a failed login locked, if anything.
struct FailedLogin {
    std::optional<QDateTime> userLockedUntil;    // this failure locked the user
    std::optional<QDateTime> addressLockedUntil; // this failure locked the address
};

struct AuditEntry {
    int64_t id = 0; // given by the archive; ids grow with each entry
    QDateTime at;
    QString actor;                             // "user:alice", "token:ci", "cli:root"
    QString address;                           // where the request came from; empty for the command line
    QString action;                            // the route or command: "POST /api/v1/users", "user add"
    QString parameters = QStringLiteral("{}"); // a JSON object of what it was given, never a secret
    QString outcome;                           // "ok", or what went wrong

    bool operator==(const AuditEntry &) const = default;
};

inline constexpr int kMostAuditRows = 1000;

// A page of the audit trail, newest first. Without cursors the newest rows;
// with before, those just below that id (the next page back); with after
// alone, those just above it (the oldest of them, so that reading on with
// the page's highest id skips nothing); with both, those between, as with
// before. from and to bound the time (from <= at < to).
struct AuditQuery {
    std::optional<int64_t> before;
    std::optional<int64_t> after;
    std::optional<QDateTime> from;
    std::optional<QDateTime> to;
    int limit = 100; // 1..kMostAuditRows
};

// How a change by name went: Missing, no such name; Taken, the name (or the
// token's hash) is there already; Failed, *error says why.
enum class Change { Done, Missing, Taken, Failed };

// The accounts on a connection of their own, which belongs to the thread that
// opened the store: a thread that needs them opens its own store. Every time
// that matters is given (now), so that a caller and its tests choose it.
// Every failure names the location without its password; every value is
// bound. A name that is no account name, a role, hash or entry that is
// empty or no JSON object is refused before anything is written.
class AccountStore {
public:
    // Opens the archive at a location and brings its tables to this
    // program's version, as RecordArchive::open does: a new SQLite file is
    // created.
    static std::unique_ptr<AccountStore> open(const QString &location, QString *error);
    // The same without creating an SQLite file that is not there.
    static std::unique_ptr<AccountStore> openExisting(const QString &location, QString *error);
    ~AccountStore();
    AccountStore(const AccountStore &) = delete;
    AccountStore &operator=(const AccountStore &) = delete;

    // --- users
    Change addUser(const QString &name, Role role, const QString &passwordHash, const QDateTime &now,
                   QString *error);
    // A new password also ends a lockout and its failures: an admin's reset.
    Change setPassword(const QString &name, const QString &passwordHash, QString *error);
    Change removeUser(const QString &name, QString *error);
    // Every user, by name; users is replaced.
    bool listUsers(std::vector<User> &users, QString *error);
    // *user is nullopt when there is no such user.
    bool findUser(const QString &name, std::optional<User> *user, QString *error);

    // --- logins
    // A failed login from address, by name (empty, or a name of no user:
    // only the address counts); either may be empty.
    bool recordFailedLogin(const QString &name, const QString &address, const QDateTime &now,
                           FailedLogin *locked, QString *error);
    // A login that succeeded: the user's failures and lockout end, its last
    // login is now; the address's failures end.
    Change recordLogin(const QString &name, const QString &address, const QDateTime &now, QString *error);
    // When the address's lockout ends; nullopt when it is not locked at now.
    bool addressLockedUntil(const QString &address, const QDateTime &now, std::optional<QDateTime> *until,
                            QString *error);
    // An admin's unlock: the lockout and the failures in a row end.
    Change unlockUser(const QString &name, QString *error);
    bool unlockAddress(const QString &address, QString *error);

    // --- tokens
    Change addToken(const QString &name, Role role, const QString &tokenHash, const QDateTime &now,
                    QString *error);
    Change removeToken(const QString &name, QString *error);
    bool listTokens(std::vector<ApiToken> &tokens, QString *error);
    // *token is nullopt when no token has that hash.
    bool findTokenByHash(const QString &tokenHash, std::optional<ApiToken> *token, QString *error);
    Change markTokenUsed(const QString &name, const QDateTime &now, QString *error);

    // --- the audit trail
    // Appends the entry (its id is ignored); *id, when given, is the new
    // row's.
    bool appendAudit(const AuditEntry &entry, int64_t *id, QString *error);
    // entries is replaced by the page, newest first.
    bool readAudit(const AuditQuery &query, std::vector<AuditEntry> &entries, QString *error);

private:
    explicit AccountStore(std::unique_ptr<ArchiveConnection> connection);
    static std::unique_ptr<AccountStore> opened(std::unique_ptr<ArchiveConnection> connection);

    std::unique_ptr<ArchiveConnection> m_connection;
    // Prepared at the first use and kept: the API looks up a token at every
    // request, and a statement prepared each time costs more than its
    // answer (with PostgreSQL, two more round trips to the server).
    std::unique_ptr<QSqlQuery> m_findToken;
};

} // namespace Archive
