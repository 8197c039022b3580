// The site console's files, served from one folder by the listener's "/*"
// route: only regular files of known types inside it, each kept in memory
// with its ETag while it stays as it is on disk.
#pragma once

#include "clockd/HttpServer.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include <sys/types.h>

namespace Clockd {

class StaticFiles {
public:
    static constexpr qint64 kMostFileBytes = 5 * 1024 * 1024;
    // What the kept files may take together; past it the memory is given
    // back and the files are read again as they are asked for.
    static constexpr qint64 kMostKeptBytes = 64 * 1024 * 1024;

    // The folder need not exist yet (then every file is 404); it is looked up
    // at each request.
    explicit StaticFiles(QString folder, qint64 mostFileBytes = kMostFileBytes);

    // The answer to a GET or HEAD of the "/*" route: "/" is index.html. 404
    // for a path outside the folder (a ".." or "." segment, an encoded '/'
    // or '\', a NUL, a symbolic link that leads out), a hidden file or one
    // under a hidden folder, a folder, a file of a type not served, one
    // missing or not a regular file; 304 when If-None-Match names the file's
    // ETag. A file larger than the limit, or one that cannot be read, throws
    // (the listener answers 500 and logs why). Called on the listener's
    // threads at once.
    HttpResponse serve(const HttpRequest &request);

    // The Content-Type of a file name by its extension; empty for a type not
    // served.
    static QByteArray contentType(const QByteArray &name);

private:
    struct Kept {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified = {};
        QByteArray content;
        QByteArray etag; // with its quotes
    };

    // The file's path under the folder, checked as far as the text goes.
    static std::optional<QByteArray> relativePath(const QByteArrayList &segments);
    // The file as it is on disk now, from memory when it did not change;
    // nullopt when it is none to serve.
    std::optional<Kept> load(const QByteArray &path);

    QByteArray m_folder;
    qint64 m_mostFileBytes;
    std::mutex m_mutex; // the kept files
    std::map<QByteArray, Kept> m_kept;
    qint64 m_keptBytes = 0;
};

} // namespace Clockd
