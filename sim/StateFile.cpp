/*
 * Turns a list of endpoints and their terminals into line-based text and back, and moves that text
 * to and from disk. Writing goes from formatState to writeStateFile, while reading goes from
 * readStateFile to parseState, which hands each line inside a terminal block to a TerminalParser.
 * Both directions share escapeText and unescapeText, which keep every text value a single
 * space-free word, so a line can be split on spaces and recognised by its keyword and word count.
 * Parsing builds a fresh list and returns it after the last check, so a bad file yields no partial
 * state.
 */
#include "sim/StateFile.h"

#include "sim/TextFields.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// The first line must equal this exactly; even a trailing carriage return makes parseState refuse
// the file.
constexpr const char *kMagic = "clocksim-state 1";
constexpr size_t kMaxFileBytes = 256u << 20;  // a bound, far above any real site

const char kHex[] = "0123456789ABCDEF";

// Takes both letter cases, although the writers here emit capitals. Callers must test for -1
// before combining two digits into a byte.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}


// Always gives 16 characters, the exact length extraBytes demands on reading; the byte 0x3F
// becomes "3F".
std::string hexBytes(const std::array<uint8_t, 8> &bytes)
{
    std::string s;
    for (uint8_t b : bytes) {
        s += kHex[b >> 4];
        s += kHex[b & 15];
    }
    return s;
}

// Writes the tag and 12 fields, the 13 words that apply expects for a record. The field order must
// stay in step with TerminalParser::record, which reads by position.
void writeRecord(std::ostream &out, const char *tag, const SwipeRecord &r)
{
    out << tag << ' ' << r.uid << ' ' << escapeText(r.cardNo) << ' ' << escapeText(r.swipeTime)
        << ' ' << r.flag << ' ' << r.amount << ' ' << r.balance << ' ' << r.rechargeCount << ' '
        << r.tradeType << ' ' << r.serialNo << ' ' << escapeText(r.version) << ' '
        << r.extraValue << ' ' << (r.damaged ? 1 : 0) << '\n';
}

// Parses the fields of one terminal line; false on any fault.
class TerminalParser {
public:
    // Lines are applied straight to the referenced terminal, so a refused line may leave it partly
    // changed. That is harmless because parseState then drops the whole list.
    explicit TerminalParser(TerminalState &t) : t_(t) {}

    // Needs at least one word, since w[0] is read unchecked. The counts compared with n include
    // the keyword itself. An unknown keyword and a known one with the wrong number of words both
    // fall through to false. A repeated single-value line overwrites the earlier value, whereas
    // range, record and queued lines append.
    bool apply(const std::vector<std::string> &w)
    {
        const std::string &key = w[0];
        const size_t n = w.size();
        if (key == "clock" && n == 2)
            return parseNumber(w[1], t_.clockOffsetSeconds);
        if (key == "model" && n == 4)
            return parseNumber(w[1], t_.modelCode) && text(w[2], t_.modelText, 16) &&
                   extraBytes(w[3]);
        if (key == "version" && n == 2)
            return text(w[1], t_.version, 39);
        if (key == "fixprice" && n == 2)
            return parseNumber(w[1], t_.fixPrice);
        if (key == "manager" && n == 2)
            return text(w[1], t_.managerCard, 29);
        if (key == "superadmin" && n == 2)
            return text(w[1], t_.superAdminCard, 1023);
        if (key == "client" && n == 2)
            return parseNumber(w[1], t_.clientCode);
        if (key == "modes" && n == 5)
            return parseNumber(w[1], t_.workMode) && parseNumber(w[2], t_.extraMode) &&
                   parseNumber(w[3], t_.systemMode) && parseNumber(w[4], t_.ringMode);
        if (key == "cardlen" && n == 3)
            return parseNumber(w[1], t_.cardLength1) && parseNumber(w[2], t_.cardLength2);
        if (key == "lockopen" && n == 2)
            return parseNumber(w[1], t_.lockOpenSeconds) && t_.lockOpenSeconds >= 0;
        if (key == "live" && n == 8)
            return liveState(w);
        if (key == "card" && n == 4)
            return card(w);
        if (key == "range" && n == 4)
            return range(w);
        if (key == "segment" && n == 4)
            return segment(w);
        if (key == "param" && n == 3)
            return param(w);
        // Stored and queued records share one layout; the keyword merely picks the list they are
        // appended to.
        if ((key == "record" || key == "queued") && n == 13)
            return record(w, key == "queued" ? t_.liveQueue : t_.records);
        if (key == "next" && n == 3)
            return parseNumber(w[1], t_.nextUid) && parseNumber(w[2], t_.nextSerial);
        return false;
    }

private:
    // The limit applies to the decoded bytes, not to the token: "%41%42" is six characters long
    // but counts as two. On failure out is left untouched.
    static bool text(const std::string &token, std::string &out, size_t maxBytes)
    {
        auto v = unescapeText(token);
        if (!v || v->size() > maxBytes)
            return false;
        out = std::move(*v);
        return true;
    }

