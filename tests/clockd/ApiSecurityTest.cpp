// The API's refusals as tables over the routes docs/openapi.json describes:
// every route without a login, with a token or cookie that is not valid or
// a cookie of a logged-out session: 401; each role against each route, by
// session and by token: its answer or 403; a session's change without its
// CSRF token: 403 and nothing changed; SQL fragments, overlong values, bad
// UTF-8 and unknown names in query parameters: 400 naming the parameter and
// nothing read or changed (on both back ends). At the end of the program no
// password, token, session id or CSRF token used is in any log line or
// audit row any case left.
#include "tests/clockd/ApiOperations.h"
#include "tests/clockd/ApiSite.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace apitest;

namespace {

// --- the program's end: no secret left anywhere ------------------------------------

class NoSecretLeft : public testing::Environment {
public:
    // googletest calls this once, after the last case. The secrets were added as the sites made or
    // received them, the lines as each site's stop() ran, so a site still running would have its
    // lines missed. Each secret is sought as a plain substring of each line, and a line that holds
    // two secrets fails twice.
    void TearDown() override
    {
        Leftovers &all = Leftovers::all();
        std::lock_guard lock(all.mutex);
        // With no secrets the loops below would compare nothing and pass, so a run that never got
        // as far as keeping one in create() fails here instead.
        EXPECT_FALSE(all.secrets.empty()) << "no secret was kept to look for";
        for (const std::string &secret : all.secrets)
            for (const std::string &line : all.lines)
                EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in: " << line;
    }
};

// Initialising this constant registers the environment before the tests run; the pointer has no
// other use. googletest owns the object and deletes it, so it must not be deleted here.
const testing::Environment *const kNoSecretLeft = testing::AddGlobalTestEnvironment(new NoSecretLeft);

// What a case must find unchanged after a refusal: the users and the tokens.
std::string accountsOf(ApiSite &site)
{
    // Both lists are read from the store directly and not through the API, so taking the snapshot
    // sends no request and needs no login.
    std::vector<Archive::User> users;
    std::vector<Archive::ApiToken> tokens;
    QString error;
    EXPECT_TRUE(site.accounts().listUsers(users, &error)) << error.toStdString();
    EXPECT_TRUE(site.accounts().listTokens(tokens, &error)) << error.toStdString();
    std::string text;
    // The count of failed logins is part of the text, so a refused request that was booked as a
    // failed login would show as a change.
    for (const auto &u : users)
        text += u.name.toStdString() + ':' + roleText(u.role) + ':' + std::to_string(u.failedLogins) + ' ';
    // Tokens enter by name: one added, removed or renamed alters the text. Two snapshots are
    // compared as strings, so they also depend on both lists coming back in the same order.
    for (const auto &t : tokens)
        text += t.name.toStdString() + ' ';
    return text;
}

// An operation of the description without a sample fails here by its id. The failure is not fatal:
// the bare route is returned and the case goes on. bodyOf and headersOf leave this check to
// targetOf and just return nothing.
std::string targetOf(const Operation &o)
{
    const auto sample = sampleOf(o);
    EXPECT_TRUE(sample) << "no request of " << o.id << " in ApiOperations.h";
    return sample ? sample->target : o.route;
}

std::string bodyOf(const Operation &o)
{
    const auto sample = sampleOf(o);
    return sample ? sample->body : std::string();
}

std::string headersOf(const Operation &o)
{
    const auto sample = sampleOf(o);
    return sample ? sample->headers : std::string();
}

// --- without a login ------------------------------------------------------------

enum class NoLogin { Nothing, UnknownToken, NotBearer, TokenOfNoForm, ForgedCookie, LoggedOutCookie };

struct NoLoginCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores, and
    // must differ from the others in the table.
    const char *name;
    NoLogin kind;
    // The whole message, compared exactly within the JSON body.
    const char *error;
};

