// The REST API of a real clockd under load, all on loopback: clockd over an
// SQLite archive of 10,000,000 swipes (bench/ApiArchive.h, made once into a
// cache folder of the build), collecting a site of 1,000 terminals (one
// clocksim of 50 endpoints of 20) whose status rows it writes itself, with an
// API token made by `clockd token add` as the bearer of every request.
//
//   terminals  GET /api/v1/terminals from wrk (Debian's wrk), 50 connections
//              on 2 threads: requests a second, p50/p90/p99 latency, errors
//   pages      GET /api/v1/records?card=CARD&limit=1000 and
//              ?from=DAY&to=DAY+1&limit=1000, every page of each followed
//              by its `next` cursor on one keep-alive connection: the first,
//              middle and last page's time and the slowest of all
//
// clockd, wrk and the pages' client run on the CPUs of --cpus (2 of them,
// as taskset would pin them), clocksim (and PostgreSQL) on the others (on a
// machine of 2 CPUs beside them).
//
// --postgres: the archive a database of a private PostgreSQL server on
// loopback (tests/support/PgTestServer.h), filled anew each run.
//
// api_load_bench [--cpus 0,1] [--seconds 10] [--cache DIR] [--postgres] [--keep]
#include "bench/ApiArchive.h"
#include "bench/SitePrograms.h"
#include "bench/SiteTable.h"
#include "tests/clockd/RawHttpClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <thread>

namespace {

using namespace bench;
using namespace std::chrono_literals;

constexpr int kEndpoints = 50;
constexpr int kIds = 20;
constexpr const char *kTokenName = "api-load-bench";

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "api_load_bench: %s\n", what.c_str());
    std::exit(1);
}

// A program run to its end; its standard output, or the run ended when it
// fails.
std::string runToEnd(const std::string &path, const std::vector<std::string> &args, const std::string &name)
{
    Program program(path, args, name);
    if (program.waitExit() != 0)
        fail(name + " failed:\n" + program.out() + program.err());
    return program.out();
}

std::string lastLine(const std::string &text)
{
    std::string last;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            last = line;
    return last;
}

// wrk's 50 connections all come from 127.0.0.1, as a reverse proxy's do:
// the per-address limit goes, as for such a site.
fs::path writeClockdConfig(const std::vector<Sim> &sims, const std::string &archive, int port)
{
    std::ofstream devices(runDir() / "Config.ini");
    devices << "[Clock]\n";
    for (const Sim &s : sims)
        for (const std::string &e : s.endpoints)
            for (int id = 0; id < kIds; ++id)
                devices << hex2(id) << ',' << e.substr(0, e.find(':')) << ',' << e.substr(e.find(':') + 1)
                        << "=1\n";
    const fs::path conf = runDir() / "clockd.conf";
    std::ofstream(conf) << "[site]\nname=bench\ndevices=" << (runDir() / "Config.ini").string()
                        << "\narchive=" << archive << "\n[http]\nlisten=127.0.0.1:" << port
                        << "\nconsole=\nconnections_per_address=0\n";
    return conf;
}

struct WrkResult {
    double requests = 0, seconds = 0;
    double p50Ms = 0, p90Ms = 0, p99Ms = 0, maxMs = 0;
    long errors = 0;
    std::string errorText;
    double bytesEach = 0; // an answer with its head
};

// wrk on the target for `seconds`, its figures from the script's last line.
WrkResult runWrk(const std::string &token, const std::string &url, int seconds)
{
    const fs::path script = runDir() / "wrk.lua";
    {
        // The token in a file of the run rather than on wrk's command line.
        std::ofstream lua(script);
        lua << "wrk.headers[\"Authorization\"] = \"Bearer " << token << "\"\n"
            << "done = function(summary, latency, requests)\n"
               "  local e = summary.errors\n"
               "  io.write(string.format(\"wrk-result %d %d %d %d %d %d %d %d %d %d %d %.0f\\n\",\n"
               "    summary.requests, summary.duration, latency:percentile(50), latency:percentile(90),\n"
               "    latency:percentile(99), latency.max, e.connect, e.read, e.write, e.status, e.timeout,\n"
               "    summary.bytes))\n"
               "end\n";
    }
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
    const std::string out = runToEnd(
        "/usr/bin/wrk",
        {"-t2", "-c50", "-d" + std::to_string(seconds) + "s", "--timeout", "5s", "-s", script.string(), url},
        "wrk");
    const size_t at = out.find("wrk-result ");
    if (at == std::string::npos)
        fail("wrk printed no result:\n" + out);
    std::istringstream in(out.substr(at + 11));
    double requests = 0, durationUs = 0, p50 = 0, p90 = 0, p99 = 0, max = 0;
    long connect = 0, read = 0, write = 0, status = 0, timeout = 0;
    double bytes = 0;
    in >> requests >> durationUs >> p50 >> p90 >> p99 >> max >> connect >> read >> write >> status >>
        timeout >> bytes;
    WrkResult r{requests, durationUs / 1e6, p50 / 1000, p90 / 1000, p99 / 1000, max / 1000, 0, {}, 0};
    r.bytesEach = requests > 0 ? bytes / requests : 0;
    r.errors = connect + read + write + status + timeout;
    r.errorText = "connect " + std::to_string(connect) + ", read " + std::to_string(read) + ", write " +
                  std::to_string(write) + ", status " + std::to_string(status) + ", timeout " +
                  std::to_string(timeout);
    return r;
}

