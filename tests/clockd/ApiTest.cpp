// The API on both back ends, in this process: the login and its session (the
// cookie's attributes, the CSRF token, the logout, the idle time-out, a user
// removed or given a new password on another clockd), the lockout (429 with
// its end, then free again), the terminals with their status rows, the
// records paged by their cursor and filtered, the CSV as clockctl export
// writes it, streamed, the admin's users and tokens, and the audit trail of it
// all.
#include "tests/cli/ChildProcess.h"
#include "tests/clockd/ApiSite.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace apitest;
using namespace std::chrono_literals;

namespace {

// Fixture for the tests that must hold on both back ends. The instantiation at the end of the file
// runs each TEST_P of it once with SQLite and once with PostgreSQL. Every test gets a site of its
// own, so a test may remove users, move the clock or even drop a table without the next one
// noticing.
class ApiTest : public testing::TestWithParam<Backend> {
protected:
    // A fatal failure inside create() only returns from create(). The wrapper makes it return from
    // SetUp too, and gtest then skips the test body. TearDown still runs in that case, so stop()
    // has to bear a site that was only partly made.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }

    // The last audit row's action and outcome.
    std::pair<std::string, std::string> lastAudit()
    {
        // auditRows() gives the newest row first, so front() is the latest one, and tests that
        // made two requests find the later at rows[0] and the earlier at rows[1].
        const auto rows = site.auditRows();
        if (rows.empty())
            return {};
        // Returned as a pair so that one EXPECT_EQ compares both and prints both when they differ.
        // With no rows the pair is of empty strings, which no test expects, so a missing row fails
        // the comparison and not the program.
        return {rows.front().action.toStdString(), rows.front().outcome.toStdString()};
    }

    // gtest sets the parameter before it constructs the fixture, so GetParam() may already be used
    // in a member's initializer.
    ApiSite site{GetParam()};
};

// --- logins -----------------------------------------------------------------------

TEST_P(ApiTest, LoginSetsAnHttpOnlyStrictCookieAndAnswersTheRoleAndCsrf)
{
    const auto r = site.tryLogin("ada", kPassword);
    // The result is tested before each use because the lines below dereference it. ASSERT returns
    // from the test where EXPECT would go on; the same pattern is kept throughout the file.
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string cookie = r->header("set-cookie");
    // rfind with position 0 can only match at the very start, so this is a test for a prefix and
    // doesn't search the rest of the cookie.
    EXPECT_EQ(cookie.rfind("clockd_session=", 0), 0u) << cookie;
    for (const char *attribute : {"; Path=/", "; HttpOnly", "; SameSite=Strict"})
        EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
    // Plain HTTP: a Secure cookie would never come back.
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;
    const QJsonObject body = ApiSite::json(*r);
    EXPECT_EQ(text(body["user"]), "ada");
    EXPECT_EQ(text(body["role"]), "admin");
    // 32 bytes are 256 bits; at 6 bits a character and without padding they take 43 characters,
    // since 42 would hold only 252.
    EXPECT_EQ(body["csrf"].toString().size(), 43);
    // 32 random bytes, neither the id nor the same twice.
    const Login again = site.login(Role::Admin);
    // A second login of the same user must share nothing with the first: neither the CSRF token
    // nor the cookie that carries the session.
    EXPECT_NE(again.csrf, text(body["csrf"]));
    EXPECT_NE(again.cookie, ApiSite::cookieOf(*r));
    EXPECT_EQ(lastAudit(), (std::pair<std::string, std::string>{"POST /api/v1/session", "ok"}));
}

TEST_P(ApiTest, SessionAnswersWhoIsLoggedInAndATokenHasNoCsrf)
{
    const Login l = site.login(Role::Operator);
    const auto me = site.ask("GET", "/api/v1/session", Credential::session(l, false));
    ASSERT_TRUE(me);
    // The whole body is compared as text, so the order of the members and the lack of spaces are
    // part of what is checked. The raw literal stops where the CSRF token begins, as that value
    // differs from login to login.
    EXPECT_EQ(me->body, R"({"user":"otto","role":"operator","csrf":")" + l.csrf + "\"}");
    const auto byToken = site.ask("GET", "/api/v1/session", Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(byToken);
    // With a token the user is the token's own name, not that of a person, and csrf is a JSON
    // null, not an empty string or a member left out.
    EXPECT_EQ(byToken->body, R"({"user":"vera-token","role":"viewer","csrf":null})");
}

TEST_P(ApiTest, LogoutEndsTheSessionOnTheServer)
{
    const Login l = site.login(Role::Viewer);
    const auto out = site.ask("DELETE", "/api/v1/session", Credential::session(l));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 204);
    // Max-Age=0 makes the browser drop its cookie. That alone would leave the session usable by
    // whoever kept the value, so the request below sends the old cookie once more and must get
    // 401.
    EXPECT_NE(out->header("set-cookie").find("Max-Age=0"), std::string::npos) << out->header("set-cookie");
    const auto after = site.ask("GET", "/api/v1/terminals", Credential::session(l));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
    EXPECT_EQ(after->body, R"({"error":"the session has ended; log in again"})");
}

TEST_P(ApiTest, SessionEndsAfterHalfAnHourIdleButNotWhileUsed)
{
    const Login l = site.login(Role::Viewer);
    // Three steps of 20 minutes make an hour, twice the idle limit, while no single gap reaches 30
    // minutes. The session lasts only if each request starts the idle time anew; a limit counted
    // from the login would fail at the second step, after 40 minutes.
    for (int i = 0; i < 3; ++i) {
        site.advance(20min);
        const auto r = site.ask("GET", "/api/v1/session", Credential::session(l));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << "after " << (i + 1) * 20 << " minutes in use";
    }
    // Counted from the last request of the loop. The step is the limit itself, so a session idle
    // for the full 30 minutes is already over.
    site.advance(30min);
    const auto r = site.ask("GET", "/api/v1/session", Credential::session(l));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
}

TEST_P(ApiTest, LoginFromABrowserWithASessionEndsTheOldOne)
{
    const Login first = site.login(Role::Viewer);
    // The extra header goes into the request as it is written, so it has to bring its own line
    // end. Sending the first session's cookie with the login is what ties the two together; the
    // same user logging in without it is not what this test covers.
    const auto second = site.tryLogin("vera", kPassword, "Cookie: " + first.cookie + "\r\n");
    ASSERT_TRUE(second);
    ASSERT_EQ(second->status, 200);
    const auto old = site.ask("GET", "/api/v1/session", Credential::session(first));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 401);
}

// Another clockd over the same archive removes the user, gives it another
// password or role: this clockd's sessions follow within its check.
TEST_P(ApiTest, UserRemovedOnAnotherClockdLosesItsSessionHereWithinTheCheck)
{
    // A second API with its own sessions over the same archive. It has to be made after the first,
    // whose archive createBeside() takes over, and for the same back end.
    ApiSite other(GetParam());
    ASSERT_NO_FATAL_FAILURE(other.createBeside(site));
    const Login here = site.login(Role::Viewer);
    const Login admin = other.login(Role::Admin);
    // The removal goes through the other site's API, so this site can learn of it from the archive
    // alone.
    const auto removed = other.ask("DELETE", "/api/v1/users/vera", Credential::session(admin));
    ASSERT_TRUE(removed);
    ASSERT_EQ(removed->status, 204) << removed->body;
    // Moves this site's clock on by one whole check interval, so the next request with the session
    // has to look the user up again. The interval is taken from the code under test, so the test
    // follows if it is changed.
    site.advance(Api::Sessions::kCheckEvery);
    const auto r = site.ask("GET", "/api/v1/terminals", Credential::session(here));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // TearDown knows only the fixture's own site, so the second one is stopped here, before the
    // first whose archive it shares.
    other.stop();
}

