// clockd as a process against the clocksim program and an SQLite archive:
// the configuration checked without contacting anything, a start that
// cannot be, a running site (every swipe stored once and cleared, /healthz,
// /metrics and clockctl status agreeing), its per-address connection limit,
// its API to a user the command added,
// a silent line watched, SIGHUP with a grown device list and with a broken
// configuration, SIGTERM while swipes keep coming.
#include "tests/clockd/ClockdSite.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace clockdtest;

// Text that is not a JSON object gives an empty object instead of an error, and a missing key then
// reads as "", 0 or false. A broken answer therefore fails at the comparison that follows, but a
// check that expects 0 or false can't tell it from a good one.
QJsonObject jsonObject(const std::string &text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// --- --check-config ------------------------------------------------------------

struct CheckCase {
    // Also becomes the last part of the test's name, so it has to be unique in the suite and made
    // of letters and digits.
    const char *name;
    std::string collectLines; // added under [collect]
    std::string devices;      // devices= when not the site's list
    std::string deviceLines;  // added to the device list
    int exit;
    const char *out; // in the summary line
    const char *err; // in the problems; empty: none at all
};
// GoogleTest finds this by argument lookup and prints the case's name in a failure in place of the
// struct's raw bytes.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class ClockdCheckConfig : public ClockdSite, public ::testing::WithParamInterface<CheckCase> {
protected:
    ClockdCheckConfig() : ClockdSite("check") {}
};

TEST_P(ClockdCheckConfig, SaysWhetherClockdWouldStartAndContactsNothing)
{
    const CheckCase &c = GetParam();
    std::string text = configText(c.collectLines);
    // The replacement needs the devices path to occur in the text: if find returned npos, replace
    // would throw std::out_of_range and fail the case.
    if (!c.devices.empty())
        text.replace(text.find(devicesPath()), devicesPath().size(), c.devices);
    writeConfig(text);
    // The device list is written even in the case whose configuration points elsewhere, so that
    // case fails on the path alone.
    writeDevices({1, 2, 3, 4}, c.deviceLines);
    auto p = runClockd({"--check-config", "--config", configPath()});
    // The process has to be finished before its output is looked at; the checks below read the
    // complete text of both streams.
    EXPECT_EQ(p->finish(), c.exit) << p->outText << p->errText;
    EXPECT_TRUE(p->outText.starts_with(configPath() + ": ")) << p->outText;
    EXPECT_NE(p->outText.find(c.out), std::string::npos) << p->outText;
    // A case without an expected problem demands a silent error stream, so a new warning on a good
    // configuration fails here too.
    if (*c.err) {
        EXPECT_NE(p->errText.find(c.err), std::string::npos) << p->errText;
    } else {
        EXPECT_EQ(p->errText, "");
    }
    // A check leaves no trace, whether the configuration was good or not: no terminal was spoken
    // to and no archive file was created.
    EXPECT_FALSE(anyTerminalContacted());
    EXPECT_FALSE(fs::exists(archivePath()));
}

// Exit 2 goes with a configuration clockd refuses, exit 0 with one it would start on. The entry
// that does not parse is only a warning: it is left out, the summary still counts 4 terminals on 3
// lines, and the exit code stays 0.
INSTANTIATE_TEST_SUITE_P(
    Files, ClockdCheckConfig,
    ::testing::Values(
        CheckCase{"Good", "", "", "", 0, ": good: site e2e, 4 terminals on 3 lines, archive ", ""},
        CheckCase{"UnknownKey", "intervall=1s\n", "", "", 2, ": not started as it is: see the problems above",
                  "clockd.conf:11: unknown key intervall in [collect] (did you mean interval?)"},
        CheckCase{"BadValue", "clear=sometimes\n", "", "", 2, ": not started as it is",
                  "clockd.conf:11: clear=sometimes: wants after-store or keep"},
        CheckCase{"MissingDeviceList", "", "/nonexistent-clockd-test/Config.ini", "", 2,
                  ": not started as it is",
                  "clockd.conf:3: devices=/nonexistent-clockd-test/Config.ini: no such file"},
        CheckCase{"EntryThatDoesNotParse", "", "", "06,127.0.0.1=1\n", 0,
                  ": good: site e2e, 4 terminals on 3 lines",
                  "Config.ini:6: warning: entry 06,127.0.0.1 is left out: "}),
    [](const auto &info) { return std::string(info.param.name); });

// --- a start that cannot be -------------------------------------------------------

