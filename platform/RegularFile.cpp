// Opening a regular file for reading without blocking.
#include "platform/RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

// The caller must keep file alive while reading, since on success it owns the descriptor.
Opened open(const QString &path, QFile &file)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        // IniFile may create a new file after Missing, so a path that exists after all counts as
        // Unreadable.
        const bool absent = (error == ENOENT || error == ENOTDIR) && !QFile::exists(path);
        return absent ? Opened::Missing : Opened::Unreadable;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Opened::NotRegular;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Opened::Unreadable;
    }
    return Opened::Ok;
}

} // namespace RegularFile
