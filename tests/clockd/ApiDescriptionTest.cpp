// docs/openapi.json against the API: the description served is the file,
// every route the listener answers under /api is described and every route
// described is answered with a status it describes, and the file's examples
// and the answers the test site gives (successes and each kind of refusal)
// are valid against its schemas, as python3's jsonschema reads them.
#include "clockd/api/Routes.h"
#include "tests/cli/ChildProcess.h"
#include "tests/clockd/ApiOperations.h"
#include "tests/clockd/ApiSite.h"
#include "tests/support/QtPrinters.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

using namespace apitest;

namespace {

// Gives each case a site of its own over the SQLite backend, started before the body and stopped
// after it, so users, tokens or logins one case changes are not seen by the next.
class ApiDescription : public testing::Test {
protected:
    // A failed ASSERT inside create() leaves only create(). The wrapper turns it into a fatal
    // failure of SetUp, so the test body does not run against a half-made site; TearDown still
    // runs then.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(site.create()); }
    void TearDown() override { site.stop(); }
    ApiSite site{Backend::Sqlite};
};

TEST_F(ApiDescription, ServedIsTheFileAsBuilt)
{
    QFile file(QStringLiteral(OPENAPI_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    // The document is compared twice, byte for byte: here as the API's function returns it, below
    // as it comes over HTTP, so a failure tells which of the two steps changed it.
    EXPECT_EQ(Clockd::Api::openApiDocument(), expected);
    const auto r = site.ask("GET", "/api/v1/openapi.json", Credential::token(site.token(Role::Viewer)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header("content-type"), "application/json");
    EXPECT_EQ(QByteArray::fromStdString(r->body), expected);
}

TEST_F(ApiDescription, RoutesServedAreTheRoutesDescribed)
{
    // Sets of method and pattern leave out order and repeats. The patterns are compared as text,
    // so a parameter must be spelled alike on both sides: {name} and {user} would count as two
    // routes.
    std::set<std::pair<std::string, std::string>> served;
    for (const auto &[method, pattern] : site.http().routes())
        if (pattern.startsWith("/api/"))
            served.emplace(method.toStdString(), pattern.toStdString());
    std::set<std::pair<std::string, std::string>> described;
    for (const Operation &o : describedOperations())
        described.emplace(o.method, o.route);
    EXPECT_EQ(served, described);
    // Two empty sets would be equal too; the lower bound keeps the comparison from passing when
    // nothing was read.
    EXPECT_GE(described.size(), 14u);
}

// Runs the fixture once for each described operation, so a sample that deletes something or logs
// out cannot spoil the sample of another.
class DescribedRoute : public ApiDescription, public testing::WithParamInterface<Operation> {};

TEST_P(DescribedRoute, IsAnsweredWithAStatusItDescribes)
{
    const Operation &op = GetParam();
    const auto sample = sampleOf(op);
    // A newly described operation fails here until it is given a sample request.
    ASSERT_TRUE(sample) << "no request of " << op.id << " in ApiOperations.h";
    // An operation that names a role is asked as admin, whichever role it names; one without a
    // role is asked with no credential.
    const Credential credential = op.role ? Credential::session(site.login(Role::Admin)) : Credential::none();
    const auto r = site.ask(op.method, sample->target, credential, sample->body, sample->headers);
    ASSERT_TRUE(r);
    // A description may list 404 among its statuses, so the check of the list below would not by
    // itself tell a route that is missing.
    EXPECT_NE(r->status, 404) << r->body;
    EXPECT_NE(r->status, 405) << r->body;
    EXPECT_NE(std::find(op.statuses.begin(), op.statuses.end(), r->status), op.statuses.end())
        << r->status << " " << r->body;
    // Being described is not enough, as refusals are described too: the sample has to succeed. The
    // division keeps the hundreds, so 204 gives 2 and 422 gives 4.
    EXPECT_EQ(r->status / 100, 2) << r->body;
}

INSTANTIATE_TEST_SUITE_P(Api, DescribedRoute, testing::ValuesIn(describedOperations()),
                         [](const auto &info) { return caseName(info.param); });

// Answers of every route, and of every kind of refusal, as the checker reads
// them.
class Answers {
public:
    // The route is the described pattern, not the target asked for, so that the answer can be
    // matched to its operation. A missing answer ends only this function, which is why callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    void add(const std::string &method, const std::string &route, const std::optional<ParsedResponse> &r)
    {
        ASSERT_TRUE(r) << method << ' ' << route;
        QJsonObject answer{{"method", QString::fromStdString(method)},
                           {"route", QString::fromStdString(route)},
                           {"status", r->status},
                           {"type", QString::fromStdString(r->header("content-type"))}};
        const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(r->body));
        // Only a JSON object is kept. An empty body, CSV or a JSON array is written as null,
        // leaving the status and content type to be checked.
        answer["body"] = body.isObject() ? QJsonValue(body.object()) : QJsonValue();
        m_answers.append(answer);
    }
    QByteArray json() const { return QJsonDocument(m_answers).toJson(); }
    qsizetype size() const { return m_answers.size(); }

private:
    QJsonArray m_answers;
};

TEST_F(ApiDescription, ExamplesAndAnswersAreValidAgainstTheSchemas)
{
    Answers answers;
    const Login admin = site.login(Role::Admin);
    const Credential session = Credential::session(admin);
    // Every route's success; the logout last, then the login again.
    for (const Operation &op : describedOperations()) {
        // A logout here would end the session which the rest of the test asks with.
        if (op.id == "logout" || op.id == "login")
            continue;
        const auto sample = sampleOf(op);
        ASSERT_TRUE(sample) << op.id;
        // No status is asserted for these answers; DescribedRoute does that for the same samples.
        ASSERT_NO_FATAL_FAILURE(
            answers.add(op.method, op.route,
                        site.ask(op.method, sample->target, session, sample->body, sample->headers)));
    }
    // Each kind of refusal.
    const Credential viewer = Credential::token(site.token(Role::Viewer));
    ASSERT_NO_FATAL_FAILURE(answers.add("GET", "/api/v1/terminals", site.ask("GET", "/api/v1/terminals")));
    ASSERT_NO_FATAL_FAILURE(answers.add("GET", "/api/v1/users", site.ask("GET", "/api/v1/users", viewer)));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("GET", "/api/v1/records", site.ask("GET", "/api/v1/records?limit=0", viewer)));
    ASSERT_NO_FATAL_FAILURE(answers.add("GET", "/api/v1/terminals/{terminal}",
                                        site.ask("GET", "/api/v1/terminals/none", viewer)));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("GET", "/api/v1/records/hourly",
                    site.ask("GET", "/api/v1/records/hourly?from=2027-01-01&to=2027-03-01", viewer)));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("GET", "/api/v1/events", site.ask("GET", "/api/v1/events?kinds=records", viewer)));
    // Extra headers are passed as raw lines, so each needs its own \r\n.
    ASSERT_NO_FATAL_FAILURE(answers.add(
        "GET", "/api/v1/events", site.ask("GET", "/api/v1/events", viewer, {}, "Last-Event-ID: 41\r\n")));
    ASSERT_NO_FATAL_FAILURE(answers.add(
        "POST", "/api/v1/users",
        site.ask("POST", "/api/v1/users", session, R"({"name":"bob","role":"viewer","password":"x"})")));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("POST", "/api/v1/users",
                    site.ask("POST", "/api/v1/users", session,
                             R"({"name":"newbie","role":"viewer","password":"a long pass phrase"})")));
    ASSERT_NO_FATAL_FAILURE(answers.add("POST", "/api/v1/users",
                                        site.ask("POST", "/api/v1/users", session, "name=bob",
                                                 "Content-Type: application/x-www-form-urlencoded\r\n")));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("DELETE", "/api/v1/users/{name}", site.ask("DELETE", "/api/v1/users/ada", session)));
    ASSERT_NO_FATAL_FAILURE(answers.add("POST", "/api/v1/users/{name}/unlock",
                                        site.ask("POST", "/api/v1/users/nobody/unlock", session)));
    // The operator's: a terminal of none, a field refused, a terminal that
    // refuses or does not answer, a body of another type, a list refused.
    const std::string silent = QUrl::toPercentEncoding(site.entryOf("silent")).toStdString();
    // Each row holds the described route, the target, the body, the headers and the status
    // expected. Lock "1" is refused as a field with 400, while "02" gets as far as the terminal,
    // whose refusal is 422.
    const std::vector<std::tuple<std::string, std::string, std::string, std::string, int>> operators = {
        {"/api/v1/terminals/{terminal}/time", "/api/v1/terminals/SN-7/time", "{}", "", 404},
        {"/api/v1/terminals/{terminal}/time", "/api/v1/terminals/SN-3/time", "now",
         "Content-Type: text/plain\r\n", 415},
        {"/api/v1/terminals/{terminal}/lock", "/api/v1/terminals/SN-3/lock", R"({"lock":"1","mode":1})", "",
         400},
        {"/api/v1/terminals/{terminal}/lock", "/api/v1/terminals/SN-3/lock", R"({"lock":"02","mode":1})", "",
         422},
        {"/api/v1/terminals/{terminal}/collect", "/api/v1/terminals/" + silent + "/collect", "", "", 502},
        {"/api/v1/cards/diff", "/api/v1/cards/diff?kind=door", "card\n1001\n", kCsvType, 400},
        {"/api/v1/cards/push", "/api/v1/cards/push?kind=black&terminal=SN-7", "card\n1001\n", kCsvType, 404},
        {"/api/v1/cards/push", "/api/v1/cards/push?kind=black", R"({"card":"1001"})", "", 415},
    };
    for (const auto &[route, target, body, headers, status] : operators) {
        const auto r = site.ask("POST", target, session, body, headers);
        ASSERT_TRUE(r);
        // EXPECT rather than ASSERT, so an answer with another status is still recorded and the
        // remaining rows are asked.
        EXPECT_EQ(r->status, status) << target << ' ' << r->body;
        ASSERT_NO_FATAL_FAILURE(answers.add("POST", route, r));
    }
    ASSERT_NO_FATAL_FAILURE(
        answers.add("GET", "/api/v1/jobs/{id}", site.ask("GET", "/api/v1/jobs/0123456789abcdef", viewer)));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("GET", "/api/v1/jobs/{id}", site.ask("GET", "/api/v1/jobs/0123456789abcdef", session)));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("POST", "/api/v1/tokens",
                    site.ask("POST", "/api/v1/tokens", session, R"({"name":"ci","role":"root"})")));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("POST", "/api/v1/tokens",
                    site.ask("POST", "/api/v1/tokens", session, R"({"name":"ci","role":"viewer"})")));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("DELETE", "/api/v1/tokens/{name}", site.ask("DELETE", "/api/v1/tokens/nobody", session)));
    ASSERT_NO_FATAL_FAILURE(
        answers.add("DELETE", "/api/v1/session", site.ask("DELETE", "/api/v1/session", viewer)));
    // This ends the session, so every request made with it has to come before.
    ASSERT_NO_FATAL_FAILURE(
        answers.add("DELETE", "/api/v1/session", site.ask("DELETE", "/api/v1/session", session)));
    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(
            answers.add("POST", "/api/v1/session", site.tryLogin("vera", kWrongPassword)));
    // The right password gives the login's own answer, which the loop over the operations left
    // out.
    ASSERT_NO_FATAL_FAILURE(answers.add("POST", "/api/v1/session", site.tryLogin("ada", kPassword)));
    ASSERT_NO_FATAL_FAILURE(answers.add("POST", "/api/v1/session", site.tryLogin("a b", kPassword)));

    // The directory is removed with this object, so it has to outlive the checker's run.
    QTemporaryDir dir;
    QFile file(dir.filePath("answers.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(answers.json());
    // Closing flushes what is buffered; otherwise the checker could read a file cut short.
    file.close();
    // The script gets the description, then the answers. The environment keeps Python from writing
    // bytecode files and makes its output UTF-8 whatever the locale.
    Process check(PYTHON3_PROGRAM, {CHECK_OPENAPI, OPENAPI_FILE, file.fileName().toStdString()},
                  {"PYTHONDONTWRITEBYTECODE=1", "PYTHONIOENCODING=utf-8"});
    EXPECT_EQ(check.finish(), 0) << check.outText << check.errText;
    // The requests written out above give 34 answers, eight of them from the table and five from
    // the wrong passwords; the loop gives the other 22. A new operation or refusal changes this
    // number.
    EXPECT_EQ(answers.size(), 56);
}

} // namespace
