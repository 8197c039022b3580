// The programs of clockd_bench's runs: clockd and clocksim started with their
// output in files of the run's folder (so that a long run never blocks on a
// pipe), on the CPUs asked for, and measured through /proc.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

// The run's scratch folder: the archive, configurations, logs.
const fs::path &runDir();
// Empties the run's folder for the next scenario.
void freshRunDir();

// The programs started from now on run on these CPUs only.
void pinPrograms(const cpu_set_t &cpus);
// The CPUs of a list as taskset writes it: "0-1", "4,9", "0,2-3".
cpu_set_t parseCpus(const std::string &list);

int64_t nowMs(); // the system clock, as clocksim's swipe log has it
std::string readFile(const fs::path &path);
int countOf(const std::string &text, const std::string &what);
// A loopback port free now (clockd takes no port 0).
int freePort();

// A program with its standard output and error going to files of the run's
// folder; stopped when let go of.
class Program {
public:
    Program(const std::string &path, std::vector<std::string> args, const std::string &name);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    pid_t pid() const { return m_pid; }
    std::string out() const { return readFile(m_out); }
    std::string err() const { return readFile(m_err); }

    // Waits (bounded) until standard output or error holds text; ends the
    // run with both when it does not.
    void waitFor(const std::string &text, std::chrono::seconds most = std::chrono::seconds(30)) const;
    // SIGTERM, then SIGKILL if it is still there after 20 s.
    void stop();
    // Waits for the program to end by itself; its exit code, or -1 when a
    // signal ended it.
    int waitExit();

private:
    fs::path m_out, m_err;
    pid_t m_pid = -1;
};

// CPU seconds (user + system) of a process so far.
double cpuSeconds(pid_t pid);
// A field of /proc/PID/status in MB (VmRSS, VmHWM).
double statusMb(pid_t pid, const char *field);

// One clocksim: its TCP endpoints, control port and swipe log.
struct Sim {
    std::unique_ptr<Program> program;
    std::vector<std::string> endpoints; // "127.0.0.1:PORT"
    int controlPort = -1;
    fs::path swipeLog;
};

struct SiteShape {
    std::string name;
    int sims, endpoints, ids; // endpoints and device numbers of each clocksim
};

std::string hex2(int n);
// clocksims of the shape, each with the extra arguments.
std::vector<Sim> startSite(const SiteShape &shape, const std::vector<std::string> &extra);
// Control lines sent to every clocksim; ends the run when one is refused.
void controlAll(const std::vector<Sim> &sims, const std::string &lines);
std::vector<fs::path> logsOf(const std::vector<Sim> &sims);

// clockd over the sims' terminals (device numbers 00..ids-1 on each
// endpoint) into an SQLite archive in the run's folder, with its defaults but
// for the listener, the lines of [collect] given with --set and the further
// sections (events' destinations); waits for its start line.
std::unique_ptr<Program> startClockd(const std::vector<Sim> &sims, int ids, const std::string &sections = {});
fs::path archiveFile();
// The port of clockd's listener (of the last startClockd).
int clockdHttpPort();
// Lines [collect] takes, from --set.
void addCollectLine(const std::string &line);
const std::string &collectLines();

// Waits (bounded) for n lines holding text in clockd's log.
void waitForLines(const Program &clockd, const std::string &text, int n, std::chrono::seconds most);

struct Usage {
    double cpuPercent = 0; // of one core, over the window
    double rssEndMb = 0, rssPeakMb = 0;
    double simCpuPercent = 0; // every clocksim together
};

// CPU of clockd and the sims over a window, and clockd's memory.
class UsageWindow {
public:
    UsageWindow(const Program &clockd, const std::vector<Sim> &sims);
    void sample();
    Usage end();

private:
    const Program &m_clockd;
    const std::vector<Sim> &m_sims;
    SteadyClock::time_point m_start;
    double m_cpu = 0, m_simCpu = 0, m_rssPeak = 0;
};

} // namespace bench
