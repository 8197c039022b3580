// clockd at site scale: the clockd and clocksim programs over loopback, the
// archive an SQLite file in a temporary folder, clockd's settings its
// defaults (but for the listener, on a free port). Each scenario is a run of
// the programs:
//
//   site      1,000 terminals on 50 endpoints, 20 ms added to every reply, each
//             terminal swiping about every 10 s: swipe to committed row (p50,
//             p99), clockd's CPU and resident memory
//   small     the same with 100 terminals on 5 endpoints
//   large     10,000 terminals on 200 endpoints (4 clocksim of 50 x 50)
//   backlog   1,000 terminals holding 1,000 records each at the start, no
//             added latency: time until all are stored and cleared
//   offline   the site, then 500 terminals (25 endpoints) stop answering:
//             clockd's CPU, the offline lines in its log, the others' latency
//
// A swipe's latency is its time in clocksim's swipe log to the moment a reader
// thread (its own connection) sees its row: the reader asks for new rows
// every 50 ms, so latencies are late by 0..50 ms.
//
// clockd_bench [--minutes M] [--quick] [--only site,small,...] [--pin CPUS] [--set KEY=VALUE] [--keep]
//   --minutes  measuring time of each swiping scenario (default 5; --quick: 1)
//   --pin      run clockd and clocksim on these CPUs only (sched_setaffinity
//              list, e.g. 0-1 or 0,1)
//   --set      a line for clockd's [collect] section (workers=64), repeatable
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/sim/ControlClient.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const fs::path kDir = fs::temp_directory_path() / ("clockd-bench-" + std::to_string(::getpid()));
constexpr auto kPollEvery = 50ms; // the reader's resolution
constexpr auto kWarmUp = 20s;     // start-up polls (version, clock, first downloads) left out
constexpr auto kDrainMost = 15s;  // how long swipes of the window's end are waited for

