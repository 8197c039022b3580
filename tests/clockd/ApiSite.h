// The API's tests' site in this process: an archive of its own on either back
// end (users of each role with one password, a token of each role, swipes of
// two terminals, status rows), terminals that a collector works (SN-3 of the
// emulator on loopback, one whose port refuses every connection; with a
// serial line, SN-7 and SN-8 of the emulator on one pseudo-terminal), the API on a
// listener on loopback with clocks the test moves and the collector's lines
// for its commands, and a client that logs in and asks. Every secret a case
// uses and every log line and audit row it leaves are kept for the check at
// the end of the program that none of them holds a secret, and in the test
// run's ledger for the run's own (tests/support/TestLedger.h).
#pragma once

#include "archive/Accounts.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"
#include "clockd/Collector.h"
#include "clockd/Credentials.h"
#include "clockd/HttpServer.h"
#include "clockd/StoreWriter.h"
#include "clockd/api/Api.h"
#include "device/EntryLine.h"
#include "device/Halvex.h"
#include "sim/Simulator.h"
#include "tests/archive/ArchiveLocationFixture.h"
#include "tests/archive/TerminalModel.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestLedger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace apitest {

using Archive::Backend;
using Archive::Role;
using clockdtest::ParsedResponse;
namespace Api = Clockd::Api;
namespace Credentials = Clockd::Credentials;

inline const QString kPassword = QStringLiteral("correct horse battery staple");
inline const QString kWrongPassword = QStringLiteral("wrong horse battery staple");

// The users of the site, by role, and one more viewer to remove.
inline const char *userOf(Role role)
{
    switch (role) {
    case Role::Viewer: return "vera";
    case Role::Operator: return "otto";
    case Role::Admin: return "ada";
    }
    return "";
}
inline constexpr const char *kSpareUser = "spare";

inline std::string roleText(Role role) { return Archive::roleName(role).toStdString(); }

inline std::string text(const QJsonValue &v) { return v.toString().toStdString(); }

// What every case of the program left behind: secrets used, log lines and
// audit rows written (kept as each case ends, before its archive goes).
struct Leftovers {
    std::mutex mutex;
    std::vector<std::string> secrets;
    std::vector<std::string> lines; // log lines and audit rows

    static Leftovers &all()
    {
        static Leftovers leftovers;
        return leftovers;
    }
    void secret(const std::string &s)
    {
        std::lock_guard lock(mutex);
        if (!s.empty()) {
            secrets.push_back(s);
            testledger::keepSecret(s);
        }
    }
    void line(const std::string &s)
    {
        std::lock_guard lock(mutex);
        lines.push_back(s);
    }
};

// Long enough for any machine; every wait ends as soon as its condition holds.
inline constexpr auto kPatience = std::chrono::seconds(60);

// The emulated terminals the site's collector works, by their serial numbers.
inline constexpr const char *kAnswering = "SN-3";
inline constexpr int kAnsweringId = 3;
inline constexpr int kSilentId = 5; // on a port held unlistened: every connection is refused
inline constexpr const char *kSerialFirst = "SN-7";
inline constexpr const char *kSerialSecond = "SN-8";

struct SiteOptions {
    // SN-7 and SN-8 behind one pseudo-terminal (a serial line, which one
    // exchange at a time may use).
    bool serialLine = false;
    // The collector's interval: long enough that the terminals are polled at
    // the start and when a command brings a poll forward, unless a case polls
    // them all the time.
    std::chrono::milliseconds interval = std::chrono::hours(1);
    // The collector works the terminals; without it nothing but the case
    // writes to the archive (its polls write status rows and, in the
    // outbox, the terminals' events).
    bool collect = true;
};

// What the site's collector did, terminal by terminal.
class PollRecorder : public Clockd::CollectorListener {
public:
    struct Seen {
        int polls = 0;
        int failures = 0; // polls that found no answer or failed
    };

