/*
 * Runs one command over a list of devices, with the opening, closing and stopping kept here and
 * the work itself in callbacks.
 */
#include "device/Batch.h"

#include "device/CommonU.h"
#include "device/OpenedClock.h"
#include "platform/Beep.h"

void runBatch(const std::vector<BatchEntry> &entries, TClockInfo &current,
              const BatchCommand &command)
{
    TClockInfo working;
    for (const BatchEntry &entry : entries) {
        if (!entry.ticked)
            continue;
        // Asked before parsing, so after a stop current still describes the previous device.
        if (command.stopped && command.stopped())
            break;
        // "01,COM1,9600" gives ClockID 1, Port 1 and BaudRate 9600; a TCP entry after it leaves
        // Port and BaudRate standing.
        ParseClockAddress(entry.text, working);
        current = working;
        if (OpenedClock device(current); device) {
            if (command.onOpened)
                command.onOpened(current);
        } else if (command.onOpenFailed) {
            command.onOpenFailed(current);
        }
    }
    Sound::confirmBeep();
}

QString openFailedText(int32_t clockId) { return QStringLiteral("不能打开设备") + clockIdHex(clockId); }

QString connectFailedText(int32_t clockId)
{
    return QStringLiteral("不能联接到 ") + clockIdHex(clockId) + QStringLiteral(" 机");
}

std::vector<BatchEntry> tickedBatch(const QStringList &ticked)
{
    std::vector<BatchEntry> entries;
    entries.reserve(static_cast<std::size_t>(ticked.size()));
    for (const QString &text : ticked)
        entries.push_back({text.toStdString(), true});
    return entries;
}

// The precision is a minimum: 10 gives "0A", 300 gives "12C".
QString clockIdHex(int32_t clockId) { return QString::asprintf("%.2X", static_cast<unsigned>(clockId)); }
