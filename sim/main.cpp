// clocksim - the terminal emulator program: terminals on loopback TCP ports
// and pseudo-terminals, a control socket, a state file. See sim/README.md.
#include "ClocktoolVersion.h"
#include "halvex/wire/ComPortMap.h"
#include "sim/CommandLine.h"
#include "sim/Control.h"
#include "sim/Listen.h"
#include "sim/Simulator.h"
#include "sim/TextFields.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The usage mistake and the usage text on stderr, exit status 2.
[[noreturn]] void usageError(const std::string &why)
{
    std::fprintf(stderr, "clocksim: %s\n%s", why.c_str(), sim::clocksimUsage());
    std::exit(2);
}

// A site of many endpoints with clients on each needs more descriptors than
// the usual soft limit of 1024: take what the hard limit allows.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// One control connection. Its socket is non-blocking: an answer that does not
// go out at once waits in `out`, and no further line of the client is read
// until it has gone, so a client that stops reading holds one answer and
// never the program.
struct ControlClient {
    // Plain descriptor with no destructor behind it: main closes it before it erases the entry,
    // and closes the remaining ones at shutdown.
    int fd;
    // Bytes received but not yet run; may hold several lines or the start of one.
    std::string in;
    std::string out;
    size_t sent = 0;  // bytes of out already written
    // Set on accept and whenever poll reports the client; picks who gives way when all places are
    // taken.
    std::chrono::steady_clock::time_point lastActive;
};

constexpr size_t kMaxControlLine = 4096;
constexpr size_t kMaxControlClients = 16;
// While accept() fails for want of descriptors or memory the control
// listener rests this long instead of waking the loop at once.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

