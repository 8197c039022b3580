// clockctl records and live: every record of the terminals into one CSV file
// (cleared on the terminals only once written), and swipes as they arrive.
#include "cli/CliSupport.h"

#include "device/Batch.h"
#include "device/Halvex.h"
#include "device/LiveReply.h"
#include "records/RecordCsv.h"
#include "records/RecordListModel.h"
#include "records/RecordRows.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace ClockCtl {
namespace {

struct RecordsOptions {
    std::string out;
    bool clear = false;
};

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
            std::fprintf(stderr, "\r%s [%s%s] %d/%d",
                         RecordRows::clockIdText(d->info->ClockID).toLatin1().constData(),
                         std::string(static_cast<std::size_t>(filled), '#').c_str(),
                         std::string(static_cast<std::size_t>(30 - filled), '.').c_str(), rec->recordNo,
                         rec->recordCount);
        }
    }
    return 1;
}

void onFirstBatch(intptr_t, intptr_t) {}

int commandRecords(const Common &c, const RecordsOptions &options)
{
    const QString outFile = fromArg(options.out);
    const QStringList entries = requireDevices(c, namedDevices(c), false);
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
    if (!RecordExport::writeCsv(model, outFile, &error)) {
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
        if (options.clear && downloads[at].taken > 0) {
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
        if (!c.json)
            printOut(line);
        out.append(o);
    }
    if (c.json)
        printJson(QJsonObject{{"file", outFile}, {"devices", out}});
    return code;
}

// --- live ------------------------------------------------------------------------

int commandLive(const Common &c)
{
    OpenDevice device(requireDevices(c, namedDevices(c), true).front());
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
        const LiveReply reply = readLiveReply(buffer.data(), buffer.size());
        if (reply.kind == LiveReply::Kind::None) {
            command = 0;
            continue;
        }
        command = 1;
        if (c.json) {
            // The fields as the text has them; a text of another form only whole.
            QJsonObject o{{"device", device.entry()}, {"text", reply.text}};
            if (reply.kind == LiveReply::Kind::Swipe) {
                o["clockId"] = clockIdHex(reply.clockId);
                o["card"] = reply.card;
                o["time"] = reply.time;
                o["flag"] = QString::number(reply.flag);
                o["amount"] = QString::number(reply.amount);
                o["balance"] = QString::number(reply.balance);
            }
            printJson(o);
        } else {
            printOut(reply.text);
        }
    }
    return code;
}

} // namespace

void addRecordCommands(CommandLine &line)
{
    const Common &c = line.common();
    auto o = std::make_shared<RecordsOptions>();
    CLI::App *records =
        line.addCommand(line.program(), "records", "records DEVICE... --out FILE.csv [--clear] [--json]",
                        "Downloads every record of each terminal into one CSV file (the record page's\n"
                        "export format). The file is written to a temporary file and renamed; only\n"
                        "after that, with --clear, each terminal clears exactly the records it handed\n"
                        "over. A damaged record stops that terminal's download and stays stored.",
                        [&c, o] { return commandRecords(c, *o); });
    records->add_option("--out", o->out, "the CSV file to write")->required()->type_name("FILE.csv");
    records->add_flag("--clear", o->clear, "then clear exactly what was written");
    CLI::App *live =
        line.addCommand(line.program(), "live", "live DEVICE [--json]",
                        "Prints each swipe as it arrives (the terminal's text, or with --json one JSON\n"
                        "object a line) until SIGINT or SIGTERM, then acknowledges the last swipe and\n"
                        "releases the terminal.",
                        [&c] { return commandLive(c); });
    for (CLI::App *command : {records, live}) {
        line.addDevices(command);
        line.addJson(command);
        line.addTimeout(command);
    }
}

} // namespace ClockCtl
