// The directory of the program file (from /proc/self/exe), and the folder of
// its settings file Config.ini; both without a trailing slash.
#pragma once

#include <QString>

namespace AppDir {

QString programDir();

// The folder of Config.ini: the program's own folder (a build, a copied
// folder), except for a program installed under /usr by its package, whose
// folder is not the user's to write: there $XDG_CONFIG_HOME/clocktool
// (~/.config/clocktool), created when missing.
QString configDir();

// configDir()'s rule for a given program folder; creates nothing.
QString configDirFor(const QString &programDir);

} // namespace AppDir
