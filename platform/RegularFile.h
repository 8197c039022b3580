// Opening a file for reading only when it is a regular file, without ever
// blocking: the one rule by which the device list, and clockd's configuration
// and the files it names, are read.
#pragma once

#include <QFile>
#include <QString>

namespace RegularFile {

enum class Opened { Ok, Missing, Unreadable, NotRegular };

// Opens path read-only into file. A FIFO or device of that name would hold
// the open (and the program) until something writes to it, so it is opened
// without blocking and refused as NotRegular, as is a folder. Missing: no
// such file (or a path through a missing folder).
Opened open(const QString &path, QFile &file);

} // namespace RegularFile