    void polled(const Clockd::TerminalWatch &w, const Clockd::PollOutcome &o,
                std::chrono::nanoseconds) override
    {
        std::lock_guard lock(m_mutex);
        Seen &s = m_seen[w.entry()];
        ++s.polls;
        s.failures += !o.watch.answered || !o.watch.error.isEmpty() ? 1 : 0;
        m_changed.notify_all();
    }
    void changed(const Clockd::TerminalWatch &, Clockd::TerminalWatch::Change) override {}
    void archiveState(bool, const QString &) override {}
    void statusWriteFailed(const QString &) override {}

    Seen of(const QString &entry)
    {
        std::lock_guard lock(m_mutex);
        return m_seen[entry];
    }
    // Waits until the entry was polled at least `polls` times (false when it never was).
    bool waitForPolls(const QString &entry, int polls)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_seen[entry].polls >= polls; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<QString, Seen> m_seen;
};

// A login by the session's cookie.
struct Login {
    std::string cookie; // "clockd_session=..."
    std::string csrf;
    std::string role;
};

// How a request is logged in.
struct Credential {
    std::string headers; // the header lines it adds
    static Credential none() { return {}; }
    static Credential session(const Login &l, bool withCsrf = true)
    {
        std::string h = "Cookie: " + l.cookie + "\r\n";
        if (withCsrf)
            h += "X-CSRF-Token: " + l.csrf + "\r\n";
        return {h};
    }
    static Credential token(const std::string &token) { return {"Authorization: Bearer " + token + "\r\n"}; }
};

class ApiSite {
public:
    explicit ApiSite(Backend backend, SiteOptions options = {}) : m_location(backend), m_options(options) {}
    ~ApiSite()
    {
        stop();
        if (m_silentPort >= 0)
            ::close(m_silentPort);
    }

    // Fails the test (fatally) when the site cannot be made.
    void create()
    {
        ASSERT_NO_FATAL_FAILURE(m_location.create());
        QString error;
        m_records = Archive::RecordArchive::open(m_location.location(), &error);
        ASSERT_TRUE(m_records) << error.toStdString();
        m_accounts = Archive::AccountStore::open(m_location.location(), &error);
        ASSERT_TRUE(m_accounts) << error.toStdString();
        Leftovers::all().secret(kPassword.toStdString());
        Leftovers::all().secret(kWrongPassword.toStdString());
        static const QString hash = Credentials::hashPassword(kPassword.toUtf8(), &error).value_or(QString());
        ASSERT_FALSE(hash.isEmpty()) << error.toStdString();
        for (Role role : {Role::Viewer, Role::Operator, Role::Admin}) {
            ASSERT_EQ(m_accounts->addUser(userOf(role), role, hash, at(-3600), &error), Archive::Change::Done)
                << error.toStdString();
            const QString token = Credentials::newToken();
            Leftovers::all().secret(token.toStdString());
            ASSERT_EQ(m_accounts->addToken(QString::fromLatin1(userOf(role)) + "-token", role,
                                           Credentials::tokenHash(token.toLatin1()), at(-3600), &error),
                      Archive::Change::Done)
                << error.toStdString();
            m_tokens[static_cast<int>(role)] = token.toStdString();
        }
        ASSERT_EQ(m_accounts->addUser(kSpareUser, Role::Viewer, hash, at(-3600), &error),
                  Archive::Change::Done);
        ASSERT_NO_FATAL_FAILURE(storeSwipes());
        ASSERT_NO_FATAL_FAILURE(startTerminals());
        ASSERT_NO_FATAL_FAILURE(writeStatus());
        ASSERT_NO_FATAL_FAILURE(start());
        if (m_options.collect) {
            ASSERT_NO_FATAL_FAILURE(startCollector());
        }
    }

    // A second API over the same archive: another clockd of the site, which
    // collects nothing.
    void createBeside(const ApiSite &other)
    {
        m_shared = &other;
        m_entries = other.m_entries;
        ASSERT_NO_FATAL_FAILURE(start());
    }

