// The two scans of the device search and their probes: SerialScanWorker walks
// serial ports and device numbers, NetScanWorker IP addresses and device
// numbers, one probe after another (or, with the fast scan, many hosts side by
// side). They read the dialog and report through a ScanHost, so they run the
// same under the dialog, in tests and in benchmarks.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

// One for both scan kinds: true while a scan may go on. Start sets it, Stop
// clears it, and the end of a complete scan clears it.
extern std::atomic<bool> SearchRunning;

// The dialog's controls as the worker reads them, texts as they stand.
struct ScanSettings {
    QString startClockId = QStringLiteral("00");
    QString endClockId = QStringLiteral("10");
    QString delay = QStringLiteral("120");
    bool cmdVerify = true;
    // Serial page.
    QStringList portItems;
    int selectedPort = -1;
    QString rate = QStringLiteral("9600");
    bool allPorts = false;
    // TCP/IP page.
    QString ipAddress = QStringLiteral("192.168.23.232");
    QString ipPort = QStringLiteral("8000");
    bool allAddresses = false;
    bool fast = false;
};

// What a worker needs from the side that started it. Every member may be
// called from the worker's threads.
class ScanHost {
public:
    virtual ~ScanHost() = default;
    // Tested before every probe and before each of its steps that would reach
    // a device: false once Stop was pressed, a later scan took over, or nobody
    // waits for this scan any more.
    virtual bool running() const = 0;
    // The controls now, read where they live; nullopt when they can no longer
    // be read (the dialog is going away, a later scan took over): the worker
    // then ends quietly.
    virtual std::optional<ScanSettings> settings() = 0;
    // The text of the progress strip.
    virtual void progress(const QString &text) = 0;
    // A complete scan: the report and the offer to add the finds.
    virtual void finish(int total, const QStringList &found) = 0;
};

// One probe: where its progress goes, its command verification, and the
// calling worker's found list, to which a find is appended.
struct Probe {
    ScanHost &host;
    bool cmdVerify;
    QStringList &found;
};

// Serial probe of device clockId on port (COMn) at baudRate; 0 or 1 found.
int ProbeSerialPort(Probe &probe, int port, int baudRate, int clockId, int timeoutMs);
// TCP/IP probe of device clockId at address:tcpPort; 0 or 1 found.
int ProbeNetAddress(Probe &probe, const QString &address, int tcpPort, int clockId, int timeoutMs);

// The thread routines. Each reads its settings through host, probes until the
// scan is complete or host stops running, and calls host.finish only after a
// complete scan: a probe that Stop kept from calling its device leaves the
// scan incomplete. An address with characters outside plain ASCII is never
// probed.
void SerialScanWorker(ScanHost &host);
void NetScanWorker(ScanHost &host);

// The fast scan probes this many hosts at once.
inline constexpr int kFastScanConnections = 32;
