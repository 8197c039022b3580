/*
 * Turns the arguments of clocksim into a CommandLine, or into one sentence saying what is wrong
 * with them. parseCommandLine walks the list once from left to right: --tcp and --pty append an
 * endpoint, while --ids and --baud change the endpoint appended last, so the order of options
 * matters. portRange and idList split the compound values and may leave a precise reason in error,
 * which then wins over the general reason of the option. The result is plain data, and it counts
 * only while error is empty.
 */
#include "sim/CommandLine.h"

#include "sim/TextFields.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

// A new option needs its text here, a branch in parseCommandLine and, when it takes a value, a
// place in kWithValue; nothing ties the three together. Defaults and limits quoted here repeat
// those of CommandLine and of the checks below, such as the 30 seconds of --save-every.
const char kUsage[] =
    "usage: clocksim [options]\n"
    "  --tcp HOST:PORTS       terminals behind TCP listeners (repeatable; loopback only\n"
    "                         unless --listen-any). PORTS is a PORT; or FIRST-LAST, one\n"
    "                         endpoint per port; or PORTxN, N endpoints from PORT on, on N\n"
    "                         free ports when PORT is 0 (127.0.0.1:0x50). The endpoints of\n"
    "                         one --tcp have the same device numbers.\n"
    "  --pty COMn             terminals behind a pseudo-terminal linked as COMn in the\n"
    "                         port mapping directory (repeatable)\n"
    "  --ids LIST             device numbers (hex) of the endpoints before (default 01):\n"
    "                         numbers and ranges, comma-separated (01,02 or 00-13,20)\n"
    "  --baud N               pace the pty before at N baud, 10 bits a byte (given before\n"
    "                         any --pty: every pty); default no pacing\n"
    "  --com-dir DIR          port mapping directory (default $HALVEX_COM_DIR or\n"
    "                         $HOME/.config/clocktool/com)\n"
    "  --listen-any           allow --tcp on addresses other than 127.0.0.0/8\n"
    "  --state FILE           load at start if present, save on exit and every 30 s\n"
    "  --trace FILE           append every frame in and out, time-outs and faults to FILE\n"
    "  --save-every SECONDS   period of the state save (default 30)\n"
    "  --records N            fill every terminal not loaded from the state file with N records\n"
    "  --seed S               seed of made-up records, swipes and their times (default 1)\n"
    "  --swipe-every DURATION  every terminal swipes a made-up card by itself, on average\n"
    "                         once per DURATION (500ms, 10s; a unit ms, s, m or h, none:\n"
    "                         seconds), at random intervals; stored and queued for live\n"
    "                         reading as a swipe of the control socket\n"
    "  --swipe-log FILE       append a line \"UNIXMS ENDPOINT ID CARD\" for each automatic\n"
    "                         swipe stored: the PC's time in milliseconds since 1970, the\n"
    "                         endpoint (127.0.0.1:9000, COM7), the device number (hex), the\n"
    "                         card\n"
    "  --control HOST:PORT    line-based control socket (loopback); 'help' lists commands\n"
    "  --help                 this text\n"
    "  --version              the program's name and version\n"
    "\n"
    "Ready lines:\n"
    "When ready, clocksim prints one line per endpoint on standard output, for instance\n"
    "\"clocksim: ready tcp 127.0.0.1:9000 ids 00-13\", then the control socket's line\n"
    "\"clocksim: ready control 127.0.0.1:8099\"; with port 0 these lines tell the ports.\n"
    "\n"
    "Examples:\n"
    "  clocksim --tcp 127.0.0.1:9000-9049 --ids 00-13 --swipe-every 10s\n"
    "                         a site of 1000 terminals, 20 on each of 50 ports, each\n"
    "                         swiping by itself about once in ten seconds\n"
    "  clocksim --tcp 127.0.0.1:0x50 --ids 00-13 --control 127.0.0.1:0\n"
    "                         the same on 50 free ports, named in the ready lines\n";

