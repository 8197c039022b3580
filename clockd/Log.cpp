/*
 * Turns a message into one flat line with its priority in front and gives it to the sink, if one
 * is set, or else to standard error.
 */
#include "clockd/Log.h"

#include <mutex>
#include <unistd.h>

namespace Clockd {
namespace {

std::mutex sinkMutex;
std::function<void(const QByteArray &)> &sink()
{
    static std::function<void(const QByteArray &)> s;
    return s;
}

} // namespace

QByteArray logLine(Priority priority, const QString &text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return '<' + QByteArray::number(static_cast<int>(priority)) + '>' + flat.toUtf8() + '\n';
}

void log(Priority priority, const QString &text)
{
    const QByteArray line = logLine(priority, text);
    {
        std::lock_guard lock(sinkMutex);
        // The sink runs under sinkMutex, which is not recursive: it must not call log() or
        // setLogSink() itself.
        if (sink()) {
            sink()(line);
            return;
        }
    }
    // One write a line: the kernel keeps a pipe write of this size whole.
    const char *p = line.constData();
    qsizetype left = line.size();
    // A short write goes on with the rest; when a write fails, the remainder of the line is
    // dropped.
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, static_cast<size_t>(left));
        if (n <= 0)
            return;
        p += n;
        left -= n;
    }
}

void setLogSink(std::function<void(const QByteArray &line)> s)
{
    std::lock_guard lock(sinkMutex);
    sink() = std::move(s);
}

} // namespace Clockd