// A forged cookie and one of a logged-out session expect the same words, as do an unknown token
// and a malformed one: the answer does not tell the two apart.
const NoLoginCase kNoLogins[] = {
    {"nothing", NoLogin::Nothing, "log in first"},
    {"unknown_token", NoLogin::UnknownToken, "the API token is not valid"},
    {"basic_authorization", NoLogin::NotBearer, "the Authorization header must be Bearer and an API token"},
    {"token_of_no_form", NoLogin::TokenOfNoForm, "the API token is not valid"},
    {"forged_cookie", NoLogin::ForgedCookie, "the session has ended; log in again"},
    {"cookie_of_a_logged_out_session", NoLogin::LoggedOutCookie, "the session has ended; log in again"},
};

class WithoutLogin : public testing::TestWithParam<std::tuple<Operation, NoLoginCase>> {
protected:
    // The ASSERTs within create() only return from create(); this wrapper makes such a failure
    // fatal for SetUp too, and googletest then skips the test's body.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    // stop() also hands the log lines and audit rows to the check at the program's end. ApiSite's
    // destructor calls it again, which then returns at once.
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_P(WithoutLogin, Is401AndChangesNothing)
{
    const Operation &op = std::get<0>(GetParam());
    const NoLoginCase &c = std::get<1>(GetParam());
    Credential credential;
    switch (c.kind) {
    case NoLogin::Nothing: break;
    // Made by the same generator as the site's own tokens but never added to the accounts, so it
    // is refused for being unknown and not for its form.
    case NoLogin::UnknownToken: credential = Credential::token(Credentials::newToken().toStdString()); break;
    // Refused for its scheme, as the expected message says, whatever follows it.
    case NoLogin::NotBearer: credential = {"Authorization: Basic YWRhOmNvcnJlY3Q=\r\n"}; break;
    case NoLogin::TokenOfNoForm: credential = Credential::token("ctk_short' OR '1'='1"); break;
    case NoLogin::ForgedCookie:
        // The Login is put together by hand: a fresh secret as the session id and "x" as the CSRF
        // token. Both headers are sent, and 401 rather than 403 shows that the session is judged
        // before the CSRF token.
        credential =
            Credential::session({"clockd_session=" + Credentials::newSecret().toStdString(), "x", ""});
        break;
    case NoLogin::LoggedOutCookie: {
        const Login l = site.login(Role::Admin);
        const auto out = site.ask("DELETE", "/api/v1/session", Credential::session(l));
        // Fatal, because after a failed logout the cookie would still be good and the request
        // below would not test a refusal.
        ASSERT_TRUE(out && out->status == 204);
        credential = Credential::session(l);
        break;
    }
    }
    // Taken after the switch, so whatever the login and logout of the last kind do to the accounts
    // is not counted against the refused request.
    const std::string before = accountsOf(site);
    // If the target holds "{job}", ask() first starts the site's card job with the operator's
    // token, so a permitted request can precede the refused one.
    const auto r = site.ask(op.method, targetOf(op), credential, bodyOf(op), headersOf(op));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << r->body;
    // The raw string ends after the opening quote of the value, and the last piece closes it: the
    // first kind expects {"error":"log in first"}.
    EXPECT_EQ(r->body, std::string(R"({"error":")") + c.error + "\"}");
    // Expected for the cookie kinds as well as for the token ones.
    EXPECT_EQ(r->header("www-authenticate"), "Bearer realm=\"clockd\"");
    EXPECT_EQ(accountsOf(site), before);
}

// Each operation that needsLogin picks is run with each of the six kinds, so an operation added to
// the description gets its cases without a change here.
INSTANTIATE_TEST_SUITE_P(Api, WithoutLogin,
                         testing::Combine(testing::ValuesIn(operationsWhere(needsLogin)),
                                          testing::ValuesIn(kNoLogins)),
                         [](const auto &info) {
                             return caseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// --- each role against each route ------------------------------------------------

class RoleAgainstRoute : public testing::TestWithParam<std::tuple<Operation, Role, bool>> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_P(RoleAgainstRoute, AnswersOrIsForbiddenAsTheRoleAllows)
{
    const auto &[op, role, byToken] = GetParam();
    // Only the chosen branch is evaluated: a case by token never logs in and has no session at
    // all.
    const Credential credential =
        byToken ? Credential::token(site.token(role)) : Credential::session(site.login(role));
    const auto r = site.ask(op.method, targetOf(op), credential, bodyOf(op), headersOf(op));
    ASSERT_TRUE(r);
    // Relies on the enumerators of Role rising with their rights. For a route that needs Operator,
    // Viewer expects 403 while Operator and Admin go on to the check of the answer below. The
    // dereference needs each operation picked by needsLogin to have a role.
    if (role < *op.role) {
        EXPECT_EQ(r->status, 403) << r->body;
        EXPECT_EQ(r->body, R"({"error":"this needs the )" + roleText(*op.role) + R"( role"})");
        return;
    }
    // A token has no session to end.
    const bool logoutByToken = op.id == "logout" && byToken;
    // Integer division keeps the class of the status: 200, 202 and 204 all give 2, and 404 gives
    // 4.
    EXPECT_EQ(r->status / 100, logoutByToken ? 4 : 2) << r->body;
    // Adds something only for the logout by token: 400 or 404 passes both checks, but 403 would
    // blame the role, which is not what is lacking.
    EXPECT_NE(r->status, 403) << r->body;
}

INSTANTIATE_TEST_SUITE_P(Api, RoleAgainstRoute,
                         testing::Combine(testing::ValuesIn(operationsWhere(needsLogin)),
                                          testing::Values(Role::Viewer, Role::Operator, Role::Admin),
                                          testing::Bool()),
                         [](const auto &info) {
                             return caseName(std::get<0>(info.param)) + "_" +
                                    roleText(std::get<1>(info.param)) +
                                    (std::get<2>(info.param) ? "_by_token" : "_by_session");
                         });

// --- a session's change without its CSRF token -------------------------------------

enum class BadCsrf { Missing, Wrong, AnotherSessions };

// One way to get the token wrong; the name ends the test's name, the kind selects the header added
// in the test.
struct CsrfCase {
    const char *name;
    BadCsrf kind;
};

const CsrfCase kCsrfCases[] = {
    {"missing", BadCsrf::Missing}, {"wrong", BadCsrf::Wrong}, {"another_sessions", BadCsrf::AnotherSessions}};

class ChangeWithoutCsrf : public testing::TestWithParam<std::tuple<Operation, CsrfCase>> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_P(ChangeWithoutCsrf, Is403AuditedAndChangesNothing)
{
    const auto &[op, c] = GetParam();
    // Made before the admin's session, which must still be the one asked about after.
    const Login other = site.login(Role::Viewer);
    const Login admin = site.login(Role::Admin);
    // false leaves out the X-CSRF-Token line. That alone is the Missing kind; the two others
    // append a line of their own below.
    Credential credential = Credential::session(admin, false);
    if (c.kind == BadCsrf::Wrong)
        credential.headers += "X-CSRF-Token: " + Credentials::newSecret().toStdString() + "\r\n";
    // This token is genuine, but belongs to the viewer's session, so a check that merely asked
    // whether some session has it would let the request through.
    if (c.kind == BadCsrf::AnotherSessions)
        credential.headers += "X-CSRF-Token: " + other.csrf + "\r\n";
    // Taken after both logins, so that only the refused request lies between the two snapshots.
    const std::string before = accountsOf(site);
    const auto r = site.ask(op.method, targetOf(op), credential, bodyOf(op), headersOf(op));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->body, R"({"error":"the X-CSRF-Token header is missing or wrong"})");
    EXPECT_EQ(accountsOf(site), before);
    // Asked with the right CSRF token. This matters most where the operation is the logout itself:
    // had it been carried out despite the 403, the session would be gone.
    const auto still = site.ask("GET", "/api/v1/session", Credential::session(admin));
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, 200) << "the session ended";
    // Rows come newest first, so the front one must be the refusal. A row written by the GET just
    // before would stand in front of it and fail the checks below.
    const auto rows = site.auditRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().actor, "user:ada");
    // The row is expected to name the route as the description writes it, not the sample's target
    // that was actually sent.
    EXPECT_EQ(rows.front().action.toStdString(), op.method + ' ' + op.route);
    // The same words as in the answer's body, after "refused: ".
    EXPECT_EQ(rows.front().outcome, "refused: the X-CSRF-Token header is missing or wrong");
}