// "PORT", "FIRST-LAST" or "PORTxN" into the first port and the count; error
// says what is wrong.
bool portRange(const std::string &s, int &port, int &count, std::string &error)
{
    // The separator picks the form: "9000-9049" gives port 9000 and count 50, and "0x50" is port 0
    // with count 50, not a hexadecimal number. A plain port leaves count as the caller set it, and
    // a text with both separators ends in the last branch and is refused.
    const size_t dash = s.find('-');
    const size_t times = s.find('x');
    int last = 0;
    if (dash != std::string::npos && times == std::string::npos) {
        // Testing the end against 65535 is enough, because the start cannot be higher once the
        // backwards check has passed.
        if (!parseNumber(s.substr(0, dash), port) || !parseNumber(s.substr(dash + 1), last) || last > 65535)
            return false;
        // Port 0 stands for a free port, so "0-5" would otherwise come out as port 0 with count 6,
        // six free ports instead of a range.
        if (port == 0) {
            error = "--tcp port range from 0: for N free ports give 0xN";
            return false;
        }
        if (last < port) {
            error = "--tcp port range " + s + " runs backwards";
            return false;
        }
        count = last - port + 1;
    } else if (times != std::string::npos && dash == std::string::npos) {
        if (!parseNumber(s.substr(0, times), port) || !parseNumber(s.substr(times + 1), count) || count < 1 ||
            count > 65535)
            return false;
        // The last port is port + count - 1: 65530x6 ends at 65535 and passes, 65530x7 does not.
        // With port 0 there is no consecutive run to check.
        if (port > 0 && port + count - 1 > 65535) {
            error = "--tcp ports beyond 65535";
            return false;
        }
    } else if (times != std::string::npos || !parseNumber(s, port)) {
        return false;
    }
    return port >= 0 && port <= 65535;
}

// Splits at the last colon and refuses an empty host. Port 0 passes and asks for a free port. The
// host is written before the port is judged, so both outputs count only when the result is true.
bool hostPort(const std::string &s, std::string &host, int &port)
{
    const size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    host = s.substr(0, colon);
    return parseNumber(s.substr(colon + 1), port) && port >= 0 && port <= 65535;
}

// "01,02" or "00-13,20"; error says what is wrong.
bool idList(const std::string &s, std::vector<int> &ids, std::string &error)
{
    // Drops the default number 01 of a new endpoint, and the numbers of an earlier --ids for the
    // same one: a second list replaces the first.
    ids.clear();
    bool seen[256] = {};
    size_t from = 0;
    // The comparison includes the end, so an empty text or a trailing comma still hands an empty
    // item to parseNumber instead of being passed over. For "01,02" from takes the values 0, 3 and
    // 6, and 6 ends the loop.
    while (from <= s.size()) {
        const size_t comma = std::min(s.find(',', from), s.size());
        const std::string item = s.substr(from, comma - from);
        const size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        // Without a dash the whole item is read as both ends, so "0A" is the range 10 to 10. The
        // two bounds here and the backwards check below keep each id within the 256 places of
        // seen.
        if (!parseNumber(item.substr(0, dash), first, 16) ||
            !parseNumber(dash == std::string::npos ? item : item.substr(dash + 1), last, 16) || first < 0 ||
            last > 255)
            return false;
        if (last < first) {
            error = "--ids range " + item + " runs backwards";
            return false;
        }
        for (int id = first; id <= last; ++id) {
            // Ranges may overlap single numbers: "00-02,01" stops here at the second 01. The order
            // given is the order kept.
            if (seen[id]) {
                error = "--ids names " + hexIds({id}) + " twice";
                return false;
            }
            seen[id] = true;
            ids.push_back(id);
        }
        from = comma + 1;
    }
    return true;
}

} // namespace

const char *clocksimUsage() { return kUsage; }

