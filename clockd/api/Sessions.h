// The console's logins in this clockd's memory: a session a login, known by
// the hash of its id (the cookie's value, 32 random bytes, never kept), with
// its user, role and CSRF token, ended by its logout, by 30 minutes without a
// request, after 12 hours in any case, or when its user is removed or its
// password changed. Several clockd over one archive each keep their own:
// see docs/clockd.md ("Sessions").
#pragma once

#include "archive/Accounts.h"

#include <QByteArrayView>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace Clockd::Api {

class Sessions {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::minutes kIdle{30};
    static constexpr std::chrono::hours kLifetime{12};
    // A session's user is looked at again in the archive at most this often.
    static constexpr std::chrono::seconds kCheckEvery{10};
    // Beyond this many sessions the one idle longest ends.
    static constexpr size_t kMostSessions = 10000;

    explicit Sessions(std::function<Clock::time_point()> now = &Clock::now);

    struct Opened {
        QString id;   // the cookie's value: shown to the client once, never kept
        QString csrf; // the X-CSRF-Token its state-changing requests carry
    };
    // A new session of the user, who logged in with the stored password hash
    // given (kept only as its own hash, to notice a new password).
    Opened open(const QString &user, Archive::Role role, const QString &passwordHash);

    struct Found {
        QString key; // the id's hash: the session's name from here on
        QString user;
        Archive::Role role = Archive::Role::Viewer;
        QString csrf;
        bool checkDue = false; // its user should be looked at again (confirm)
    };
    // The session of a cookie's id, its idle time begun again; nullopt when
    // there is none, or it has ended.
    std::optional<Found> use(QByteArrayView id);
    // After its user was looked at again: the user as the archive has it now
    // (nullopt: removed), which ends the session when it is gone or has
    // another password, and gives it the user's role now. False when it
    // ended.
    bool confirm(const QString &key, const std::optional<Archive::User> &user);
    // Whether the X-CSRF-Token sent is the session's, compared in constant time.
    static bool csrfMatches(const Found &session, QByteArrayView sent);
    // Ends the session; false when there was none.
    bool close(const QString &key);
    // Ends every session of the user (removed here).
    void closeUser(const QString &user);
    size_t count();
    // The time on the sessions' clock.
    Clock::time_point now() const { return m_now(); }

private:
    struct Session {
        QString user;
        Archive::Role role;
        QString csrf;
        QString passwordDigest;
        Clock::time_point opened;
        Clock::time_point lastUsed;
        Clock::time_point lastChecked;
    };

    bool ended(const Session &s, Clock::time_point now) const;

    std::function<Clock::time_point()> m_now;
    std::mutex m_mutex;
    std::unordered_map<QString, Session> m_sessions; // by the hash of the id
};

} // namespace Clockd::Api
