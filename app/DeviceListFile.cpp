#include "app/DeviceListFile.h"

#include "app/DeviceEntries.h"
#include "platform/IniFile.h"

namespace DeviceListFile {

QList<DeviceListEntry> read(const IniFile &ini)
{
    QList<DeviceListEntry> entries;
    for (const NumberedDeviceListEntry &numbered : readNumbered(ini))
        entries.append(numbered.entry);
    return entries;
}

QList<NumberedDeviceListEntry> readNumbered(const IniFile &ini)
{
    QList<NumberedDeviceListEntry> entries;
    for (const IniFile::NumberedEntry &e : ini.readNumberedEntries(QString::fromLatin1(kSection)))
        entries.append({{e.key, DeviceEntries::tickFromIniValue(e.value)}, e.line});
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