    void start()
    {
        m_settings.site = QStringLiteral("test-site");
        m_settings.location = location();
        m_settings.entries = {QStringLiteral("01,127.0.0.1,8000"), QStringLiteral("02,127.0.0.1,8001")};
        for (const auto &[terminal, entry] : m_entries)
            m_settings.entries.append(entry);
        const Api::ApiSettings &settings = m_settings;
        if (!m_fanout)
            m_fanout = std::make_unique<Clockd::EventFanout>(m_fanoutLimits);
        m_api = std::make_unique<Api::Api>(
            settings, *m_fanout,
            [this](Clockd::Priority, const QString &text) {
                std::lock_guard lock(m_mutex);
                m_log << text;
            },
            [this] { return QDateTime::currentDateTime().addSecs(m_offset.load()); },
            // The sessions' clock stands still but for advance(): no case
            // depends on how long the machine takes between two requests.
            [this] {
                return Api::Sessions::Clock::time_point() + std::chrono::hours(1000) +
                       std::chrono::seconds(m_offset.load());
            });
        Clockd::HttpLimits limits;
        limits.timeoutS = 120;
        m_http = std::make_unique<Clockd::HttpServer>(limits);
        m_http->setLog([this](const QString &text) {
            std::lock_guard lock(m_mutex);
            m_log << text;
        });
        m_api->addRoutes(*m_http);
        QString error;
        ASSERT_TRUE(m_http->start(QStringLiteral("127.0.0.1:0"), &error)) << error.toStdString();
    }

    // Stops the listener, then the collection, and keeps what the case left
    // for the final check.
    void stop()
    {
        if (!m_http)
            return;
        m_http->stop();
        m_http.reset();
        if (m_collector)
            m_collector->stop();
        if (m_sim)
            m_sim->stop();
        std::string lines;
        for (const QString &line : log()) {
            Leftovers::all().line(line.toStdString());
            lines += line.toStdString() + '\n';
        }
        testledger::keepLog("api", lines);
        if (!m_shared && m_accounts) {
            std::string rows;
            for (const Archive::AuditEntry &e : auditRows()) {
                const std::string row =
                    (e.actor + ' ' + e.address + ' ' + e.action + ' ' + e.parameters + ' ' + e.outcome)
                        .toStdString();
                Leftovers::all().line(row);
                rows += row + '\n';
            }
            testledger::keepAudit("api", rows);
        }
    }

    // The event stream's limits, before create().
    void setFanoutLimits(const Clockd::FanoutLimits &limits) { m_fanoutLimits = limits; }
    // What GET /api/v1/events streams: a case publishes into it as the feed would.
    Clockd::EventFanout &fanout() { return *m_fanout; }

    QString location() const { return m_shared ? m_shared->location() : m_location.location(); }
    // The device entry of an emulated terminal, by its serial number; or of
    // the one nobody answers ("silent").
    QString entryOf(const std::string &terminal) const { return m_entries.at(terminal); }
    sim::Simulator &sim() { return *m_sim; }
    Clockd::Collector &collector() { return *m_collector; }
    PollRecorder &polls() { return m_polls; }
    // A shorter wait of the operator's requests for their terminals' lines.
    void setLineWait(std::chrono::milliseconds wait)
    {
        m_settings.lineWait = wait;
        m_api->setSettings(m_settings);
    }
    // The proxies whose X-Forwarded-For the API believes.
    void setTrustedProxies(const QStringList &addresses)
    {
        m_settings.trustedProxies = addresses;
        m_api->setSettings(m_settings);
    }
    // The id of a card job the site started (a comparison on SN-3), started
    // at the first use.
    std::string jobId()
    {
        if (m_jobId.empty()) {
            const auto r =
                ask("POST", std::string("/api/v1/cards/diff?kind=black&terminal=") + kAnswering,
                    Credential::token(token(Role::Operator)), "card\n1001\n", "Content-Type: text/csv\r\n");
            EXPECT_TRUE(r && r->status == 202) << (r ? r->body : std::string("no answer"));
            if (r)
                m_jobId = json(*r).value("id").toString().toStdString();
        }
        return m_jobId;
    }
    const archivetest::ArchiveLocationFixture &archive() const { return m_location; }
    Archive::AccountStore &accounts() { return *m_accounts; }
    Clockd::HttpServer &http() { return *m_http; }
    quint16 port() const { return m_http->port(); }
    const std::string &token(Role role) const { return m_tokens[static_cast<int>(role)]; }

