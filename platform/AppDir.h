// The directory of the program file (from /proc/self/exe), without a trailing
// slash.
#pragma once

#include <QString>

namespace AppDir {
QString programDir();
} // namespace AppDir