std::optional<cpu_set_t> g_pin;
std::string g_collect; // lines for clockd's [collect] section (--set)

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A program with its standard output and error going to files, so that a
// long run never blocks on a pipe nobody reads; killed when let go of.
class Program {
public:
    Program(const std::string &path, std::vector<std::string> args, const std::string &name)
        : m_out(kDir / (name + ".out")), m_err(kDir / (name + ".err"))
    {
        args.insert(args.begin(), path);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child takes the spawning thread's CPUs.
        cpu_set_t before;
        CPU_ZERO(&before);
        if (g_pin) {
            sched_getaffinity(0, sizeof before, &before);
            sched_setaffinity(0, sizeof *g_pin, &*g_pin);
        }
        if (posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        if (g_pin)
            sched_setaffinity(0, sizeof before, &before);
        posix_spawn_file_actions_destroy(&fa);
        if (m_pid < 0) {
            std::fprintf(stderr, "cannot start %s\n", path.c_str());
            std::exit(1);
        }
    }
    ~Program() { stop(); }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    pid_t pid() const { return m_pid; }
    std::string out() const { return readFile(m_out); }
    std::string err() const { return readFile(m_err); }

    // Waits (bounded) until standard output or error holds text.
    void waitFor(const std::string &text, std::chrono::seconds most = 30s) const
    {
        const auto deadline = SteadyClock::now() + most;
        while ((out() + err()).find(text) == std::string::npos) {
            int status = 0;
            if (SteadyClock::now() > deadline || ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                std::fprintf(stderr, "%s: no \"%s\" within %llds:\n%s%s", m_out.stem().c_str(), text.c_str(),
                             static_cast<long long>(most.count()), out().c_str(), err().c_str());
                std::exit(1);
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    // SIGTERM, then SIGKILL if it is still there after 20 s.
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 400; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    fs::path m_out, m_err;
    pid_t m_pid = -1;
};

// CPU seconds (user + system) of a process so far.
double cpuSeconds(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    // Fields after the name: state is the 3rd of the line; utime and stime the 14th and 15th.
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in MB (VmRSS, VmHWM).
double statusMb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return static_cast<double>(std::atol(line.c_str() + std::strlen(field) + 1)) / 1024.0;
    return -1;
}

struct Sim {
    std::unique_ptr<Program> program;
    std::vector<std::string> endpoints; // "127.0.0.1:PORT"
    int controlPort = -1;
    fs::path swipeLog;
};

std::string hex2(int n)
{
    char s[12];
    std::snprintf(s, sizeof s, "%02X", static_cast<unsigned>(n) & 0xFFU);
    return s;
}

// One clocksim of `endpoints` ports with device numbers 00..ids-1 each.
Sim startSim(int index, int endpoints, int ids, const std::vector<std::string> &extra)
{
    Sim sim;
    sim.swipeLog = kDir / ("swipes" + std::to_string(index) + ".log");
    std::vector<std::string> args{"--tcp",       "127.0.0.1:0x" + std::to_string(endpoints),
                                  "--ids",       "00-" + hex2(ids - 1),
                                  "--swipe-log", sim.swipeLog.string(),
                                  "--control",   "127.0.0.1:0",
                                  "--seed",      std::to_string(index + 1)};
    args.insert(args.end(), extra.begin(), extra.end());
    sim.program = std::make_unique<Program>(CLOCKSIM_PATH, args, "clocksim" + std::to_string(index));
    sim.program->waitFor("ready control");
    const std::string ready = sim.program->out() + sim.program->err();
    std::istringstream lines(ready);
    for (std::string line; std::getline(lines, line);) {
        const std::string tcp = "ready tcp ";
        if (const size_t at = line.find(tcp); at != std::string::npos)
            sim.endpoints.push_back(
                line.substr(at + tcp.size(), line.find(' ', at + tcp.size()) - at - tcp.size()));
    }
    sim.controlPort = numberAfter(ready, "ready control 127.0.0.1:");
    if (static_cast<int>(sim.endpoints.size()) != endpoints || sim.controlPort <= 0) {
        std::fprintf(stderr, "clocksim's ready lines are not as expected:\n%s", ready.c_str());
        std::exit(1);
    }
    return sim;
}

void controlAll(const std::vector<Sim> &sims, const std::string &lines)
{
    for (const Sim &s : sims) {
        const std::string reply = control(s.controlPort, lines);
        if (reply.find("error") != std::string::npos || reply.find("ok") == std::string::npos) {
            std::fprintf(stderr, "control %s: %s\n", lines.c_str(), reply.c_str());
            std::exit(1);
        }
    }
}

// A loopback port free now (clockd takes no port 0).
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &size) != 0) {
        std::fprintf(stderr, "no free loopback port\n");
        std::exit(1);
    }
    ::close(fd);
    return ntohs(sa.sin_port);
}

// clockd over the sims' terminals, with its defaults but for the listener.
std::unique_ptr<Program> startClockd(const std::vector<Sim> &sims, int ids)
{
    std::ofstream devices(kDir / "Config.ini");
    devices << "[Clock]\n";
    int count = 0;
    for (const Sim &s : sims)
        for (const std::string &e : s.endpoints) {
            const std::string host = e.substr(0, e.find(':')), port = e.substr(e.find(':') + 1);
            for (int id = 0; id < ids; ++id, ++count)
                devices << hex2(id) << ',' << host << ',' << port << "=1\n";
        }
    devices.close();
    std::ofstream(kDir / "clockd.conf")
        << "[site]\ndevices=" << (kDir / "Config.ini").string()
        << "\narchive=" << (kDir / "records.sqlite").string() << "\n[collect]\n"
        << g_collect << "[http]\nlisten=127.0.0.1:" << freePort() << "\n";
    auto clockd = std::make_unique<Program>(
        CLOCKD_PATH, std::vector<std::string>{"--config", (kDir / "clockd.conf").string()}, "clockd");
    clockd->waitFor(" started: site ");
    std::printf("  clockd started, pid %d\n", clockd->pid());
    std::fflush(stdout);
    return clockd;
}

// The archive read as a client would, beside clockd: each new row matched to
// its swipe in the swipe logs.
class Reader {
public:
    explicit Reader(std::vector<fs::path> swipeLogs)
        : m_logs(std::move(swipeLogs)), m_offsets(m_logs.size(), 0)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Reader()
    {
        m_stop = true;
        m_thread.join();
    }