    // Moves both clocks of the API: the archive's rows' (the time now, moved)
    // and the sessions' (moved only by this).
    void advance(std::chrono::seconds by) { m_offset += by.count(); }
    QDateTime now() const { return QDateTime::currentDateTime().addSecs(m_offset.load()); }

    QStringList log()
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

    std::vector<Archive::AuditEntry> auditRows()
    {
        std::vector<Archive::AuditEntry> all;
        Archive::AuditQuery query;
        query.limit = Archive::kMostAuditRows;
        // Newest first, a page at a time back (bounded by the rows there are).
        for (int pages = 0; pages < 100; ++pages) {
            std::vector<Archive::AuditEntry> page;
            QString error;
            EXPECT_TRUE(m_accounts->readAudit(query, page, &error)) << error.toStdString();
            all.insert(all.end(), page.begin(), page.end());
            if (static_cast<int>(page.size()) < query.limit)
                break;
            query.before = page.back().id;
        }
        return all;
    }

    std::optional<ParsedResponse> ask(const std::string &method, const std::string &target,
                                      const Credential &credential = {}, const std::string &body = {},
                                      const std::string &extraHeaders = {})
    {
        std::string headers = credential.headers + extraHeaders;
        if (!body.empty() && extraHeaders.find("Content-Type") == std::string::npos)
            headers += "Content-Type: application/json\r\n";
        // "{job}" in a target is the site's card job.
        std::string path = target;
        if (const size_t at = path.find("{job}"); at != std::string::npos)
            path.replace(at, 5, jobId());
        return clockdtest::exchange(port(), clockdtest::httpRequest(method, path, headers, body),
                                    method == "HEAD");
    }

