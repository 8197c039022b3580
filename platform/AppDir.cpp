/*
 * Finds the program's folder through the /proc/self/exe link and derives the settings folder from
 * it; only configDir() creates anything.
 */
#include "platform/AppDir.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace AppDir {

QString programDir()
{
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (program.isEmpty())
        return QDir::currentPath();
    return QFileInfo(program).absolutePath();
}

QString configDirFor(const QString &programDir)
{
    // The slash in "/usr/" keeps a folder such as /usrlocal from counting as installed.
    if (programDir != QLatin1String("/usr") && !programDir.startsWith(QLatin1String("/usr/")))
        return programDir;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/clocktool");
}

QString configDir()
{
    const QString dir = configDirFor(programDir());
    QDir().mkpath(dir);
    return dir;
}

} // namespace AppDir