    struct Figures {
        int64_t rows = 0;
        int64_t swipes = 0;
        std::vector<double> latencyMs; // of swipes from `from` on, matched
        int64_t waiting = 0;           // swipes from `from` on not yet seen in the archive
    };

    // Swipes logged at or after fromMs (and before toMs); those still on the
    // endpoints in skip ("HOST:PORT", terminals that do not answer) are not
    // waited for.
    Figures figures(int64_t fromMs, int64_t toMs, const std::set<std::string> &skip = {}) const
    {
        std::lock_guard lock(m_mutex);
        Figures f;
        f.rows = m_rows;
        f.swipes = m_swipes;
        for (const auto &[swipeMs, seenMs] : m_matched)
            if (swipeMs >= fromMs && swipeMs < toMs)
                f.latencyMs.push_back(static_cast<double>(seenMs - swipeMs));
        for (const auto &[key, times] : m_swipesWaiting)
            if (!skip.contains(key.substr(0, key.find(' '))))
                for (int64_t t : times)
                    f.waiting += t >= fromMs && t < toMs;
        return f;
    }

    int64_t rows() const
    {
        std::lock_guard lock(m_mutex);
        return m_rows;
    }

    // Terminals whose status row says they hold no record.
    int64_t emptyTerminals() const
    {
        std::lock_guard lock(m_mutex);
        return m_empty;
    }

private:
    void run()
    {
        const QString name = QStringLiteral("bench-reader");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString((kDir / "records.sqlite").string()));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
            int64_t last = 0;
            auto lastStatus = SteadyClock::now();
            while (!m_stop) {
                const auto began = SteadyClock::now();
                readLogs();
                if (db.isOpen() || db.open()) {
                    QSqlQuery q(db);
                    // entry is "ID,HOST,PORT"; the swipe log names "HOST:PORT ID".
                    if (q.exec(QStringLiteral("SELECT id, entry, card FROM records WHERE id > %1 ORDER BY id")
                                   .arg(last))) {
                        const int64_t seen = nowMs();
                        std::lock_guard lock(m_mutex);
                        while (q.next()) {
                            last = q.value(0).toLongLong();
                            const QStringList e = q.value(1).toString().split(QLatin1Char(','));
                            if (e.size() != 3)
                                continue;
                            ++m_rows;
                            match(e[1].toStdString() + ':' + e[2].toStdString() + ' ' +
                                      e[0].toUpper().toStdString() + ' ' +
                                      q.value(2).toString().toStdString(),
                                  seen, false);
                        }
                    }
                    if (SteadyClock::now() - lastStatus > 1s &&
                        q.exec(
                            QStringLiteral("SELECT count(*) FROM terminal_status WHERE records_held = 0")) &&
                        q.next()) {
                        lastStatus = SteadyClock::now();
                        std::lock_guard lock(m_mutex);
                        m_empty = q.value(0).toLongLong();
                    }
                }
                std::this_thread::sleep_until(began + kPollEvery);
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    void readLogs()
    {
        for (size_t i = 0; i < m_logs.size(); ++i) {
            std::ifstream in(m_logs[i], std::ios::binary);
            if (!in)
                continue;
            in.seekg(static_cast<std::streamoff>(m_offsets[i]));
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t end = text.rfind('\n');
            if (end == std::string::npos)
                continue;
            m_offsets[i] += end + 1;
            std::istringstream lines(text.substr(0, end + 1));
            std::lock_guard lock(m_mutex);
            for (std::string line; std::getline(lines, line);) {
                const size_t space = line.find(' ');
                if (space == std::string::npos)
                    continue;
                ++m_swipes;
                std::string key = line.substr(space + 1);
                std::transform(key.begin(), key.end(), key.begin(), ::toupper);
                match(key, std::stoll(line.substr(0, space)), true);
            }
        }
    }

    // A swipe and its row, whichever is known first.
    void match(const std::string &key, int64_t ms, bool swipe)
    {
        auto &other = swipe ? m_rowsWaiting : m_swipesWaiting;
        if (auto it = other.find(key); it != other.end() && !it->second.empty()) {
            const int64_t t = it->second.front();
            it->second.pop_front();
            if (it->second.empty())
                other.erase(it);
            m_matched.emplace_back(swipe ? ms : t, swipe ? t : ms);
            return;
        }
        (swipe ? m_swipesWaiting : m_rowsWaiting)[key].push_back(ms);
    }

    std::vector<fs::path> m_logs;
    std::vector<size_t> m_offsets;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    int64_t m_rows = 0, m_swipes = 0, m_empty = 0;
    std::map<std::string, std::deque<int64_t>> m_swipesWaiting, m_rowsWaiting;
    std::vector<std::pair<int64_t, int64_t>> m_matched; // swipe ms, seen ms
    std::thread m_thread;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Usage {
    double cpuPercent = 0; // of one core, over the window
    double rssEndMb = 0, rssPeakMb = 0;
    double simCpuPercent = 0; // every clocksim together
};

// CPU of clockd and the sims over a window, and clockd's memory.
class UsageWindow {
public:
    UsageWindow(const Program &clockd, const std::vector<Sim> &sims) : m_clockd(clockd), m_sims(sims)
    {
        m_start = SteadyClock::now();
        m_cpu = cpuSeconds(clockd.pid());
        for (const Sim &s : sims)
            m_simCpu += cpuSeconds(s.program->pid());
    }
    void sample() { m_rssPeak = std::max(m_rssPeak, statusMb(m_clockd.pid(), "VmRSS:")); }
    Usage end()
    {
        sample();
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - m_start).count();
        Usage u;
        u.cpuPercent = 100.0 * (cpuSeconds(m_clockd.pid()) - m_cpu) / seconds;
        double sim = 0;
        for (const Sim &s : m_sims)
            sim += cpuSeconds(s.program->pid());
        u.simCpuPercent = 100.0 * (sim - m_simCpu) / seconds;
        u.rssEndMb = statusMb(m_clockd.pid(), "VmRSS:");
        u.rssPeakMb = std::max(m_rssPeak, statusMb(m_clockd.pid(), "VmHWM:"));
        return u;
    }

private:
    const Program &m_clockd;
    const std::vector<Sim> &m_sims;
    SteadyClock::time_point m_start;
    double m_cpu = 0, m_simCpu = 0, m_rssPeak = 0;
};

struct Row {
    std::string scenario, figure, value, goal;
    std::optional<bool> met;
};
std::vector<Row> g_table;

void add(const std::string &scenario, const std::string &figure, const std::string &value,
         const std::string &goal = {}, std::optional<bool> met = std::nullopt)
{
    g_table.push_back({scenario, figure, value, goal, met});
    std::printf("  %-34s %-28s %s%s\n", figure.c_str(), value.c_str(), goal.c_str(),
                met ? (*met ? "  met" : "  MISSED") : "");
    std::fflush(stdout);
}

std::string fmt(const char *format, double v)
{
    char s[64];
    std::snprintf(s, sizeof s, format, v);
    return s;
}

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

struct SiteShape {
    std::string name;
    int sims, endpoints, ids;
};

std::vector<Sim> startSite(const SiteShape &shape, const std::vector<std::string> &extra)
{
    std::vector<Sim> sims;
    for (int i = 0; i < shape.sims; ++i)
        sims.push_back(startSim(i, shape.endpoints, shape.ids, extra));
    return sims;
}

std::vector<fs::path> logsOf(const std::vector<Sim> &sims)
{
    std::vector<fs::path> logs;
    for (const Sim &s : sims)
        logs.push_back(s.swipeLog);
    return logs;
}

// Waits (bounded) for n lines holding text in clockd's log.
void waitForLines(const Program &clockd, const std::string &text, int n, std::chrono::seconds most)
{
    const auto deadline = SteadyClock::now() + most;
    for (;;) {
        const int count = countOf(clockd.err(), text);
        if (count >= n)
            return;
        if (SteadyClock::now() > deadline) {
            std::fprintf(stderr, "clockd logged %d of %d \"%s\" lines within %llds\n", count, n, text.c_str(),
                         static_cast<long long>(most.count()));
            return;
        }
        std::this_thread::sleep_for(200ms);
    }
}

void reportLatency(const std::string &name, const Reader &reader, int64_t fromMs, int64_t toMs,
                   const std::set<std::string> &skip = {})
{
    // The swipes of the window's end are waited for, at most kDrainMost.
    const auto deadline = SteadyClock::now() + kDrainMost;
    Reader::Figures f = reader.figures(fromMs, toMs, skip);
    while (f.waiting > 0 && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        f = reader.figures(fromMs, toMs, skip);
    }
    // A swipe never seen counts as the slowest of all.
    std::vector<double> all = f.latencyMs;
    all.insert(all.end(), static_cast<size_t>(f.waiting), INFINITY);
    const double p50 = percentile(all, 0.50) / 1000.0, p99 = percentile(all, 0.99) / 1000.0;
    add(name, "swipes measured (not archived)",
        std::to_string(f.latencyMs.size()) + " (" + std::to_string(f.waiting) + ")");
    add(name, "swipe -> committed p50", fmt("%.2f s", p50), "<= 1 s", p50 <= 1.0);
    add(name, "swipe -> committed p99", fmt("%.2f s", p99), "<= 2 s", p99 <= 2.0);
    add(name, "swipe -> committed max", fmt("%.2f s", percentile(all, 1.0) / 1000.0));
}

// Swiping terminals with 20 ms added to each reply: latency and cost.
void swiping(const SiteShape &shape, std::chrono::seconds window)
{
    std::printf("%s: %d terminals on %d endpoints (%d clocksim), 20 ms a reply, a swipe per terminal every "
                "10 s, %lld s measured\n",
                shape.name.c_str(), shape.sims * shape.endpoints * shape.ids, shape.sims * shape.endpoints,
                shape.sims, static_cast<long long>(window.count()));
    std::vector<Sim> sims = startSite(shape, {"--swipe-every", "10s"});
    controlAll(sims, "fault * late 20\n");
    const int terminals = shape.sims * shape.endpoints * shape.ids;
    Reader reader(logsOf(sims));
    auto clockd = startClockd(sims, shape.ids);
    std::this_thread::sleep_for(kWarmUp);
    const int64_t from = nowMs();
    UsageWindow usage(*clockd, sims);
    const auto end = SteadyClock::now() + window;
    while (SteadyClock::now() < end) {
        std::this_thread::sleep_for(1s);
        usage.sample();
    }
    const Usage u = usage.end();
    const int64_t to = nowMs();
    reportLatency(shape.name, reader, from, to);
    add(shape.name, "clockd CPU (% of one core)", fmt("%.1f %%", u.cpuPercent), "< 20 %", u.cpuPercent < 20);
    add(shape.name, "clockd CPU per 1,000 terminals", fmt("%.2f %%", u.cpuPercent * 1000.0 / terminals));
    add(shape.name, "clockd RSS peak / at end", fmt("%.0f", u.rssPeakMb) + fmt(" / %.0f MB", u.rssEndMb),
        "< 150 MB", u.rssPeakMb < 150);
    add(shape.name, "clocksim CPU (all)", fmt("%.1f %%", u.simCpuPercent));
    const std::string log = clockd->err();
    // A terminal that is slow but answering is never reported offline.
    add(shape.name, "offline lines in the log", std::to_string(countOf(clockd->err(), ": offline (")));
    clockd->stop();
    for (Sim &s : sims)
        s.program->stop();
}

// A million records waiting at the start, no added latency.
void backlog()
{
    constexpr int kPerTerminal = 1000;
    const SiteShape shape{"backlog", 1, 50, 20};
    const int terminals = shape.endpoints * shape.ids;
    std::printf("backlog: %d terminals on %d endpoints holding %d records each at clockd's start\n",
                terminals, shape.endpoints, kPerTerminal);
    std::vector<Sim> sims = startSite(shape, {"--records", std::to_string(kPerTerminal)});
    Reader reader({});
    const auto started = SteadyClock::now();
    auto clockd = startClockd(sims, shape.ids);
    UsageWindow usage(*clockd, sims);
    const int64_t all = static_cast<int64_t>(terminals) * kPerTerminal;
    std::optional<double> stored, cleared;
    const auto deadline = started + 600s;
    while ((!stored || !cleared) && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        usage.sample();
        const double t = std::chrono::duration<double>(SteadyClock::now() - started).count();
        if (!stored && reader.rows() >= all)
            stored = t;
        if (!cleared && reader.rows() >= all && reader.emptyTerminals() >= terminals)
            cleared = t;
    }
    const Usage u = usage.end();
    add("backlog", "records archived", std::to_string(reader.rows()) + " of " + std::to_string(all));
    if (stored)
        add("backlog", "all archived after",
            fmt("%.1f s", *stored) + fmt(" (%.0f records/s)", all / *stored));
    add("backlog", "all archived and cleared after", cleared ? fmt("%.1f s", *cleared) : "not within 600 s",
        "<= 60 s", cleared && *cleared <= 60);
    add("backlog", "clockd CPU (% of one core)", fmt("%.1f %%", u.cpuPercent));
    // No goal: each worker's archive connection keeps its own page cache.
    add("backlog", "clockd RSS peak", fmt("%.0f MB", u.rssPeakMb));
    clockd->stop();
    for (Sim &s : sims)
        s.program->stop();
}

// Half the site stops answering at once.
void offline(std::chrono::seconds window)
{
    const SiteShape shape{"offline", 1, 50, 20};
    std::printf(
        "offline: %d terminals on %d endpoints, 20 ms a reply; then 25 endpoints (500 terminals) answer "
        "nothing; %lld s measured after\n",
        shape.endpoints * shape.ids, shape.endpoints, static_cast<long long>(window.count()));
    std::vector<Sim> sims = startSite(shape, {"--swipe-every", "10s"});
    controlAll(sims, "fault * late 20\n");
    Reader reader(logsOf(sims));
    auto clockd = startClockd(sims, shape.ids);
    waitForLines(*clockd, ": online", shape.endpoints * shape.ids, 120s);
    std::string faults;
    std::set<std::string> silent;
    for (int e = 0; e < 25; ++e) {
        silent.insert(sims[0].endpoints[static_cast<size_t>(e)]);
        faults += "fault " + sims[0].endpoints[static_cast<size_t>(e)] + " noanswer\n";
    }
    controlAll(sims, faults);
    const auto faulted = SteadyClock::now();
    const int64_t from = nowMs();
    UsageWindow usage(*clockd, sims);
    waitForLines(*clockd, ": offline (", 500, 300s);
    const double allOffline = std::chrono::duration<double>(SteadyClock::now() - faulted).count();
    const auto end = faulted + std::max<std::chrono::seconds>(window, 60s);
    while (SteadyClock::now() < end) {
        std::this_thread::sleep_for(1s);
        usage.sample();
    }
    const Usage u = usage.end();
    const int64_t to = nowMs();

    // Each offline terminal is logged once, and no other.
    std::map<std::string, int> perEntry;
    std::istringstream lines(clockd->err());
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find(": offline ("); at != std::string::npos)
            ++perEntry[line.substr(3, line.find(' ') - 3)];
    int once = 0, more = 0;
    for (const auto &[entry, n] : perEntry)
        (n == 1 ? once : more) += 1;
    add("offline", "offline after the fault", fmt("%.1f s for all 500", allOffline));
    add("offline", "terminals logged offline",
        std::to_string(perEntry.size()) + " (" + std::to_string(once) + " once, " + std::to_string(more) +
            " more often)",
        "500, each once", perEntry.size() == 500 && more == 0);
    add("offline", "clockd CPU (% of one core)", fmt("%.1f %%", u.cpuPercent), "< 20 %", u.cpuPercent < 20);
    add("offline", "clockd RSS peak", fmt("%.0f MB", u.rssPeakMb), "< 150 MB", u.rssPeakMb < 150);
    // The swipes of the answering half; the others wait on their terminals.
    reportLatency("offline", reader, from, to, silent);
    clockd->stop();
    for (Sim &s : sims)
        s.program->stop();
}

std::optional<cpu_set_t> parseCpus(const std::string &list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    for (std::string part; std::getline(in, part, ',');) {
        const size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int c = first; c <= last; ++c)
            CPU_SET(c, &set);
    }
    return set;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int minutes = 5;
    std::string only = "site,small,large,backlog,offline", pin;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            minutes = 1;
        else if (a == "--minutes" && i + 1 < argc)
            minutes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--pin" && i + 1 < argc)
            pin = argv[++i];
        else if (a == "--set" && i + 1 < argc)
            g_collect += std::string(argv[++i]) + "\n";
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(
                stderr,
                "usage: clockd_bench [--minutes M] [--quick] [--only site,small,large,backlog,offline] "
                "[--pin CPUS] [--set KEY=VALUE] [--keep]\n");
            return 2;
        }
    }
    if (!pin.empty())
        g_pin = parseCpus(pin);
    std::printf("clockd_bench: %u CPUs here%s, %d min a swiping scenario, archive in %s%s%s\n",
                std::thread::hardware_concurrency(),
                pin.empty() ? "" : (", clockd and clocksim on CPUs " + pin).c_str(), minutes, kDir.c_str(),
                g_collect.empty() ? "" : ", [collect] ", g_collect.c_str());
    const std::chrono::seconds window(minutes * 60);
    const auto wanted = [&](const std::string &name) {
        return ("," + only + ",").find("," + name + ",") != std::string::npos;
    };
    const auto fresh = [] {
        fs::remove_all(kDir);
        fs::create_directories(kDir);
    };
    if (wanted("site")) {
        fresh();
        swiping({"site", 1, 50, 20}, window);
    }
    if (wanted("small")) {
        fresh();
        swiping({"small", 1, 5, 20}, window);
    }
    if (wanted("large")) {
        fresh();
        swiping({"large", 4, 50, 50}, window);
    }
    if (wanted("backlog")) {
        fresh();
        backlog();
    }
    if (wanted("offline")) {
        fresh();
        offline(window);
    }

    std::printf("\n| scenario | figure | value | goal | |\n|---|---|---|---|---|\n");
    for (const Row &r : g_table)
        std::printf("| %s | %s | %s | %s | %s |\n", r.scenario.c_str(), r.figure.c_str(), r.value.c_str(),
                    r.goal.c_str(), r.met ? (*r.met ? "met" : "**missed**") : "");
    if (!keep)
        fs::remove_all(kDir);
    return 0;
}
