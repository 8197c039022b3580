// The one way from a location to a connection whose tables this program can
// use, for the record archive, the terminal status and the table cards.
#include "archive/ArchiveOpening.h"

#include "archive/ArchiveSchema.h"

#include <QFileInfo>

namespace Archive {

namespace {

std::unique_ptr<ArchiveConnection> openAt(const QString &location, bool mustExist, QString *error)
{
    const auto target = Target::fromLocation(location, error);
    if (!target)
        return nullptr;
    // SQLite would create the file on connecting.
    if (mustExist && target->backend == Backend::Sqlite && !QFileInfo(target->path).isFile()) {
        *error = QStringLiteral("there is no archive file %1").arg(target->display);
        return nullptr;
    }
    auto connection = ArchiveConnection::open(*target, error);
    if (!connection || !ensureSchema(*connection, error))
        return nullptr;
    return connection;
}

} // namespace

std::unique_ptr<ArchiveConnection> openArchive(const QString &location, QString *error)
{
    return openAt(location, false, error);
}

std::unique_ptr<ArchiveConnection> openExistingArchive(const QString &location, QString *error)
{
    return openAt(location, true, error);
}

} // namespace Archive
