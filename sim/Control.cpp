/*
 * Executes one line of the simulator's control connection and returns the complete answer as text.
 * runControlCommand splits the line into words, deals first with the commands that name no
 * terminal, then reads the hexadecimal device number and hands over to a helper. Helpers reach a
 * terminal's state only inside a callback given to Simulator::withTerminal; they collect output or
 * a refusal in local variables and build the reply after the call has returned. The fault plan
 * lives in the caller's ControlContext and is passed to the simulator as a whole after each
 * accepted change.
 */
#include "sim/Control.h"

#include "sim/AccessLists.h"
#include "sim/DeviceClock.h"
#include "sim/StateFile.h"
#include "sim/TextFields.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace sim {

namespace {

bool digitsOnly(const std::string &s, size_t most)
{
    // An empty text passes, so a caller that needs at least one digit must check for that itself.
    if (s.size() > most)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Goes through hexIds so that a single number looks the same as those in the output of list.
std::string hex2(int v) { return hexIds({v}); }

std::string recordLine(const SwipeRecord &r)
{
    // The first three values stand without names, the others as name=value. The word "damaged"
    // appears only on a damaged record.
    std::ostringstream o;
    o << r.uid << ' ' << r.cardNo << ' ' << r.swipeTime << " flag=" << r.flag
      << " amount=" << r.amount << " balance=" << r.balance << " recharge=" << r.rechargeCount
      << " type=" << r.tradeType << " serial=" << r.serialNo << " extra=" << r.extraValue
      << (r.damaged ? " damaged" : "");
    return o.str();
}

// Every answer is data lines and a last line "ok" or "error <why>".
struct Reply {
    std::string data;
    void line(const std::string &s) { data += s + "\n"; }
    std::string ok() { return data + "ok\n"; }
    // Static, so lines collected before a failure cannot slip into an error answer.
    static std::string error(const std::string &why) { return "error " + why + "\n"; }
};

std::string get(Simulator &sim, int id, const std::string &what)
{
    Reply r;
    // Two separate outcomes: found is false when the callback had no terminal to run on, known
    // turns false when it ran but did not recognise the word.
    bool known = true;
    const bool found = sim.withTerminal(id, [&](TerminalState &t) {
        if (what == "cards") {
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
            const auto now = deviceNow(t);
            // The date and time take 19 characters and the terminator; snprintf cuts off anything
            // beyond the buffer.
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
            // Storage and clock chip follow each other with no comma between them: storage 1 and
            // clock chip 0 end the line as "1" + "0" + ",", that is "10,". The set command limits
            // both to one digit, which keeps the pair readable.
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
    // Asked first, because known is still true when the callback never ran.
    if (!found)
        return Reply::error("no terminal " + hex2(id));
    if (!known)
        return Reply::error("get what? cards|segments|params|state|records");
    return r.ok();
}

std::string set(Simulator &sim, int id, const std::string &what, const std::string &value)
{
    // Stays empty on success; the callback fills it with the reason for a refusal, and the reply
    // is chosen from it at the end.
    std::string why;
    const bool found = sim.withTerminal(id, [&](TerminalState &t) {
        // Writes the field only when the value is valid, so a refused one leaves the old state.
        // The word "-" stands for empty, since a command of blank-separated words has no other way
        // to pass an empty value.
        auto digits = [&](std::string &field, size_t most) {
            if (value == "-")
                field.clear();
            else if (!value.empty() && digitsOnly(value, most))
                field = value;
            else
                why = "expected up to " + std::to_string(most) + " digits";
        };
        // Filled by parseNumber within the conditions below. A value that fails them, such as
        // storage 12, falls through to the last else: nothing is changed and the answer is the
        // usage text.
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
            // The clock is set only from a time that could be parsed; otherwise it goes on as it
            // was.
            if (when)
                setDeviceTime(t, *when);
            else
                why = "expected yyyymmddhhnnss";
        } else
            why = "set what? door|lock|reader|input|memory <digits>, storage|clock <digit>, "
                  "time <yyyymmddhhnnss>";
    });
    if (!found)
        return Reply::error("no terminal " + hex2(id));
    return why.empty() ? std::string("ok\n") : Reply::error(why);
}

// The answer to a swipe or its twin (what is the command's name).
std::string swipeAnswer(SwipeResult result, const std::string &what, int dev)
{
    // NoTerminal leaves the switch for the return below, which also gives the function a result on
    // every path.
    switch (result) {
    case SwipeResult::Stored: return "ok\n";
    case SwipeResult::StorageFull: return Reply::error("storage full: " + what + " not stored");
    case SwipeResult::NoRecords: return Reply::error("no records: nothing to " + what);
    case SwipeResult::NoTerminal: break;
    }
    return Reply::error("no terminal " + hex2(dev));
}

std::string fault(Simulator &sim, const std::vector<std::string> &w, FaultPlan &plan)
{
    // fault <endpoint|*> none|noanswer|ignore|late <ms>|badcheck|garbage <n>|noise <rate> [seed]
    //       |drop <n> [cmd <hex code>] [skip <n>] [limit <n>]
    const char *usage = "fault <endpoint|*> none|noanswer|ignore|late MS|badcheck|garbage N|noise "
                        "RATE [SEED]|drop N [cmd HH] [skip N] [limit N]";
    if (w.size() < 3)
        return Reply::error(usage);
    // Built up on the side and copied into the plan only after the last word was accepted, so a
    // bad command leaves the faults in force unchanged.
    Faults f;
    long long n = 0;
    const std::string &kind = w[2];
    size_t next = 3;  // the first word after the fault and its values
    // Takes the next word as a number from 1 to most and leaves it in n. In the chain below it
    // stands behind the test of kind, so a word is used up only for the fault that was named.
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
        // std::stod throws when the word is no number or is out of range; this becomes an ordinary
        // "bad fault" answer.
        try {
            f.noiseRate = std::stod(w[3]);
        } catch (...) {
            ok = false;
        }
        // Rate 0 is refused, and so is NaN, for which both comparisons are false.
        ok = ok && f.noiseRate > 0 && f.noiseRate <= 1;
        next = 4;
        // The seed is optional: next moves on only if the word is a number. In "noise 0.1 cmd 0A"
        // the word "cmd" is left for the option loop.
        if (next < w.size() && parseNumber(w[next], n)) {
            f.noiseSeed = static_cast<uint64_t>(n);
            ++next;
        }
    } else
        ok = false;
    // Which replies (requests for ignore) are hit: only those of one
    // command, after some, so many.
    while (ok && next < w.size()) {
        // Options come in any order, and a repeated one overrides the earlier value. For "fault *
        // drop 5 cmd 1F skip 2 limit 3" the loop starts at word 4 and sets command 31, skipFrames
        // 2 and limit 3, ending with next at 10, the number of words.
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
    if (w[1] == "*") {
        // A fault for all endpoints also discards the separate ones, so "fault * none" leaves no
        // fault in the plan.
        plan.global = f;
        plan.perEndpoint.clear();
    } else {
        // Replaces this endpoint's earlier faults as a whole; they are not combined with the new
        // one.
        plan.perEndpoint[w[1]] = f;
    }
    sim.setFaults(plan);
    return "ok\n";
}

// A card entry changed at the terminal's own keypad, not over the wire: one
// registration text stored, or one single entry (not a range) taken away.
std::string keypadCard(Simulator &sim, int id, bool add, const std::string &typeText,
                       const std::string &text)
{
    // Types 3 to 5 pass this check as well. Adding one stores a range, but taking one away looks
    // only among the single entries and so answers "no such card".
    long long type = -1;
    if (!parseNumber(typeText, type) || type < 0 || type > 6)
        return Reply::error("expected a card list type 0..6");
    std::string why;
    const bool found = sim.withTerminal(id, [&](TerminalState &t) {
        if (add) {
            // A malformed text and a full store both end in this one message.
            if (registerCard(t, static_cast<int>(type), text) != hxwire::Result::Ok)
                why = "the terminal refuses that text";
            return;
        }
        // Uses find rather than the index operator, which would create an empty list for a type
        // that has none.
        auto list = t.cards.find(static_cast<int>(type));
        if (list == t.cards.end() || list->second.erase(text) == 0)
            why = "no such card";
    });
    if (!found)
        return Reply::error("no terminal " + hex2(id));
    return why.empty() ? std::string("ok\n") : Reply::error(why);
}

}  // namespace

const char *controlHelp()
{
    // Ends with a line break, so that the "ok" added by runControlCommand stands on its own line.
    return "help                               this text\n"
           "list                               endpoints and their device numbers\n"
           "swipe <id> <card>                  a swipe on terminal <id> (hex), stored and live\n"
           "                                   (error when its store is full and keeps old records)\n"
           "twin <id>                          a second swipe exactly like the last stored record\n"
           "                                   (error when there is none or the store is full)\n"
           "fill <id> <n>                      add n made-up records\n"
           "set <id> door|lock|reader|input|memory <digits>   live state part ('-' empties it)\n"
           "set <id> storage|clock <digit>     storage state, clock chip state\n"
           "set <id> time <yyyymmddhhnnss>     the terminal's clock (it keeps running)\n"
           "get <id> cards|segments|params|state|records\n"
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
    // An empty line is answered too, so a client that waits for one answer per line does not hang.
    if (w.empty())
        return "ok\n";
    const std::string &cmd = w[0];
    if (cmd == "help")
        return std::string(controlHelp()) + "ok\n";
    if (cmd == "list") {
        Reply r;
        for (const std::string &ep : sim.endpoints()) {
            std::vector<int> ids;
            // Tries all 256 device numbers with a callback that does nothing: the return value
            // alone tells whether the endpoint has that terminal. The numbers therefore come out
            // in ascending order.
            for (int id = 0; id <= 255; ++id)
                if (sim.withTerminalAt(ep, id, [](TerminalState &) {}))
                    ids.push_back(id);
            r.line(ep + " " + hexIds(ids));
        }
        return r.ok();
    }
    if (cmd == "save") {
        if (context.stateFile.empty())
            return Reply::error("no state file (--state)");
        return sim.save(context.stateFile) ? "ok\n" : Reply::error("cannot write " + context.stateFile);
    }
    if (cmd == "fault")
        return fault(sim, w, context.faults);
    // Read as hexadecimal: "swipe 10 123" means terminal 16. The commands before this point take
    // no device number and must be handled first.
    long long id = -1;
    if (w.size() < 2 || !parseNumber(w[1], id, 16) || id < 0 || id > 255)
        return Reply::error(cmd == "swipe" || cmd == "twin" || cmd == "fill" || cmd == "set" || cmd == "get" ||
                                    cmd == "card" || cmd == "uncard"
                                ? "expected a device number (hex) after " + cmd
                                : "unknown command '" + cmd + "' (try help)");
    const int dev = static_cast<int>(id);
    // The number of words is part of each test from here on, so a command with too few or too many
    // falls through to the "bad arguments" answer at the end.
    if (cmd == "swipe" && w.size() == 3) {
        if (w[2].size() > 20)
            return Reply::error("card numbers have at most 20 characters");
        return swipeAnswer(sim.swipe(dev, w[2]), cmd, dev);
    }
    if (cmd == "twin" && w.size() == 2)
        return swipeAnswer(sim.twin(dev), cmd, dev);
    if (cmd == "fill" && w.size() == 3) {
        long long n = 0;
        // The upper limit also keeps the number within int for the cast below.
        if (!parseNumber(w[2], n) || n < 1 || n > 1000000)
            return Reply::error("fill takes 1..1000000 records");
        return sim.fill(dev, static_cast<int>(n)) ? "ok\n" : Reply::error("no terminal " + hex2(dev));
    }
    if (cmd == "set" && w.size() == 4)
        return set(sim, dev, w[2], w[3]);
    if (cmd == "get" && w.size() == 3)
        return get(sim, dev, w[2]);
    // Both commands share one helper, and the comparison tells it whether to add or take away.
    // With exactly four words, the card text cannot contain blanks.
    if ((cmd == "card" || cmd == "uncard") && w.size() == 4)
        return keypadCard(sim, dev, cmd == "card", w[2], w[3]);
    return Reply::error("bad arguments for '" + cmd + "' (try help)");
}

}  // namespace sim
