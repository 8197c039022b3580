// The programs of clockd_bench's runs (bench/SitePrograms.h).
#include "bench/SitePrograms.h"

#include "tests/sim/ControlClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Starts the simulators and clockd as child processes, writes clockd's configuration and reads the
// processes' CPU and memory use from /proc. startSite yields the sims, startClockd turns their
// endpoints into device lines, and a UsageWindow then measures both over a span of time. The run's
// folder has to exist before the first Program, because the child's output files are opened in it.
// CPUs and [collect] lines sit in globals that a start reads, so they have to be set beforehand.
extern char **environ;

namespace bench {

using namespace std::chrono_literals;

namespace {

std::optional<cpu_set_t> g_pin;
std::string g_collect; // lines for clockd's [collect] section (--set)
int g_httpPort = 0;

// One clocksim of `endpoints` ports with device numbers 00..ids-1 each.
Sim startSim(int index, int endpoints, int ids, const std::vector<std::string> &extra)
{
    Sim sim;
    sim.swipeLog = runDir() / ("swipes" + std::to_string(index) + ".log");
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
        // The endpoint runs from the end of the marker to the next space; without one, the length
        // reaches past the line's end and substr cuts it there.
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

} // namespace

const fs::path &runDir()
{
    static const fs::path dir = fs::temp_directory_path() / ("clockd-bench-" + std::to_string(::getpid()));
    return dir;
}

void freshRunDir()
{
    fs::remove_all(runDir());
    fs::create_directories(runDir());
}

cpu_set_t parseCpus(const std::string &list)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    // For "0,2-3" the parts are 0, where first and last are both 0, and 2-3, which sets CPUs 2 and
    // 3. Text that is not a number makes stoi throw.
    for (std::string part; std::getline(in, part, ',');) {
        const size_t dash = part.find('-');
        const int first = std::stoi(part.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int c = first; c <= last; ++c)
            CPU_SET(c, &set);
    }
    return set;
}

void pinPrograms(const cpu_set_t &cpus) { g_pin = cpus; }

int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string readFile(const fs::path &path)
{
    // A file that cannot be opened gives an empty string, which cpuSeconds relies on for a process
    // that is gone.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int countOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel choose one, and getsockname reads the choice back.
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

Program::Program(const std::string &path, std::vector<std::string> args, const std::string &name)
    : m_out(runDir() / (name + ".out")), m_err(runDir() / (name + ".err"))
{
    args.insert(args.begin(), path);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // These pointers lead into the strings of args, so args must stay unchanged until the spawn is
    // done.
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
    // Without this the bench's own thread would stay on the programs' CPUs and compete with them.
    if (g_pin)
        sched_setaffinity(0, sizeof before, &before);
    posix_spawn_file_actions_destroy(&fa);
    if (m_pid < 0) {
        std::fprintf(stderr, "cannot start %s\n", path.c_str());
        std::exit(1);
    }
}

Program::~Program() { stop(); }

void Program::waitFor(const std::string &text, std::chrono::seconds most) const
{
    const auto deadline = SteadyClock::now() + most;
    // Both files are read afresh on each pass, and the text is looked for before the child's
    // state, so a program that wrote it and then ended still passes.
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

void Program::stop()
{
    // kill with -1 would reach every process the user may signal, and with 0 the bench's own
    // group. The check also makes a second stop, or one after waitExit, do nothing.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 400; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            // The process is reaped and its id may be given out again, so it must not be signalled
            // any more.
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

int Program::waitExit()
{
    int status = 0;
    // The wait has no time limit. The check of m_pid matters because waitpid(-1) would take any
    // child of the bench.
    const bool ended = m_pid > 0 && ::waitpid(m_pid, &status, 0) == m_pid;
    m_pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double cpuSeconds(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name stands in parentheses and may itself hold spaces or a closing one, so the last one
    // in the line marks its end.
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
    // The times are in clock ticks: at 100 a second, 250 and 50 ticks make 3.0 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double statusMb(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    // A line "VmRSS: 20480 kB" gives 20.0; atol passes over the blanks and stops at the unit. A
    // process without the field gives -1, which the maximum in sample ignores.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return static_cast<double>(std::atol(line.c_str() + std::strlen(field) + 1)) / 1024.0;
    return -1;
}

std::string hex2(int n)
{
    char s[12];
    // The mask keeps two digits: 255 gives FF, but 256 gives 00 again, so device numbers repeat
    // beyond 256 ids.
    std::snprintf(s, sizeof s, "%02X", static_cast<unsigned>(n) & 0xFFU);
    return s;
}

std::vector<Sim> startSite(const SiteShape &shape, const std::vector<std::string> &extra)
{
    std::vector<Sim> sims;
    for (int i = 0; i < shape.sims; ++i)
        sims.push_back(startSim(i, shape.endpoints, shape.ids, extra));
    return sims;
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

std::vector<fs::path> logsOf(const std::vector<Sim> &sims)
{
    std::vector<fs::path> logs;
    for (const Sim &s : sims)
        logs.push_back(s.swipeLog);
    return logs;
}

fs::path archiveFile() { return runDir() / "records.sqlite"; }

int clockdHttpPort() { return g_httpPort; }

// The newline keeps the last line apart from the [http] heading that startClockd writes after
// these.
void addCollectLine(const std::string &line) { g_collect += line + "\n"; }

const std::string &collectLines() { return g_collect; }

std::unique_ptr<Program> startClockd(const std::vector<Sim> &sims, int ids, const std::string &sections)
{
    std::ofstream devices(runDir() / "Config.ini");
    devices << "[Clock]\n";
    int count = 0;
    for (const Sim &s : sims)
        for (const std::string &e : s.endpoints) {
            const std::string host = e.substr(0, e.find(':')), port = e.substr(e.find(':') + 1);
            for (int id = 0; id < ids; ++id, ++count)
                devices << hex2(id) << ',' << host << ',' << port << "=1\n";
        }
    devices.close();
    g_httpPort = freePort();
    // This temporary stream is closed at the end of the statement, so the file is complete before
    // the spawn. The caller's sections come last and need headings of their own, or their lines
    // would fall under [http].
    std::ofstream(runDir() / "clockd.conf") << "[site]\ndevices=" << (runDir() / "Config.ini").string()
                                            << "\narchive=" << archiveFile().string() << "\n[collect]\n"
                                            << g_collect << "[http]\nlisten=127.0.0.1:" << g_httpPort << "\n"
                                            << sections;
    auto clockd = std::make_unique<Program>(
        CLOCKD_PATH, std::vector<std::string>{"--config", (runDir() / "clockd.conf").string()}, "clockd");
    clockd->waitFor(" started: site ");
    std::printf("  clockd started, pid %d\n", clockd->pid());
    std::fflush(stdout);
    return clockd;
}

void waitForLines(const Program &clockd, const std::string &text, int n, std::chrono::seconds most)
{
    const auto deadline = SteadyClock::now() + most;
    for (;;) {
        // Matches are counted, not lines, so a line holding the text twice counts as two. Running
        // out of time is reported but does not end the run, unlike in waitFor.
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

// The window keeps references, so clockd and the sims must outlive it, and the same processes must
// run from here to end, as CPU use is the difference of two readings.
UsageWindow::UsageWindow(const Program &clockd, const std::vector<Sim> &sims) : m_clockd(clockd), m_sims(sims)
{
    m_start = SteadyClock::now();
    m_cpu = cpuSeconds(clockd.pid());
    for (const Sim &s : sims)
        m_simCpu += cpuSeconds(s.program->pid());
}

void UsageWindow::sample() { m_rssPeak = std::max(m_rssPeak, statusMb(m_clockd.pid(), "VmRSS:")); }

Usage UsageWindow::end()
{
    sample();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - m_start).count();
    Usage u;
    // 3 s of CPU in a window of 10 s give 30; several busy cores can bring it above 100.
    u.cpuPercent = 100.0 * (cpuSeconds(m_clockd.pid()) - m_cpu) / seconds;
    double sim = 0;
    for (const Sim &s : m_sims)
        sim += cpuSeconds(s.program->pid());
    u.simCpuPercent = 100.0 * (sim - m_simCpu) / seconds;
    u.rssEndMb = statusMb(m_clockd.pid(), "VmRSS:");
    // VmHWM is the kernel's own peak and catches what falls between two samples; it counts from
    // the process's start, not the window's.
    u.rssPeakMb = std::max(m_rssPeak, statusMb(m_clockd.pid(), "VmHWM:"));
    return u;
}

} // namespace bench