struct StartCase {
    const char *name;
    bool portTaken;           // another program listens on clockd's address
    std::string collectLines; // added under [collect]
    int exit;
    const char *message;
    // True only lifts the check that no archive file exists; it does not demand that there is one.
    bool archiveOpened; // whether it may have gone as far as the archive
};
void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class ClockdBadStart : public ClockdSite, public ::testing::WithParamInterface<StartCase> {
protected:
    ClockdBadStart() : ClockdSite("start") {}
};

TEST_P(ClockdBadStart, EndsWithItsExitCodeAndSaysWhy)
{
    const StartCase &c = GetParam();
    // Made in both cases so that the close at the end has a valid descriptor, but bound only when
    // the port is to be taken. SOCK_CLOEXEC keeps the spawned clockd from inheriting it.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.portTaken) {
        // Any free port, taken here first, is clockd's to listen on.
        sockaddr_in sa{};
        // sin_port stays 0 from the initializer, so bind lets the kernel choose a free port, and
        // getsockname below reads back which one it was.
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof sa;
        ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(holder, 1), 0);
        ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr *>(&sa), &size), 0);
        // This has to come before configText is called, so that the configuration written below
        // names the occupied port.
        httpPort = ntohs(sa.sin_port);
    }
    writeConfig(configText(c.collectLines));
    // Only spawned, not started with startClockd as in the running tests, because here the process
    // is expected to end by itself.
    spawnClockd();
    EXPECT_EQ(clockd->finish(kPatience), c.exit) << clockd->errText;
    EXPECT_NE(clockd->errText.find(c.message), std::string::npos) << clockd->errText;
    // A failed start must not have announced itself as started first, even when it got as far as
    // opening the archive.
    EXPECT_EQ(clockd->errText.find(" started: site "), std::string::npos) << clockd->errText;
    ::close(holder);
    EXPECT_FALSE(anyTerminalContacted());
    if (!c.archiveOpened) {
        EXPECT_FALSE(fs::exists(archivePath()));
    }
}

// The exit code separates the two kinds of failure: 1 when the configuration is good but the
// address can't be had, 2 when the configuration itself is refused.
INSTANTIATE_TEST_SUITE_P(
    Starts, ClockdBadStart,
    ::testing::Values(StartCase{"ListenAddressInUse", true, "", 1,
                                "<3>not started: cannot listen on 127.0.0.1:", true},
                      StartCase{"BadConfiguration", false, "clear=sometimes\n", 2,
                                "clockd.conf: not started: the configuration has problems", false}),
    [](const auto &info) { return std::string(info.param.name); });

// --- a running site ---------------------------------------------------------------

class ClockdRunning : public ClockdSite {
protected:
    ClockdRunning() : ClockdSite("run") {}

    const std::vector<int> listed{1, 2, 3, 4};

    // Counts lines in the log, not the present state: once a terminal has come online this stays
    // true even if it goes offline later. It is therefore fit for the wait after a start, not for
    // a return from silence.
    bool allOnline(const std::vector<int> &ids)
    {
        return eventually([&] {
            return std::all_of(ids.begin(), ids.end(), [&](int id) { return onlineLines(id) >= 1; });
        });
    }

    // clockctl status --json, once it exits with the code wanted; the last
    // answer when it never does.
    // clockctl status once its exit code and its count of offline terminals
    // are the ones wanted (each row is written just after clockd logs the
    // change, so the rows follow the log a moment later).
    std::pair<int, QJsonObject> statusOnce(int exitWanted, int offlineWanted = 0)
    {
        // Remains -1 until a first run of clockctl has ended, a value none of the callers expects.
        int code = -1;
        QJsonObject json;
        // The result of the wait is ignored on purpose: after a timeout the caller compares the
        // last code and answer itself, and its failure shows what they were.
        eventually([&] {
            auto p = clockctlStatus();
            code = p->finish();
            json = jsonObject(p->outText);
            // The code alone could match too early, for instance with one of two silent terminals
            // written as offline. An unreadable answer also counts 0 offline, so the code is
            // needed as well.
            return code == exitWanted && json["summary"].toObject()["offline"].toInt() == offlineWanted;
        });
        return {code, json};
    }
};