INSTANTIATE_TEST_SUITE_P(Api, ChangeWithoutCsrf,
                         testing::Combine(testing::ValuesIn(operationsWhere(changes)),
                                          testing::ValuesIn(kCsrfCases)),
                         [](const auto &info) {
                             return caseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// --- what a query parameter may hold ---------------------------------------------

struct ParameterCase {
    const char *name;
    std::string target;
    std::string error;
    std::string field;
};

// googletest finds this through the type's namespace and prints the case by its name in failures;
// it has to stay in the same namespace as ParameterCase.
void PrintTo(const ParameterCase &c, std::ostream *os) { *os << c.name; }

// Targets are written as sent, percent-encoded. Several lie just past a limit: 65 bytes for 64,
// 257 for 256, and 31 days and one minute for 31 days. The long cursor has 6 + 400 + 2 = 408 bytes
// for 400. In "10%0001" the escape is %00, followed by the text 01; %E5%BC is a three-byte
// character cut after its second byte. Where a target has two parameters, the field names the one
// that is blamed.
const ParameterCase kParameterCases[] = {
    {"sql_in_a_number", "/api/v1/records?clock_id=1%20OR%201%3D1", "not a whole number from 0 to 255",
     "clock_id"},
    {"statement_after_a_limit", "/api/v1/records?limit=5%3B%20DROP%20TABLE%20records",
     "not a whole number from 1 to 1000", "limit"},
    {"sql_in_a_time", "/api/v1/records?from=2027-01-01%27%20OR%20%271%27%3D%271",
     "not a time such as 2027-01-03 or 2027-01-03T08:15:02+08:00", "from"},
    {"sql_after_a_cursor", "/api/v1/records?after=swipe:SN-1:0%20OR%201%3D1",
     "not a record's key (swipe:TERMINAL:POSITION)", "after"},
    {"statement_as_a_cursor", "/api/v1/records?after=1%27%3B%20DROP%20TABLE%20records%3B--",
     "not a record's key (swipe:TERMINAL:POSITION)", "after"},
    {"negative_number", "/api/v1/records?clock_id=-1", "not a whole number from 0 to 255", "clock_id"},
    {"number_beyond_64_bits", "/api/v1/records?limit=99999999999999999999",
     "not a whole number from 1 to 1000", "limit"},
    {"no_such_day", "/api/v1/records?to=2027-02-30",
     "not a time such as 2027-01-03 or 2027-01-03T08:15:02+08:00", "to"},
    {"time_before_its_start", "/api/v1/records?from=2027-01-04&to=2027-01-03", "not after from", "to"},
    {"overlong_card", "/api/v1/records?card=" + std::string(65, '1'), "longer than 64 bytes", "card"},
    {"overlong_terminal", "/api/v1/records?terminal=" + std::string(257, 'T'), "longer than 256 bytes",
     "terminal"},
    {"overlong_cursor", "/api/v1/records?after=swipe:" + std::string(400, 'T') + ":1",
     "longer than 400 bytes", "after"},
    {"overlong_time", "/api/v1/records?from=2027-01-01T00:00:00+08:00" + std::string(40, '0'),
     "not a time such as 2027-01-03 or 2027-01-03T08:15:02+08:00", "from"},
    {"bad_utf8_card", "/api/v1/records?card=%FF%FE", "no UTF-8 text, or it holds a control character",
     "card"},
    {"cut_utf8_terminal", "/api/v1/records?terminal=%E5%BC", "no UTF-8 text, or it holds a control character",
     "terminal"},
    {"overlong_utf8_encoding", "/api/v1/records?card=%C0%AF",
     "no UTF-8 text, or it holds a control character", "card"},
    {"nul_in_a_card", "/api/v1/records?card=10%0001", "no UTF-8 text, or it holds a control character",
     "card"},
    {"line_break_in_a_terminal", "/api/v1/records?terminal=SN-1%0D%0AX:%20y",
     "no UTF-8 text, or it holds a control character", "terminal"},
    {"empty_card", "/api/v1/records?card=", "empty", "card"},
    {"unknown_parameter", "/api/v1/records?cards=1001", "unknown parameter", "cards"},
    {"parameter_of_the_page_in_the_csv", "/api/v1/records.csv?limit=5", "unknown parameter", "limit"},
    {"parameter_of_no_route", "/api/v1/terminals?state=online", "unknown parameter", "state"},
    {"sql_in_an_audit_cursor", "/api/v1/audit?before=5%20OR%201%3D1",
     "not a whole number from 1 to 9223372036854775807", "before"},
    {"audit_page_of_none", "/api/v1/audit?limit=0", "not a whole number from 1 to 1000", "limit"},
    {"hours_of_more_than_a_month", "/api/v1/records/hourly?from=2027-01-01&to=2027-02-01T00:01",
     "more than 31 days after from", "to"},
    {"hours_ending_before_they_start", "/api/v1/records/hourly?from=2027-01-03T09:00&to=2027-01-03T09:00",
     "not after from", "to"},
    {"card_in_the_hours", "/api/v1/records/hourly?card=1001", "unknown parameter", "card"},
    {"sql_in_the_hours_time", "/api/v1/records/hourly?to=2027-01-01%27%20OR%20%271%27%3D%271",
     "not a time such as 2027-01-03 or 2027-01-03T08:15:02+08:00", "to"},
    {"unknown_event_kind", "/api/v1/events?kinds=swipe,records", "not a list of swipe, live and terminal",
     "kinds"},
    {"sql_in_the_event_kinds", "/api/v1/events?kinds=swipe%27%3B%20DROP%20TABLE%20outbox%3B--",
     "not a list of swipe, live and terminal", "kinds"},
    {"no_event_kind", "/api/v1/events?kinds=", "empty", "kinds"},
    {"overlong_event_kinds", "/api/v1/events?kinds=" + std::string(65, 's'), "longer than 64 bytes", "kinds"},
    {"cursor_on_the_event_stream", "/api/v1/events?after=swipe:SN-1:1", "unknown parameter", "after"},
};

class QueryParameter : public testing::TestWithParam<std::tuple<ParameterCase, Backend>> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    // The back end comes from the case. googletest sets the parameter before it constructs the
    // fixture, so GetParam() may be used in this initialiser.
    ApiSite site{std::get<1>(GetParam())};
};

TEST_P(QueryParameter, RefusedNamingItAndNothingReadOrChanged)
{
    const ParameterCase &c = std::get<0>(GetParam());
    const std::string before = accountsOf(site);
    const size_t auditBefore = site.auditRows().size();
    // The admin's token rules out a refusal for the role, and it needs no login request between
    // the snapshots and the request under test.
    const auto r = site.ask("GET", c.target, Credential::token(site.token(Role::Admin)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    // For the empty card this is {"error":"empty","field":"card"}.
    EXPECT_EQ(r->body, R"({"error":")" + c.error + R"(","field":")" + c.field + "\"}");
    // Asks the database itself, past the API. The 5 + 3 = 8 swipes stored by create() must still
    // be there; had a DROP TABLE got through, the query would have no table to count.
    EXPECT_EQ(site.archive().rawAnswer("SELECT COUNT(*) FROM records"), QString::number(ApiSite::kSwipes));
    EXPECT_EQ(accountsOf(site), before);
    // Unlike a change refused for its CSRF token, a read refused for a parameter must leave no
    // audit row.
    EXPECT_EQ(site.auditRows().size(), auditBefore);
}

// Each parameter case runs on both back ends, unlike the suites above, which use SQLite alone.
INSTANTIATE_TEST_SUITE_P(Api, QueryParameter,
                         testing::Combine(testing::ValuesIn(kParameterCases),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             // The conversion to std::string is needed: the name is a const char
                             // *, and two C strings cannot be joined with +.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    Archive::backendName(std::get<1>(info.param));
                         });

} // namespace
