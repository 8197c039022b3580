/*
 * Converts between the section's key and value pairs and list entries, keeping their order both
 * ways; an empty list still replaces the section.
 */
#include "app/DeviceListFile.h"

#include "app/DeviceEntries.h"
#include "platform/IniFile.h"

namespace DeviceListFile {

QList<DeviceListEntry> read(const IniFile &ini)
{
    QList<DeviceListEntry> entries;
    for (const auto &[key, value] : ini.readEntries(QString::fromLatin1(kSection)))
        entries.append({key, DeviceEntries::tickFromIniValue(value)});
    return entries;
}

// Ticks come out normalised: an entry read with the value "5" is ticked and is written back as
// "1".
void write(IniFile &ini, const QList<DeviceListEntry> &entries)
{
    QList<IniFile::KeyValue> values;
    for (const DeviceListEntry &entry : entries)
        values.append({entry.text, DeviceEntries::iniValueFromTick(entry.ticked)});
    ini.replaceSection(QString::fromLatin1(kSection), values);
}

} // namespace DeviceListFile