// Writes what the client can take now; false when the client is gone.
bool sendPending(ControlClient &c)
{
    // send may take only part of the answer, so sent keeps the position across calls. True covers
    // two cases: all gone, with out emptied, or the socket is full and the rest waits for POLLOUT.
    while (c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    // An empty out is the signal the others look at: runLines may run the next line and main polls
    // the client for reading again.
    c.out.clear();
    c.sent = 0;
    return true;
}

// Runs the complete lines the client has sent, as long as their answers go
// out; false when the client is to be closed.
bool runLines(ControlClient &c, sim::Simulator &simulator, sim::ControlContext &context)
{
    // The out.empty() test comes first, so a half-sent answer stops the loop and leaves later
    // lines in c.in. With "a\nb\n" and a full socket after a's answer, b stays buffered until main
    // has sent the rest and calls this again.
    for (size_t nl; c.out.empty() && (nl = c.in.find('\n')) != std::string::npos;) {
        std::string line = c.in.substr(0, nl);
        // The line is removed before it runs, so a later call cannot run it a second time.
        c.in.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == "quit")
            return false;
        c.out = sim::runControlCommand(simulator, line, context);
        if (!sendPending(c))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string error;
    const sim::CommandLine args =
        sim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!error.empty())
        usageError(error);
    if (args.help) {
        std::fputs(sim::clocksimUsage(), stdout);
        return 0;
    }
    if (args.version) {
        std::printf("clocksim %s\n", CLOCKTOOL_VERSION);
        return 0;
    }
    raiseDescriptorLimit();

    // SIGTERM and SIGINT arrive through a signalfd; blocked before the
    // simulator's thread starts, so that thread inherits the mask.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int sigFd = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);

    sim::SimOptions options;
    options.seed = args.seed;
    options.recordFill = args.records;
    options.allowAnyAddress = args.listenAny;
    options.log = [](const std::string &line) { std::fprintf(stderr, "clocksim: %s\n", line.c_str()); };
    if (!args.traceFile.empty()) {
        options.trace = hxwire::TraceFile::open(args.traceFile);
        if (!options.trace) {
            std::fprintf(stderr, "clocksim: cannot write the trace file %s\n", args.traceFile.c_str());
            return 2;
        }
    }
    // One line per stored automatic swipe, flushed at once, so that a reader
    // sees each swipe as it is made.
    std::FILE *swipeLog = nullptr;
    if (!args.swipeLog.empty()) {
        swipeLog = std::fopen(args.swipeLog.c_str(), "ae");
        if (!swipeLog) {
            std::fprintf(stderr, "clocksim: cannot write the swipe log %s\n", args.swipeLog.c_str());
            return 2;
        }
        options.autoSwiped = [swipeLog](const sim::AutoSwipe &s) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(s.when.time_since_epoch()).count();
            std::fprintf(swipeLog, "%lld %s %02X %s\n", static_cast<long long>(ms), s.endpoint.c_str(), s.id,
                         s.card.c_str());
            std::fflush(swipeLog);
        };
    }
    sim::Simulator simulator(options);
    sim::ControlContext context;
    context.stateFile = args.stateFile;
    int controlFd = -1;

    try {
        std::vector<std::string> ready;
        for (const auto &e : args.endpoints) {
            if (e.pty) {
                const int baud = e.baud >= 0 ? e.baud : args.defaultBaud;
                const std::string dir = args.comDir.empty() ? hxwire::comMapDir() : args.comDir;
                const std::string dev = simulator.addPty(e.com, e.ids, dir, baud);
                ready.push_back("pty " + e.com + " " + dev + " ids " + sim::hexIds(e.ids) + " baud " +
                                (baud ? std::to_string(baud) : std::string("unpaced")) + " link " +
                                dir + "/" + e.com);
            } else {
                for (int n = 0; n < e.count; ++n) {
                    const int port = simulator.addTcp(e.host, e.port == 0 ? 0 : e.port + n, e.ids);
                    ready.push_back("tcp " + e.host + ":" + std::to_string(port) + " ids " +
                                    sim::hexIds(e.ids));
                }
            }
        }
        if (!args.stateFile.empty() && ::access(args.stateFile.c_str(), F_OK) == 0 &&
            !simulator.load(args.stateFile)) {
            std::fprintf(stderr, "clocksim: %s is not a state file this program wrote; "
                                 "starting fresh and keeping it untouched\n",
                         args.stateFile.c_str());
            context.stateFile.clear();
        }
        // After loading, so that the terminals from the state file swipe too.
        simulator.setSwipeEvery(args.swipeEvery);
        if (args.controlPort >= 0) {
            int boundPort = 0;
            controlFd = sim::listenTcp(args.controlHost, args.controlPort, args.listenAny, 8, &boundPort);
            ready.push_back("control " + args.controlHost + ":" + std::to_string(boundPort));
        }
        for (const auto &line : ready)
            std::printf("clocksim: ready %s\n", line.c_str());
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "clocksim: %s\n", e.what());
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    auto nextSave = Clock::now() + std::chrono::seconds(args.saveEvery);
    std::vector<ControlClient> clients;
    Clock::time_point acceptPausedUntil{};
    bool running = true;
    while (running) {
        const auto now = Clock::now();
        std::vector<pollfd> fds{{sigFd, POLLIN, 0}};
        const bool listening = controlFd >= 0 && acceptPausedUntil <= now;
        if (listening)
            fds.push_back({controlFd, POLLIN, 0});
        const size_t firstClient = fds.size();
        // A client with an answer still to take is only written to.
        for (const auto &c : clients)
            fds.push_back({c.fd, static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
        auto next = now + std::chrono::seconds(60);
        if (controlFd >= 0 && !listening)
            next = std::min(next, acceptPausedUntil);
        if (!context.stateFile.empty())
            next = std::min(next, nextSave);
        const int timeout = static_cast<int>(std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            signalfd_siginfo si;
            if (::read(sigFd, &si, sizeof si) == sizeof si)
                std::fprintf(stderr, "clocksim: stopping on signal %u\n", si.ssi_signo);
            running = false;
        }
        const size_t clientsPolled = clients.size();
        for (size_t i = clientsPolled; i-- > 0;) {
            const size_t at = firstClient + i;
            if (!fds[at].revents)
                continue;
            ControlClient &c = clients[i];
            c.lastActive = Clock::now();
            bool keep = true;
            if (!c.out.empty()) {
                keep = sendPending(c) && runLines(c, simulator, context);
            } else {
                char buf[1024];
                const ssize_t n = ::read(c.fd, buf, sizeof buf);
                if (n > 0) {
                    c.in.append(buf, static_cast<size_t>(n));
                    keep = runLines(c, simulator, context);
                } else {
                    keep = n < 0 && (errno == EAGAIN || errno == EINTR);
                }
            }
            if (c.out.empty() && c.in.size() > kMaxControlLine)
                keep = false;  // no line end in sight: not a control client
            if (!keep) {
                ::close(c.fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (listening && fds[1].revents) {
            const int fd = ::accept4(controlFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // All places taken: the client quiet the longest makes room,
                // so idle connections never lock the others out.
                if (clients.size() >= kMaxControlClients) {
                    auto idlest = std::min_element(clients.begin(), clients.end(),
                                                   [](const auto &a, const auto &b) {
                                                       return a.lastActive < b.lastActive;
                                                   });
                    ::close(idlest->fd);
                    clients.erase(idlest);
                }
                clients.push_back({fd, {}, {}, 0, Clock::now()});
            } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                acceptPausedUntil = Clock::now() + kAcceptRest;
            }
        }
        const auto after = Clock::now();
        if (!context.stateFile.empty() && after >= nextSave) {
            if (!simulator.save(context.stateFile))
                std::fprintf(stderr, "clocksim: cannot write %s\n", context.stateFile.c_str());
            nextSave = after + std::chrono::seconds(args.saveEvery);
        }
    }
    for (const auto &c : clients)
        ::close(c.fd);
    if (controlFd >= 0)
        ::close(controlFd);
    simulator.stop();
    if (swipeLog)
        std::fclose(swipeLog);
    if (!context.stateFile.empty() && !simulator.save(context.stateFile)) {
        std::fprintf(stderr, "clocksim: cannot write %s\n", context.stateFile.c_str());
        return 1;
    }
    return 0;
}
