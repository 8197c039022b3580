/*
 * Answers the text commands of the control socket: one line in, one complete answer out.
 * runControlCommand splits the line into words, serves the commands that name no terminal first,
 * then reads the second word as a terminal and hands over to the function for that command. Those
 * functions reach a terminal through the Simulator, mostly by a callback given to withTerminal,
 * whose false result becomes the "no terminal" answer. The fault plan lives in the ControlContext,
 * so each fault command builds on the ones before it.
 */
#include "sim/Control.h"

#include "sim/AccessLists.h"
#include "sim/DeviceClock.h"
#include "sim/StateFile.h"
#include "sim/TextFields.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

namespace sim {

namespace {

// An empty text passes, so a caller that needs at least one digit has to test for that itself, as
// set does.
bool digitsOnly(const std::string &s, size_t most)
{
    if (s.size() > most)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Uses the same formatter as the list command, so a device number looks alike in all answers.
std::string hex2(int v) { return hexIds({v}); }

// A terminal as the commands name it: its device number (hex), on the first
// endpoint that has it, or ENDPOINT/NUMBER ("127.0.0.1:9000/0A", "COM7/05").
std::optional<TerminalRef> terminalRef(const std::string &token)
{
    // "COM7/05" gives endpoint COM7 and number 5, and "0A" gives number 10 without an endpoint.
    // The last slash separates the two.
    const size_t slash = token.rfind('/');
    const std::string number = slash == std::string::npos ? token : token.substr(slash + 1);
    int id = -1;
    // A slash at the very start is refused: the endpoint would be empty, and an empty endpoint
    // means the first one that has the number.
    if (!parseNumber(number, id, 16) || id < 0 || id > 255 || slash == 0)
        return std::nullopt;
    if (slash == std::string::npos)
        return TerminalRef(id);
    return TerminalRef(token.substr(0, slash), id);
}

std::string terminalText(const TerminalRef &ref)
{
    // The counterpart of terminalRef: the text it gives can be typed again as a terminal in a
    // command.
    return ref.endpoint.empty() ? hex2(ref.id) : ref.endpoint + "/" + hex2(ref.id);
}

std::string noTerminal(const TerminalRef &ref) { return "error no terminal " + terminalText(ref) + "\n"; }

// One stored record on one line, the first three values bare and the rest named. The word
// "damaged" appears at the end only for a damaged record.
std::string recordLine(const SwipeRecord &r)
{
    std::ostringstream o;
    o << r.uid << ' ' << r.cardNo << ' ' << r.swipeTime << " flag=" << r.flag
      << " amount=" << r.amount << " balance=" << r.balance << " recharge=" << r.rechargeCount
      << " type=" << r.tradeType << " serial=" << r.serialNo << " extra=" << r.extraValue
      << (r.damaged ? " damaged" : "");
    return o.str();
}

// Every answer is data lines and a last line "ok" or "error <why>".
struct Reply {
    // Gathers the data lines until ok() closes them. error() is static and leaves them out, so a
    // failed command answers with its error line alone.
    std::string data;
    void line(const std::string &s) { data += s + "\n"; }
    std::string ok() { return data + "ok\n"; }
    static std::string error(const std::string &why) { return "error " + why + "\n"; }
};

std::string swipeLine(const SwipeCount &c)
{
    return "swipes " + std::to_string(c.stored) + " refused " + std::to_string(c.refused);
}

// The swipes made on one terminal, or on each and all together.
std::string getSwipes(Simulator &sim, const std::optional<TerminalRef> &ref)
{
    // With a terminal given, the answer is its line without a name and no total. Without one, each
    // line carries ENDPOINT/NUMBER and the sums follow.
    Reply r;
    SwipeCount total;
    for (const SwipeCount &c : sim.swipeCounts()) {
        // A reference without an endpoint matches by number alone; one with an endpoint must match
        // both.
        if (ref && (c.id != ref->id || (!ref->endpoint.empty() && c.endpoint != ref->endpoint)))
            continue;
        if (ref) {
            r.line(swipeLine(c)); // the first with that number, as every command takes it
            return r.ok();
        }
        r.line(c.endpoint + "/" + hex2(c.id) + " " + swipeLine(c));
        total.stored += c.stored;
        total.refused += c.refused;
    }
    // Reached with a terminal only when no entry matched, since a match returns from within the
    // loop.
    if (ref)
        return noTerminal(*ref);
    r.line("total " + swipeLine(total));
    return r.ok();
}

std::string get(Simulator &sim, const TerminalRef &ref, const std::string &what)
{
    // The counts come from the Simulator and not from the terminal's state, so this word is served
    // before withTerminal.
    if (what == "swipes")
        return getSwipes(sim, ref);
    Reply r;
    // The callback cannot return an answer itself, so it notes an unknown word here. The missing
    // terminal is reported first when both are wrong.
    bool known = true;
    const bool found = sim.withTerminal(ref, [&](TerminalState &t) {
        if (what == "cards") {
            // Single cards and ranges are kept apart in the state and so are listed under
            // different words. For a single card the stored registration text is shown, not the
            // key that uncard needs.
            for (const auto &[type, list] : t.cards)
                for (const auto &[key, text] : list)
                    r.line("card " + std::to_string(type) + " " + text);
            for (const auto &[type, list] : t.cardRanges)
                for (const CardRange &range : list)
                    r.line("range " + std::to_string(type) + " " + range.first + "," + range.last);
        } else if (what == "segments") {
            for (const auto &[kind, tables] : t.segments)
                for (const auto &[key, text] : tables)
                    r.line("segment " + std::to_string(kind) + " " + key + " " + text);
        } else if (what == "params") {
            for (const auto &[item, text] : t.params)
                r.line("param " + std::to_string(item) + " " + text);
        } else if (what == "state") {
            // The time is worked out at the moment of the command. The text takes 19 characters
            // for a four-digit year, and snprintf keeps to the buffer in any case.
            const auto now = deviceNow(t);
            char clock[32];
            std::snprintf(clock, sizeof clock, "%04d-%02d-%02d %02d:%02d:%02d", now.year, now.month,
                          now.day, now.hour, now.minute, now.second);
            r.line("id " + hex2(t.id));
            r.line(std::string("clock ") + clock);
            r.line("model " + std::to_string(t.modelCode) + " " + t.modelText);
            r.line("version " + t.version);
            r.line("modes " + hex2(t.workMode) + " " + hex2(t.extraMode) + " " +
                   hex2(t.systemMode) + " " + hex2(t.ringMode));
            r.line("client " + std::to_string(t.clientCode));
            r.line("manager " + t.managerCard);
            r.line("superadmin " + t.superAdminCard);
            r.line("fixprice " + std::to_string(t.fixPrice));
            r.line("cardlength " + std::to_string(t.cardLength1) + " " +
                   std::to_string(t.cardLength2));
            r.line("lockopen " + std::to_string(t.lockOpenSeconds));
            // The storage and clock digits stand side by side without a comma: storage 0 and clock
            // 1 end the line with "01,". A reader that splits at commas gets them as one field.
            r.line("live " + t.live.doors + "," + t.live.locks + "," + t.live.readers + "," +
                   t.live.inputs + "," + t.live.memory + "," + std::to_string(t.live.storage) +
                   std::to_string(t.live.clockChip) + ",");
            r.line("records " + std::to_string(t.records.size()) + " live-queue " +
                   std::to_string(t.liveQueue.size()));
        } else if (what == "records") {
            for (const SwipeRecord &rec : t.records)
                r.line(recordLine(rec));
        } else {
            known = false;
        }
    });
    if (!found)
        return noTerminal(ref);
    if (!known)
        return Reply::error("get what? cards|segments|params|state|records|swipes");
    return r.ok();
}

// Changes one value of a terminal. The callback leaves why empty on success, and a refused value
// leaves the field as it was.
std::string set(Simulator &sim, const TerminalRef &ref, const std::string &what, const std::string &value)
{
    std::string why;
    const bool found = sim.withTerminal(ref, [&](TerminalState &t) {
        // A lone "-" empties the field. Otherwise the value needs at least one digit, because
        // digitsOnly would let an empty text through, and at most as many as the part allows: 4
        // for memory, 32 for the others.
        auto digits = [&](std::string &field, size_t most) {
            if (value == "-")
                field.clear();
            else if (!value.empty() && digitsOnly(value, most))
                field = value;
            else
                why = "expected up to " + std::to_string(most) + " digits";
        };
        // Receives the number for storage and clock. The value is tested within the condition, so
        // "storage 12" matches no branch and ends in the general "set what?" reason.
        long long n = 0;
        if (what == "door")
            digits(t.live.doors, 32);
        else if (what == "lock")
            digits(t.live.locks, 32);
        else if (what == "reader")
            digits(t.live.readers, 32);
        else if (what == "input")
            digits(t.live.inputs, 32);
        else if (what == "memory")
            digits(t.live.memory, 4);
        else if (what == "storage" && parseNumber(value, n) && n >= 0 && n <= 9)
            t.live.storage = static_cast<int>(n);
        else if (what == "clock" && parseNumber(value, n) && n >= 0 && n <= 9)
            t.live.clockChip = static_cast<int>(n);
        else if (what == "time") {
            auto when = parseSwipeTime(value);
            if (when)
                setDeviceTime(t, *when);
            else
                why = "expected yyyymmddhhnnss";
        } else
            why = "set what? door|lock|reader|input|memory <digits>, storage|clock <digit>, "
                  "time <yyyymmddhhnnss>";
    });
    if (!found)
        return noTerminal(ref);
    return why.empty() ? std::string("ok\n") : Reply::error(why);
}

// The answer to a swipe or its twin (what is the command's name).
std::string swipeAnswer(SwipeResult result, const std::string &what, const TerminalRef &ref)
{
    // A missing terminal leaves the switch and shares the last line, so its text is the same as
    // for the other commands.
    switch (result) {
    case SwipeResult::Stored: return "ok\n";
    case SwipeResult::StorageFull: return Reply::error("storage full: " + what + " not stored");
    case SwipeResult::NoRecords: return Reply::error("no records: nothing to " + what);
    case SwipeResult::NoTerminal: break;
    }
    return noTerminal(ref);
}

// swipe-every DURATION|off, or without a value the setting now.
std::string swipeEvery(Simulator &sim, const std::vector<std::string> &w)
{
    const char *usage = "swipe-every DURATION|off (such as 10s, 500ms)";
    // The bare command only reads the setting; a mean of zero is shown as "off".
    if (w.size() == 1) {
        const auto mean = sim.swipeEvery();
        return "swipe-every " + (mean.count() ? durationText(mean) : std::string("off")) + "\nok\n";
    }
    std::chrono::milliseconds mean{0};
    // "off" skips parseDuration and leaves mean at zero, the value for no automatic swipes. The
    // old setting stays when the text is refused.
    if (w.size() != 2 || (w[1] != "off" && !parseDuration(w[1], mean)))
        return Reply::error(usage);
    sim.setSwipeEvery(mean);
    return "ok\n";
}

// Reads a fault in two steps, first the kind with its own values, then the options that narrow it
// down. The plan is changed only after the whole line has been accepted, so a bad command leaves
// the present faults in force.
std::string fault(Simulator &sim, const std::vector<std::string> &w, FaultPlan &plan)
{
    // fault <endpoint|*> none|noanswer|ignore|late <ms>|badcheck|garbage <n>|noise <rate> [seed]
    //       |drop <n> [cmd <hex code>] [skip <n>] [limit <n>]
    const char *usage = "fault <endpoint|*> none|noanswer|ignore|late MS|badcheck|garbage N|noise "
                        "RATE [SEED]|drop N [cmd HH] [skip N] [limit N]";
    if (w.size() < 3)
        return Reply::error(usage);
    Faults f;
    long long n = 0;
    const std::string &kind = w[2];
    size_t next = 3;  // the first word after the fault and its values
    // Takes the word at next and moves past it. It stands after the test of the kind in each
    // condition, so no word is used up for a kind that does not match. A missing, zero or too
    // large value makes the condition false, and the line ends as a bad fault.
    auto value = [&](long long most) {
        return next < w.size() && parseNumber(w[next++], n) && n > 0 && n <= most;
    };
    bool ok = true;
    if (kind == "none")
        ;
    else if (kind == "noanswer")
        f.noAnswer = true;
    else if (kind == "ignore")
        f.ignoreRequest = true;
    else if (kind == "badcheck")
        f.badCheckByte = true;
    else if (kind == "late" && value(600000))
        f.lateAnswerMs = static_cast<int>(n);
    else if (kind == "garbage" && value(4096))
        f.garbageBytes = static_cast<int>(n);
    else if (kind == "drop" && value(1000000000))
        f.dropAfterFrames = static_cast<int>(n);
    else if (kind == "noise" && w.size() >= 4) {
        // stod throws when the text does not start with a number or the number does not fit; that
        // must end as a bad fault and not leave this function.
        try {
            f.noiseRate = std::stod(w[3]);
        } catch (...) {
            ok = false;
        }
        // The rate is a share above 0 and up to 1.
        ok = ok && f.noiseRate > 0 && f.noiseRate <= 1;
        next = 4;
        // The seed is optional: a word that is no number stays for the option loop. In "noise 0.01
        // 7 limit 3" the 7 is the seed and next moves to 5; in "noise 0.01 limit 3" next stays at
        // 4.
        if (next < w.size() && parseNumber(w[next], n)) {
            f.noiseSeed = static_cast<uint64_t>(n);
            ++next;
        }
    } else
        ok = false;
    // Which replies (requests for ignore) are hit: only those of one
    // command, after some, so many.
    while (ok && next < w.size()) {
        // Each option uses up its name and its value. For "fault * drop 5 cmd 0A skip 2 limit 1"
        // next goes from 4 to 6, 8 and 10, the number of words. An option at the end without a
        // value fails the test of next and falls to the last branch. Only cmd is read as
        // hexadecimal, so 0A is 10.
        const std::string &option = w[next++];
        if (option == "cmd" && next < w.size() && parseNumber(w[next++], n, 16) && n >= 0 &&
            n <= 255)
            f.command = static_cast<int>(n);
        else if (option == "skip" && next < w.size() && parseNumber(w[next++], n) && n >= 0 &&
                 n <= 1000000000)
            f.skipFrames = static_cast<int>(n);
        else if (option == "limit" && next < w.size() && parseNumber(w[next++], n) && n >= 1 &&
                 n <= 1000000000)
            f.limit = static_cast<int>(n);
        else
            ok = false;
    }
    if (!ok || next != w.size())
        return Reply::error("bad fault");
    // A fault for "*" also removes those set for single endpoints; one for an endpoint leaves the
    // global fault as it is. "none" is stored like any other, as a Faults with nothing set.
    if (w[1] == "*") {
        plan.global = f;
        plan.perEndpoint.clear();
    } else {
        plan.perEndpoint[w[1]] = f;
    }
    // The whole plan is handed over, not just the change, so faults set earlier for other
    // endpoints go along.
    sim.setFaults(plan);
    return "ok\n";
}

// A card entry changed at the terminal's own keypad, not over the wire: one
// registration text stored, or one single entry (not a range) taken away.
std::string keypadCard(Simulator &sim, const TerminalRef &ref, bool add, const std::string &typeText,
                       const std::string &text)
{
    // Types are those of registerCard: 0 and 3 door access, 1 and 4 attendance, 2 and 5 black
    // list, 6 super users.
    long long type = -1;
    if (!parseNumber(typeText, type) || type < 0 || type > 6)
        return Reply::error("expected a card list type 0..6");
    std::string why;
    const bool found = sim.withTerminal(ref, [&](TerminalState &t) {
        if (add) {
            // Uses the same registration as the card lists themselves, so its checks and its limit
            // on entries hold here too. All results other than Ok get the same answer.
            if (registerCard(t, static_cast<int>(type), text) != hxwire::Result::Ok)
                why = "the terminal refuses that text";
            return;
        }
        // Erases by key in the one list of this type. A type that has no list yet and a key not in
        // its list get the same answer, and find avoids creating an empty list.
        auto list = t.cards.find(static_cast<int>(type));
        if (list == t.cards.end() || list->second.erase(text) == 0)
            why = "no such card";
    });
    if (!found)
        return noTerminal(ref);
    return why.empty() ? std::string("ok\n") : Reply::error(why);
}

}  // namespace

// The text must end with a line end, because the help command puts its "ok" line directly after
// it.
const char *controlHelp()
{
    return "help                               this text\n"
           "list                               endpoints and their device numbers\n"
           "<id> is a device number (hex), on the first endpoint that has it, or ENDPOINT/<id>\n"
           "                                   such as 127.0.0.1:9000/0A or COM7/05\n"
           "swipe <id> <card>                  a swipe on terminal <id>, stored and live\n"
           "                                   (error when its store is full and keeps old records)\n"
           "swipe-every [DURATION|off]         every terminal swipes by itself, on average once\n"
           "                                   per DURATION (10s, 500ms); no value: the setting\n"
           "twin <id>                          a second swipe exactly like the last stored record\n"
           "                                   (error when there is none or the store is full)\n"
           "fill <id> <n>                      add n made-up records\n"
           "set <id> door|lock|reader|input|memory <digits>   live state part ('-' empties it)\n"
           "set <id> storage|clock <digit>     storage state, clock chip state\n"
           "set <id> time <yyyymmddhhnnss>     the terminal's clock (it keeps running)\n"
           "get <id> cards|segments|params|state|records|swipes\n"
           "get * swipes                       swipes made and refused, per terminal and in all\n"
           "card <id> <type> <text>            register a card list entry at the keypad\n"
           "uncard <id> <type> <key>           take one card (not a range) away at the keypad\n"
           "fault <endpoint|*> none|noanswer|ignore|late MS|badcheck|garbage N|noise RATE [SEED]\n"
           "      |drop N [cmd HH] [skip N] [limit N]\n"
           "                                   noanswer: executed, reply lost; ignore: request\n"
           "                                   passed over, neither executed nor answered\n"
           "                                   only command HH (hex); pass N; hit N\n"
           "save                               write the state file now\n"
           "quit                               close this control connection\n";
}

std::string runControlCommand(Simulator &sim, const std::string &line, ControlContext &context)
{
    const auto w = splitWords(line);
    // An empty line is no mistake and gets the plain last line, so the other side still has an
    // answer to wait for.
    if (w.empty())
        return "ok\n";
    const std::string &cmd = w[0];
    if (cmd == "help")
        return std::string(controlHelp()) + "ok\n";
    // From here to the "get *" test come the commands whose second word, if any, is not a
    // terminal. They must be served before terminalRef, which would refuse a word such as "off" or
    // "*".
    if (cmd == "list") {
        Reply r;
        for (const EndpointIds &ep : sim.endpointIds())
            r.line(ep.name + " " + hexIds(ep.ids));
        return r.ok();
    }
    if (cmd == "swipe-every")
        return swipeEvery(sim, w);
    if (cmd == "save") {
        // Without a configured file there is nowhere to write, which is told apart from a write
        // that failed.
        if (context.stateFile.empty())
            return Reply::error("no state file (--state)");
        return sim.save(context.stateFile) ? "ok\n" : Reply::error("cannot write " + context.stateFile);
    }
    if (cmd == "fault")
        return fault(sim, w, context.faults);
    if (cmd == "get" && w.size() == 3 && w[1] == "*")
        return w[2] == "swipes" ? getSwipes(sim, std::nullopt)
                                : Reply::error("get * counts swipes only: get * swipes");
    // A missing second word and one that names no device number are treated alike. The error then
    // depends on the command: one that needs a terminal asks for the number, another is reported
    // as unknown.
    const std::optional<TerminalRef> ref = w.size() < 2 ? std::nullopt : terminalRef(w[1]);
    if (!ref)
        return Reply::error(cmd == "swipe" || cmd == "twin" || cmd == "fill" || cmd == "set" ||
                                    cmd == "get" || cmd == "card" || cmd == "uncard"
                                ? "expected a device number (hex) after " + cmd
                                : "unknown command '" + cmd + "' (try help)");
    // Each branch below also tests the number of words, so a known command with too few or too
    // many falls through to the "bad arguments" answer at the end.
    if (cmd == "swipe" && w.size() == 3) {
        if (w[2].size() > 20)
            return Reply::error("card numbers have at most 20 characters");
        return swipeAnswer(sim.swipe(*ref, w[2]), cmd, *ref);
    }
    if (cmd == "twin" && w.size() == 2)
        return swipeAnswer(sim.twin(*ref), cmd, *ref);
    if (cmd == "fill" && w.size() == 3) {
        long long n = 0;
        // The limit is tested before the conversion to int, so the number cannot be cut off by it.
        if (!parseNumber(w[2], n) || n < 1 || n > 1000000)
            return Reply::error("fill takes 1..1000000 records");
        return sim.fill(*ref, static_cast<int>(n)) ? "ok\n" : noTerminal(*ref);
    }
    if (cmd == "set" && w.size() == 4)
        return set(sim, *ref, w[2], w[3]);
    if (cmd == "get" && w.size() == 3)
        return get(sim, *ref, w[2]);
    // The text has to be a single word: one with a blank in it makes more than four words and is
    // refused as bad arguments.
    if ((cmd == "card" || cmd == "uncard") && w.size() == 4)
        return keypadCard(sim, *ref, cmd == "card", w[2], w[3]);
    return Reply::error("bad arguments for '" + cmd + "' (try help)");
}

}  // namespace sim