TEST_P(ApiTest, NewPasswordOrRoleElsewhereIsTakenAtTheNextCheck)
{
    const Login vera = site.login(Role::Viewer);
    const Login otto = site.login(Role::Operator);
    QString error;
    // Vera becomes an admin; otto's password is set anew (by clockd user passwd).
    std::optional<Archive::User> user;
    // Two things are checked: that the lookup itself worked and that it filled in a user. The
    // password hash read here is needed two lines below.
    ASSERT_TRUE(site.accounts().findUser("vera", &user, &error) && user);
    ASSERT_EQ(site.accounts().removeUser("vera", &error), Archive::Change::Done);
    // The role is changed by removing the user and adding it again with the same password hash.
    // The equal hash is what lets vera's session go on, with the new role, at the next check;
    // otto's hash changes, so that session ends.
    ASSERT_EQ(site.accounts().addUser("vera", Role::Admin, user->passwordHash, site.now(), &error),
              Archive::Change::Done);
    // Nobody logs in against this hash in the test. It matters only that it differs from the one
    // otto's session was begun with.
    ASSERT_EQ(site.accounts().setPassword("otto", "$argon2id$v=19$m=65536,t=2,p=1$bmV3$bmV3", &error),
              Archive::Change::Done);
    // Until the check, the sessions go on as they were.
    const auto before = site.ask("GET", "/api/v1/users", Credential::session(vera));
    ASSERT_TRUE(before);
    // 403 and not 401: the session is still good, but a viewer may not list users, and the role is
    // the one from the login until the check is due.
    EXPECT_EQ(before->status, 403);
    site.advance(Api::Sessions::kCheckEvery);
    const auto raised = site.ask("GET", "/api/v1/users", Credential::session(vera));
    ASSERT_TRUE(raised);
    // The same session as in the refused request, with no new login, now has an admin's rights.
    EXPECT_EQ(raised->status, 200) << raised->body;
    const auto ended = site.ask("GET", "/api/v1/terminals", Credential::session(otto));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 401);
}

// --- the lockout ------------------------------------------------------------------

TEST_P(ApiTest, FiveWrongPasswordsLockTheUserUntilTheTimeTheAnswerSays)
{
    // Four failures are answered as plain wrong passwords. The fifth is the one that locks, and it
    // gets the 429 itself, not only the attempt after it.
    for (int i = 1; i <= 4; ++i) {
        const auto r = site.tryLogin("vera", kWrongPassword);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << "failure " << i;
        EXPECT_EQ(r->body, R"({"error":"wrong user or password"})");
    }
    // The lock's end depends on a moment inside the request, so the clock is read on both sides of
    // it and the end is checked against both readings.
    const QDateTime before = site.now();
    const auto fifth = site.tryLogin("vera", kWrongPassword);
    const QDateTime after = site.now();
    ASSERT_TRUE(fifth);
    ASSERT_EQ(fifth->status, 429) << fifth->body;
    const QJsonObject body = ApiSite::json(*fifth);
    EXPECT_EQ(text(body["error"]), "too many failed logins of this user");
    const QDateTime until = QDateTime::fromString(body["locked_until"].toString(), Qt::ISODate);
    ASSERT_TRUE(until.isValid()) << fifth->body;
    // A minute the first time, from the failure; the archive keeps times to
    // the second, and the wait is counted from the same moment.
    EXPECT_GE(until, before.addSecs(59));
    EXPECT_LE(until, after.addSecs(60));
    // atoi gives 0 for an absent or unreadable header, which the lower bound of 59 then refuses,
    // so no separate check that the header is there is needed.
    const int retry = std::atoi(fifth->header("retry-after").c_str());
    EXPECT_GE(retry, 59);
    EXPECT_LE(retry, 60);
    // The right password now is refused unchecked, and not counted.
    const auto right = site.tryLogin("vera", kPassword);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 429);
    // The end stays the same as in the first answer: trying again during the lock doesn't prolong
    // it.
    EXPECT_EQ(ApiSite::json(*right)["locked_until"], body["locked_until"]);
    // Newest first, so rows[0] is the right password refused during the lock and rows[1] the fifth
    // wrong one. The trail tells the two apart although both were answered with 429.
    const auto rows = site.auditRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_TRUE(rows[0].outcome.startsWith("refused: the user is locked until "))
        << rows[0].outcome.toStdString();
    EXPECT_TRUE(rows[1].outcome.startsWith("refused: wrong password; the user is locked until "))
        << rows[1].outcome.toStdString();
    // Others log in meanwhile; an admin sees the lock.
    const Login admin = site.login(Role::Admin);
    const auto users = site.ask("GET", "/api/v1/users", Credential::session(admin));
    ASSERT_TRUE(users);
    for (const QJsonValue &u : ApiSite::json(*users)["users"].toArray())
        if (u["name"] == "vera") {
            EXPECT_EQ(u["locked"], true);
            // Still 5 after six refused logins: the attempt made during the lock was not added.
            EXPECT_EQ(u["failed_logins"], 5);
        }
    // A second more than the lock's minute, so the rounding of its end cannot matter. The right
    // password then works without an admin's help.
    site.advance(61s);
    const auto later = site.tryLogin("vera", kPassword);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->status, 200) << later->body;
}

TEST_P(ApiTest, AdminUnlocksALockedUser)
{
    // Only that an answer came is checked in this loop; the statuses up to the lock are the
    // business of the test above.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(site.tryLogin("vera", kWrongPassword));
    const Login admin = site.login(Role::Admin);
    const auto unlocked = site.ask("POST", "/api/v1/users/vera/unlock", Credential::session(admin));
    ASSERT_TRUE(unlocked);
    ASSERT_EQ(unlocked->status, 200) << unlocked->body;
    // The answer carries the user as it is after the unlock, so the count of failures must be back
    // at 0 as well, not just the lock lifted. With the count left at 5, the next slip could lock
    // the user again.
    const QJsonObject user = ApiSite::json(*unlocked)["user"].toObject();
    EXPECT_EQ(user["locked"], false);
    EXPECT_EQ(user["failed_logins"], 0);
    // The clock has not been moved since the lock, so the login can succeed only through the
    // unlock.
    const auto r = site.tryLogin("vera", kPassword);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_P(ApiTest, ManyFailuresFromOneAddressLockItForEveryName)
{
    // Names of no user count for the address alone: twenty lock it.
    for (int i = 1; i < Archive::kAddressFailuresToLock; ++i) {
        const auto r = site.tryLogin("nobody" + std::to_string(i), kWrongPassword);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 401) << "failure " << i;
    }
    const auto last = site.tryLogin("nobody", kWrongPassword);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->status, 429);
    EXPECT_EQ(text(ApiSite::json(*last)["error"]), "too many failed logins from this address");
    // ada has no failures and the password is right, so it is the address alone that is refused
    // here.
    const auto right = site.tryLogin("ada", kPassword);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 429);
}

