// The frame that every command over the ticked devices shares: set time,
// manager card, super administrator card, customer code, clear records.
#pragma once

#include "device/ClockInfo.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

struct BatchEntry {
    std::string text; // device entry, e.g. "01,COM1,9600"
    bool ticked = false;
};

struct BatchCommand {
    // Runs with the device open in current; the frame closes it afterwards.
    std::function<void(TClockInfo &current)> onOpened;
    // Runs when the device did not answer; writes the command's message.
    std::function<void(const TClockInfo &current)> onOpenFailed;
    // Asked before each entry: true ends the run there (a command the user
    // stopped, a window closing).
    std::function<bool()> stopped = {};
};

// Visits the ticked entries in list order. Each one is parsed into one working
// record that lives for the whole run (so fields an entry does not name carry
// over from the entry before), copied into current, and opened there; after a
// run current describes the last ticked entry visited. Ends with one beep of
// 2500 Hz for 100 ms, also when nothing was ticked or the run was stopped.
void runBatch(const std::vector<BatchEntry> &entries, TClockInfo &current,
              const BatchCommand &command);

// The entries of a page's ticked devices, in list order, each one ticked.
std::vector<BatchEntry> tickedBatch(const QStringList &ticked);

// A device number as at least two upper-case hexadecimal digits ("0A").
QString clockIdHex(int32_t clockId);

// The two open failure messages, with the device number as two upper-case
// hexadecimal digits: "不能打开设备0A" and "不能联接到 0A 机".
QString openFailedText(int32_t clockId);
QString connectFailedText(int32_t clockId);