TEST_F(ClockdRunning, StoresEverySwipeOnceAndAllItsAnswersAgree)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(allOnline(listed)) << clockd->errText;
    std::set<std::string> cards;
    for (int i = 0; i < 12; ++i) {
        const std::string card = std::to_string(51000000 + i);
        // The remainder deals the cards out in turn: i = 0, 4 and 8 go to terminal 1, i = 1, 5 and
        // 9 to terminal 2, so the four terminals get three swipes each.
        ASSERT_TRUE(swipe(listed[static_cast<size_t>(i) % listed.size()], card));
        cards.insert(card);
    }
    ASSERT_TRUE(eventually([&] {
        // Storing, clearing and counting do not become visible in one moment, so the wait is for
        // all three together: nothing left on the terminals, 12 in the archive and 12 in the
        // counter.
        return heldOn(listed) == 0 && archivedTotal() == 12 && metric("clockd_records_stored_total") == 12;
    })) << "held "
        << heldOn(listed) << ", archived " << archivedTotal();
    const auto stored = archived();
    // The map has one key for each card, so 12 keys beside a total of 12 leave no room for a card
    // stored twice. The loop below names the card if one is wrong.
    EXPECT_EQ(stored.size(), 12u);
    for (const std::string &card : cards)
        EXPECT_EQ(stored.count(card) ? stored.at(card) : 0, 1) << card;

    const auto health = get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->header("content-type"), "application/json");
    const QJsonObject h = jsonObject(health->body);
    EXPECT_EQ(h["status"].toString(), "ok") << health->body;
    EXPECT_EQ(h["site"].toString(), "e2e");
    EXPECT_EQ(h["terminals"].toInt(), 4);
    EXPECT_EQ(h["online"].toInt(), 4);
    EXPECT_EQ(h["offline"].toInt(), 0);

    // One scrape serves all the checks below, so the values belong to the same answer.
    const auto m = metrics();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->types.at("clockd_records_stored_total"), "counter");
    EXPECT_EQ(m->types.at("clockd_poll_duration_seconds"), "histogram");
    EXPECT_EQ(m->value("clockd_records_stored_total"), 12);
    // A record is taken again only after a clear of unknown outcome.
    EXPECT_GE(m->value("clockd_records_taken_total").value_or(-1), 12);
    EXPECT_GE(m->value("clockd_clears_total", {{"outcome", "confirmed"}}).value_or(0), 1);
    EXPECT_EQ(m->value("clockd_terminals", {{"state", "online"}}), 4);
    EXPECT_EQ(m->value("clockd_terminals", {{"state", "offline"}}), 0);
    EXPECT_EQ(m->value("clockd_terminals", {{"state", "unknown"}}), 0);
    EXPECT_EQ(m->value("clockd_archive_up"), 1);
    EXPECT_GE(m->value("clockd_polls_total").value_or(0), 4);

    const auto [code, status] = statusOnce(0);
    EXPECT_EQ(code, 0);
    // The whole object is compared, so an additional key in the summary fails as well as a wrong
    // count.
    EXPECT_EQ(status["summary"].toObject(), (QJsonObject{{"terminals", 4}, {"online", 4}, {"offline", 0}}));
    std::set<std::string> entries;
    for (const auto row : status["terminals"].toArray()) {
        const QJsonObject t = row.toObject();
        entries.insert(t["entry"].toString().toStdString());
        EXPECT_TRUE(t["online"].toBool());
        EXPECT_TRUE(t["terminal"].toString().startsWith("HX")) << t["terminal"].toString().toStdString();
        EXPECT_EQ(t["last_error"].toString(), "");
        // The process id at the end ties each row to the clockd started here.
        EXPECT_TRUE(t["collector"].toString().endsWith(":" + QString::number(clockd->pid)));
    }
    EXPECT_EQ(entries, (std::set<std::string>{entry(1), entry(2), entry(3), entry(4)}));

    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0);
    EXPECT_EQ(logged("<5>stopped"), 1);
}

