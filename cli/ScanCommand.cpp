// clockctl scan: the search dialog's scans of a network or serial ports, each
// find printed as a device entry.
#include "cli/CliSupport.h"

#include "platform/Convert.h"
#include "search/SearchRules.h"
#include "search/SearchWorkers.h"
#include "search/SerialPorts.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace ClockCtl {
namespace {

// Holds the option texts as typed. An empty string means the option was not given, which is how
// commandScan tells a network scan from a serial one.
struct ScanOptions {
    std::string net;
    std::string serial;
    std::string ids;
    std::string baud;
    bool all = false;
    bool fast = false;
};

const QRegularExpression &idsForm()
{
    // Both ends are captured apart, one or two hex digits each: 0A-1F gives 0A and 1F. The static
    // is built once, on first use.
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f]{1,2})-([0-9A-Fa-f]{1,2})$"));
    return form;
}

const QRegularExpression &netForm()
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})(?::(\\d{1,5}))?$"));
    return form;
}

// Stands in for the dialog: a scan worker takes its settings from here, asks whether to go on, and
// hands back progress and finds. commandScan reads the result once the worker has returned.
class CliScanHost : public ScanHost {
public:
    explicit CliScanHost(ScanSettings settings, bool progress)
        : m_settings(std::move(settings)), m_progress(progress)
    {
    }
    bool running() const override { return !m_stopped.load() && SearchRunning.load(); }
    std::optional<ScanSettings> settings() override
    {
        // A stop request is noticed only when the worker asks for its settings. It is latched in
        // m_stopped, so running() stays false from then on. The settings are still returned, and
        // the worker learns of the stop through running().
        if (stopRequested(0))
            m_stopped.store(true);
        return m_settings;
    }
    void progress(const QString &text) override
    {
        if (m_progress) {
            std::lock_guard lock(m_mutex);
            // The carriage return rewrites the same line, and padding to 60 columns wipes the rest
            // of a longer earlier text. Writing to stderr keeps the finds on stdout free of it.
            std::fprintf(stderr, "\r%-60s", text.toLocal8Bit().constData());
        }
    }
    void finish(int, const QStringList &found) override
    {
        std::lock_guard lock(m_mutex);
        m_found = found;
        // Set only here, so a worker that ends without calling finish() makes commandScan report a
        // stopped scan.
        m_complete = true;
    }
    bool complete() const { return m_complete; }
    QStringList found() const { return m_found; }

private:
    ScanSettings m_settings;
    bool m_progress;
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    QStringList m_found;
    bool m_complete = false;
};

