// Reading a password from standard input, a byte at a time up to its line
// end (so that nothing past the line is taken, and the bound holds however
// long the line), with the terminal's echo off while it is typed and put back
// on every way out, a stop signal included.
#include "clockd/PasswordInput.h"

#include "clockd/Credentials.h"

#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

namespace Clockd {

namespace {

// The longest line read: a password of the most bytes and a carriage return.
constexpr std::size_t kMostLineBytes = Credentials::kMostPasswordBytes + 1;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The terminal's settings from before the echo went off, for the handler of
// a stop signal to put back before the program ends.
termios savedTerminal{};
volatile sig_atomic_t echoIsOff = 0;

extern "C" void putEchoBackAndEnd(int sig)
{
    if (echoIsOff)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    const char lineEnd = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &lineEnd, 1);
    ::_exit(128 + sig);
}

enum class LineRead { Line, End, TooLong, Failed };

LineRead readLine(std::string &line)
{
    line.clear();
    line.reserve(kMostLineBytes + 1); // no reallocation leaves a copy behind
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LineRead::Failed;
        if (n == 0) // a last line without its line end counts
            return line.empty() ? LineRead::End : LineRead::Line;
        if (c == '\n')
            break;
        if (line.size() >= kMostLineBytes)
            return LineRead::TooLong;
        line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return LineRead::Line;
}

std::optional<Secret> lineOrError(LineRead read, std::string &line, const QString &from, QString *error)
{
    if (read != LineRead::Line && !line.empty())
        sodium_memzero(line.data(), line.size());
    switch (read) {
    case LineRead::Line: return Secret(std::move(line));
    case LineRead::End: *error = QStringLiteral("no password came on %1").arg(from); break;
    case LineRead::TooLong:
        *error = QStringLiteral("the password is longer than %1 bytes").arg(Credentials::kMostPasswordBytes);
        break;
    case LineRead::Failed: *error = QStringLiteral("cannot read the password from %1").arg(from); break;
    }
    return std::nullopt;
}

void prompt(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// The terminal without echo (line ends still shown) while it lives, and the
// stop signals, which the service blocks, let through to a handler that puts
// the echo back.
class QuietTerminal {
public:
    QuietTerminal()
    {
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        struct sigaction handler {};
        handler.sa_handler = putEchoBackAndEnd;
        sigemptyset(&handler.sa_mask);
        sigset_t stops;
        sigemptyset(&stops);
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
            ::sigaction(kStopSignals[i], &handler, &m_before[i]);
            sigaddset(&stops, kStopSignals[i]);
        }
        termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        echoIsOff = 1;
        m_quiet = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        pthread_sigmask(SIG_UNBLOCK, &stops, &m_mask);
    }
    ~QuietTerminal()
    {
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
        if (m_quiet)
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoIsOff = 0;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            ::sigaction(kStopSignals[i], &m_before[i], nullptr);
    }
    QuietTerminal(const QuietTerminal &) = delete;
    QuietTerminal &operator=(const QuietTerminal &) = delete;

    bool quiet() const { return m_quiet; }

private:
    bool m_quiet = false;
    sigset_t m_mask{};
    struct sigaction m_before[std::size(kStopSignals)]{};
};

} // namespace

void Secret::wipe()
{
    if (!m_text.empty())
        sodium_memzero(m_text.data(), m_text.size());
    m_text.clear();
}

std::optional<Secret> readNewPassword(const QString &promptText, QString *error)
{
    std::string line;
    if (!::isatty(STDIN_FILENO))
        return lineOrError(readLine(line), line, QStringLiteral("standard input"), error);

    const QString terminal = QStringLiteral("the terminal");
    const QuietTerminal quiet;
    if (!quiet.quiet()) {
        *error = QStringLiteral("cannot turn the terminal's echo off to ask for the password");
        return std::nullopt;
    }
    prompt(promptText.left(1).toUpper() + promptText.mid(1) + QStringLiteral(": "));
    std::optional<Secret> first = lineOrError(readLine(line), line, terminal, error);
    if (!first)
        return std::nullopt;
    prompt(QStringLiteral("The same again: "));
    const std::optional<Secret> second = lineOrError(readLine(line), line, terminal, error);
    if (!second)
        return std::nullopt;
    if (first->text().size() != second->text().size() ||
        sodium_memcmp(first->text().data(), second->text().data(), first->text().size()) != 0) {
        *error = QStringLiteral("the two passwords typed differ");
        return std::nullopt;
    }
    return first;
}

} // namespace Clockd
