// The sessions on a clock of the test's own: found by their id only (never by
// its hash or the CSRF token), ended by their idle time, their lifetime, a
// close, their user's removal or new password; a role taken; the one idle
// longest ended when the table is full; the CSRF token compared exactly; the
// cookie's attributes, Secure over TLS.
#include "clockd/api/Sessions.h"
#include "clockd/Credentials.h"
#include "clockd/api/ApiCore.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Clockd::Api;
using namespace std::chrono_literals;
using Archive::Role;

namespace {

// Drives the session table on time moved by hand, so twelve hours pass without a sleep. A test
// opens a session, moves the clock and asks use() whether the id still finds it; the result
// carries the key that confirm() and close() take. A successful use also restarts the idle time,
// so asking changes the state and the order of calls matters. Case tables cover the time limits,
// the comparison with the archive's user and the cookies, which need an ApiCore but no open
// session.
class SessionsTest : public testing::Test {
protected:
    Sessions::Clock::time_point now = Sessions::Clock::time_point() + 1000h;
    // The lambda reads now through this at each call, so a test's change to now is seen at once.
    // now is declared first, so it is set before the table can ask for it.
    Sessions sessions{[this] { return now; }};
};

TEST_F(SessionsTest, FoundByItsIdAloneWithItsUserRoleAndCsrf)
{
    const Sessions::Opened opened = sessions.open("alice", Role::Admin, "hash-1");
    EXPECT_EQ(opened.id.size(), 43);
    EXPECT_NE(opened.id, opened.csrf);
    const auto found = sessions.use(opened.id.toLatin1());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->user, "alice");
    EXPECT_EQ(found->role, Role::Admin);
    EXPECT_EQ(found->csrf, opened.csrf);
    // No time has passed since the login, so the user need not be compared with the archive yet.
    EXPECT_FALSE(found->checkDue);
    // Its hash, its CSRF token or another id find nothing.
    EXPECT_FALSE(sessions.use(found->key.toLatin1()));
    EXPECT_FALSE(sessions.use(opened.csrf.toLatin1()));
    EXPECT_FALSE(sessions.use(Clockd::Credentials::newSecret().toLatin1()));
    EXPECT_FALSE(sessions.use(""));
}

// One session's life as gaps between requests; alive is what the last request made should find.
struct IdleCase {
    std::string name;
    std::vector<std::chrono::minutes> uses; // the time between requests
    bool alive;
};

// googletest finds this by the argument's type, so it must stay in the type's namespace; failures
// then print the case's name instead of raw bytes.
void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }

// Three gaps of 29 minutes make 87, past the idle limit in sum but not in any one gap. For the
// lifetime, 22 gaps are 638 minutes (10 h 38 min) and the session lives; 25 are 725 (12 h 5 min)
// and the last request finds it ended. A gap of exactly 30 minutes already ends it.
const IdleCase kIdleCases[] = {
    {"used_every_29_minutes", {29min, 29min, 29min}, true},
    {"idle_for_30_minutes", {30min}, false},
    {"used_then_idle", {10min, 31min}, false},
    {"used_for_11_hours", std::vector<std::chrono::minutes>(22, 30min - 1min), true},
    {"used_for_12_hours", std::vector<std::chrono::minutes>(25, 29min), false},
};

class SessionsIdle : public SessionsTest, public testing::WithParamInterface<IdleCase> {};

TEST_P(SessionsIdle, EndAfterHalfAnHourIdleOrTwelveHours)
{
    const Sessions::Opened opened = sessions.open("alice", Role::Viewer, "hash-1");
    bool alive = true;
    for (const auto gap : GetParam().uses) {
        now += gap;
        alive = sessions.use(opened.id.toLatin1()).has_value();
        if (!alive)
            break;
    }
    EXPECT_EQ(alive, GetParam().alive);
    // An ended session stays ended.
    if (!alive) {
        // The clock has not moved since the failed use, so this shows that the failure did not
        // renew the session.
        EXPECT_FALSE(sessions.use(opened.id.toLatin1()));
    }
}

// The case's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sessions, SessionsIdle, testing::ValuesIn(kIdleCases),
                         [](const auto &info) { return info.param.name; });

