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

struct ProbeOutcome {
    // Stop (or a later Start) came before the device was called: no probe,
    // and the scan ends without a report.
    bool stopped = false;
    bool opened = false;
    bool found = false;
};

// Each step of a probe that would reach a device asks first: once the scan is
// stopped it contacts no device again, and closes what it has opened.
ProbeOutcome probeSerial(Probe &probe, int port, int baudRate, int clockId, int timeoutMs)
{
    const HalvexApi &api = hx();
    if (!probe.host.running())
        return {.stopped = true};
    api.SetPortTimeOut(timeoutMs);
    if (!probe.host.running())
        return {.stopped = true};
    const HxHandle handle = api.OpenCommPort(port, baudRate);
    if (handle == 0)
        return {};
    ProbeOutcome outcome{.opened = true};
    if (probe.host.running()) {
        api.SetCmdVerify(probe.cmdVerify ? 1 : 0);
        probe.host.progress(serialProgressText(port, clockId));
    }
    if (!probe.host.running()) {
        outcome.stopped = true;
    } else if (api.CallClock(handle, clockId)) {
        probe.found.append(serialEntry(clockId, port, baudRate));
        outcome.found = true;
        api.UnCallClock(handle);
    }
    api.ClosePortHandle(handle);
    return outcome;
}

ProbeOutcome probeNet(Probe &probe, const QString &address, int tcpPort, int clockId, int timeoutMs)
{
    // Never converted character by character: such an address is not probed
    // (Start refuses it before a scan begins).
    if (!isPlainAscii(address))
        return {};
    const HalvexApi &api = hx();
    if (!probe.host.running())
        return {.stopped = true};
    api.SetPortTimeOut(timeoutMs);
    if (!probe.host.running())
        return {.stopped = true};
    probe.host.progress(netProgressText(address, tcpPort, clockId));
    const QByteArray addressBytes = address.toLatin1();
    const HxHandle handle = api.OpenClientSocket(addressBytes.constData(), tcpPort);
    if (handle == 0)
        return {};
    ProbeOutcome outcome{.opened = true};
    if (probe.host.running())
        api.SetCmdVerify(probe.cmdVerify ? 1 : 0);
    if (!probe.host.running()) {
        outcome.stopped = true;
    } else if (api.CallClock(handle, clockId)) {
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
                const ProbeOutcome outcome = probeNet(probe, address, tcpPort, id, timeoutMs);
                if (outcome.stopped) {
                    stopped = true;
                    return;
                }
                if (!outcome.opened)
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
    return probeSerial(probe, port, baudRate, clockId, timeoutMs).found ? 1 : 0;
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
            const ProbeOutcome outcome = probeSerial(probe, port, baudRate, int(n), timeoutMs);
            if (outcome.stopped)
                return;
            total += outcome.found ? 1 : 0;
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
            const ProbeOutcome outcome = probeNet(probe, address, tcpPort, int(n), timeoutMs);
            if (outcome.stopped)
                return;
            total += outcome.found ? 1 : 0;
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