    // The empty text passes, as it holds no character to object to. Unlike text, this may already
    // have overwritten out when it returns false, so callers should pass a scratch value.
    static bool digits(const std::string &token, std::string &out)
    {
        if (!text(token, out, 64))
            return false;
        for (char c : out)
            if (c < '0' || c > '9')
                return false;
        return true;
    }

    bool extraBytes(const std::string &token)
    {
        if (token.size() != 16)
            return false;
        for (size_t i = 0; i < 8; ++i) {
            const int hi = hexValue(token[2 * i]), lo = hexValue(token[2 * i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            t_.modelExtra[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        return true;
    }

    // Fills a local copy and assigns it to the terminal in the last operand, after every check has
    // passed; the comma expression then supplies the true result. The two numbers must lie in 0 to
    // 9.
    bool liveState(const std::vector<std::string> &w)
    {
        LiveState l;
        return digits(w[1], l.doors) && digits(w[2], l.locks) && digits(w[3], l.readers) &&
               digits(w[4], l.inputs) && digits(w[5], l.memory) && parseNumber(w[6], l.storage) &&
               parseNumber(w[7], l.clockChip) && l.storage >= 0 && l.storage <= 9 &&
               l.clockChip >= 0 && l.clockChip <= 9 && (t_.live = l, true);
    }

    // The type must be one of the four known lists. A later line with the same type and key
    // replaces the earlier value.
    bool card(const std::vector<std::string> &w)
    {
        int type = 0;
        std::string key, value;
        if (!parseNumber(w[1], type) || !(type == kDoorCards || type == kAttendanceCards ||
                                           type == kBlackList || type == kSuperUsers))
            return false;
        if (!text(w[2], key, 1023) || !text(w[3], value, 1023))
            return false;
        t_.cards[type][key] = value;
        return true;
    }

    // Ranges are appended, so their order in the file is kept and duplicates stay separate.
    bool range(const std::vector<std::string> &w)
    {
        int type = 0;
        CardRange r;
        if (!parseNumber(w[1], type) || type < kDoorRange || type > kBlackRange)
            return false;
        if (!text(w[2], r.first, 1023) || !text(w[3], r.last, 1023))
            return false;
        t_.cardRanges[type].push_back(r);
        return true;
    }

    bool segment(const std::vector<std::string> &w)
    {
        int kind = 0;
        std::string head, value;
        if (!parseNumber(w[1], kind) || kind < 0 || kind > 4)
            return false;
        if (!text(w[2], head, 1023) || !text(w[3], value, 1023))
            return false;
        t_.segments[kind][head] = value;
        return true;
    }

    // An item number that defaultParams does not know makes the whole file unreadable, so removing
    // a default also invalidates saved files that still carry it.
    bool param(const std::vector<std::string> &w)
    {
        int item = 0;
        std::string value;
        if (!parseNumber(w[1], item) || !defaultParams().count(item) || !text(w[2], value, 1023))
            return false;
        t_.params[item] = value;
        return true;
    }

    // The record is built locally and appended once all 12 fields have parsed, so the list never
    // receives a half-read one. The damaged flag is read as a number so that anything but 0 or 1
    // can be refused.
    bool record(const std::vector<std::string> &w, std::deque<SwipeRecord> &into)
    {
        SwipeRecord r;
        int damaged = 0;
        if (!parseNumber(w[1], r.uid) || !text(w[2], r.cardNo, 20) ||
            !text(w[3], r.swipeTime, 20) || !parseNumber(w[4], r.flag) ||
            !parseNumber(w[5], r.amount) || !parseNumber(w[6], r.balance) ||
            !parseNumber(w[7], r.rechargeCount) || !parseNumber(w[8], r.tradeType) ||
            !parseNumber(w[9], r.serialNo) || !text(w[10], r.version, 20) ||
            !parseNumber(w[11], r.extraValue) || !parseNumber(w[12], damaged) || damaged < 0 ||
            damaged > 1)
            return false;
        r.damaged = damaged == 1;
        into.push_back(std::move(r));
        return true;
    }

    TerminalState &t_;
};

}  // namespace

// The result is never empty and holds no space or line break, which the line format depends on.
// Escaping '%' and '~' keeps literal ones apart from an escape and from the mark for empty text:
// "A 5%" becomes "A%205%25", and a lone "~" becomes "%7E".
std::string escapeText(const std::string &text)
{
    if (text.empty())
        return "~";
    std::string out;
    // Unsigned, because a byte above 127 held in a signed char would be negative and would index
    // outside kHex.
    for (unsigned char c : text) {
        if (c > ' ' && c <= '~' && c != '%' && c != '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Reverses escapeText. An empty token, a bare '~' inside longer text, a raw space or control
// character, and a broken escape all give nullopt.
std::optional<std::string> unescapeText(const std::string &token)
{
    if (token == "~")
        return std::string();
    std::string out;
    for (size_t i = 0; i < token.size(); ++i) {
        const char c = token[i];
        if (c == '~' || c <= ' ')
            return std::nullopt;
        if (c != '%') {
            out += c;
            continue;
        }
        // Both digits must exist: "%41" has size 3 and passes at i = 0, while "%4" has size 2 and
        // is refused.
        if (i + 2 >= token.size())
            return std::nullopt;
        const int hi = hexValue(token[i + 1]), lo = hexValue(token[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment steps past the percent sign.
        i += 2;
    }
    if (out.empty())
        return std::nullopt;  // the empty text is spelt "~", never ""
    return out;
}

// Each terminal block opens with its number and closes with "end", which is how parseState knows
// which terminal a line belongs to. A keyword or word count changed here must be changed in
// TerminalParser::apply as well.
std::string formatState(const std::vector<EndpointState> &endpoints)
{
    std::ostringstream out;
    out << kMagic << '\n';
    for (const EndpointState &ep : endpoints) {
        out << "endpoint " << escapeText(ep.name) << '\n';
        for (const TerminalState &t : ep.terminals) {
            out << "terminal " << t.id << '\n';
            out << "clock " << t.clockOffsetSeconds << '\n';
            out << "model " << t.modelCode << ' ' << escapeText(t.modelText) << ' '
                << hexBytes(t.modelExtra) << '\n';
            out << "version " << escapeText(t.version) << '\n';
            out << "fixprice " << t.fixPrice << '\n';
            out << "manager " << escapeText(t.managerCard) << '\n';
            out << "superadmin " << escapeText(t.superAdminCard) << '\n';
            out << "client " << t.clientCode << '\n';
            // The casts make the modes print as numbers; a byte-sized integer sent to a stream
            // would come out as a character.
            out << "modes " << int(t.workMode) << ' ' << int(t.extraMode) << ' '
                << int(t.systemMode) << ' ' << int(t.ringMode) << '\n';
            out << "cardlen " << t.cardLength1 << ' ' << t.cardLength2 << '\n';
            out << "lockopen " << t.lockOpenSeconds << '\n';
            // A timed release still running is saved as closed: it would have
            // closed by the time the file is read again.
            LiveState live = t.live;
            // Works on a copy, so saving does not disturb the running terminal. With lock 2
            // pending, locks "0000" is written as "0010". The size tests cover strings too short
            // to hold that lock, and a negative number becomes a huge index that fails them too.
            for (const auto &[lock, when] : t.relockAt) {
                (void)when;
                const auto i = static_cast<size_t>(lock);
                if (i < live.locks.size())
                    live.locks[i] = '1';
                if (i < live.doors.size())
                    live.doors[i] = '3';
            }
            out << "live " << escapeText(live.doors) << ' ' << escapeText(live.locks) << ' '
                << escapeText(live.readers) << ' ' << escapeText(live.inputs) << ' '
                << escapeText(live.memory) << ' ' << live.storage << ' ' << live.clockChip
                << '\n';
            for (const auto &[type, list] : t.cards)
                for (const auto &[key, value] : list)
                    out << "card " << type << ' ' << escapeText(key) << ' ' << escapeText(value)
                        << '\n';
            for (const auto &[type, list] : t.cardRanges)
                for (const CardRange &r : list)
                    out << "range " << type << ' ' << escapeText(r.first) << ' '
                        << escapeText(r.last) << '\n';
            for (const auto &[kind, tables] : t.segments)
                for (const auto &[head, value] : tables)
                    out << "segment " << kind << ' ' << escapeText(head) << ' '
                        << escapeText(value) << '\n';
            for (const auto &[item, value] : t.params)
                out << "param " << item << ' ' << escapeText(value) << '\n';
            for (const SwipeRecord &r : t.records)
                writeRecord(out, "record", r);
            for (const SwipeRecord &r : t.liveQueue)
                writeRecord(out, "queued", r);
            out << "next " << t.nextUid << ' ' << t.nextSerial << '\n';
            out << "end\n";
        }
    }
    return out.str();
}

// Runs in two passes: the first reads line by line, the second checks rules that span several
// lines. The error pointer may be null.
std::optional<std::vector<EndpointState>> parseState(const std::string &text, std::string *error)
{
    std::vector<EndpointState> endpoints;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Returns nullopt so that a caller can report and leave in a single return statement.
    auto fail = [&](const std::string &why) -> std::optional<std::vector<EndpointState>> {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + why;
        return std::nullopt;
    };
    if (!std::getline(in, line) || line != kMagic) {
        lineNo = 1;
        return fail("not a clocksim state file");
    }
    lineNo = 1;
    // Non-null between a "terminal" line and its "end". It points into a vector, which is sound
    // because no terminal is added while it is set.
    TerminalState *current = nullptr;
    while (std::getline(in, line)) {
        ++lineNo;
        const auto w = splitWords(line);
        if (w.empty())
            continue;
        // Inside a block every line except "end" goes to the parser, which knows neither
        // "endpoint" nor "terminal"; a forgotten "end" is therefore caught at the next such line.
        if (current) {
            if (w[0] == "end" && w.size() == 1) {
                current = nullptr;
                continue;
            }
            if (!TerminalParser(*current).apply(w))
                return fail("bad field '" + w[0] + "'");
            continue;
        }
        if (w[0] == "endpoint" && w.size() == 2) {
            auto name = unescapeText(w[1]);
            if (!name)
                return fail("bad endpoint name");
            endpoints.push_back({*name, {}});
        } else if (w[0] == "terminal" && w.size() == 2 && !endpoints.empty()) {
            int id = -1;
            if (!parseNumber(w[1], id) || id < 0 || id > 255)
                return fail("bad device number");
            // Fields missing from the file keep their factory values; cards,
            // segments, parameters and records come only from the file.
            TerminalState t = makeTerminal(id);
            // Without this, cards supplied by makeTerminal would mix with those read, and a card
            // deleted before saving would come back.
            t.cards.clear();
            endpoints.back().terminals.push_back(std::move(t));
            // Must point at the stored element, as t has just been moved from.
            current = &endpoints.back().terminals.back();
        } else {
            return fail("unexpected '" + w[0] + "'");
        }
    }
    // Catches a file cut off in the middle of a terminal.
    if (current)
        return fail("terminal without 'end'");
    lineNo = 0;
    for (const EndpointState &ep : endpoints)
        for (size_t i = 0; i < ep.terminals.size(); ++i) {
            const TerminalState &t = ep.terminals[i];
            // Numbers must be unique within one endpoint; the same number on two endpoints is
            // accepted.
            for (size_t j = 0; j < i; ++j)
                if (ep.terminals[j].id == t.id)
                    return fail("device number " + std::to_string(t.id) + " twice on " + ep.name);
            // Clearing removes records oldest first by their number, so the
            // numbers must rise through the list and stay below the next one.
            uint64_t last = 0;
            // Starting from 0 also refuses a record numbered 0. Records 3, 5, 5 fail at the second
            // 5; after 3, 5 the next number must be at least 6.
            for (const SwipeRecord &r : t.records) {
                if (r.uid <= last)
                    return fail("record numbers out of order in terminal " + std::to_string(t.id));
                last = r.uid;
            }
            if (t.nextUid <= last)
                return fail("record numbers out of order in terminal " + std::to_string(t.id));
        }
    return endpoints;
}

// Any false return leaves the previous state file as it was, since the target name is not touched
// before the final rename.
bool writeStateFile(const std::string &file, const std::vector<EndpointState> &endpoints)
{
    // Sits beside the target so that the rename stays within one directory.
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << formatState(endpoints);
        // Pushes buffered data out before the check, so that a write error such as a full disk
        // shows up here and not unnoticed in the destructor. The enclosing block then closes the
        // stream before the rename.
        out.flush();
        if (!out)
            return false;
    }
    return std::rename(tmp.c_str(), file.c_str()) == 0;
}

std::optional<std::vector<EndpointState>> readStateFile(const std::string &file, std::string *error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot open " + file;
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    // The last, short read sets the fail state yet still delivers bytes, hence the gcount test. A
    // file of 70000 bytes arrives as 65536, then 4464, then 0, which ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        // Checked after each chunk, so an oversized file is given up at most one buffer past the
        // limit instead of being read whole.
        if (text.size() > kMaxFileBytes) {
            if (error)
                *error = "state file too large";
            return std::nullopt;
        }
    }
    return parseState(text, error);
}

}  // namespace sim