void terminalList(const std::string &token, int port, int seconds)
{
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/terminals";
    std::printf("terminals: wrk -t2 -c50 on %s, 2 s to warm up, then %d s measured\n", url.c_str(), seconds);
    std::fflush(stdout);
    runWrk(token, url, 2);
    const WrkResult r = runWrk(token, url, seconds);
    const double rate = r.requests / r.seconds;
    add("terminals", "requests a second (50 connections)", fmt("%.0f", rate), ">= 5,000", rate >= 5000);
    add("terminals", "latency p50 / p90", fmt("%.2f", r.p50Ms) + fmt(" / %.2f ms", r.p90Ms));
    add("terminals", "latency p99", fmt("%.2f ms", r.p99Ms), "<= 20 ms", r.p99Ms <= 20);
    add("terminals", "slowest answer", fmt("%.1f ms", r.maxMs));
    add("terminals", "an answer's size", fmt("%.0f KB", r.bytesEach / 1000));
    add("terminals", "errors", std::to_string(r.errors) + " (" + r.errorText + ")", "0", r.errors == 0);
}

struct Page {
    double ms = 0;
    int records = 0;
    std::string next;
};

// Every page of the query, following `next` (at most `most` pages).
std::vector<Page> walk(clockdtest::RawHttpClient &client, const std::string &token, const std::string &query,
                       int most)
{
    std::vector<Page> pages;
    std::string after;
    while (static_cast<int>(pages.size()) < most) {
        const std::string target = "/api/v1/records?" + query + (after.empty() ? "" : "&after=" + after);
        const auto start = SteadyClock::now();
        if (!client.send(clockdtest::httpRequest("GET", target, "Authorization: Bearer " + token + "\r\n")))
            fail("the connection to clockd broke");
        const auto answer = client.readResponse();
        Page page;
        page.ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
        if (!answer || answer->status != 200)
            fail(target + ": " +
                 (answer ? std::to_string(answer->status) + " " + answer->body : "no answer"));
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object();
        page.records = static_cast<int>(body.value("records").toArray().size());
        page.next = body.value("next").toString().toStdString();
        pages.push_back(page);
        if (page.next.empty())
            break;
        // A key's ':' as it is: the query's reader takes it unencoded.
        after = page.next;
    }
    return pages;
}

