// Serving the console's folder: the path checked as text first, then as the
// file system resolves it (every link followed), and the file read whole
// through a descriptor that cannot follow a link swapped in meanwhile.
#include "clockd/StaticFiles.h"

#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Clockd {
namespace {

// The path with every link, "." and ".." resolved; nullopt when some part
// of it is missing or cannot be looked into.
std::optional<QByteArray> resolved(const QByteArray &path)
{
    char *real = ::realpath(path.constData(), nullptr);
    if (!real)
        return std::nullopt;
    QByteArray text(real);
    std::free(real);
    return text;
}

bool isHidden(const QByteArray &relative)
{
    for (const QByteArray &part : relative.split('/'))
        if (part.startsWith('.'))
            return true;
    return false;
}

// Whether If-None-Match names the ETag (or is "*"); a weak "W/" form names
// it too, as a GET compares them.
bool namesTag(const QByteArray &ifNoneMatch, const QByteArray &etag)
{
    for (QByteArray tag : ifNoneMatch.split(',')) {
        tag = tag.trimmed();
        if (tag.startsWith("W/"))
            tag = tag.mid(2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}

std::runtime_error readError(const QByteArray &path, int error)
{
    return std::runtime_error("cannot read the console's file " + path.toStdString() + ": " +
                              std::strerror(error));
}

} // namespace

StaticFiles::StaticFiles(QString folder, qint64 mostFileBytes)
    : m_folder(folder.toUtf8()), m_mostFileBytes(mostFileBytes)
{
}

QByteArray StaticFiles::contentType(const QByteArray &name)
{
    static const std::pair<const char *, const char *> kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
    };
    const qsizetype dot = name.lastIndexOf('.');
    const qsizetype slash = name.lastIndexOf('/');
    if (dot < 0 || dot < slash)
        return {};
    const QByteArray extension = name.mid(dot + 1).toLower();
    for (const auto &[known, type] : kTypes)
        if (extension == known)
            return type;
    return {};
}

std::optional<QByteArray> StaticFiles::relativePath(const QByteArrayList &segments)
{
    if (segments == QByteArrayList{QByteArray()})
        return QByteArray("index.html");
    if (segments.isEmpty())
        return std::nullopt;
    for (const QByteArray &segment : segments) {
        // "." and ".." start with a dot too; an encoded '/' or '\' would make
        // two segments of one, or a Windows path.
        if (segment.isEmpty() || segment.startsWith('.') || segment.contains('/') || segment.contains('\\'))
            return std::nullopt;
        for (const char c : segment)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return std::nullopt;
    }
    return segments.join('/');
}

std::optional<StaticFiles::Kept> StaticFiles::load(const QByteArray &path)
{
    // O_NOFOLLOW: a link put in the resolved path's place since is not
    // followed; O_NONBLOCK: a FIFO there does not hold the thread.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EACCES)
            throw readError(path, errno);
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        throw readError(path, errno);
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    const auto tooLarge = [&] {
        return std::runtime_error("the console's file " + path.toStdString() + " is larger than " +
                                  std::to_string(m_mostFileBytes) + " bytes: not served");
    };
    if (st.st_size > m_mostFileBytes)
        throw tooLarge();
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_kept.find(path);
        if (it != m_kept.end() && it->second.device == st.st_dev && it->second.inode == st.st_ino &&
            it->second.size == st.st_size && it->second.modified.tv_sec == st.st_mtim.tv_sec &&
            it->second.modified.tv_nsec == st.st_mtim.tv_nsec)
            return it->second;
    }

    Kept file{st.st_dev, st.st_ino, st.st_size, st.st_mtim, {}, {}};
    // Read to the end, whatever the size said: a file that grew meanwhile
    // is no larger than the limit either.
    file.content.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype used = 0;
    for (;;) {
        if (used == file.content.size()) {
            if (used > m_mostFileBytes)
                throw tooLarge();
            file.content.resize(std::min<qsizetype>(used * 2 + 4096, m_mostFileBytes + 1));
        }
        const ssize_t n =
            ::read(fd, file.content.data() + used, static_cast<size_t>(file.content.size() - used));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw readError(path, errno);
        if (n == 0)
            break;
        used += n;
    }
    if (used > m_mostFileBytes)
        throw tooLarge();
    file.content.truncate(used);
    file.size = static_cast<off_t>(used);
    file.etag =
        '"' + QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex().left(32) + '"';

    std::lock_guard lock(m_mutex);
    if (auto it = m_kept.find(path); it != m_kept.end()) {
        m_keptBytes -= it->second.content.size();
        m_kept.erase(it);
    }
    if (m_keptBytes + file.content.size() > kMostKeptBytes) {
        m_kept.clear();
        m_keptBytes = 0;
    }
    m_kept.emplace(path, file);
    m_keptBytes += file.content.size();
    return file;
}

HttpResponse StaticFiles::serve(const HttpRequest &request)
{
    const HttpResponse notFound = jsonError(404, "not found");
    const auto relative = relativePath(request.rest);
    if (!relative || contentType(*relative).isEmpty())
        return notFound;
    const auto root = resolved(m_folder);
    if (!root)
        return notFound;
    const QByteArray inside = root->endsWith('/') ? *root : *root + '/';
    const auto path = resolved(inside + *relative);
    // A link may lead anywhere: what counts is where it ends, which must be
    // a file of the folder, not hidden, of a type served.
    if (!path || !path->startsWith(inside) || isHidden(path->mid(inside.size())) ||
        contentType(*path).isEmpty())
        return notFound;
    const auto file = load(*path);
    if (!file)
        return notFound;

    HttpResponse answer;
    answer.caching = HttpCaching::Revalidate;
    answer.headers.emplace_back("ETag", file->etag);
    const auto ifNoneMatch = request.headers.find("if-none-match");
    if (ifNoneMatch != request.headers.end() && namesTag(ifNoneMatch->second, file->etag)) {
        answer.status = 304;
        return answer;
    }
    answer.contentType = contentType(*relative);
    answer.body = file->content;
    return answer;
}

} // namespace Clockd
