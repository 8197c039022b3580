#include "app/DeviceListFile.h"

#include "app/DeviceEntries.h"
#include "platform/IniFile.h"

namespace DeviceListFile {

QList<DeviceListEntry> read(const IniFile &ini)
{
    const QString section = QString::fromLatin1(kSection);
    QList<DeviceListEntry> entries;
    for (const QString &key : ini.readSection(section))
        entries.append({key, DeviceEntries::tickFromIniValue(ini.readString(section, key))});
    return entries;
}

void write(IniFile &ini, const QList<DeviceListEntry> &entries)
{
    const QString section = QString::fromLatin1(kSection);
    ini.eraseSection(section);
    for (const DeviceListEntry &entry : entries)
        ini.writeString(section, entry.text, DeviceEntries::iniValueFromTick(entry.ticked));
}

} // namespace DeviceListFile