int commandScan(const Common &c, const ScanOptions &o)
{
    // The two tests are equal when both options are missing or both are given, so exactly one of
    // them gets past this line.
    if (o.net.empty() == o.serial.empty())
        throw UsageError{"scan wants either --net ADDRESS[:TCPPORT] or --serial COMn|all"};
    const auto ids = idsForm().match(fromArg(o.ids));
    ScanSettings s;
    s.startClockId = ids.captured(1);
    s.endClockId = ids.captured(2);
    // Equal ends pass, so 05-05 is a valid range of one number.
    if (SearchRules::clockIdFromText(s.startClockId) > SearchRules::clockIdFromText(s.endClockId))
        throw UsageError{"--ids: the first number is above the last"};
    // A time-out of zero or less counts as not given and becomes 120 ms.
    s.delay = QString::number(c.timeoutMs > 0 ? c.timeoutMs : 120);
    if (!o.net.empty()) {
        if (!o.baud.empty())
            throw UsageError{"--baud goes with --serial"};
        const auto net = netForm().match(fromArg(o.net));
        s.ipAddress = net.captured(1);
        // Without a port in the text, ipPort keeps the value ScanSettings starts with.
        if (!net.captured(2).isEmpty())
            s.ipPort = net.captured(2);
        s.allAddresses = o.all;
        s.fast = o.fast;
    } else {
        if (o.all || o.fast)
            throw UsageError{"--all and --fast go with --net"};
        const QString port = fromArg(o.serial);
        if (port == QLatin1String("all")) {
            s.portItems = SearchRules::portItems(ListSerialPorts());
            s.allPorts = true;
            // With no ports to search, the worker is never started and the result is Ok, not
            // NoAnswer; JSON callers still get an empty array.
            if (s.portItems.isEmpty()) {
                if (c.json)
                    printJson(QJsonArray());
                return Ok;
            }
        } else {
            s.portItems = {port};
            // The list holds just the named port, so index 0 selects it.
            s.selectedPort = 0;
        }
        if (!o.baud.empty())
            s.rate = fromArg(o.baud);
    }
    // The host takes its own copy of the settings, so s must be complete by now. Progress is shown
    // only when stderr is a terminal, which keeps it out of redirected logs.
    CliScanHost host(s, ::isatty(STDERR_FILENO) == 1);
    // Must come before the worker starts, because running() is false while this flag is down.
    SearchRunning.store(true);
    if (!o.net.empty())
        NetScanWorker(host);
    else
        SerialScanWorker(host);
    SearchRunning.store(false);
    if (::isatty(STDERR_FILENO) == 1)
        std::fprintf(stderr, "\n");
    const QStringList found = host.found();
    if (c.json) {
        QJsonArray out;
        for (const QString &entry : found)
            out.append(entry);
        printJson(out);
    } else {
        for (const QString &entry : found)
            printOut(entry);
    }
    // The finds are printed before this check, so a stopped scan still delivers what finish()
    // handed over, if anything, but exits with Failed.
    if (!host.complete()) {
        printErr(QStringLiteral("scan stopped before it was complete"));
        return Failed;
    }
    return found.isEmpty() ? NoAnswer : Ok;
}

} // namespace

void addScanCommand(CommandLine &line)
{
    const Common &c = line.common();
    // The options are bound to these fields and filled in after this function has returned; the
    // handler's copy of the pointer keeps them alive until then.
    auto o = std::make_shared<ScanOptions>();
    CLI::App *scan =
        line.addCommand(line.program(), "scan",
                        "scan --net ADDRESS[:TCPPORT] [--all] --ids 00-10 [--fast]\n"
                        "scan --serial COMn|all [--baud 9600] --ids 00-10",
                        "Searches like the search dialog: --all takes every host 1..254 of the\n"
                        "address's network, --fast probes many hosts side by side. Each find is printed\n"
                        "as a device entry. --timeout is the probe time-out (default 120 ms).",
                        [&c, o] { return commandScan(c, *o); });
    withRule(scan->add_option("--net", o->net, "the address to search, or with --all its network")
                 ->type_name("ADDRESS[:TCPPORT]"),
             "ADDRESS[:TCPPORT]", "wants an IPv4 address, optionally :TCPPORT",
             [](const QString &text) { return netForm().match(text).hasMatch(); });
    scan->add_flag("--all", o->all, "every host 1..254 of the address's network");
    scan->add_flag("--fast", o->fast, "probe many hosts side by side");
    withRule(scan->add_option("--serial", o->serial, "one serial port, or all"), "COMn|all",
             "wants COMn or all", [](const QString &text) {
                 // Upper case only, with one to three digits: COM3 passes, com3 does not.
                 static const QRegularExpression comForm(QStringLiteral("^COM[0-9]{1,3}$"));
                 return text == QLatin1String("all") || comForm.match(text).hasMatch();
             });
    withRule(scan->add_option("--baud", o->baud, "the serial line rate"), "RATE", "wants a rate such as 9600",
             [](const QString &text) {
                 const auto baud = Convert::tryDecimal(text);
                 // Zero and text that is no decimal number are refused. The rate itself travels on
                 // as text.
                 return baud && *baud > 0;
             });
    withRule(scan->add_option("--ids", o->ids, "the range of hex device numbers to ask for")->required(),
             "00-10", "wants a range of hex device numbers such as 00-10",
             [](const QString &text) { return idsForm().match(text).hasMatch(); });
    line.addJson(scan);
    line.addTimeout(scan, true);
}

} // namespace ClockCtl
