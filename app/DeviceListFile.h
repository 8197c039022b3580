// The device list's only persistent copy: the section "Clock" of Config.ini,
// one key per entry (the entry text), value "1" ticked or "0" not.
#pragma once

#include <QList>
#include <QString>

class IniFile;

struct DeviceListEntry {
    QString text;
    bool ticked = false;
    bool operator==(const DeviceListEntry &) const = default;
};

// An entry with the line of the file it stands on (the first line is 1).
struct NumberedDeviceListEntry {
    DeviceListEntry entry;
    int line = 0;
};

namespace DeviceListFile {

inline constexpr const char *kSection = "Clock";

// The entries of the section in file order, with their ticks.
QList<DeviceListEntry> read(const IniFile &ini);
// The same entries, each with its line, for messages that point at it.
QList<NumberedDeviceListEntry> readNumbered(const IniFile &ini);

// Rewrites the section whole, in one save: erased, then one key per entry in
// the given order. A refused write throws AppError("Unable to write to <path>")
// and leaves the file as it was.
void write(IniFile &ini, const QList<DeviceListEntry> &entries);

} // namespace DeviceListFile
