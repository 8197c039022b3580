// The API's answers over loopback, one client, on SQLite and on a private
// PostgreSQL: a page of 1,000 records first and from a cursor anywhere in an
// archive of API_BENCH_ROWS swipes (1,000,000 unless set), unfiltered and of
// one card; a day's swipes as CSV (records a second); a day's and a month's
// swipes counted by the hour, of all terminals and of one, for the console's
// chart; the terminal list of a site of 1,000 terminals. Each request on a connection of its own, as a
// console's fetch may be; the archive is filled by SQL beforehand.
//
// api_bench [--benchmark_filter=...]   API_BENCH_ROWS=10000000 for ten million
#include "archive/Accounts.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"
#include "clockd/Credentials.h"
#include "clockd/Daemon.h"
#include "clockd/HttpServer.h"
#include "clockd/api/Api.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/support/PgTestServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>

using namespace Clockd;
using namespace clockdtest;

namespace {

constexpr int kTerminals = 50;
constexpr int kSiteTerminals = 1000;
constexpr int kSecondsApart = 3; // between two swipes of the archive

int64_t rows()
{
    const char *text = std::getenv("API_BENCH_ROWS");
    const long long n = text ? std::atoll(text) : 0;
    return n > 0 ? n : 1000000;
}

// Swipe i: terminal SN-(i % 50) at position i / 50, cards in turn, 3 s apart.
std::string keyOf(int64_t i)
{
    return "swipe:SN-" + std::to_string(i % kTerminals) + ":" + std::to_string(i / kTerminals);
}
std::string cardOf(int64_t i) { return "9" + std::to_string(100000 + (i * 7) % 5000); }
QDateTime timeOf(int64_t i) { return QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(i * kSecondsApart); }

class Site {
public:
    // nullptr and *error when the archive cannot be made.
    static std::unique_ptr<Site> make(bool postgres, std::string *error)
    {
        auto site = std::unique_ptr<Site>(new Site);
        if (!site->fill(postgres, error) || !site->start(error))
            return nullptr;
        return site;
    }

    std::optional<ParsedResponse> get(const std::string &target) const
    {
        return exchange(m_http->port(),
                        httpRequest("GET", target, "Authorization: Bearer " + m_token + "\r\n"));
    }

private:
    Site() = default;

    bool run(QSqlDatabase &db, const QString &sql, std::string *error)
    {
        QSqlQuery q(db);
        if (q.exec(sql))
            return true;
        *error = q.lastError().text().toStdString();
        return false;
    }

    bool fill(bool postgres, std::string *error)
    {
        QString message;
        if (postgres) {
            if (!PgTest::server().ensureStarted(error) ||
                !PgTest::server().createDatabase("api_bench", error))
                return false;
            m_location = PgTest::server().uri("api_bench");
        } else {
            m_location = m_dir.filePath("records.sqlite");
        }
        if (!Archive::RecordArchive::open(m_location, &message)) {
            *error = message.toStdString();
            return false;
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", "fill");
            if (postgres) {
                db.setHostName("127.0.0.1");
                db.setPort(PgTest::server().port());
                db.setUserName("postgres");
                db.setDatabaseName("api_bench");
            } else {
                db.setDatabaseName(m_location);
            }
            if (!db.open()) {
                *error = db.lastError().text().toStdString();
                return false;
            }
            const QString n = QString::number(rows() - 1);
            const QString columns = "terminal, position, entry, clock_id, card, swiped_at, swipe_time, flag, "
                                    "recharge_count, amount, balance, batch, fingerprint, collected_at";
            const QString insert =
                postgres ? "INSERT INTO records (" + columns +
                               ") SELECT 'SN-' || (i % 50), i / 50, 'e', 1 + i % 50, '9' || (100000 + (i * "
                               "7) % 5000),"
                               " TIMESTAMP '2024-01-01' + i * INTERVAL '3 seconds', '', 0, 0, 0, 0, false, i,"
                               " TIMESTAMP '2024-01-01' FROM generate_series(0, " +
                               n + ") i"
                         : "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + n +
                               ") INSERT INTO records (" + columns +
                               ") SELECT 'SN-' || (i % 50), i / 50, 'e', 1 + i % 50, '9' || (100000 + (i * "
                               "7) % 5000),"
                               " datetime('2024-01-01', '+' || (i * 3) || ' seconds'), '', 0, 0, 0, 0, 0, i,"
                               " '2024-01-01 00:00:00' FROM n";
            const bool ok = (postgres || run(db, "PRAGMA synchronous=OFF", error)) &&
                            run(db, insert, error) &&
                            run(db, postgres ? "ANALYZE records" : "ANALYZE", error);
            db.close();
            if (!ok)
                return false;
        }
        QSqlDatabase::removeDatabase("fill");
        auto status = Archive::TerminalStatusStore::open(m_location, &message);
        std::vector<Archive::TerminalStatus> statusRows;
        for (int t = 0; t < kSiteTerminals; ++t) {
            Archive::TerminalStatus row;
            row.terminal = QString("SN-%1").arg(t);
            row.entry =
                QString("%1,10.0.%2.%3,8000").arg(t % 256, 2, 16, QChar('0')).arg(t / 250).arg(t % 250);
            row.online = t % 10 != 0;
            row.since = row.updatedAt = QDateTime::currentDateTime();
            row.lastSeen = row.since;
            row.recordsHeld = t;
            row.clockDriftS = 0.5;
            row.version = "V3.2";
            row.collector = "bench:1";
            statusRows.push_back(row);
            m_settings.entries.append(row.entry);
        }
        auto accounts = Archive::AccountStore::open(m_location, &message);
        m_token = Credentials::newToken().toStdString();
        if (!status || !status->upsertMany(statusRows, &message) || !accounts ||
            accounts->addToken("bench", Archive::Role::Viewer,
                               Credentials::tokenHash(QByteArray::fromStdString(m_token)),
                               QDateTime::currentDateTime(), &message) != Archive::Change::Done) {
            *error = message.toStdString();
            return false;
        }
        return true;
    }