// Who a request is from, as the audit trail and the lockouts count it, when
// the API's listener is reached through a proxy (or something claiming to be
// one) on this machine.
struct ForwardedCase {
    // Becomes the end of the test's name, for which gtest takes only letters, digits and
    // underscores, and each name only once.
    const char *name;
    QStringList trusted;       // [http] trusted_proxies
    const char *forwardedFor;  // the request's X-Forwarded-For; nullptr: none
    const char *client;        // the address written to the audit row
};

const ForwardedCase kForwardedCases[] = {
    {"no_proxy_trusted_header_ignored", {}, "127.0.0.9", "127.0.0.1"},
    {"trusted_proxy_without_header", {"127.0.0.1"}, nullptr, "127.0.0.1"},
    {"trusted_proxy_names_its_client", {"127.0.0.1"}, "127.0.0.9", "127.0.0.9"},
    {"what_the_client_sent_before_is_not_believed", {"127.0.0.1"}, "127.0.0.66, 127.0.0.9", "127.0.0.9"},
    {"chain_of_trusted_proxies", {"127.0.0.1", "127.0.0.5"}, "127.0.0.9, 127.0.0.5", "127.0.0.9"},
    {"entry_that_is_no_address_is_the_peer", {"127.0.0.1"}, "127.0.0.9, evil", "127.0.0.1"},
    {"ipv6_client_in_its_canonical_form", {"127.0.0.1"}, "0:0:0:0:0:0:0:1", "::1"},
    {"another_proxy_trusted_not_this_peer", {"127.0.0.5"}, "127.0.0.9", "127.0.0.1"},
};

// The parameter is the forwarding case, so the back end is fixed to SQLite and each case runs
// once.
class ApiForwardedFor : public testing::TestWithParam<ForwardedCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }

    ApiSite site{Backend::Sqlite};
};

TEST_P(ApiForwardedFor, AuditRowNamesTheClientAProxyOfOursNamed)
{
    const ForwardedCase &c = GetParam();
    // Has to come before the request, as the list decides whether its X-Forwarded-For counts at
    // all.
    site.setTrustedProxies(c.trusted);
    // A null forwardedFor sends no header line, which is a case of its own and not the same as
    // sending an empty one.
    const std::string header = c.forwardedFor ? std::string("X-Forwarded-For: ") + c.forwardedFor + "\r\n" : "";
    // The password is wrong on purpose: a refused login is written to the audit trail too, and its
    // row must name the same address the lockout counts.
    const auto r = site.tryLogin("ada", kWrongPassword, header);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 401);
    const auto rows = site.auditRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().address.toStdString(), c.client);
}

INSTANTIATE_TEST_SUITE_P(Api, ApiForwardedFor, testing::ValuesIn(kForwardedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// TEST_F runs this once, without a parameter, on a fixture that is otherwise used with TEST_P.
// That works as long as neither the fixture nor this body calls GetParam(), which has nothing to
// give here.
TEST_F(ApiForwardedFor, ClientsBehindOneProxyAreLockedEachAlone)
{
    site.setTrustedProxies({"127.0.0.1"});
    const std::string mallory = "X-Forwarded-For: 127.0.0.66\r\n";
    // Another name each time, so that the failures gather on the forwarded address and not on a
    // user. The last of them reaches the limit, hence only the presence of an answer is checked,
    // not one status for all.
    for (int i = 0; i < Archive::kAddressFailuresToLock; ++i) {
        const auto r = site.tryLogin("nobody" + std::to_string(i), kWrongPassword, mallory);
        ASSERT_TRUE(r);
    }
    const auto locked = site.tryLogin("ada", kPassword, mallory);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, 429);
    // Another client through the same proxy is not locked out with it.
    const auto other = site.tryLogin("ada", kPassword, "X-Forwarded-For: 127.0.0.9\r\n");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
}

TEST_P(ApiTest, UnknownUserIsTheSameRefusalAsAWrongPassword)
{
    // The password is one that is right for the site's users, so only the name is wrong.
    const auto unknown = site.tryLogin("mallory", kPassword);
    const auto wrong = site.tryLogin("vera", kWrongPassword);
    ASSERT_TRUE(unknown && wrong);
    EXPECT_EQ(unknown->status, wrong->status);
    // Status and body must be identical, or the answer would tell a caller which names exist. The
    // difference is kept for the audit trail, checked below: rows[1] is the first request, rows[0]
    // the second.
    EXPECT_EQ(unknown->body, wrong->body);
    const auto rows = site.auditRows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].actor, "user:mallory");
    EXPECT_EQ(rows[1].outcome, "refused: no such user");
    EXPECT_EQ(rows[0].outcome, "refused: wrong password");
}

// --- terminals --------------------------------------------------------------------

