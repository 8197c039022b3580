// clockctl's argument parsing and its commands, over the device library and clocktool_core.
#include "cli/ClockCtl.h"

#include "cli/CliSupport.h"

#include "app/DeviceEntries.h"
#include "app/DeviceListFile.h"
#include "config/LiveState.h"
#include "device/Batch.h"
#include "device/ClockInfo.h"
#include "device/ClockParam.h"
#include "device/CommonU.h"
#include "device/Halvex.h"
#include "device/OleDate.h"
#include "device/ReadClockParam.h"
#include "platform/Convert.h"
#include "platform/Cp936.h"
#include "platform/IniFile.h"
#include "records/RecordCsv.h"
#include "records/RecordListModel.h"
#include "records/RecordRows.h"
#include "search/SearchRules.h"
#include "search/SearchWorkers.h"
#include "search/SerialPorts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <unistd.h>

namespace ClockCtl {
namespace {

const char *const kUsage =
    "usage: clockctl COMMAND [OPTIONS] [DEVICE...]\n"
    "\n"
    "commands:\n"
    "  time get DEVICE...                  read the terminals' clocks\n"
    "  time set DEVICE... [--to TIME]      set them to this computer's clock (or TIME,\n"
    "                                      \"yyyy-MM-dd hh:mm:ss\")\n"
    "  info DEVICE                         clock, version, cards, customer code, modes\n"
    "  state DEVICE                        the live state split into its parts\n"
    "  lock DEVICE --lock NN --mode 0|1|2  set a lock's state\n"
    "  records DEVICE... --out FILE.csv [--clear]\n"
    "                                      download every record into one CSV file;\n"
    "                                      --clear then clears what was written\n"
    "  collect DEVICE... [--db FILE|URI] [--clear] [--every DURATION] [--jobs N]\n"
    "                                      take every record into the record archive;\n"
    "                                      --clear then clears exactly what was stored\n"
    "  export --from TIME --to TIME [--card CARD] [--device NN] [--db FILE|URI]\n"
    "         --out FILE.csv               archived swipes into a CSV file\n"
    "  live DEVICE                         print swipes until interrupted\n"
    "  scan --net ADDRESS[:TCPPORT] [--all] --ids 00-10 [--fast]\n"
    "  scan --serial COMn|all [--baud 9600] --ids 00-10\n"
    "                                      search, print finds as device entries\n"
    "\n"
    "DEVICE is a device entry as in the device list: 01,COM3,9600 or\n"
    "01,127.0.0.1,8000. --config FILE takes the entries of a device list file\n"
    "(Config.ini), --ticked only its ticked ones.\n"
    "\n"
    "options of every command:\n"
    "  --json          machine-readable output on standard output\n"
    "  --timeout MS    reply time-out (default 1000; scan: 120)\n"
    "  --help          this text, or the command's: clockctl COMMAND --help\n"
    "\n"
    "exit codes: 0 success, 1 other failure (a file not written), 2 bad\n"
    "arguments, 3 no answer (terminal not reached), 4 refused by the terminal.\n"
    "A trace of every frame: HALVEX_TRACE=FILE clockctl ...\n";

const std::map<QString, const char *> kCommandHelp = {
    {QStringLiteral("time"),
     "usage: clockctl time get DEVICE... [--json]\n"
     "       clockctl time set DEVICE... [--to \"yyyy-MM-dd hh:mm:ss\"] [--json]\n"
     "Reads or sets the clock of each terminal; set takes this computer's local time\n"
     "unless --to is given.\n"},
    {QStringLiteral("info"),
     "usage: clockctl info DEVICE [--json]\n"
     "Prints the terminal's clock, version, fixed price, manager card, customer code\n"
     "and its four mode bytes.\n"},
    {QStringLiteral("state"),
     "usage: clockctl state DEVICE [--json]\n"
     "Prints the live state: doors, locks, readers, inputs, memory, system.\n"},
    {QStringLiteral("lock"),
     "usage: clockctl lock DEVICE --lock NN --mode 0|1|2 [--json]\n"
     "Sets lock NN (two digits) to mode 0, 1 or 2.\n"},
    {QStringLiteral("records"),
     "usage: clockctl records DEVICE... --out FILE.csv [--clear] [--json]\n"
     "Downloads every record of each terminal into one CSV file (the record page's\n"
     "export format). The file is written to a temporary file and renamed; only\n"
     "after that, with --clear, each terminal clears exactly the records it handed\n"
     "over. A damaged record stops that terminal's download and stays stored.\n"},
    {QStringLiteral("collect"),
     "usage: clockctl collect DEVICE... [--db FILE|URI] [--clear] [--every DURATION]\n"
     "                        [--jobs N] [--json]\n"
     "Takes every record of each terminal into the record archive: by default the\n"
     "SQLite file $XDG_DATA_HOME/clocktool/records.sqlite (~/.local/share/...);\n"
     "--db, else CLOCKTOOL_DB, names another file or a PostgreSQL database\n"
     "(postgresql://user@host:port/dbname[?schema=NAME]; the password from\n"
     "PGPASSWORD or ~/.pgpass). Each swipe is stored once however often it is\n"
     "downloaded. Every record is committed before any clear; with --clear each\n"
     "terminal then clears exactly the records it handed over on that connection,\n"
     "and a clear whose reply was lost is put right by downloading and clearing\n"
     "once more. Terminals behind different endpoints are taken side by side\n"
     "(--jobs, default 4), those behind one endpoint one after another.\n"
     "--every 10m (s, m or h) collects again on that interval until SIGTERM or\n"
     "SIGINT, which end the run once the terminal in hand is stored and its clear\n"
     "recorded. One line per terminal: taken, new, already stored, cleared or why not.\n"
     "Exit: 0 all stored (and cleared); 1 the archive failed (nothing cleared) or a\n"
     "damaged record; 3 a terminal not reached or a clear still not confirmed.\n"},
    {QStringLiteral("export"),
     "usage: clockctl export --from TIME --to TIME [--card CARD] [--device NN]\n"
     "                       [--db FILE|URI] --out FILE.csv [--json]\n"
     "Writes the archived swipes from --from up to (not including) --to, times as\n"
     "\"yyyy-MM-dd\" or \"yyyy-MM-dd hh:mm:ss\", optionally of one card or one device\n"
     "number, oldest first, in the CSV format of clockctl records.\n"},
    {QStringLiteral("live"),
     "usage: clockctl live DEVICE [--json]\n"
     "Prints each swipe as it arrives (the terminal's text, or with --json one JSON\n"
     "object a line) until SIGINT or SIGTERM, then acknowledges the last swipe and\n"
     "releases the terminal.\n"},
    {QStringLiteral("scan"),
     "usage: clockctl scan --net ADDRESS[:TCPPORT] [--all] --ids 00-10 [--fast]\n"
     "       clockctl scan --serial COMn|all [--baud 9600] --ids 00-10\n"
     "Searches like the search dialog: --all takes every host 1..254 of the\n"
     "address's network, --fast probes many hosts side by side. Each find is printed\n"
     "as a device entry. --timeout is the probe time-out (default 120 ms).\n"},
};

// --- time --------------------------------------------------------------------

int commandTime(const Args &a)
{
    if (a.words.size() != 2 || (a.words[1] != QLatin1String("get") && a.words[1] != QLatin1String("set")))
        throw UsageError{"time wants get or set"};
    const bool set = a.words[1] == QLatin1String("set");
    allowOnly(a, set ? QStringList{"--to", "--config", "--ticked", "--timeout"}
                     : QStringList{"--config", "--ticked", "--timeout"});
    std::optional<double> to;
    if (a.hasValue("--to")) {
        const QDateTime when = QDateTime::fromString(a.value("--to"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!when.isValid())
            throw UsageError{"--to wants \"yyyy-MM-dd hh:mm:ss\""};
        to = OleDate::fromDateTime(when);
    }
    const QStringList entries = requireDevices(a, false);
    int code = Ok;
    QJsonArray out;
    for (const QString &entry : entries) {
        OpenDevice device(entry);
        QJsonObject o{{"device", entry}};
        if (!device.ok()) {
            code = worse(code, NoAnswer);
            o["error"] = "no answer";
            out.append(o);
            continue;
        }
        double when = 0;
        bool done = false;
        if (set) {
            when = to ? *to : OleDate::fromDateTime(QDateTime::currentDateTime());
            done = hx().SetClockTime(device.handle(), when) != 0;
        } else {
            done = hx().ReadClockTime(device.handle(), &when) != 0;
        }
        if (!done) {
            code = worse(code, NoAnswer);
            printErr(entry + (set ? ": setting the clock failed" : ": reading the clock failed"));
            o["error"] = "no answer";
        } else {
            o["time"] = OleDate::format(when);
            if (!a.json)
                printOut(entry + "\t" + OleDate::format(when));
        }
        out.append(o);
    }
    if (a.json)
        printJson(out);
    return code;
}

// --- info --------------------------------------------------------------------

int commandInfo(const Args &a)
{
    allowOnly(a, {"--config", "--ticked", "--timeout"});
    const QString entry = requireDevices(a, true).front();
    TClockInfo info;
    ParseClockAddress(entry.toStdString(), info);
    TClockParam param;
    if (!ReadClockParam(info, param)) {
        printErr(entry + ": " + connectFailedText(info.ClockID));
        return NoAnswer;
    }
    const QJsonObject o{
        {"device", entry},
        {"time", OleDate::format(param.ClockTime)},
        {"version", param.Version},
        {"fixPrice", param.FixPrice.toDouble()},
        {"managerCard", param.ManagerCard},
        {"clientCode", param.ClientCode},
        {"workMode", static_cast<qint64>(param.WorkMode)},
        {"extraMode", static_cast<qint64>(param.ExtraMode)},
        {"systemMode", static_cast<qint64>(param.SystemMode)},
        {"ringMode", static_cast<qint64>(param.RingMode)},
    };
    if (a.json) {
        printJson(o);
        return Ok;
    }
    printOut("device\t" + entry);
    printOut("time\t" + OleDate::format(param.ClockTime));
    printOut("version\t" + param.Version);
    printOut("fixPrice\t" + QString::number(param.FixPrice.toDouble()));
    printOut("managerCard\t" + param.ManagerCard);
    printOut("clientCode\t" + QString::number(param.ClientCode));
    printOut(QStringLiteral("modes\t%1 %2 %3 %4")
                 .arg(param.WorkMode)
                 .arg(param.ExtraMode)
                 .arg(param.SystemMode)
                 .arg(param.RingMode));
    return Ok;
}

// --- state and lock --------------------------------------------------------------

int commandState(const Args &a)
{
    allowOnly(a, {"--config", "--ticked", "--timeout"});
    OpenDevice device(requireDevices(a, true).front());
    if (!device.ok())
        return NoAnswer;
    std::array<char, HX_REPLY_SIZE> buffer{};
    const int32_t r = hx().RealReadClockState(device.handle(), device.id(), buffer.data());
    if (r != 0) {
        printErr(device.entry() + ": reading the state failed (result " + QString::number(r) + ")");
        return exitFor(r);
    }
    static const char *const names[LiveState::PartCount] = {"doors",  "locks",  "readers",
                                                            "inputs", "memory", "system"};
    const LiveState::Parts parts = LiveState::split(buffer.data(), buffer.size());
    QJsonObject o{{"device", device.entry()},
                  {"text", Cp936::decode(std::string_view(buffer.data(), strnlen(buffer.data(), buffer.size())))}};
    for (std::size_t i = 0; i < LiveState::PartCount; ++i)
        o[names[i]] = QString::fromLatin1(parts[i]);
    if (a.json) {
        printJson(o);
        return Ok;
    }
    for (std::size_t i = 0; i < LiveState::PartCount; ++i)
        printOut(QString::fromLatin1(names[i]) + "\t" + QString::fromLatin1(parts[i]));
    return Ok;
}

int commandLock(const Args &a)
{
    allowOnly(a, {"--lock", "--mode", "--config", "--ticked", "--timeout"});
    static const QRegularExpression lockForm(QStringLiteral("^[0-9]{2}$"));
    if (!lockForm.match(a.value("--lock")).hasMatch())
        throw UsageError{"--lock wants a two-digit lock number such as 01"};
    const QString mode = a.value("--mode");
    if (mode != "0" && mode != "1" && mode != "2")
        throw UsageError{"--mode wants 0, 1 or 2"};
    OpenDevice device(requireDevices(a, true).front());
    if (!device.ok())
        return NoAnswer;
    const int32_t r = hx().RealSetClockState(device.handle(), device.id(), mode.toInt(),
                                             a.value("--lock").toLatin1().constData());
    if (a.json)
        printJson(QJsonObject{{"device", device.entry()}, {"lock", a.value("--lock")}, {"mode", mode.toInt()},
                              {"result", r}});
    if (r != 0) {
        printErr(device.entry() + ": setting the lock failed (result " + QString::number(r) + ")");
        return exitFor(r);
    }
    if (!a.json)
        printOut(device.entry() + "\tlock " + a.value("--lock") + " mode " + mode);
    return Ok;
}

// --- records -----------------------------------------------------------------------

struct Download {
    RecordListModel *model = nullptr;
    const TClockInfo *info = nullptr;
    bool progress = false;
    int32_t taken = 0;
    bool damaged = false;
    int64_t lastShownMs = -1;
};

int32_t onRecord(void *context, HxClockRecord *rec)
{
    auto *d = static_cast<Download *>(context);
    if (!d || !rec)
        return 0;
    if (rec->checkStatus != 0) {
        // Unattended, nobody can judge a damaged record: it is not taken, so
        // it stays stored and no clear can remove it.
        d->damaged = true;
        rec->checkStatus = 1;
        return 0;
    }
    d->model->appendClockRecord(d->info->ClockID, *rec);
    ++d->taken;
    if (d->progress) {
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        if (d->lastShownMs < 0 || now - d->lastShownMs >= 100 || rec->recordNo >= rec->recordCount) {
            d->lastShownMs = now;
            const int count = std::max(1, rec->recordCount);
            const int filled = static_cast<int>(30LL * std::min(rec->recordNo, count) / count);
            std::fprintf(stderr, "\r%s [%s%s] %d/%d", RecordRows::clockIdText(d->info->ClockID).toLatin1().constData(),
                         std::string(static_cast<std::size_t>(filled), '#').c_str(),
                         std::string(static_cast<std::size_t>(30 - filled), '.').c_str(), rec->recordNo,
                         rec->recordCount);
        }
    }
    return 1;
}

void onFirstBatch(intptr_t, intptr_t) {}

int commandRecords(const Args &a)
{
    allowOnly(a, {"--out", "--clear", "--config", "--ticked", "--timeout"});
    if (!a.hasValue("--out") || a.value("--out").isEmpty())
        throw UsageError{"records wants --out FILE.csv"};
    const QStringList entries = requireDevices(a, false);
    const bool progress = ::isatty(STDERR_FILENO) == 1;

    RecordListModel model;
    // Every terminal stays connected from its download to its clear: the
    // library clears only what it handed over on this connection.
    std::vector<std::unique_ptr<OpenDevice>> devices;
    std::vector<Download> downloads(static_cast<std::size_t>(entries.size()));
    std::vector<int32_t> results(static_cast<std::size_t>(entries.size()), 0);
    int code = Ok;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        devices.push_back(std::make_unique<OpenDevice>(entries[i]));
        OpenDevice &device = *devices.back();
        Download &d = downloads[static_cast<std::size_t>(i)];
        if (!device.ok()) {
            code = worse(code, NoAnswer);
            continue;
        }
        d.model = &model;
        d.info = &device.info();
        d.progress = progress;
        const int32_t r = hx().ReadAllRecord(device.handle(), &d, &onRecord, &onFirstBatch);
        if (progress)
            std::fprintf(stderr, "\n");
        results[static_cast<std::size_t>(i)] = r;
        if (d.damaged) {
            printErr(entries[i] + ": " + QStringLiteral("记录校验错误") +
                     " - the damaged record and those after it stay stored");
            code = worse(code, Failed);
        }
        // What was taken before a failure is written and may be cleared:
        // the library counts exactly those records as handed over.
        if (r < 0 && !d.damaged) {
            printErr(entries[i] + ": " + RecordRows::readAllErrorText(r));
            code = worse(code, r == HX_READ_INCOMPLETE ? Failed : NoAnswer);
        }
    }
    model.publish();

    QString error;
    if (!RecordExport::writeCsv(model, a.value("--out"), &error)) {
        printErr(error);
        return worse(code, Failed); // nothing is cleared: the file is not on disk
    }

    QJsonArray out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        OpenDevice &device = *devices[at];
        QJsonObject o{{"device", entries[i]}, {"records", downloads[at].taken}};
        QString line = entries[i] + "\t" + QString::number(downloads[at].taken) + " records";
        if (!device.ok()) {
            o["error"] = "no answer";
            out.append(o);
            continue;
        }
        if (a.has("--clear") && downloads[at].taken > 0) {
            const bool cleared = hx().ClearAllReadCard(device.handle()) != 0;
            o["cleared"] = cleared;
            if (cleared) {
                line += ", cleared";
            } else {
                // The records are in the file either way; whether the
                // terminal removed them is unknown, and the library makes
                // sure a later clear removes nothing unseen.
                line += ", clear not confirmed";
                printErr(entries[i] + ": the clear was not confirmed; the records are in the file");
                code = worse(code, NoAnswer);
            }
        } else {
            hx().UnCallClock(device.handle());
        }
        if (!a.json)
            printOut(line);
        out.append(o);
    }
    if (a.json)
        printJson(QJsonObject{{"file", a.value("--out")}, {"devices", out}});
    return code;
}

// --- live ------------------------------------------------------------------------

int commandLive(const Args &a)
{
    allowOnly(a, {"--config", "--ticked", "--timeout"});
    OpenDevice device(requireDevices(a, true).front());
    if (!device.ok())
        return NoAnswer;
    // As the live page does: the device is released, and each swipe is read
    // by its device number and acknowledged with the next request.
    hx().UnCallClock(device.handle());
    constexpr int kIdlePauseMs = 50;
    // A terminal that stops answering is asked again after a longer pause,
    // and reported once, not at every attempt.
    constexpr int kFailedPauseMs = 1000;
    std::array<char, HX_REPLY_SIZE> buffer{};
    int32_t command = 0;
    int code = Ok;
    bool failing = false;
    for (;;) {
        const bool stop = stopRequested(failing ? kFailedPauseMs : command == 1 ? 0 : kIdlePauseMs);
        if (stop)
            command = 2;
        buffer.front() = '\0';
        const int32_t r = hx().RealReadRecordEx(device.handle(), command, device.id(), buffer.data());
        if (stop) {
            if (r != 0)
                code = exitFor(r);
            break;
        }
        if (r != 0) {
            if (!failing)
                printErr(device.entry() + ": no live reply (result " + QString::number(r) +
                         "), asking again");
            failing = true;
            continue; // the same command again: an acknowledgement is never lost
        }
        if (failing)
            printErr(device.entry() + ": answering again");
        failing = false;
        const std::size_t length = strnlen(buffer.data(), buffer.size());
        if (length == 0 || buffer.front() == '0') {
            command = 0;
            continue;
        }
        command = 1;
        const QString text = Cp936::decode(std::string_view(buffer.data(), length));
        if (a.json) {
            const QStringList f = text.split(QLatin1Char(','));
            QJsonObject o{{"device", device.entry()}, {"text", text}};
            static const char *const names[] = {"present", "clockId", "card", "time", "flag", "amount", "balance"};
            for (qsizetype i = 1; i < f.size() && i < 7; ++i)
                o[names[i]] = f[i];
            printJson(o);
        } else {
            printOut(text);
        }
    }
    return code;
}

// --- scan ------------------------------------------------------------------------

class CliScanHost : public ScanHost {
public:
    explicit CliScanHost(ScanSettings settings, bool progress)
        : m_settings(std::move(settings)), m_progress(progress)
    {
    }
    bool running() const override { return !m_stopped.load() && SearchRunning.load(); }
    std::optional<ScanSettings> settings() override
    {
        if (stopRequested(0))
            m_stopped.store(true);
        return m_settings;
    }
    void progress(const QString &text) override
    {
        if (m_progress) {
            std::lock_guard lock(m_mutex);
            std::fprintf(stderr, "\r%-60s", text.toLocal8Bit().constData());
        }
    }
    void finish(int, const QStringList &found) override
    {
        std::lock_guard lock(m_mutex);
        m_found = found;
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

int commandScan(const Args &a)
{
    allowOnly(a, {"--net", "--serial", "--all", "--ids", "--fast", "--baud", "--timeout"});
    if (a.hasValue("--net") == a.hasValue("--serial"))
        throw UsageError{"scan wants either --net ADDRESS[:TCPPORT] or --serial COMn|all"};
    if (!a.devices.isEmpty())
        throw UsageError{"scan takes no device"};
    static const QRegularExpression idsForm(QStringLiteral("^([0-9A-Fa-f]{1,2})-([0-9A-Fa-f]{1,2})$"));
    const auto ids = idsForm.match(a.value("--ids"));
    if (!ids.hasMatch())
        throw UsageError{"--ids wants a range of hex device numbers such as 00-10"};
    ScanSettings s;
    s.startClockId = ids.captured(1);
    s.endClockId = ids.captured(2);
    if (SearchRules::clockIdFromText(s.startClockId) > SearchRules::clockIdFromText(s.endClockId))
        throw UsageError{"--ids: the first number is above the last"};
    s.delay = QString::number(a.timeoutMs > 0 ? a.timeoutMs : 120);
    if (a.hasValue("--net")) {
        if (a.hasValue("--baud"))
            throw UsageError{"--baud goes with --serial"};
        static const QRegularExpression netForm(
            QStringLiteral("^(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})(?::(\\d{1,5}))?$"));
        const auto net = netForm.match(a.value("--net"));
        if (!net.hasMatch())
            throw UsageError{"--net wants an IPv4 address, optionally :TCPPORT"};
        s.ipAddress = net.captured(1);
        if (!net.captured(2).isEmpty())
            s.ipPort = net.captured(2);
        s.allAddresses = a.has("--all");
        s.fast = a.has("--fast");
    } else {
        if (a.has("--all") || a.has("--fast"))
            throw UsageError{"--all and --fast go with --net"};
        const QString port = a.value("--serial");
        static const QRegularExpression comForm(QStringLiteral("^COM[0-9]{1,3}$"));
        if (port == QLatin1String("all")) {
            s.portItems = SearchRules::portItems(ListSerialPorts());
            s.allPorts = true;
            if (s.portItems.isEmpty()) {
                if (a.json)
                    printJson(QJsonArray());
                return Ok;
            }
        } else if (comForm.match(port).hasMatch()) {
            s.portItems = {port};
            s.selectedPort = 0;
        } else {
            throw UsageError{"--serial wants COMn or all"};
        }
        if (a.hasValue("--baud")) {
            const auto baud = Convert::tryDecimal(a.value("--baud"));
            if (!baud || *baud <= 0)
                throw UsageError{"--baud wants a rate such as 9600"};
            s.rate = a.value("--baud");
        }
    }
    CliScanHost host(s, ::isatty(STDERR_FILENO) == 1);
    SearchRunning.store(true);
    if (a.hasValue("--net"))
        NetScanWorker(host);
    else
        SerialScanWorker(host);
    SearchRunning.store(false);
    if (::isatty(STDERR_FILENO) == 1)
        std::fprintf(stderr, "\n");
    const QStringList found = host.found();
    if (a.json) {
        QJsonArray out;
        for (const QString &entry : found)
            out.append(entry);
        printJson(out);
    } else {
        for (const QString &entry : found)
            printOut(entry);
    }
    if (!host.complete()) {
        printErr(QStringLiteral("scan stopped before it was complete"));
        return Failed;
    }
    return found.isEmpty() ? NoAnswer : Ok;
}

} // namespace

int run(const QStringList &argv)
{
    // Blocked before any thread starts (the scan's), so that every thread
    // leaves the stop signals to sigtimedwait.
    const sigset_t set = stopSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        const Args a = parse(argv);
        const QString command = a.words.isEmpty() ? QString() : a.words.front();
        if (a.help) {
            const auto it = kCommandHelp.find(command);
            std::fputs(it == kCommandHelp.end() ? kUsage : it->second, stdout);
            return Ok;
        }
        if (command.isEmpty())
            throw UsageError{"no command given"};
        if (a.timeoutMs > 0 && command != QLatin1String("scan"))
            hx().SetPortTimeOut(a.timeoutMs);
        if (command != QLatin1String("time") && a.words.size() > 1)
            throw UsageError{"unexpected " + a.words[1]};
        if (command == QLatin1String("time"))
            return commandTime(a);
        if (command == QLatin1String("info"))
            return commandInfo(a);
        if (command == QLatin1String("state"))
            return commandState(a);
        if (command == QLatin1String("lock"))
            return commandLock(a);
        if (command == QLatin1String("records"))
            return commandRecords(a);
        if (command == QLatin1String("collect"))
            return commandCollect(a);
        if (command == QLatin1String("export"))
            return commandExport(a);
        if (command == QLatin1String("live"))
            return commandLive(a);
        if (command == QLatin1String("scan"))
            return commandScan(a);
        throw UsageError{"unknown command " + command};
    } catch (const UsageError &e) {
        printErr("clockctl: " + e.what);
        printErr(QStringLiteral("Try 'clockctl --help'."));
        return BadArguments;
    }
}

} // namespace ClockCtl