// Stops at the first mistake. --help and --version return as soon as they are met, so neither the
// arguments after them nor a missing endpoint is an error, but a mistake before them still is.
CommandLine parseCommandLine(const std::vector<std::string> &args, std::string &error)
{
    CommandLine a;
    // A text left over from the caller would pass for a reason in fail and hide the real one.
    error.clear();
    // Each check sets error to a reason of its own or leaves the general one.
    auto fail = [&](const std::string &why) {
        if (error.empty())
            error = why;
        return a;
    };
    // An option listed here takes the next argument as its value, whatever that looks like:
    // "--state --trace" names a file "--trace". An option that needs a value but is not listed
    // would see an empty one, and its value would be read as the next option.
    static const char *const kWithValue[] = {
        "--tcp",        "--pty",     "--ids",  "--baud",        "--com-dir",   "--state",  "--trace",
        "--save-every", "--records", "--seed", "--swipe-every", "--swipe-log", "--control"};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &opt = args[i];
        std::string value;
        if (std::find(std::begin(kWithValue), std::end(kWithValue), opt) != std::end(kWithValue)) {
            if (i + 1 >= args.size())
                return fail(opt + " needs a value");
            value = args[++i];
        }
        if (opt == "--help" || opt == "-h") {
            a.help = true;
            return a;
        } else if (opt == "--version") {
            a.version = true;
            return a;
        } else if (opt == "--tcp") {
            EndpointArg e;
            const size_t colon = value.rfind(':');
            // The port and count go straight into e, which joins the endpoints only after both
            // have passed.
            if (colon == std::string::npos || colon == 0 ||
                !portRange(value.substr(colon + 1), e.port, e.count, error))
                return fail("--tcp wants HOST:PORT, HOST:FIRST-LAST or HOST:PORTxN");
            e.host = value.substr(0, colon);
            a.endpoints.push_back(e);
        } else if (opt == "--pty") {
            EndpointArg e;
            e.pty = true;
            e.com = value;
            // rfind from position 0 is a test of the prefix, and the length asks for at least one
            // character after "COM".
            if (e.com.rfind("COM", 0) != 0 || e.com.size() < 4)
                return fail("--pty wants a port name such as COM7");
            a.endpoints.push_back(e);
        } else if (opt == "--ids") {
            // Needed before back(), which has no meaning on an empty list.
            if (a.endpoints.empty())
                return fail("--ids comes after the --tcp or --pty it belongs to");
            if (!idList(value, a.endpoints.back().ids, error))
                return fail("--ids wants hex device numbers 00..FF or ranges such as 00-13, "
                            "comma-separated");
        } else if (opt == "--baud") {
            int baud = 0;
            if (!parseNumber(value, baud) || baud < 0 || baud > 4000000)
                return fail("--baud wants a rate");
            // A rate after a --tcp also becomes the default, since the last endpoint is no pty.
            // With "--baud 9600 --pty COM7 --pty COM8 --baud 19200" the default is 9600, COM8 gets
            // 19200, and COM7 stays at -1, which stands for the default.
            if (!a.endpoints.empty() && a.endpoints.back().pty)
                a.endpoints.back().baud = baud;
            else
                a.defaultBaud = baud;
        } else if (opt == "--com-dir") {
            a.comDir = value;
        } else if (opt == "--listen-any") {
            a.listenAny = true;
        } else if (opt == "--state") {
            a.stateFile = value;
        } else if (opt == "--trace") {
            a.traceFile = value;
        } else if (opt == "--save-every") {
            if (!parseNumber(value, a.saveEvery) || a.saveEvery < 1)
                return fail("--save-every wants seconds");
        } else if (opt == "--records") {
            if (!parseNumber(value, a.records) || a.records < 0 || a.records > 1000000)
                return fail("--records wants 0..1000000");
        } else if (opt == "--seed") {
            if (!parseNumber(value, a.seed))
                return fail("--seed wants a number");
        } else if (opt == "--swipe-every") {
            if (!parseDuration(value, a.swipeEvery))
                return fail("--swipe-every wants a duration such as 10s or 500ms (1ms to 1000h)");
        } else if (opt == "--swipe-log") {
            a.swipeLog = value;
        } else if (opt == "--control") {
            // controlPort stays at -1 without this option, which keeps "no control socket" apart
            // from port 0, a free port.
            if (!hostPort(value, a.controlHost, a.controlPort))
                return fail("--control wants HOST:PORT");
        } else {
            return fail("unknown option " + opt);
        }
    }
    // Can be judged only after the loop, because an endpoint may come after options that do not
    // depend on one.
    if (a.endpoints.empty())
        return fail("nothing to emulate: give --tcp or --pty");
    return a;
}

} // namespace sim