// The console's folder of [http] console= is served beside /healthz, and a
// reload that names another folder moves it there.
TEST_F(ClockdRunning, ServesTheConsoleAndMovesItWithAReload)
{
    const std::string first = path("console-1");
    const std::string second = path("console-2");
    fs::create_directories(first);
    fs::create_directories(second);
    write(first + "/index.html", "<p>first</p>");
    write(second + "/index.html", "<p>second</p>");
    // The line is appended to the end of the text, so it counts as an [http] key only as long as
    // configText ends inside that section.
    writeConfig(configText() + "console=" + first + "\n");
    ASSERT_TRUE(startClockd());

    const auto page = get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<p>first</p>");
    EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->header("cache-control"), "no-cache");
    EXPECT_NE(page->header("content-security-policy").find("script-src 'self'"), std::string::npos);
    const auto health = get("/healthz");
    ASSERT_TRUE(health);
    // With a console served from the root, /healthz must still give the service's own answer; its
    // type and its no-store set it apart from a page of the folder.
    EXPECT_EQ(health->header("content-type"), "application/json");
    EXPECT_EQ(health->header("cache-control"), "no-store");
    // %2e%2e is ".." percent-encoded. Once decoded, the path climbs out of the console's folder
    // towards the configuration, so it has to be answered as not found.
    const auto outside = get("/%2e%2e/clockd.conf");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 404);

    writeConfig(configText() + "console=" + second + "\n");
    ::kill(clockd->pid, SIGHUP);
    // The signal is handled at some later moment; without this wait the next request could still
    // be answered from the first folder.
    ASSERT_TRUE(waitLogged("<5>configuration read again")) << clockd->errText;
    const auto moved = get("/");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->body, "<p>second</p>");

    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
}

// The per-address limit of the configuration reaches the listener: a proxy
// on this machine is every client's one address, and its site raises it.
TEST_F(ClockdRunning, HoldsTheConnectionsFromOneAddressItsConfigurationAllows)
{
    writeConfig(configText() + "connections_per_address=2\n");
    ASSERT_TRUE(startClockd());
    // Keeps the clients, and with them their connections, alive to the end of the test. SIGTERM
    // below therefore also shows that clockd ends with exit 0 while clients are connected.
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(static_cast<unsigned short>(httpPort)));
        ASSERT_TRUE(held.back()->send(httpRequest("GET", "/healthz")));
        // A response read in full proves the connection was accepted and is being served before
        // the next one is opened, so the third is surely one over the limit of 2.
        ASSERT_TRUE(held.back()->readResponse()) << "connection " << i;
    }
    RawHttpClient third(static_cast<unsigned short>(httpPort));
    // The result of send is left unchecked because the listener may close the connection before or
    // after the request goes out. What counts is that no response comes and the connection ends.
    third.send(httpRequest("GET", "/healthz"));
    EXPECT_FALSE(third.readResponse());
    EXPECT_TRUE(third.waitClosed());

    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
}

