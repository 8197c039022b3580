// clocksim - the terminal emulator program: terminals on loopback TCP ports
// and pseudo-terminals, a control socket, a state file. See sim/README.md.
#include "ClocktoolVersion.h"
#include "halvex/wire/ComPortMap.h"
#include "sim/Control.h"
#include "sim/Listen.h"
#include "sim/RecordGen.h"
#include "sim/Simulator.h"
#include "sim/TextFields.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using sim::parseNumber;

const char kUsage[] =
    "usage: clocksim [options]\n"
    "  --tcp HOST:PORT        terminals behind a TCP listener (repeatable; loopback only\n"
    "                         unless --listen-any)\n"
    "  --pty COMn             terminals behind a pseudo-terminal linked as COMn in the\n"
    "                         port mapping directory (repeatable)\n"
    "  --ids 01,02,...        device numbers (hex) of the endpoint before (default 01)\n"
    "  --baud N               pace the pty before at N baud, 10 bits a byte (given before\n"
    "                         any --pty: every pty); default no pacing\n"
    "  --com-dir DIR          port mapping directory (default $HALVEX_COM_DIR or\n"
    "                         $HOME/.config/clocktool/com)\n"
    "  --listen-any           allow --tcp on addresses other than 127.0.0.0/8\n"
    "  --state FILE           load at start if present, save on exit and every 30 s\n"
    "  --trace FILE           append every frame in and out, time-outs and faults to FILE\n"
    "  --save-every SECONDS   period of the state save (default 30)\n"
    "  --records N            fill every terminal not loaded from the state file with N records\n"
    "  --seed S               seed of made-up records and swipes (default 1)\n"
    "  --swipe-every SECONDS ID   a swipe every SECONDS on terminal ID (hex)\n"
    "  --control HOST:PORT    line-based control socket (loopback); 'help' lists commands\n"
    "  --help                 this text\n"
    "  --version              the program's name and version\n";

struct EndpointArg {
    bool pty = false;
    std::string host;
    int port = 0;
    std::string com;
    std::vector<int> ids{1};
    int baud = -1;  // -1: the default
};

struct Args {
    std::vector<EndpointArg> endpoints;
    int defaultBaud = 0;
    std::string comDir;
    bool listenAny = false;
    std::string stateFile;
    std::string traceFile;
    int saveEvery = 30;
    int records = 0;
    uint64_t seed = 1;
    int swipeEvery = 0;
    int swipeId = -1;
    std::string controlHost;
    int controlPort = -1;
};

bool hostPort(const std::string &s, std::string &host, int &port)
{
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = s.substr(0, colon);
    return parseNumber(s.substr(colon + 1), port) && port >= 0 && port <= 65535;
}

bool idList(const std::string &s, std::vector<int> &ids)
{
    ids.clear();
    size_t from = 0;
    while (from <= s.size()) {
        const size_t comma = std::min(s.find(',', from), s.size());
        int id = 0;
        if (!parseNumber(s.substr(from, comma - from), id, 16) || id < 0 || id > 255)
            return false;
        ids.push_back(id);
        from = comma + 1;
    }
    return !ids.empty();
}