void recordPages(const std::string &token, int port, const ApiArchiveShape &shape)
{
    std::printf("pages: every page of 1,000 of a card and of a day, following the cursor\n");
    std::fflush(stdout);
    clockdtest::RawHttpClient client(static_cast<unsigned short>(port));
    if (!client.connected())
        fail("clockd does not take a connection");
    struct Question {
        std::string name, query;
    };
    std::vector<Question> questions;
    for (int64_t c : {int64_t{0}, int64_t{shape.cards / 2}, int64_t{shape.cards - 1}})
        questions.push_back({"card", "card=" + shape.card(c) + "&limit=1000"});
    for (int d : {0, shape.days / 2, shape.days - 1})
        questions.push_back({"day", "from=" + shape.day(d) + "&to=" + shape.day(d + 1) + "&limit=1000"});
    // The first, middle and last page of each, and the slowest page, by kind.
    std::map<std::string, std::vector<double>> first, middle, last, all;
    std::map<std::string, std::string> pagesOf;
    for (const Question &q : questions) {
        const std::vector<Page> pages = walk(client, token, q.query, 1000);
        first[q.name].push_back(pages.front().ms);
        middle[q.name].push_back(pages[pages.size() / 2].ms);
        last[q.name].push_back(pages.back().ms);
        int records = 0;
        for (const Page &p : pages) {
            all[q.name].push_back(p.ms);
            records += p.records;
        }
        pagesOf[q.name] += (pagesOf[q.name].empty() ? "" : ", ") + std::to_string(pages.size()) + " pages (" +
                           std::to_string(records) + " swipes)";
    }
    const auto slowest = [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); };
    for (const std::string kind : {"card", "day"}) {
        const std::string scenario = "pages of a " + kind;
        add(scenario, "walked", pagesOf[kind]);
        add(scenario, "first page (slowest of 3)", fmt("%.1f ms", slowest(first[kind])), "<= 50 ms",
            slowest(first[kind]) <= 50);
        add(scenario, "middle page (slowest of 3)", fmt("%.1f ms", slowest(middle[kind])), "<= 50 ms",
            slowest(middle[kind]) <= 50);
        add(scenario, "last page (slowest of 3)", fmt("%.1f ms", slowest(last[kind])), "<= 50 ms",
            slowest(last[kind]) <= 50);
        add(scenario, "any page p50 / slowest",
            fmt("%.1f", percentile(all[kind], 0.5)) + fmt(" / %.1f ms", slowest(all[kind])), "<= 50 ms",
            slowest(all[kind]) <= 50);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::string cpus = "0,1";
    int seconds = 10;
    fs::path cache = fs::path(BENCH_CACHE_DIR) / "api-load";
    bool keep = false, postgres = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cpus" && i + 1 < argc)
            cpus = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::clamp(std::atoi(argv[++i]), 1, 600);
        else if (a == "--cache" && i + 1 < argc)
            cache = argv[++i];
        else if (a == "--keep")
            keep = true;
        else if (a == "--postgres")
            postgres = true;
        else {
            std::fprintf(
                stderr,
                "usage: api_load_bench [--cpus 0,1] [--seconds 10] [--cache DIR] [--postgres] [--keep]\n");
            return 2;
        }
    }
    if (!fs::exists("/usr/bin/wrk"))
        fail("needs wrk (apt-get install wrk; scripts/deps.sh installs it)");
    const cpu_set_t pair = parseCpus(cpus);
    cpu_set_t rest;
    CPU_ZERO(&rest);
    const int here = static_cast<int>(std::thread::hardware_concurrency());
    for (int c = 0; c < here; ++c)
        if (!CPU_ISSET(c, &pair))
            CPU_SET(c, &rest);
    std::printf(
        "api_load_bench: %d CPUs here; clockd, wrk and the pages' client on CPUs %s, clocksim%s on %s; "
        "archive %s\n",
        here, cpus.c_str(), postgres ? " and PostgreSQL" : "",
        CPU_COUNT(&rest) > 0 ? "the others" : "the same",
        postgres ? "in PostgreSQL, made anew" : cache.c_str());
    std::fflush(stdout);

    const ApiArchiveShape shape;
    std::string error;
    const cpu_set_t &others = CPU_COUNT(&rest) > 0 ? rest : pair;
    std::string archive;
    if (postgres) {
        // The server's processes take this thread's CPUs.
        sched_setaffinity(0, sizeof others, &others);
        archive = filledPostgres("api_load", shape, &error);
    } else {
        const fs::path file = cachedArchive(cache, shape, &error);
        if (!file.empty() && clearRunTables(file, &error))
            archive = file.string();
    }
    if (archive.empty())
        fail("the archive: " + error);
    freshRunDir();

    pinPrograms(others);
    std::vector<Sim> sims = startSite({"api", 1, kEndpoints, kIds}, {});
    const int port = freePort();
    const fs::path conf = writeClockdConfig(sims, archive, port);
    const std::string token = lastLine(
        runToEnd(CLOCKD_PATH, {"token", "add", kTokenName, "--role", "viewer", "--config", conf.string()},
                 "clockd-token"));
    pinPrograms(pair);
    auto clockd =
        std::make_unique<Program>(CLOCKD_PATH, std::vector<std::string>{"--config", conf.string()}, "clockd");
    clockd->waitFor(" started: site ");
    waitForLines(*clockd, ": online", kEndpoints * kIds, 120s);
    std::printf("  clockd (pid %d) collects %d terminals online\n", clockd->pid(), kEndpoints * kIds);
    std::fflush(stdout);
    // This process's client on the same CPUs as clockd.
    sched_setaffinity(0, sizeof pair, &pair);

    terminalList(token, port, seconds);
    if (postgres)
        add("clockd", "its connections to PostgreSQL", std::to_string(postgresConnections("api_load")));
    recordPages(token, port, shape);

    add("clockd", "resident memory at the end", fmt("%.0f MB", statusMb(clockd->pid(), "VmRSS:")));
    add("clockd", "offline lines in the log", std::to_string(countOf(clockd->err(), ": offline (")));
    clockd->stop();
    for (Sim &s : sims)
        s.program->stop();
    printTable();
    if (!keep)
        fs::remove_all(runDir());
    return 0;
}