// The API on the running service: a user added by the command while it runs
// logs in, sees the site's terminals and a swipe as a record and in the CSV,
// and logs out; no password, session id or CSRF token is in the log.
TEST_F(ClockdRunning, ServesTheApiToAUserTheCommandAdded)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(allOnline(listed)) << clockd->errText;
    const std::string password = "a pass phrase of the site";
    int in[2];
    // The pipe becomes the command's standard input. O_CLOEXEC keeps the child from also
    // inheriting the write end, which would hold its input open.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    // The short line fits in the pipe's buffer, so it can be written before there is a reader.
    // Closing the write end afterwards gives the command an end of input after the password.
    ASSERT_EQ(::write(in[1], (password + "\n").data(), password.size() + 1),
              static_cast<ssize_t>(password.size() + 1));
    ::close(in[1]);
    Process add(CLOCKD_PATH, {"user", "add", "ada", "--role", "admin", "--config", configPath()}, {}, {},
                in[0]);
    ::close(in[0]);
    ASSERT_EQ(add.finish(kPatience), 0) << add.errText;

    // Nothing is remembered from one request to the next: the session travels only in the headers
    // passed in.
    const auto ask = [this](const std::string &method, const std::string &target, const std::string &headers,
                            const std::string &body = {}) {
        return exchange(static_cast<unsigned short>(httpPort), httpRequest(method, target, headers, body));
    };
    // The password is put into the JSON unescaped, so it must not contain a quote or a backslash.
    const auto login = ask("POST", "/api/v1/session", "Content-Type: application/json\r\n",
                           R"({"user":"ada","password":")" + password + "\"}");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200) << login->body;
    const std::string setCookie = login->header("set-cookie");
    // Only the name=value pair goes back to the server: "a=b; Path=/" is cut to "a=b". Without a
    // semicolon, find gives npos and the whole header is kept.
    const std::string cookie = setCookie.substr(0, setCookie.find(';'));
    const std::string csrf = jsonObject(login->body)["csrf"].toString().toStdString();
    const std::string session = "Cookie: " + cookie + "\r\n";

    QJsonArray terminals;
    ASSERT_TRUE(eventually([&] {
        const auto r = ask("GET", "/api/v1/terminals", session);
        // A failed request counts as an empty list and is tried again. The size has to be checked
        // too, since all_of is true for an empty array.
        terminals = r ? jsonObject(r->body)["terminals"].toArray() : QJsonArray();
        return terminals.size() == 4 &&
               std::all_of(terminals.begin(), terminals.end(),
                           [](const QJsonValue &t) { return t.toObject()["state"] == "online"; });
    })) << QJsonDocument(terminals).toJson().toStdString();
    EXPECT_EQ(terminals[0].toObject()["entry"].toString().toStdString(), entry(1));
    EXPECT_TRUE(terminals[0].toObject()["terminal"].toString().startsWith("HX"));

    ASSERT_TRUE(swipe(3, "52000001"));
    QJsonArray records;
    ASSERT_TRUE(eventually([&] {
        const auto r = ask("GET", "/api/v1/records?card=52000001", session);
        records = r ? jsonObject(r->body)["records"].toArray() : QJsonArray();
        return records.size() == 1;
    }));
    const QJsonObject record = records[0].toObject();
    EXPECT_EQ(record["entry"].toString().toStdString(), entry(3));
    EXPECT_EQ(record["clock_id"].toInt(), 3);
    const auto csv = ask("GET", "/api/v1/records.csv?card=52000001", session);
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->status, 200);
    EXPECT_NE(csv->body.find("52000001"), std::string::npos) << csv->body;

    // Logging out needs the CSRF token in its own header beside the cookie; the reads above get by
    // with the cookie alone.
    const auto out = ask("DELETE", "/api/v1/session", session + "X-CSRF-Token: " + csrf + "\r\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 204);
    // The same cookie is sent once more: the session has to be ended on the server, not merely
    // forgotten by the client.
    const auto after = ask("GET", "/api/v1/terminals", session);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 401);

    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0);
    // Searched only after clockd has ended, so the lines of its shutdown are covered as well. The
    // session id is what follows the "=" in the cookie. An empty id or token would be found at
    // position 0 and fail too.
    for (const std::string &secret : {password, cookie.substr(cookie.find('=') + 1), csrf}) {
        EXPECT_EQ(clockd->errText.find(secret), std::string::npos) << clockd->errText;
        testledger::keepSecret(secret);
    }
}

TEST_F(ClockdRunning, ASilentLineGoesOfflineOnceAndComesBack)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(allOnline(listed)) << clockd->errText;
    ASSERT_TRUE(silence(1)); // 01 and 02
    ASSERT_TRUE(eventually([&] { return offlineLines(1) == 1 && offlineLines(2) == 1; }));

    const auto [code, status] = statusOnce(3, 2);
    EXPECT_EQ(code, 3);
    const QJsonArray rows = status["terminals"].toArray();
    ASSERT_EQ(rows.size(), 4);
    // Offline terminals come first, but the order between the two is left open, so their entries
    // are compared as a set.
    std::set<std::string> offlineFirst{rows[0].toObject()["entry"].toString().toStdString(),
                                       rows[1].toObject()["entry"].toString().toStdString()};
    EXPECT_EQ(offlineFirst, (std::set<std::string>{entry(1), entry(2)}));
    EXPECT_FALSE(rows[0].toObject()["online"].toBool());
    EXPECT_FALSE(rows[1].toObject()["online"].toBool());
    EXPECT_NE(rows[0].toObject()["last_error"].toString(), "");
    EXPECT_TRUE(rows[2].toObject()["online"].toBool());
    EXPECT_TRUE(rows[3].toObject()["online"].toBool());

    const auto health = get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200) << "terminals offline are no fault of the service";
    EXPECT_EQ(jsonObject(health->body)["offline"].toInt(), 2) << health->body;
    EXPECT_EQ(metric("clockd_terminals", {{"state", "offline"}}), 2);

    // Still silent, asked again: the change was said once.
    const double failures = metric("clockd_poll_failures_total");
    ASSERT_TRUE(eventually([&] { return metric("clockd_poll_failures_total") >= failures + 2; }));
    EXPECT_EQ(offlineLines(1), 1);
    EXPECT_EQ(offlineLines(2), 1);
    EXPECT_EQ(offlineLines(3), 0);
    EXPECT_EQ(offlineLines(4), 0);
    EXPECT_EQ(onlineLines(3), 1);
    EXPECT_EQ(onlineLines(4), 1);

    ASSERT_TRUE(speakAgain(1));
    // The second online line is the return, the first came at the start. allOnline would be
    // satisfied at once by the old lines.
    ASSERT_TRUE(eventually([&] { return onlineLines(1) == 2 && onlineLines(2) == 2; })) << clockd->errText;
    EXPECT_EQ(statusOnce(0).first, 0);
    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0);
}

