#include "platform/AppDir.h"

#include <QDir>
#include <QFileInfo>

namespace AppDir {

QString programDir()
{
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (program.isEmpty())
        return QDir::currentPath();
    return QFileInfo(program).absolutePath();
}

} // namespace AppDir