TEST_P(ApiTest, TerminalsAreTheListedEntriesWithTheirRowsThenTheUnlisted)
{
    const auto r = site.ask("GET", "/api/v1/terminals", Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const QJsonArray terminals = ApiSite::json(*r)["terminals"].toArray();
    // Four entries of the device list and one row that belongs to no entry. The listed ones come
    // first and in the list's order, which is why the tests can go by index.
    ASSERT_EQ(terminals.size(), 5);
    // Indexing a JSON value by a member it lacks gives an undefined value, so a missing member
    // fails the comparison and doesn't crash.
    EXPECT_EQ(terminals[0]["terminal"], "SN-1");
    EXPECT_EQ(terminals[0]["state"], "online");
    EXPECT_EQ(terminals[0]["listed"], true);
    EXPECT_EQ(terminals[0]["records_held"], 3);
    EXPECT_EQ(terminals[0]["clock_drift_s"], 0.5);
    // Not polled yet: its entry is its name, its state unknown.
    EXPECT_EQ(terminals[1]["terminal"], "02,127.0.0.1,8001");
    // Unknown is a state apart from being offline: nothing has been written about this terminal,
    // so online is null and not false. Its clock_id of 2 can only come from the 02 at the start of
    // the entry.
    EXPECT_EQ(terminals[1]["state"], "unknown");
    EXPECT_TRUE(terminals[1]["online"].isNull());
    EXPECT_EQ(terminals[1]["clock_id"], 2);
    // The emulated ones the collector works: by their serial number, or
    // (never answering) by their entry.
    EXPECT_EQ(terminals[2]["terminal"], "SN-3");
    EXPECT_EQ(terminals[2]["entry"], site.entryOf("SN-3"));
    EXPECT_EQ(terminals[3]["terminal"], site.entryOf("silent"));
    EXPECT_EQ(terminals[3]["listed"], true);
    EXPECT_EQ(terminals[4]["terminal"], "SN-9");
    EXPECT_EQ(terminals[4]["listed"], false);
    EXPECT_EQ(terminals[4]["last_error"], QStringLiteral("不能联接到 09 机"));
}

// The device list may write an entry in other letters than the row clockd
// wrote for it: still one device, listed once with its row.
TEST_P(ApiTest, AnEntryFindsItsRowWhateverItsLetterCase)
{
    // The row has the entry with a capital A, the device list below with a small one; the rest of
    // the two texts is equal.
    ASSERT_NO_FATAL_FAILURE(site.writeStatusRow("SN-10", "0A,127.0.0.1,8010"));
    // Replaces the whole device list. SN-10's entry is put before SN-1's, so the order checked
    // below is the list's and not one of names or numbers.
    site.setEntries({"0a,127.0.0.1,8010", "01,127.0.0.1,8000"});
    const auto r = site.ask("GET", "/api/v1/terminals", Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const QJsonArray terminals = ApiSite::json(*r)["terminals"].toArray();
    // The two listed entries first, each with its row; then the rows of no
    // listed entry (the site's collector writes some of its own).
    ASSERT_GE(terminals.size(), 3) << r->body;
    EXPECT_EQ(terminals[0]["terminal"], "SN-10");
    // The entry is answered as the row has it, not as the list writes it.
    EXPECT_EQ(terminals[0]["entry"], "0A,127.0.0.1,8010");
    EXPECT_EQ(terminals[0]["listed"], true);
    EXPECT_EQ(terminals[1]["terminal"], "SN-1");
    EXPECT_EQ(terminals[1]["listed"], true);
    // The rest is gathered and searched, not compared by index, because the collector's own rows
    // make its number and order uncertain.
    QStringList unlisted;
    for (qsizetype i = 2; i < terminals.size(); ++i) {
        EXPECT_EQ(terminals[i]["listed"], false) << r->body;
        unlisted.append(terminals[i]["terminal"].toString());
    }
    EXPECT_TRUE(unlisted.contains("SN-9")) << r->body;
    // If entries were matched letter by letter, SN-10 would turn up twice: once as a listed entry
    // without a row, and again here as a row without an entry.
    EXPECT_FALSE(unlisted.contains("SN-10")) << "the row of a listed entry is listed once";
}

TEST_P(ApiTest, OneTerminalByItsNameOr404)
{
    const Credential viewer = Credential::token(site.token(Role::Viewer));
    const auto one = site.ask("GET", "/api/v1/terminals/SN-9", viewer);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->status, 200);
    EXPECT_EQ(ApiSite::json(*one)["entry"], "09,127.0.0.1,8009");
    // A terminal without a row is asked for by its entry. %2C is the comma, so the path segment is
    // decoded before it is looked up.
    const auto byEntry = site.ask("GET", "/api/v1/terminals/02%2C127.0.0.1%2C8001", viewer);
    ASSERT_TRUE(byEntry);
    EXPECT_EQ(byEntry->status, 200);
    const auto none = site.ask("GET", "/api/v1/terminals/SN-7", viewer);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
    // The field names the part of the request at fault, here the one taken from the path.
    EXPECT_EQ(none->body, R"({"error":"no such terminal","field":"terminal"})");
}

// The time of each terminal's last stored swipe: the one at its highest
// position, so SN-1's last, whose time text is no time, has none although
// earlier ones do.
TEST_P(ApiTest, TerminalsHaveTheTimeOfTheirLastStoredSwipe)
{
    QString error;
    auto store = Archive::TerminalStatusStore::open(site.location(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // Terminal 02 starts without a row and so goes by its entry, while the stored swipes name it
    // SN-2. The row written here joins the two names, which puts SN-2 itself into the list.
    Archive::TerminalStatus row;
    row.terminal = QStringLiteral("SN-2");
    row.entry = QStringLiteral("02,127.0.0.1,8001");
    row.online = true;
    row.since = row.updatedAt = site.now();
    ASSERT_TRUE(store->upsert(row, &error)) << error.toStdString();
    const auto r = site.ask("GET", "/api/v1/terminals", Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // Keyed by name so that the checks don't depend on where each terminal stands in the list.
    std::map<std::string, QJsonValue> lastSwipes;
    for (const QJsonValue &t : ApiSite::json(*r)["terminals"].toArray())
        lastSwipes[text(t["terminal"])] = t["last_swipe"];
    // Must come before the lookups below: operator[] on a map adds a null value for a key that is
    // missing, so the isNull() checks for SN-1 and SN-9 would pass even if those terminals were
    // not in the answer.
    ASSERT_EQ(lastSwipes.count("SN-1") + lastSwipes.count("SN-2") + lastSwipes.count("SN-9"), 3u) << r->body;
    EXPECT_TRUE(lastSwipes["SN-1"].isNull()) << r->body;
    // SN-2's highest position is 2, the swipe of 09:00 on January 4. SN-9 has no stored swipes, so
    // it has no time either.
    EXPECT_TRUE(lastSwipes["SN-2"].toString().startsWith("2027-01-04T09:00:00")) << r->body;
    EXPECT_TRUE(lastSwipes["SN-9"].isNull()) << r->body;
}

// --- records ----------------------------------------------------------------------

struct RecordsCase {
    std::string name;
    // Put into the address as it stands, so anything that needs it is already percent-encoded
    // here.
    std::string query;
    std::vector<std::string> keys; // every record the filter takes, in order
};

// gtest finds this by the argument's type, so it has to stay in the same namespace as the struct.
// It makes a failure report show the case's name.
void PrintTo(const RecordsCase &c, std::ostream *os) { *os << c.name; }

// A key is made of the terminal and the position, and the order is that of the swipe's time, with
// the one swipe without a time, SN-1's at position 4, at the end. from is included and to is not:
// the swipe at 12:30 is in the answer for from=12:30, and those of January 4 are not in the answer
// for to=2027-01-04. Any bound on the time also leaves out the swipe without one.
const RecordsCase kRecordsCases[] = {
    {"everything",
     "",
     {"swipe:SN-1:0", "swipe:SN-2:0", "swipe:SN-1:1", "swipe:SN-2:1", "swipe:SN-1:2", "swipe:SN-1:3",
      "swipe:SN-2:2", "swipe:SN-1:4"}},
    {"one_card", "card=1002", {"swipe:SN-1:1", "swipe:SN-2:1", "swipe:SN-2:2"}},
    {"chinese_card", "card=%E5%BC%A0%E4%B8%89", {"swipe:SN-1:3"}},
    {"one_terminal", "terminal=SN-2", {"swipe:SN-2:0", "swipe:SN-2:1", "swipe:SN-2:2"}},
    {"one_device_number",
     "clock_id=1",
     {"swipe:SN-1:0", "swipe:SN-1:1", "swipe:SN-1:2", "swipe:SN-1:3", "swipe:SN-1:4"}},
    {"a_day",
     "from=2027-01-03&to=2027-01-04",
     {"swipe:SN-1:0", "swipe:SN-2:0", "swipe:SN-1:1", "swipe:SN-2:1", "swipe:SN-1:2"}},
    {"from_a_minute",
     "from=2027-01-03T12:30",
     {"swipe:SN-2:1", "swipe:SN-1:2", "swipe:SN-1:3", "swipe:SN-2:2"}},
    {"to_a_second", "to=2027-01-03T08:01:00", {"swipe:SN-1:0", "swipe:SN-2:0"}},
    {"card_and_terminal", "card=1001&terminal=SN-1", {"swipe:SN-1:0", "swipe:SN-1:2"}},
    {"a_card_of_none", "card=9999", {}},
    // A quote is a card's character like any other: bound, it finds nothing.
    {"sql_in_a_card", "card=1001%27%20OR%20%271%27%3D%271", {}},
};

// Combines each filter with each back end, since both have to select and order alike.
class ApiRecords : public testing::TestWithParam<std::tuple<RecordsCase, Backend>> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{std::get<1>(GetParam())};
};

// Pages of two, each read from the last one's next, are the whole answer.
TEST_P(ApiRecords, PagesFollowedByTheirNextAreEveryRecordOnce)
{
    const RecordsCase &c = std::get<0>(GetParam());
    const Credential viewer = Credential::token(site.token(Role::Viewer));
    std::vector<std::string> keys;
    std::string next;
    // The bound ends the loop should next never become null. It leaves at least one request to
    // spare: three records need two pages and get up to three requests, eight need four and get up
    // to six. Stopping early or going round shows as a difference in the keys at the end.
    for (size_t pages = 0; pages <= c.keys.size() / 2 + 1; ++pages) {
        std::string target = "/api/v1/records?limit=2" + (c.query.empty() ? "" : "&" + c.query);
        // The first page is asked for without after; from then on it is the key given as next,
        // encoded because a key contains colons.
        if (!next.empty())
            target += "&after=" + QUrl::toPercentEncoding(QString::fromStdString(next)).toStdString();
        const auto r = site.ask("GET", target, viewer);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const QJsonObject page = ApiSite::json(*r);
        const QJsonArray records = page["records"].toArray();
        ASSERT_LE(records.size(), 2);
        for (const QJsonValue &record : records)
            keys.push_back(text(record["key"]));
        if (page["next"].isNull())
            break;
        next = text(page["next"]);
        // The cursor is simply the key of the last record on the page, so the next page begins
        // right behind it.
        EXPECT_EQ(next, keys.back());
    }
    // Compares order and number as well as content, so a record repeated or lost at the seam
    // between two pages fails here.
    EXPECT_EQ(keys, c.keys);
}

INSTANTIATE_TEST_SUITE_P(Api, ApiRecords,
                         testing::Combine(testing::ValuesIn(kRecordsCases),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             // Each case appears once per back end, so the back end's name is
                             // needed to keep the test names distinct.
                             return std::get<0>(info.param).name + "_" +
                                    Archive::backendName(std::get<1>(info.param));
                         });

// --- swipes by the hour ------------------------------------------------------------

struct HourlyCase {
    std::string name;
    std::string query;
    // The first hour answered, which is not always the time asked for: from is taken back to the
    // start of its hour, so 08:30 gives 08:00.
    std::string first;                           // the first hour, "2027-01-03T00:00:00"
    // Counted after both ends are taken out to whole hours. 08:30 to 12:10 becomes 08:00 to 13:00,
    // five hours, while a to of exactly 12:00 adds none and gives four from 08:00. With only one
    // end given the range is 24 hours, and January takes 31 times 24, or 744.
    int hours;                                   // how many
    // The index of the hour and its count; hours without swipes are not listed. In the case of the
    // whole month, {56, 3} is two days of 24 hours plus 8, that is 08:00 on January 3, with three
    // swipes.
    std::vector<std::pair<int, int64_t>> swipes; // the hours (from the first) that have any
};

void PrintTo(const HourlyCase &c, std::ostream *os) { *os << c.name; }

// The site's swipes: on 2027-01-03 three at 08:00-08:01, one at 12:30 and
// one at 17:00; on 2027-01-04 one at 08:00 and one at 09:00; one without a time.
const HourlyCase kHourlyCases[] = {
    {"a_day", "from=2027-01-03&to=2027-01-04", "2027-01-03T00:00:00", 24, {{8, 3}, {12, 1}, {17, 1}}},
    {"one_terminal",
     "from=2027-01-03&to=2027-01-04&terminal=SN-2",
     "2027-01-03T00:00:00",
     24,
     {{8, 1}, {12, 1}}},
    {"times_within_hours_taken_out_to_whole_hours",
     "from=2027-01-03T08:30&to=2027-01-03T12:10",
     "2027-01-03T08:00:00",
     5,
     {{0, 3}, {4, 1}}},
    {"to_on_the_hour_is_the_end",
     "from=2027-01-03T08:00&to=2027-01-03T12:00",
     "2027-01-03T08:00:00",
     4,
     {{0, 3}}},
    {"from_alone_is_a_day_on",
     "from=2027-01-03T12:00",
     "2027-01-03T12:00:00",
     24,
     {{0, 1}, {5, 1}, {20, 1}, {21, 1}}},
    {"to_alone_is_a_day_before", "to=2027-01-04T09:00", "2027-01-03T09:00:00", 24, {{3, 1}, {8, 1}, {23, 1}}},
    {"a_month_at_most",
     "from=2027-01-01&to=2027-02-01",
     "2027-01-01T00:00:00",
     744,
     {{56, 3}, {60, 1}, {65, 1}, {80, 1}, {81, 1}}},
    {"a_terminal_of_none", "from=2027-01-03&to=2027-01-05&terminal=SN-7", "2027-01-03T00:00:00", 48, {}},
    // Bound, a quote is part of a name that no terminal has.
    {"sql_in_a_terminal",
     "from=2027-01-03&to=2027-01-05&terminal=SN-1%27%20OR%20%271%27%3D%271",
     "2027-01-03T00:00:00",
     48,
     {}},
};

class ApiHourly : public testing::TestWithParam<std::tuple<HourlyCase, Backend>> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{std::get<1>(GetParam())};
};

TEST_P(ApiHourly, EveryHourWithItsSwipes)
{
    const HourlyCase &c = std::get<0>(GetParam());
    const auto r =
        site.ask("GET", "/api/v1/records/hourly?" + c.query, Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const QJsonObject answer = ApiSite::json(*r);
    const QJsonArray hours = answer["hours"].toArray();
    // Has to be an ASSERT: the loop and the check of hours[0] below index the array by the
    // expected number.
    ASSERT_EQ(hours.size(), c.hours) << r->body;
    const QDateTime first = QDateTime::fromString(QString::fromStdString(c.first), Qt::ISODate);
    std::vector<std::pair<int, int64_t>> swipes;
    for (int i = 0; i < c.hours; ++i) {
        // Each hour is worked out from the first, so a gap, a repeat or a wrong order in the
        // answer shows at the very hour. Only the start of the text is compared, as the API's
        // times go on after the seconds.
        const QString hour = first.addSecs(3600 * i).toString("yyyy-MM-ddTHH:mm:ss");
        ASSERT_TRUE(hours[i]["hour"].toString().startsWith(hour)) << i << ": " << text(hours[i]["hour"]);
        // Hours with no swipes must be in the answer, which the size and the check above ensure,
        // but they are left out of this list so that it can be compared with the case's short
        // form.
        if (hours[i]["swipes"].toInteger() != 0)
            swipes.emplace_back(i, hours[i]["swipes"].toInteger());
    }
    EXPECT_EQ(swipes, c.swipes);
    // from and to in the answer tell the range really counted, in whole hours, and not the one
    // that was asked for.
    EXPECT_EQ(answer["from"], hours[0]["hour"]);
    EXPECT_TRUE(
        answer["to"].toString().startsWith(first.addSecs(3600 * c.hours).toString("yyyy-MM-ddTHH:mm:ss")))
        << text(answer["to"]);
}

INSTANTIATE_TEST_SUITE_P(Api, ApiHourly,
                         testing::Combine(testing::ValuesIn(kHourlyCases),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    Archive::backendName(std::get<1>(info.param));
                         });

// Without a time: the 24 hours up to the end of the present one (of the
// API's clock).
TEST_P(ApiTest, HoursWithoutATimeAreTheLastDayToTheEndOfThisHour)
{
    const QDateTime before = site.now();
    const auto r = site.ask("GET", "/api/v1/records/hourly", Credential::token(site.token(Role::Viewer)));
    const QDateTime after = site.now();
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const QJsonObject answer = ApiSite::json(*r);
    EXPECT_EQ(answer["hours"].toArray().size(), 24);
    EXPECT_TRUE(answer["terminal"].isNull());
    // Cuts the time to its hour and adds one: 14:25 gives 15:00. Adding seconds to the full date
    // and time also carries past midnight, so 23:10 gives 00:00 of the next day.
    const auto endOfHour = [](const QDateTime &t) {
        return QDateTime(t.date(), QTime(t.time().hour(), 0)).addSecs(3600).toString("yyyy-MM-ddTHH:mm:ss");
    };
    const QString to = answer["to"].toString();
    // The hour may turn between the two readings of the clock.
    EXPECT_TRUE(to.startsWith(endOfHour(before)) || to.startsWith(endOfHour(after))) << to.toStdString();
}

TEST_P(ApiTest, RecordHasItsSwipeEventsMembers)
{
    const auto r = site.ask("GET", "/api/v1/records?limit=1&card=%E5%BC%A0%E4%B8%89",
                            Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    const QJsonArray records = ApiSite::json(*r)["records"].toArray();
    ASSERT_EQ(records.size(), 1);
    const QJsonObject record = records[0].toObject();
    // keys() returns the names sorted, so the expected list has to be alphabetical. Comparing all
    // of them means that a member added to the API or taken from it has to be changed here too.
    EXPECT_EQ(record.keys(), (QStringList{"amount", "balance", "card", "clock_id", "collected_at", "entry",
                                          "extra_value", "flag", "key", "position", "recharge_count",
                                          "serial_no", "swiped_at", "terminal", "trade_type", "version"}));
    EXPECT_EQ(record["card"], QStringLiteral("张三"));
    EXPECT_EQ(record["entry"], "01,127.0.0.1,8000");
    EXPECT_EQ(record["serial_no"], 5);
    EXPECT_TRUE(record["swiped_at"].toString().startsWith("2027-01-04T08:00:00"))
        << text(record["swiped_at"]);
}

TEST_P(ApiTest, TimeThisApiWroteIsTakenBackAsItIsEvenWithItsPlusUnencoded)
{
    const Credential viewer = Credential::token(site.token(Role::Viewer));
    const auto page = site.ask("GET", "/api/v1/records?terminal=SN-2&limit=2", viewer);
    ASSERT_TRUE(page);
    // The second record of SN-2, at 12:30. Its time is taken word for word from the answer, with
    // whatever offset the API wrote.
    const QString swiped = ApiSite::json(*page)["records"].toArray()[1].toObject()["swiped_at"].toString();
    ASSERT_FALSE(swiped.isEmpty()) << page->body;
    const auto encoded = site.ask(
        "GET", "/api/v1/records?terminal=SN-2&from=" + QUrl::toPercentEncoding(swiped).toStdString(), viewer);
    // An offset such as +08:00 contains a plus, which many readers of a query turn into a space.
    // The API has to understand the time in either form.
    const auto plain = site.ask("GET", "/api/v1/records?terminal=SN-2&from=" + swiped.toStdString(), viewer);
    ASSERT_TRUE(encoded && plain);
    ASSERT_EQ(encoded->status, 200) << encoded->body;
    // The swipe at 12:30 itself and the one after it: a time used as from includes its own swipe.
    EXPECT_EQ(ApiSite::json(*encoded)["records"].toArray().size(), 2);
    EXPECT_EQ(plain->body, encoded->body);
}

TEST_P(ApiTest, CursorOfNoRecordIsRefusedOnAfter)
{
    // SN-1's positions end at 4, so this key has the right form but belongs to no record. It is
    // refused instead of being answered with an empty page, which would look like the end of the
    // records.
    const auto r =
        site.ask("GET", "/api/v1/records?after=swipe:SN-1:99", Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, R"({"error":"no record has this key","field":"after"})");
}

TEST_P(ApiTest, PageOfAThousandAtMost)
{
    const Credential viewer = Credential::token(site.token(Role::Viewer));
    const auto most = site.ask("GET", "/api/v1/records?limit=1000", viewer);
    ASSERT_TRUE(most);
    EXPECT_EQ(most->status, 200);
    // The site has far fewer than a thousand swipes, so one page holds them all and there is
    // nothing to go on from.
    EXPECT_TRUE(ApiSite::json(*most)["next"].isNull());
    // One above the limit is refused, not quietly cut to 1000, so a caller never takes a shorter
    // page for the one it asked for.
    const auto over = site.ask("GET", "/api/v1/records?limit=1001", viewer);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 400);
    EXPECT_EQ(over->body, R"({"error":"not a whole number from 1 to 1000","field":"limit"})");
}

// The CSV of a filter is byte for byte what clockctl export writes of it.
TEST_P(ApiTest, CsvIsClockctlExportsStreamed)
{
    const auto r = site.ask("GET", "/api/v1/records.csv?from=2027-01-01&to=2027-02-01&card=1001",
                            Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // The body is sent in pieces as it is made, without its length being given beforehand.
    EXPECT_EQ(r->header("transfer-encoding"), "chunked");
    EXPECT_EQ(r->header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(r->header("content-disposition"), "attachment; filename=\"records.csv\"");
    QTemporaryDir dir;
    const std::string out = dir.filePath("export.csv").toStdString();
    // Runs the real clockctl as a process of its own on this site's archive, with the same range
    // and card as the request above. finish() must return before the file is read, or it could
    // still be incomplete.
    Process clockctl(CLOCKCTL_PATH, {"export", "--db", site.location().toStdString(), "--from", "2027-01-01",
                                     "--to", "2027-02-01", "--card", "1001", "--out", out});
    ASSERT_EQ(clockctl.finish(), 0) << clockctl.errText;
    QFile file(QString::fromStdString(out));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    EXPECT_EQ(QByteArray::fromStdString(r->body), expected);
    // Guards against both sides being equal but empty. Card 1001 has three swipes in January, and
    // each line, the headers included, ends in CR LF.
    EXPECT_EQ(expected.count("\r\n"), 4) << "the headers and three swipes";
}

// Without a time range the swipes whose time is no time come too, last, as in
// the pages.
TEST_P(ApiTest, CsvWithoutATimeRangeHasEverySwipeTheOnesWithoutATimeLast)
{
    const auto r = site.ask("GET", "/api/v1/records.csv", Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const QList<QByteArray> lines = QByteArray::fromStdString(r->body).split('\n');
    // The text ends with a line end, so split() gives one more, empty, piece after the last swipe;
    // that is the second 1 in the sum.
    ASSERT_EQ(lines.size(), 1 + ApiSite::kSwipes + 1)
        << r->body; // the headers, the swipes, after the last end
    EXPECT_TRUE(lines[ApiSite::kSwipes].contains("1003")) << lines[ApiSite::kSwipes].toStdString();
}

// --- users and the audit trail ----------------------------------------------------

TEST_P(ApiTest, AdminAddsAUserWhoLogsInAndIsAudited)
{
    const Login admin = site.login(Role::Admin);
    const auto added = site.ask("POST", "/api/v1/users", Credential::session(admin),
                                R"({"name":"bob","role":"operator","password":"a long pass phrase"})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 201) << added->body;
    const QJsonObject user = ApiSite::json(*added)["user"].toObject();
    EXPECT_EQ(user["name"], "bob");
    EXPECT_EQ(user["role"], "operator");
    EXPECT_TRUE(user["last_login"].isNull());
    Leftovers::all().secret("a long pass phrase");
    const auto login = site.tryLogin("bob", "a long pass phrase");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    const auto rows = site.auditRows();
    // rows[0] is bob's login and rows[1] the request that added him, which is the one examined
    // below.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].actor, "user:ada");
    EXPECT_EQ(rows[1].address, "127.0.0.1");
    EXPECT_EQ(rows[1].action, "POST /api/v1/users");
    // The request's password is not among the parameters kept; just the name and the role are.
    EXPECT_EQ(rows[1].parameters, R"({"name":"bob","role":"operator"})");
    EXPECT_EQ(rows[1].outcome, "ok");
    // Role and password differ from the first request, so it is the name alone that is refused.
    // The audit outcome ends with the field at fault in parentheses.
    const auto again = site.ask("POST", "/api/v1/users", Credential::session(admin),
                                R"({"name":"bob","role":"viewer","password":"another long phrase"})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(lastAudit().second, "refused: there is a user of this name already (name)");
}

struct NewUserCase {
    std::string name;
    // Sent as it is, so a case can also be something that is no JSON object.
    std::string body;
    // The complete answer, so both the wording and the field are fixed, as is the absence of a
    // field where the body as a whole is at fault.
    std::string expected;
};

void PrintTo(const NewUserCase &c, std::ostream *os) { *os << c.name; }

// Each case is wrong in one respect only. The password equal to the name has 12 characters, so it
// passes the check of the length, and it is in capitals, so the comparison must ignore case. The
// case with bad UTF-8 is an ordinary literal because a raw one would send the characters of \xff
// and not the single byte.
const NewUserCase kNewUserCases[] = {
    {"short_password", R"({"name":"bob","role":"viewer","password":"short"})",
     R"({"error":"the password is shorter than 12 characters","field":"password"})"},
    {"password_is_the_name", R"({"name":"bobbobbobbob","role":"viewer","password":"BOBBOBBOBBOB"})",
     R"({"error":"the password is the user's name","field":"password"})"},
    {"bad_name", R"({"name":"bob smith","role":"viewer","password":"a long pass phrase"})",
     R"({"error":"a name is 1 to 64 letters, digits, '.', '-', '_' or '@'","field":"name"})"},
    {"bad_role", R"({"name":"bob","role":"root","password":"a long pass phrase"})",
     R"({"error":"a role is viewer, operator or admin","field":"role"})"},
    {"no_password", R"({"name":"bob","role":"viewer"})", R"({"error":"missing","field":"password"})"},
    {"number_for_a_name", R"({"name":7,"role":"viewer","password":"a long pass phrase"})",
     R"({"error":"not a string","field":"name"})"},
    {"unknown_member", R"({"name":"bob","role":"viewer","password":"a long pass phrase","admin":true})",
     R"({"error":"unknown member","field":"admin"})"},
    {"no_object", R"(["bob"])", R"({"error":"the body is no JSON object"})"},
    {"bad_utf8", "{\"name\":\"b\xff\",\"role\":\"viewer\",\"password\":\"a long pass phrase\"}",
     R"({"error":"the body is no JSON object"})"},
};

class ApiNewUsers : public testing::TestWithParam<NewUserCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_P(ApiNewUsers, RefusedNamingTheFieldAndNothingAdded)
{
    const Login admin = site.login(Role::Admin);
    const auto r = site.ask("POST", "/api/v1/users", Credential::session(admin), GetParam().body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, GetParam().expected);
    // Read from the archive directly, so that a user added in spite of the 400 would be found.
    // Four is what the site starts with: ada, otto, vera and the spare one.
    std::vector<Archive::User> users;
    QString error;
    ASSERT_TRUE(site.accounts().listUsers(users, &error));
    EXPECT_EQ(users.size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Api, ApiNewUsers, testing::ValuesIn(kNewUserCases),
                         [](const auto &info) { return info.param.name; });

TEST_P(ApiTest, BodyOfAnotherTypeIsRefused)
{
    const Login admin = site.login(Role::Admin);
    // The body would be accepted as JSON, so the 415 is due to the content type alone.
    const auto r = site.ask("POST", "/api/v1/users", Credential::session(admin),
                            R"({"name":"bob","role":"viewer","password":"a long pass phrase"})",
                            "Content-Type: application/x-www-form-urlencoded\r\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415);
}

TEST_P(ApiTest, AdminRemovesAUserWhoseSessionsEndButNotThemselves)
{
    const Login spare = site.login(kSpareUser);
    const Login admin = site.login(Role::Admin);
    // An admin's own name is refused with 409, and the session goes on: the requests after this
    // one use it.
    const auto self = site.ask("DELETE", "/api/v1/users/ada", Credential::session(admin));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->status, 409);
    const auto removed = site.ask("DELETE", "/api/v1/users/spare", Credential::session(admin));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204);
    // No step of the clock is needed here, unlike for a removal on another clockd: the API that
    // removes a user ends its sessions at once.
    const auto gone = site.ask("GET", "/api/v1/session", Credential::session(spare));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 401);
    const auto missing = site.ask("DELETE", "/api/v1/users/spare", Credential::session(admin));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"no such user","field":"name"})");
    // The action is the route with its placeholder, not the name that was asked for, and a refused
    // request leaves a row as well.
    EXPECT_EQ(lastAudit(), (std::pair<std::string, std::string>{"DELETE /api/v1/users/{name}",
                                                                "refused: no such user (name)"}));
}

// --- tokens ------------------------------------------------------------------------

TEST_P(ApiTest, AdminMakesATokenShownOnceThatLogsInWhileOnlyItsHashIsKept)
{
    const Login admin = site.login(Role::Admin);
    const auto made =
        site.ask("POST", "/api/v1/tokens", Credential::session(admin), R"({"name":"ci","role":"operator"})");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
    const QJsonObject answer = ApiSite::json(*made);
    // The answer to this request is the only place the token itself is read from; what the archive
    // and the list hold is checked against it below.
    const std::string secret = text(answer["secret"]);
    Leftovers::all().secret(secret);
    EXPECT_TRUE(Credentials::hasTokenForm(QByteArray::fromStdString(secret))) << secret;
    EXPECT_EQ(answer["token"]["name"], "ci");
    EXPECT_EQ(answer["token"]["role"], "operator");
    EXPECT_TRUE(answer["token"]["last_used"].isNull());

    // The new token works at once and carries its own name and role, not those of the admin who
    // made it.
    const auto who = site.ask("GET", "/api/v1/session", Credential::token(secret));
    ASSERT_TRUE(who);
    ASSERT_EQ(who->status, 200) << who->body;
    EXPECT_EQ(ApiSite::json(*who)["user"], "ci");
    EXPECT_EQ(ApiSite::json(*who)["role"], "operator");

    std::vector<Archive::ApiToken> stored;
    QString error;
    ASSERT_TRUE(site.accounts().listTokens(stored, &error)) << error.toStdString();
    const auto ci = std::find_if(stored.begin(), stored.end(), [](const auto &t) { return t.name == "ci"; });
    ASSERT_NE(ci, stored.end());
    // The stored value must be exactly the hash of the secret handed out, as that is all a later
    // request can be compared with.
    EXPECT_EQ(ci->tokenHash, Credentials::tokenHash(QByteArray::fromStdString(secret)));

    // Listed without the token or its hash.
    const auto listed = site.ask("GET", "/api/v1/tokens", Credential::session(admin));
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200) << listed->body;
    EXPECT_EQ(listed->body.find(secret), std::string::npos);
    EXPECT_EQ(listed->body.find(ci->tokenHash.toStdString()), std::string::npos);
    std::vector<std::string> names;
    for (const QJsonValue &t : ApiSite::json(*listed)["tokens"].toArray())
        names.push_back(text(t["name"]));
    // Sorted by name, with the new one between the three the site starts with.
    EXPECT_EQ(names, (std::vector<std::string>{"ada-token", "ci", "otto-token", "vera-token"}));

    const auto rows = site.auditRows();
    ASSERT_FALSE(rows.empty());
    // The newest row is still the making of the token although two GET requests came after it, so
    // those reads left no rows. Its parameters hold the name and role but not the secret.
    EXPECT_EQ(rows.front().actor, "user:ada");
    EXPECT_EQ(rows.front().action, "POST /api/v1/tokens");
    EXPECT_EQ(rows.front().parameters, R"({"name":"ci","role":"operator"})");
    EXPECT_EQ(rows.front().outcome, "ok");

    const auto again =
        site.ask("POST", "/api/v1/tokens", Credential::session(admin), R"({"name":"ci","role":"viewer"})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    EXPECT_EQ(again->body, R"({"error":"there is a token of this name already","field":"name"})");
}

TEST_P(ApiTest, TokenRemovedIsRefusedFromTheNextRequestOn)
{
    const Credential viewer = Credential::token(site.token(Role::Viewer));
    const auto before = site.ask("GET", "/api/v1/terminals", viewer);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->status, 200);
    const Credential admin = Credential::token(site.token(Role::Admin));
    const auto removed = site.ask("DELETE", "/api/v1/tokens/vera-token", admin);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204) << removed->body;
    // The clock has not been moved since the removal, so a token is not kept as good for a while
    // the way a session is until its check.
    const auto after = site.ask("GET", "/api/v1/terminals", viewer);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);
    EXPECT_EQ(lastAudit(), (std::pair<std::string, std::string>{"DELETE /api/v1/tokens/{name}", "ok"}));
    const auto missing = site.ask("DELETE", "/api/v1/tokens/vera-token", admin);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, R"({"error":"no such token","field":"name"})");
}

struct NewTokenCase {
    std::string name;
    std::string body;
    std::string expected;
};

void PrintTo(const NewTokenCase &c, std::ostream *os) { *os << c.name; }

// As for the users, one fault to a case. A secret sent by the caller is an unknown member and is
// refused, not ignored, so nobody can believe to have chosen the token. The last body is valid
// JSON, but a string and no object.
const NewTokenCase kNewTokenCases[] = {
    {"bad_name", R"({"name":"ci token","role":"viewer"})",
     R"({"error":"a name is 1 to 64 letters, digits, '.', '-', '_' or '@'","field":"name"})"},
    {"bad_role", R"({"name":"ci","role":"root"})",
     R"({"error":"a role is viewer, operator or admin","field":"role"})"},
    {"no_role", R"({"name":"ci"})", R"({"error":"missing","field":"role"})"},
    {"secret_of_its_own", R"({"name":"ci","role":"viewer","secret":"ctk_mine"})",
     R"({"error":"unknown member","field":"secret"})"},
    {"no_object", R"("ci")", R"({"error":"the body is no JSON object"})"},
};

class ApiNewTokens : public testing::TestWithParam<NewTokenCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_P(ApiNewTokens, RefusedNamingTheFieldAndNothingMade)
{
    const Login admin = site.login(Role::Admin);
    const auto r = site.ask("POST", "/api/v1/tokens", Credential::session(admin), GetParam().body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(r->body, GetParam().expected);
    std::vector<Archive::ApiToken> tokens;
    QString error;
    ASSERT_TRUE(site.accounts().listTokens(tokens, &error));
    // The three tokens the site starts with, one for each role.
    EXPECT_EQ(tokens.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Api, ApiNewTokens, testing::ValuesIn(kNewTokenCases),
                         [](const auto &info) { return info.param.name; });

TEST_P(ApiTest, AuditIsPagedNewestFirstByItsNext)
{
    // Each login leaves one row, and they are the only rows there should be: the requests below
    // use a token, which needs no login, and reading the audit adds nothing to it.
    for (int i = 0; i < 5; ++i)
        site.login(Role::Viewer);
    const Credential admin = Credential::token(site.token(Role::Admin));
    std::vector<int64_t> ids;
    std::string before;
    // Five rows in pages of two need three requests (2, 2 and 1). The bound of five ends the loop
    // if next never becomes null.
    for (int pages = 0; pages < 5; ++pages) {
        const auto r = site.ask("GET", "/api/v1/audit?limit=2" + before, admin);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        const QJsonObject page = ApiSite::json(*r);
        for (const QJsonValue &e : page["entries"].toArray()) {
            ids.push_back(e["id"].toInteger());
            EXPECT_EQ(e["parameters"].toObject()["user"], "vera");
        }
        if (page["next"].isNull())
            break;
        // The cursor is a number here, not a key as for the records, and leads to older rows. The
        // text is empty for the first request and takes the whole parameter with it afterwards.
        before = "&before=" + std::to_string(page["next"].toInteger());
    }
    ASSERT_EQ(ids.size(), 5u);
    // Read from the back the ids must rise, which means that the answers gave them newest first,
    // across the pages too.
    EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
}

TEST_P(ApiTest, ArchiveThatDoesNotAnswerIs503AndSaysNothingOfItsInside)
{
    // Logged in before the table is dropped. Only records goes, so the session and the user are
    // still found and the failure comes from the query itself.
    const Login l = site.login(Role::Viewer);
    std::string sqlError;
    ASSERT_TRUE(site.archive().rawExec("DROP TABLE records", &sqlError)) << sqlError;
    const auto r = site.ask("GET", "/api/v1/records", Credential::session(l));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->body, R"({"error":"the archive does not answer"})");
    // The table's name belongs in the log, where an operator can see the cause; the body checked
    // above must hold none of it.
    EXPECT_TRUE(site.log().join('\n').contains("records")) << site.log().join('\n').toStdString();
}

// Without this the TEST_P bodies of ApiTest would be compiled but not run.
INSTANTIATE_TEST_SUITE_P(Api, ApiTest, testing::Values(Backend::Sqlite, Backend::Postgres),
                         Archive::backendCaseName);

} // namespace