// Here now is the user's record, not the fixture's clock; nullopt stands for a user who is gone.
// role is compared only when the session survives.
struct CheckCase {
    std::string name;
    std::optional<Archive::User> now; // the user as the archive has it
    bool alive;
    Role role = Role::Viewer;
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

Archive::User userNow(const QString &name, Role role, const QString &hash)
{
    Archive::User u;
    u.name = name;
    u.role = role;
    u.passwordHash = hash;
    return u;
}

// Each case is set against a session of alice, Viewer, hash-1. A different name or password hash
// ends it even when the rest agrees, while a different role is taken over and the session goes on.
const CheckCase kCheckCases[] = {
    {"unchanged", userNow("alice", Role::Viewer, "hash-1"), true, Role::Viewer},
    {"removed", std::nullopt, false},
    {"new_password", userNow("alice", Role::Viewer, "hash-2"), false},
    {"role_raised", userNow("alice", Role::Admin, "hash-1"), true, Role::Admin},
    {"another_user", userNow("bob", Role::Viewer, "hash-1"), false},
};

class SessionsChecked : public SessionsTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(SessionsChecked, FollowTheirUserInTheArchive)
{
    const Sessions::Opened opened = sessions.open("alice", Role::Viewer, "hash-1");
    // One second short of the interval no check is due; the next second reaches it exactly. The
    // use in between must not put the check off.
    now += Sessions::kCheckEvery - 1s;
    EXPECT_FALSE(sessions.use(opened.id.toLatin1())->checkDue);
    now += 1s;
    const auto found = sessions.use(opened.id.toLatin1());
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->checkDue);
    // confirm() is handed the user by its caller and answers whether the session goes on.
    EXPECT_EQ(sessions.confirm(found->key, GetParam().now), GetParam().alive);
    // Asked at the same instant: an ended session must be gone at once, and a confirmed one must
    // have its check interval restarted.
    const auto after = sessions.use(opened.id.toLatin1());
    ASSERT_EQ(after.has_value(), GetParam().alive);
    if (after) {
        EXPECT_EQ(after->role, GetParam().role);
        EXPECT_FALSE(after->checkDue) << "checked again at once";
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionsChecked, testing::ValuesIn(kCheckCases),
                         [](const auto &info) { return info.param.name; });

TEST_F(SessionsTest, CloseAndCloseUserEndOnlyTheirOwn)
{
    const auto a1 = sessions.open("alice", Role::Viewer, "h");
    const auto a2 = sessions.open("alice", Role::Viewer, "h");
    const auto b = sessions.open("bob", Role::Viewer, "h");
    const auto found = sessions.use(a1.id.toLatin1());
    ASSERT_TRUE(found);
    EXPECT_TRUE(sessions.close(found->key));
    // The key no longer names a session, which a second close reports as false.
    EXPECT_FALSE(sessions.close(found->key));
    EXPECT_FALSE(sessions.use(a1.id.toLatin1()));
    EXPECT_TRUE(sessions.use(a2.id.toLatin1()));
    sessions.closeUser("alice");
    EXPECT_FALSE(sessions.use(a2.id.toLatin1()));
    EXPECT_TRUE(sessions.use(b.id.toLatin1()));
}

TEST_F(SessionsTest, FullTableEndsTheSessionIdleLongest)
{
    const auto idlest = sessions.open("first", Role::Viewer, "h");
    now += 1s;
    const auto second = sessions.open("second", Role::Viewer, "h");
    // Two sessions are open already, so counting from 2 fills the table exactly and ends none.
    for (size_t i = 2; i < Sessions::kMostSessions; ++i)
        sessions.open("user", Role::Viewer, "h");
    now += 1s;
    // This use leaves "second" idle for 0 seconds, while "first" has been idle for 2 and the
    // others for 1. Opening one more must therefore end "first" and leave the count as it was.
    ASSERT_TRUE(sessions.use(second.id.toLatin1()));
    EXPECT_EQ(sessions.count(), Sessions::kMostSessions);
    const auto newest = sessions.open("newest", Role::Viewer, "h");
    EXPECT_EQ(sessions.count(), Sessions::kMostSessions);
    EXPECT_FALSE(sessions.use(idlest.id.toLatin1()));
    EXPECT_TRUE(sessions.use(second.id.toLatin1()));
    EXPECT_TRUE(sessions.use(newest.id.toLatin1()));
}

TEST_F(SessionsTest, CsrfTokenMustBeTheSessionsExactly)
{
    const auto opened = sessions.open("alice", Role::Viewer, "h");
    const auto found = sessions.use(opened.id.toLatin1());
    ASSERT_TRUE(found);
    const QByteArray csrf = opened.csrf.toLatin1();
    EXPECT_TRUE(Sessions::csrfMatches(*found, csrf));
    // A prefix, then a longer text: neither may pass for the token. left() returns the whole text
    // when it is shorter, so this needs a token of more than 42 characters.
    EXPECT_FALSE(Sessions::csrfMatches(*found, csrf.left(42)));
    EXPECT_FALSE(Sessions::csrfMatches(*found, csrf + "x"));
    // Picks the spelling that differs from the token: "Ab3" is tried as "ab3", but "ab3", already
    // in lower case, as "AB3".
    EXPECT_FALSE(Sessions::csrfMatches(*found, csrf.toLower() == csrf ? csrf.toUpper() : csrf.toLower()));
    EXPECT_FALSE(Sessions::csrfMatches(*found, ""));
}

struct CookieCase {
    std::string name;
    bool tls;
    QByteArray session;
    QByteArray ended;
};

void PrintTo(const CookieCase &c, std::ostream *os) { *os << c.name; }

// The ended cookie repeats the name and Path, since a browser replaces a cookie only when these
// match; Max-Age=0 then makes it drop the cookie.
const CookieCase kCookieCases[] = {
    {"plain_http", false, "clockd_session=ID; Path=/; HttpOnly; SameSite=Strict",
     "clockd_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"},
    {"tls", true, "clockd_session=ID; Path=/; HttpOnly; SameSite=Strict; Secure",
     "clockd_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict; Secure"},
};

class SessionCookies : public testing::TestWithParam<CookieCase> {};

// Over TLS the cookie is never sent in the clear; over plain HTTP (loopback)
// a Secure cookie would never come back.
TEST_P(SessionCookies, AreSecureExactlyOverTls)
{
    // Only the tls setting varies; the core is asked for the header text directly, with no
    // listener running.
    ApiSettings settings;
    settings.tls = GetParam().tls;
    ApiCore core(settings, {});
    EXPECT_EQ(core.sessionCookie("ID"), GetParam().session);
    EXPECT_EQ(core.endedCookie(), GetParam().ended);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionCookies, testing::ValuesIn(kCookieCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
