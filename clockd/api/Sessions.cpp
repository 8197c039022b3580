// The sessions' table under one mutex; ids and CSRF tokens from libsodium's
// randomness, ids looked up by their BLAKE2b hash.
#include "clockd/api/Sessions.h"

#include "clockd/Credentials.h"

#include <algorithm>

namespace Clockd::Api {

Sessions::Sessions(std::function<Clock::time_point()> now) : m_now(std::move(now)) {}

// Called with m_mutex held. Use puts off the idle end but not the other: a session used every
// minute still ends 12 hours after it was opened. Both limits are inclusive, so exactly 30 minutes
// idle is ended.
bool Sessions::ended(const Session &s, Clock::time_point now) const
{
    return now - s.lastUsed >= kIdle || now - s.opened >= kLifetime;
}

Sessions::Opened Sessions::open(const QString &user, Archive::Role role, const QString &passwordHash)
{
    Opened opened{Credentials::newSecret(), Credentials::newSecret()};
    const Clock::time_point now = m_now();
    std::lock_guard lock(m_mutex);
    // Ended sessions go first, so that no live one is pushed out below to make room while dead
    // ones fill the table.
    std::erase_if(m_sessions, [&](const auto &entry) { return ended(entry.second, now); });
    if (m_sessions.size() >= kMostSessions) {
        const auto idlest =
            std::min_element(m_sessions.begin(), m_sessions.end(), [](const auto &a, const auto &b) {
                return a.second.lastUsed < b.second.lastUsed;
            });
        // The table is full here, so there is an idlest to erase: 10000 live sessions become 9999,
        // and the new one makes 10000 again.
        m_sessions.erase(idlest);
    }
    // lastChecked starts at now, since the login has just read the user: the first check falls due
    // 10 seconds later.
    m_sessions[Credentials::tokenHash(opened.id.toLatin1())] =
        Session{user, role, opened.csrf, Credentials::tokenHash(passwordHash.toUtf8()), now, now, now};
    return opened;
}

std::optional<Sessions::Found> Sessions::use(QByteArrayView id)
{
    const QString key = Credentials::tokenHash(id);
    const Clock::time_point now = m_now();
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(key);
    if (it == m_sessions.end())
        return std::nullopt;
    Session &s = it->second;
    if (ended(s, now)) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    s.lastUsed = now;
    // A copy, good after the lock is let go. lastChecked is left alone: until confirm sets it,
    // each further request is told that the check is due.
    return Found{key, s.user, s.role, s.csrf, now - s.lastChecked >= kCheckEvery};
}

bool Sessions::confirm(const QString &key, const std::optional<Archive::User> &user)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_sessions.find(key);
    // The session may have been closed between use and confirm, as the lock is not held while the
    // archive is asked.
    if (it == m_sessions.end())
        return false;
    Session &s = it->second;
    if (!user || user->name != s.user ||
        !Credentials::sameHash(Credentials::tokenHash(user->passwordHash.toUtf8()), s.passwordDigest)) {
        m_sessions.erase(it);
        return false;
    }
    s.role = user->role;
    s.lastChecked = m_now();
    return true;
}

bool Sessions::csrfMatches(const Found &session, QByteArrayView sent)
{
    return Credentials::sameHash(QString::fromLatin1(sent), session.csrf);
}

bool Sessions::close(const QString &key)
{
    std::lock_guard lock(m_mutex);
    return m_sessions.erase(key) > 0;
}

void Sessions::closeUser(const QString &user)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_sessions, [&](const auto &entry) { return entry.second.user == user; });
}

size_t Sessions::count()
{
    std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

} // namespace Clockd::Api