    bool start(std::string *error)
    {
        m_settings.site = "bench";
        m_settings.location = m_location;
        m_api = std::make_unique<Api::Api>(m_settings, m_fanout, [](Priority, const QString &) {});
        m_http = std::make_unique<HttpServer>();
        m_api->addRoutes(*m_http);
        QString message;
        if (m_http->start("127.0.0.1:0", &message))
            return true;
        *error = message.toStdString();
        return false;
    }

    QTemporaryDir m_dir;
    QString m_location;
    Api::ApiSettings m_settings;
    std::string m_token;
    EventFanout m_fanout; // the event stream, which this benchmark does not ask for
    std::unique_ptr<Api::Api> m_api;
    std::unique_ptr<HttpServer> m_http;
};

// The site of a back end (0 SQLite, 1 PostgreSQL), made at its first use.
Site *siteOf(benchmark::State &state)
{
    static std::map<int64_t, std::unique_ptr<Site>> sites;
    const int64_t backend = state.range(0);
    if (!sites.count(backend)) {
        std::string error;
        sites[backend] = Site::make(backend == 1, &error);
        if (!sites[backend])
            state.SkipWithError(error.c_str());
    }
    return sites[backend].get();
}

// One answer per iteration, its milliseconds in "max_ms"; false (the run
// skipped) when one is not 200.
template <typename Target>
void measure(benchmark::State &state, Site &site, Target target, int64_t items)
{
    double slowest = 0;
    for (auto _ : state) {
        const std::string t = target();
        const auto start = std::chrono::steady_clock::now();
        const auto r = site.get(t);
        slowest = std::max(
            slowest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!r || r->status != 200) {
            state.SkipWithError(("not answered: " + t + " " + (r ? r->body.substr(0, 200) : "")).c_str());
            return;
        }
    }
    state.counters["max_ms"] = slowest;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * items);
}

void BM_RecordsPage(benchmark::State &state)
{
    Site *site = siteOf(state);
    if (!site)
        return;
    std::mt19937_64 random(7);
    const bool anywhere = state.range(1) == 1;
    measure(
        state, *site,
        [&] {
            return anywhere
                       ? "/api/v1/records?limit=1000&after=" + keyOf(static_cast<int64_t>(random() % rows()))
                       : std::string("/api/v1/records?limit=1000");
        },
        1000);
}
BENCHMARK(BM_RecordsPage)
    ->ArgNames({"postgres", "anywhere"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A card's swipes from a time anywhere in the archive: its index searched
// from there, a page of what it has (a card swipes every 15,000 s here).
void BM_RecordsPageOfACard(benchmark::State &state)
{
    Site *site = siteOf(state);
    if (!site)
        return;
    std::mt19937_64 random(11);
    measure(
        state, *site,
        [&] {
            const int64_t i = static_cast<int64_t>(random() % rows());
            return "/api/v1/records?limit=1000&card=" + cardOf(i) +
                   "&from=" + timeOf(i).toString("yyyy-MM-ddTHH:mm:ss").toStdString();
        },
        1);
}
BENCHMARK(BM_RecordsPageOfACard)
    ->ArgName("postgres")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A day (28,800 swipes) as CSV, streamed.
void BM_RecordsCsvOfADay(benchmark::State &state)
{
    Site *site = siteOf(state);
    if (!site)
        return;
    measure(
        state, *site, [] { return std::string("/api/v1/records.csv?from=2024-01-10&to=2024-01-11"); },
        86400 / kSecondsApart);
}
BENCHMARK(BM_RecordsCsvOfADay)
    ->ArgName("postgres")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The swipes of a day (28,800; one terminal's: 576) or of 31 days counted by
// the hour, from a day anywhere in the archive.
void BM_RecordsHourly(benchmark::State &state)
{
    Site *site = siteOf(state);
    if (!site)
        return;
    const bool oneTerminal = state.range(1) == 1;
    const int days = static_cast<int>(state.range(2));
    const int64_t spanDays = rows() * kSecondsApart / 86400;
    std::mt19937_64 random(13);
    measure(
        state, *site,
        [&] {
            const QDate day =
                QDate(2024, 1, 1)
                    .addDays(static_cast<int64_t>(random() % std::max<int64_t>(1, spanDays - days)));
            return "/api/v1/records/hourly?from=" + day.toString(Qt::ISODate).toStdString() +
                   "&to=" + day.addDays(days).toString(Qt::ISODate).toStdString() +
                   (oneTerminal ? "&terminal=SN-7" : "");
        },
        int64_t{days} * 86400 / kSecondsApart / (oneTerminal ? kTerminals : 1));
}
BENCHMARK(BM_RecordsHourly)
    ->ArgNames({"postgres", "terminal", "days"})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({0, 0, 31})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({1, 0, 31})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TerminalList(benchmark::State &state)
{
    Site *site = siteOf(state);
    if (!site)
        return;
    measure(
        state, *site, [] { return std::string("/api/v1/terminals"); }, 1);
}
BENCHMARK(BM_TerminalList)->ArgName("postgres")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // As clockd's main does: the zone read once, not at each time written.
    Clockd::readTimeZoneOnce();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
