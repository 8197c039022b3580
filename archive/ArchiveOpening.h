// Opening the archive at a location with its tables at this program's
// version: for a writer, which creates a new SQLite file on first use, and for
// a reader, which never creates one.
#pragma once

#include "archive/ArchiveConnection.h"

#include <QString>

#include <memory>

namespace Archive {

// Opens the archive at a location (see chooseLocation) and brings its schema
// to this program's version (ensureSchema): a missing SQLite file is created
// with its folder. nullptr and *error set when it cannot be opened.
std::unique_ptr<ArchiveConnection> openArchive(const QString &location, QString *error);

// The same for a reader of what others wrote: an SQLite file that is not there
// is an error ("there is no archive file ..."), and nothing is created.
std::unique_ptr<ArchiveConnection> openExistingArchive(const QString &location, QString *error);

} // namespace Archive