TEST_F(ClockdRunning, SighupTakesAGrownListAndRefusesABrokenConfiguration)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(allOnline(listed)) << clockd->errText;

    // The list must be complete on disk before the signal, because clockd reads it again in answer
    // to SIGHUP.
    writeDevices({1, 2, 3, 4, 5});
    ::kill(clockd->pid, SIGHUP);
    // Five terminals on still 3 lines: the new one joins a line that already exists, so this
    // covers a line that grows, not a new line.
    ASSERT_TRUE(waitLogged("<5>configuration read again: 5 terminals on 3 lines")) << clockd->errText;
    ASSERT_TRUE(eventually([&] { return onlineLines(5) == 1; })) << clockd->errText;
    ASSERT_TRUE(swipe(5, "52000001"));
    ASSERT_TRUE(eventually([&] { return archived().count("52000001") && held(5) == 0; }));

    writeConfig(configText("clear=sometimes\n"));
    ::kill(clockd->pid, SIGHUP);
    ASSERT_TRUE(waitLogged(configPath() + ": the new configuration is refused; the old one runs on"))
        << clockd->errText;
    EXPECT_EQ(logged("<3>" + configPath() + ":11: clear=sometimes: wants after-store or keep"), 1)
        << clockd->errText;
    // Terminal 5 came with the first reload, so storing its swipe shows that the refusal keeps the
    // grown list and doesn't fall back to the one clockd started with.
    ASSERT_TRUE(swipe(1, "52000002"));
    ASSERT_TRUE(swipe(5, "52000003"));
    ASSERT_TRUE(eventually([&] { return archived().count("52000002") && archived().count("52000003"); }));
    EXPECT_EQ(heldOn({1, 5}), 0);

    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
    EXPECT_EQ(logged("<5>stopped"), 1);
    // Counts the accepted reload alone; the refused one must not claim to have been read again.
    EXPECT_EQ(logged("configuration read again"), 1);
}

TEST_F(ClockdRunning, SigtermWhileSwipesComeStoresWhatItTookAndClearsNothingElse)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(allOnline(listed)) << clockd->errText;
    // Keeps making swipes on all four terminals while the test goes on, and records in made() the
    // cards to account for at the end.
    SwipeFlow flow(controlPort, listed, 20000);
    // Well into the collection: some swipes stored, more coming.
    ASSERT_TRUE(eventually([&] { return metric("clockd_records_stored_total") >= 40; }));
    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
    // Stopped only after clockd has exited, so swipes keep arriving through the whole shutdown. It
    // has to come before the counting, which needs terminals that no longer change.
    flow.stop();
    ASSERT_EQ(flow.failure(), "");
    EXPECT_EQ(logged("<5>stopping: "), 1);
    EXPECT_EQ(logged("<5>stopped"), 1);

    const auto stored = archived();
    // Starts from the times each card is stored and adds one for each copy still on a terminal.
    // Stored and cleared gives 1, never taken gives 1, stored but not cleared gives 1 + 1 = 2, and
    // a lost card is missing.
    std::map<std::string, int> everywhere = stored;
    for (int id : listed)
        for (const std::string &card : heldCards(id))
            ++everywhere[card];
    std::vector<std::string> lost, twice;
    for (const std::string &card : flow.made()) {
        // count comes first because at throws for a missing card, and a missing card is just what
        // a lost swipe looks like.
        const int n = everywhere.count(card) ? everywhere.at(card) : 0;
        if (n == 0)
            lost.push_back(card);
        else if (n > 1)
            twice.push_back(card);
    }
    EXPECT_EQ(lost, std::vector<std::string>{}) << "swipes neither stored nor on their terminal";
    EXPECT_EQ(twice, std::vector<std::string>{}) << "swipes stored twice, or stored and not cleared";
    // With nothing lost, equal sizes mean that the archive and the terminals hold no card the flow
    // did not make.
    EXPECT_EQ(everywhere.size(), flow.made().size());
}

} // namespace

int main(int argc, char **argv)
{
    // Lives until main returns, so the application object exists for the whole run. It keeps a
    // reference to argc, which InitGoogleTest then adjusts when it removes its own flags.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