[[noreturn]] void usageError(const std::string &why)
{
    std::fprintf(stderr, "clocksim: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

Args parseArgs(int argc, char **argv)
{
    Args a;
    auto value = [&](int &i) -> std::string {
        if (i + 1 >= argc)
            usageError(std::string(argv[i]) + " needs a value");
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (opt == "--version") {
            std::printf("clocksim %s\n", CLOCKTOOL_VERSION);
            std::exit(0);
        } else if (opt == "--tcp") {
            EndpointArg e;
            if (!hostPort(value(i), e.host, e.port))
                usageError("--tcp wants HOST:PORT");
            a.endpoints.push_back(e);
        } else if (opt == "--pty") {
            EndpointArg e;
            e.pty = true;
            e.com = value(i);
            if (e.com.rfind("COM", 0) != 0 || e.com.size() < 4)
                usageError("--pty wants a port name such as COM7");
            a.endpoints.push_back(e);
        } else if (opt == "--ids") {
            if (a.endpoints.empty())
                usageError("--ids comes after the --tcp or --pty it belongs to");
            if (!idList(value(i), a.endpoints.back().ids))
                usageError("--ids wants hex device numbers 00..FF, comma-separated");
        } else if (opt == "--baud") {
            int baud = 0;
            if (!parseNumber(value(i), baud) || baud < 0 || baud > 4000000)
                usageError("--baud wants a rate");
            if (!a.endpoints.empty() && a.endpoints.back().pty)
                a.endpoints.back().baud = baud;
            else
                a.defaultBaud = baud;
        } else if (opt == "--com-dir") {
            a.comDir = value(i);
        } else if (opt == "--listen-any") {
            a.listenAny = true;
        } else if (opt == "--state") {
            a.stateFile = value(i);
        } else if (opt == "--trace") {
            a.traceFile = value(i);
        } else if (opt == "--save-every") {
            if (!parseNumber(value(i), a.saveEvery) || a.saveEvery < 1)
                usageError("--save-every wants seconds");
        } else if (opt == "--records") {
            if (!parseNumber(value(i), a.records) || a.records < 0 || a.records > 1000000)
                usageError("--records wants 0..1000000");
        } else if (opt == "--seed") {
            if (!parseNumber(value(i), a.seed))
                usageError("--seed wants a number");
        } else if (opt == "--swipe-every") {
            if (!parseNumber(value(i), a.swipeEvery) || a.swipeEvery < 1)
                usageError("--swipe-every wants seconds and a device number");
            if (!parseNumber(value(i), a.swipeId, 16) || a.swipeId < 0 || a.swipeId > 255)
                usageError("--swipe-every wants seconds and a device number (hex)");
        } else if (opt == "--control") {
            if (!hostPort(value(i), a.controlHost, a.controlPort))
                usageError("--control wants HOST:PORT");
        } else {
            usageError("unknown option " + opt);
        }
    }
    if (a.endpoints.empty())
        usageError("nothing to emulate: give --tcp or --pty");
    return a;
}

// One control connection. Its socket is non-blocking: an answer that does not
// go out at once waits in `out`, and no further line of the client is read
// until it has gone, so a client that stops reading holds one answer and
// never the program.
struct ControlClient {
    int fd;
    std::string in;
    std::string out;
    size_t sent = 0;  // bytes of out already written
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
    c.out.clear();
    c.sent = 0;
    return true;
}

// Runs the complete lines the client has sent, as long as their answers go
// out; false when the client is to be closed.
bool runLines(ControlClient &c, sim::Simulator &simulator, sim::ControlContext &context)
{
    for (size_t nl; c.out.empty() && (nl = c.in.find('\n')) != std::string::npos;) {
        std::string line = c.in.substr(0, nl);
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
    const Args args = parseArgs(argc, argv);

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
                const int port = simulator.addTcp(e.host, e.port, e.ids);
                ready.push_back("tcp " + e.host + ":" + std::to_string(port) + " ids " +
                                sim::hexIds(e.ids));
            }
        }
        if (!args.stateFile.empty() && ::access(args.stateFile.c_str(), F_OK) == 0 &&
            !simulator.load(args.stateFile)) {
            std::fprintf(stderr, "clocksim: %s is not a state file this program wrote; "
                                 "starting fresh and keeping it untouched\n",
                         args.stateFile.c_str());
            context.stateFile.clear();
        }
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
    auto nextSwipe = Clock::now() + std::chrono::seconds(args.swipeEvery);
    sim::RecordGen cards(args.seed);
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
        if (args.swipeEvery > 0)
            next = std::min(next, nextSwipe);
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
        if (args.swipeEvery > 0 && after >= nextSwipe) {
            simulator.swipe(args.swipeId, cards.cardNumber());
            nextSwipe = after + std::chrono::seconds(args.swipeEvery);
        }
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
    if (!context.stateFile.empty() && !simulator.save(context.stateFile)) {
        std::fprintf(stderr, "clocksim: cannot write %s\n", context.stateFile.c_str());
        return 1;
    }
    return 0;
}
