#include "search/SearchWorkers.h"

#include "device/Halvex.h"
#include "search/LibraryTurn.h"
#include "search/SearchRules.h"

#include <QByteArray>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

std::atomic<bool> SearchRunning{false};

using namespace SearchRules;

namespace {

struct NetOutcome {
    bool opened = false;
    bool found = false;
};

NetOutcome probeNet(Probe &probe, const QString &address, int tcpPort, int clockId, int timeoutMs)
{
    const HalvexApi &api = hx();
    api.SetPortTimeOut(timeoutMs);
    probe.host.progress(netProgressText(address, tcpPort, clockId));
    const QByteArray addressBytes = address.toLatin1();
    const HxHandle handle = api.OpenClientSocket(addressBytes.constData(), tcpPort);
    if (handle == 0)
        return {};
    NetOutcome outcome{true, false};
    api.SetCmdVerify(probe.cmdVerify ? 1 : 0);
    if (api.CallClock(handle, clockId)) {
        probe.found.append(netEntry(clockId, address, tcpPort));
        outcome.found = true;
        api.UnCallClock(handle);
    }
    api.CloseClientSocket(handle);
    return outcome;
}

// Device numbers of one port or address: first to last, or first alone when
// first is above last.
std::vector<int> clockIdsOf(int first, int last)
{
    std::vector<int> ids;
    for (int n = first;; ++n) {
        ids.push_back(n);
        if (n >= last)
            break;
    }
    return ids;
}

// Hosts probed side by side; a host that takes no connection is not tried
// again for its other device numbers. The finds come out in the order of the
// one-by-one scan. Settings are those read at the start.
void fastNetScan(ScanHost &host, const ScanSettings &s, const QString &base, int fromHost, int toHost)
{
    const std::vector<int> ids = clockIdsOf(clockIdFromText(s.startClockId), clockIdFromText(s.endClockId));
    const int tcpPort = tcpPortFromText(s.ipPort);
    const int timeoutMs = timeoutFromText(s.delay);
    const int hostCount = toHost - fromHost + 1;

    std::vector<QStringList> foundPerHost(size_t(std::max(hostCount, 0)));
    std::atomic<int> nextHost{0};
    std::atomic<bool> stopped{false};
    const auto keepWaiting = [&host] { return host.running(); };

    const auto scanHosts = [&] {
        for (int i = nextHost++; i < hostCount; i = nextHost++) {
            const QString address = hostAddress(base, fromHost + i);
            Probe probe{host, s.cmdVerify, foundPerHost[size_t(i)]};
            for (int id : ids) {
                if (!host.running()) {
                    stopped = true;
                    return;
                }
                const LibraryTurn::Probe turn(keepWaiting);
                if (!turn.entered()) {
                    stopped = true;
                    return;
                }
                if (!probeNet(probe, address, tcpPort, id, timeoutMs).opened)
                    break;
            }
        }
    };

    std::vector<std::thread> helpers;
    const int helperCount = std::min(kFastScanConnections, hostCount) - 1;
    for (int i = 0; i < helperCount; ++i) {
        try {
            helpers.emplace_back(scanHosts);
        } catch (const std::system_error &) {
            break; // fewer at once; this thread scans too
        }
    }
    scanHosts();
    for (std::thread &t : helpers)
        t.join();

    if (stopped)
        return;
    QStringList found;
    for (const QStringList &f : foundPerHost)
        found += f;
    host.finish(int(found.size()), found);
}

} // namespace

int ProbeSerialPort(Probe &probe, int port, int baudRate, int clockId, int timeoutMs)
{
    const HalvexApi &api = hx();
    api.SetPortTimeOut(timeoutMs);
    const HxHandle handle = api.OpenCommPort(port, baudRate);
    if (handle == 0)
        return 0;
    api.SetCmdVerify(probe.cmdVerify ? 1 : 0);
    probe.host.progress(serialProgressText(port, clockId));
    int found = 0;
    if (api.CallClock(handle, clockId)) {
        probe.found.append(serialEntry(clockId, port, baudRate));
        found = 1;
        api.UnCallClock(handle);
    }
    api.ClosePortHandle(handle);
    return found;
}

int ProbeNetAddress(Probe &probe, const QString &address, int tcpPort, int clockId, int timeoutMs)
{
    return probeNet(probe, address, tcpPort, clockId, timeoutMs).found ? 1 : 0;
}

void SerialScanWorker(ScanHost &host)
{
    std::optional<ScanSettings> s = host.settings();
    if (!s)
        return;
    const LibraryTurn::Scan scan([&host] { return host.running(); });
    if (!scan.entered())
        return;
    const int first = clockIdFromText(s->startClockId);
    const int last = clockIdFromText(s->endClockId);
    QStringList found;
    int total = 0;
    int portIndex = s->allPorts ? 0 : s->selectedPort;
    // 64 bits: a device number one past the largest int still compares.
    long long n = first;

    while (host.running()) {
        const int port = portNumberFromItem(itemAt(s->portItems, portIndex));
        const int baudRate = baudRateFromText(s->rate);
        const int timeoutMs = timeoutFromText(s->delay);
        {
            const LibraryTurn::Probe turn([&host] { return host.running(); });
            if (!turn.entered())
                return;
            Probe probe{host, s->cmdVerify, found};
            total += ProbeSerialPort(probe, port, baudRate, int(n), timeoutMs);
        }
        // Read between two probes: after this one (all ports, the list) and
        // before the next (port, rate, time-out, verification).
        s = host.settings();
        if (!s)
            return;
        ++n;
        if (n > last && s->allPorts) {
            n = first;
            ++portIndex;
        }
        const bool complete = s->allPorts ? portIndex >= s->portItems.size() : n > last;
        if (complete) {
            host.finish(total, found);
            return;
        }
    }
}

void NetScanWorker(ScanHost &host)
{
    std::optional<ScanSettings> s = host.settings();
    if (!s)
        return;
    const LibraryTurn::Scan scan([&host] { return host.running(); });
    if (!scan.entered())
        return;
    const int first = clockIdFromText(s->startClockId);
    const int last = clockIdFromText(s->endClockId);
    const AddressSplit split = splitAddress(s->ipAddress);
    int hostNumber = s->allAddresses ? kFirstHost : hostNumberFromText(split.host);

    if (s->fast) {
        fastNetScan(host, *s, split.base, hostNumber, s->allAddresses ? kLastHost : hostNumber);
        return;
    }

    QStringList found;
    int total = 0;
    long long n = first;
    while (host.running()) {
        const QString address = hostAddress(split.base, hostNumber);
        const int tcpPort = tcpPortFromText(s->ipPort);
        const int timeoutMs = timeoutFromText(s->delay);
        {
            const LibraryTurn::Probe turn([&host] { return host.running(); });
            if (!turn.entered())
                return;
            Probe probe{host, s->cmdVerify, found};
            total += ProbeNetAddress(probe, address, tcpPort, int(n), timeoutMs);
        }
        s = host.settings();
        if (!s)
            return;
        ++n;
        if (n > last && s->allAddresses) {
            n = first;
            ++hostNumber;
        }
        const bool complete = s->allAddresses ? hostNumber > kLastHost : n > last;
        if (complete) {
            host.finish(total, found);
            return;
        }
    }
}
