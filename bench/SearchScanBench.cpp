// The TCP/IP subnet scan of the device search, one probe after another beside
// the fast scan (hosts side by side, a host that takes no connection not tried
// again), over 127.0.0.1-254 with emulator terminals on three hosts:
//  - Refusing: every other host refuses at once (nothing listens there);
//  - Silent: every other host lets connections time out (a listener whose
//    backlog is full drops new connection requests), as absent hosts do on a
//    real network.
// The times and the ratio are printed at the end, with whether both scans
// found the same devices in the same order (goal: fast at least 10 times
// faster on the silent network, same finds).
#include "device/Halvex.h"
#include "search/SearchWorkers.h"
#include "sim/Simulator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kTimeoutMs = 20;
const std::vector<int> kTerminalHosts = {5, 77, 200};

// A loopback host that accepts no connection: its listener's queue is full
// and never emptied.
class SilentHost {
public:
    SilentHost(int host, int port)
    {
        const sockaddr_in addr = address(host, port);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(m_listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(m_listener, 0) != 0) {
            return;
        }
        // Fill the queue until a connection request goes unanswered.
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_fillers.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
                continue;
            pollfd p{fd, POLLOUT, 0};
            if (errno == EINPROGRESS && ::poll(&p, 1, 100) == 0) {
                m_silent = true;
                break;
            }
        }
    }
    ~SilentHost()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentHost(const SilentHost &) = delete;
    SilentHost &operator=(const SilentHost &) = delete;
    bool silent() const { return m_silent; }

private:
    static sockaddr_in address(int host, int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl((127u << 24) | unsigned(host));
        return a;
    }
    int m_listener = -1;
    std::vector<int> m_fillers;
    bool m_silent = false;
};

struct Network {
    sim::Simulator sim;
    int port = 0;
    std::vector<std::unique_ptr<SilentHost>> silent;
    int silentCount = 0;

    explicit Network(bool silentHosts)
    {
        port = sim.addTcp("127.0.0." + std::to_string(kTerminalHosts[0]), 0, {1});
        for (size_t i = 1; i < kTerminalHosts.size(); ++i)
            sim.addTcp("127.0.0." + std::to_string(kTerminalHosts[i]), port, {1});
        if (!silentHosts)
            return;
        for (int h = 1; h <= 254; ++h) {
            if (std::find(kTerminalHosts.begin(), kTerminalHosts.end(), h) != kTerminalHosts.end())
                continue;
            silent.push_back(std::make_unique<SilentHost>(h, port));
            silentCount += silent.back()->silent() ? 1 : 0;
        }
    }
};

Network &network(bool silentHosts)
{
    static std::map<bool, std::unique_ptr<Network>> networks;
    auto &n = networks[silentHosts];
    if (!n)
        n = std::make_unique<Network>(silentHosts);
    return *n;
}

class BenchHost : public ScanHost {
public:
    explicit BenchHost(ScanSettings s) : m_settings(std::move(s)) {}
    bool running() const override { return true; }
    std::optional<ScanSettings> settings() override { return m_settings; }
    void progress(const QString &) override {}
    void finish(int, const QStringList &found) override { this->found = found; }
    QStringList found;

private:
    ScanSettings m_settings;
};

// What each scan found, by "fast/silent", "sequential/refusing", ...
std::map<std::string, QStringList> g_found;

void subnetScan(benchmark::State &state, bool fast, bool silentHosts)
{
    Network &net = network(silentHosts);
    ScanSettings s;
    s.ipAddress = QStringLiteral("127.0.0.1");
    s.ipPort = QString::number(net.port);
    s.allAddresses = true;
    s.startClockId = QStringLiteral("00");
    s.endClockId = QStringLiteral("01");
    s.delay = QString::number(kTimeoutMs);
    s.fast = fast;
    QStringList found;
    for (auto _ : state) {
        SearchRunning = true;
        BenchHost host(s);
        NetScanWorker(host);
        found = host.found;
    }
    state.counters["finds"] = double(found.size());
    state.counters["silent_hosts"] = net.silentCount;
    g_found[std::string(fast ? "fast" : "sequential") + (silentHosts ? "/silent" : "/refusing")] = found;
}

HalvexApi linkedLibrary()
{
    HalvexApi table;
#define LINKED(ret, name, params, args, fail) table.name = &::name;
    HALVEX_FUNCTIONS(LINKED)
#undef LINKED
    return table;
}

class TimeReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    Halvex::install(linkedLibrary());
    for (const bool silentHosts : {false, true}) {
        const char *networkName = silentHosts ? "Silent" : "Refusing";
        for (const bool fast : {false, true}) {
            const std::string name =
                std::string("SubnetScan/") + networkName + (fast ? "/Fast" : "/Sequential");
            benchmark::RegisterBenchmark(
                name.c_str(),
                [fast, silentHosts](benchmark::State &st) { subnetScan(st, fast, silentHosts); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(silentHosts && !fast ? 1 : 5);
        }
    }
    benchmark::Initialize(&argc, argv);
    TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char *networkName : {"Refusing", "Silent"}) {
        double tSeq = 0, tFast = 0;
        for (const auto &[name, t] : reporter.times) {
            if (name.rfind(std::string("SubnetScan/") + networkName + "/Sequential", 0) == 0)
                tSeq = t;
            if (name.rfind(std::string("SubnetScan/") + networkName + "/Fast", 0) == 0)
                tFast = t;
        }
        const std::string key = networkName == std::string("Silent") ? "/silent" : "/refusing";
        const bool same = g_found["sequential" + key] == g_found["fast" + key];
        std::printf("%-8s network: sequential %.1f ms, fast %.1f ms, %.1fx; same finds: %s (%lld)\n",
                    networkName, tSeq, tFast, tFast > 0 ? tSeq / tFast : 0.0, same ? "yes" : "NO",
                    static_cast<long long>(g_found["fast" + key].size()));
    }
    return 0;
}