    // The answer to a login; the cookie and token it gave are kept as secrets.
    std::optional<ParsedResponse> tryLogin(const std::string &user, const QString &password,
                                           const std::string &extraHeaders = {})
    {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"user", QString::fromStdString(user)}, {"password", password}})
                .toJson(QJsonDocument::Compact);
        auto r = ask("POST", "/api/v1/session", {}, body.toStdString(), extraHeaders);
        if (r && r->status == 200) {
            Leftovers::all().secret(cookieOf(*r).substr(std::string("clockd_session=").size()));
            Leftovers::all().secret(json(*r).value("csrf").toString().toStdString());
        }
        return r;
    }

    // A login that must succeed (a failure fails the test, not fatally).
    Login login(Role role) { return login(userOf(role)); }
    Login login(const std::string &user)
    {
        const auto r = tryLogin(user, kPassword);
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : std::string("no answer"));
        if (!r || r->status != 200)
            return {};
        const QJsonObject o = json(*r);
        return {cookieOf(*r), o.value("csrf").toString().toStdString(),
                o.value("role").toString().toStdString()};
    }

    // "clockd_session=ID" of an answer's Set-Cookie.
    static std::string cookieOf(const ParsedResponse &r)
    {
        const std::string set = r.header("set-cookie");
        return set.substr(0, set.find(';'));
    }

    static QJsonObject json(const ParsedResponse &r)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
    }

    // The swipes stored: terminal SN-1 (entry 01) five, SN-2 (entry 02) three.
    static constexpr int kSwipes = 8;

    // The device list's entries from now on, as a reload gives them.
    void setEntries(const QStringList &entries)
    {
        Api::ApiSettings settings = m_api->core().settings();
        settings.entries = entries;
        m_api->setSettings(settings);
    }

    // A status row of an online terminal.
    void writeStatusRow(const QString &terminal, const QString &entry)
    {
        QString error;
        auto store = Archive::TerminalStatusStore::open(m_location.location(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        Archive::TerminalStatus row;
        row.terminal = terminal;
        row.entry = entry;
        row.online = true;
        row.since = row.updatedAt = at(-60);
        row.lastSeen = at(-1);
        ASSERT_TRUE(store->upsert(row, &error)) << error.toStdString();
    }

private:
    QDateTime at(int seconds) const { return QDateTime::currentDateTime().addSecs(seconds); }

    // The emulator's SN-3 on a TCP endpoint of its own, the silent terminal
    // on a port this site holds without listening, and (serialLine) SN-7 and
    // SN-8 on a pseudo-terminal COM7 of a folder of the site's own.
    void startTerminals()
    {
        static const std::string missing = Halvex::load(HALVEX_LIBRARY_DIR);
        ASSERT_EQ(missing, "");
        hx().SetPortTimeOut(200);
        m_sim = std::make_unique<sim::Simulator>();
        const int answering = m_sim->addTcp("127.0.0.1", 0, {kAnsweringId});
        int silent = 0;
        m_silentPort = testsupport::bindUnusedLoopbackPort(INADDR_LOOPBACK, &silent);
        ASSERT_GE(m_silentPort, 0);
        m_entries[kAnswering] =
            QString("%1,127.0.0.1,%2").arg(kAnsweringId, 2, 10, QLatin1Char('0')).arg(answering);
        m_entries["silent"] = QString("%1,127.0.0.1,%2").arg(kSilentId, 2, 10, QLatin1Char('0')).arg(silent);
        ASSERT_TRUE(
            m_sim->withTerminal(kAnsweringId, [](sim::TerminalState &t) { t.params[1] = kAnswering; }));
        if (m_options.serialLine) {
            ASSERT_TRUE(m_comDir.isValid());
            ::setenv("HALVEX_COM_DIR", m_comDir.path().toLocal8Bit().constData(), 1);
            m_sim->addPty("COM7", {7, 8}, m_comDir.path().toStdString());
            for (const auto &[id, serial] : {std::pair{7, kSerialFirst}, std::pair{8, kSerialSecond}}) {
                m_entries[serial] = QString("%1,COM7,115200").arg(id, 2, 10, QLatin1Char('0'));
                ASSERT_TRUE(m_sim->withTerminal({"COM7", id},
                                                [serial](sim::TerminalState &t) { t.params[1] = serial; }));
            }
        }
    }

    // The collector of the emulated terminals, its lines the API's; the case
    // starts once each terminal's first poll has ended, so that no poll of
    // the start takes what a case does to the terminals (the next ones come
    // after the interval).
    void startCollector()
    {
        Clockd::CollectorSettings settings;
        settings.archive = location();
        settings.interval = m_options.interval;
        settings.offlineAfter = std::chrono::hours(1);
        settings.retryMost = std::chrono::hours(1);
        settings.workers = 4;
        settings.makeStatusWriter = [location = location()](QString *error) {
            return Clockd::openStoreWriter(location, error);
        };
        m_collector = std::make_unique<Clockd::Collector>(settings, m_polls);
        std::vector<Clockd::LineSchedule::Terminal> terminals;
        for (const auto &[terminal, entry] : m_entries)
            terminals.push_back({entry, EntryLine::lineOf(entry)});
        m_collector->setTerminals(terminals);
        m_api->setLines(m_collector.get());
        // The first polls are spread over the interval: each is brought
        // forward, and is its terminal's first turn.
        for (const auto &[terminal, entry] : m_entries) {
            Clockd::LineCommand poll;
            poll.poll = true;
            ASSERT_TRUE(m_collector->queue(entry, std::move(poll))) << terminal;
        }
        m_collector->start();
        for (const auto &[terminal, entry] : m_entries)
            ASSERT_TRUE(m_polls.waitForPolls(entry, 1)) << terminal;
    }

    void storeSwipes()
    {
        // Cards as the terminal sends them, in code page 936 ("\xD5\xC5\xC8\xFD": 张三).
        const auto swipe = [](const std::string &card, const std::string &time, int32_t clockId) {
            archivetest::WireRecord w;
            w.card = card;
            w.time = time;
            w.serialNo = 5;
            w.version = "V1";
            return Archive::ArchivedRecord::fromClockRecord(clockId, archivetest::readAllLayout(w));
        };
        const std::vector<std::pair<QString, std::vector<Archive::ArchivedRecord>>> terminals = {
            {QStringLiteral("SN-1"),
             {swipe("1001", "20270103080000", 1), swipe("1002", "20270103080100", 1),
              swipe("1001", "20270103170000", 1), swipe("\xD5\xC5\xC8\xFD", "20270104080000", 1),
              swipe("1003", "no time", 1)}},
            {QStringLiteral("SN-2"),
             {swipe("1001", "20270103080000", 2), swipe("1002", "20270103123000", 2),
              swipe("1002", "20270104090000", 2)}},
        };
        for (const auto &[terminal, records] : terminals) {
            QString error;
            const QString entry = terminal == QLatin1String("SN-1") ? QStringLiteral("01,127.0.0.1,8000")
                                                                    : QStringLiteral("02,127.0.0.1,8001");
            auto intake = m_records->begin(terminal, entry, 1000, &error);
            ASSERT_TRUE(intake) << error.toStdString();
            for (const auto &r : records)
                ASSERT_TRUE(intake->add(r)) << intake->error().toStdString();
            ASSERT_TRUE(intake->finish(Archive::ClearOutcome::NotSent)) << intake->error().toStdString();
        }
    }

    void writeStatus()
    {
        QString error;
        auto store = Archive::TerminalStatusStore::open(m_location.location(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        Archive::TerminalStatus row;
        row.terminal = QStringLiteral("SN-1");
        row.entry = QStringLiteral("01,127.0.0.1,8000");
        row.online = true;
        row.since = at(-600);
        row.lastSeen = at(-1);
        row.recordsHeld = 3;
        row.clockDriftS = 0.5;
        row.version = QStringLiteral("V1");
        row.updatedAt = at(-1);
        row.collector = QStringLiteral("test:1");
        ASSERT_TRUE(store->upsert(row, &error)) << error.toStdString();
        // A terminal taken off the device list since.
        row.terminal = QStringLiteral("SN-9");
        row.entry = QStringLiteral("09,127.0.0.1,8009");
        row.online = false;
        row.lastError = QStringLiteral("不能联接到 09 机");
        ASSERT_TRUE(store->upsert(row, &error)) << error.toStdString();
        // The emulated terminals that answer are known by their serial
        // numbers from the start, so a case's first request finds them so.
        for (const auto &[terminal, entry] : m_entries) {
            if (terminal == "silent")
                continue;
            row.terminal = QString::fromStdString(terminal);
            row.entry = entry;
            row.online = true;
            row.lastError.clear();
            ASSERT_TRUE(store->upsert(row, &error)) << error.toStdString();
        }
    }

    archivetest::ArchiveLocationFixture m_location;
    SiteOptions m_options;
    QTemporaryDir m_comDir;
    int m_silentPort = -1;                    // the socket that holds the silent terminal's port
    std::map<std::string, QString> m_entries; // the emulated terminals' entries, by serial number
    std::unique_ptr<sim::Simulator> m_sim;
    PollRecorder m_polls;
    std::unique_ptr<Clockd::Collector> m_collector; // after what its workers use
    Api::ApiSettings m_settings;
    std::string m_jobId;
    const ApiSite *m_shared = nullptr;
    std::unique_ptr<Archive::RecordArchive> m_records;
    std::unique_ptr<Archive::AccountStore> m_accounts;
    std::string m_tokens[3];
    std::atomic<int64_t> m_offset{0};
    std::mutex m_mutex;
    QStringList m_log;
    Clockd::FanoutLimits m_fanoutLimits;
    std::unique_ptr<Clockd::EventFanout> m_fanout;
    std::unique_ptr<Api::Api> m_api;
    std::unique_ptr<Clockd::HttpServer> m_http; // last: its threads use the fields above
};

} // namespace apitest
