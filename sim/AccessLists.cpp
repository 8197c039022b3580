/*
 * Stores, finds and deletes card entries and time segments in the TerminalState the caller passes
 * in. A registration text is split at its commas, checked against the field count of its type, and
 * filed either under its first field or as a range. Single entries and ranges live in separate
 * maps, and the range type of a list is its own type plus kDoorRange. Result::Parameter answers a
 * request that is malformed, Result::Failed one that finds nothing or no room. No lock is taken
 * here, so the caller must keep others off the state meanwhile.
 */
#include "sim/AccessLists.h"

#include <algorithm>
#include <vector>

namespace sim {

using hxwire::Result;

namespace {

// Empty parts are kept, and an empty text yields one empty part, so fields[0] exists for every
// caller.
std::vector<std::string> splitCommas(const std::string &text)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // Without a further comma the length is npos - from, which substr cuts to the end of the
        // text.
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos)
            return parts;
        from = comma + 1;
    }
}

bool allDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Card numbers compare as numbers when both are digits (leading zeros do not
// count), otherwise as texts.
int compareCards(const std::string &a, const std::string &b)
{
    // Works on the digits instead of converting, so a number of any length compares without
    // overflow. With zeros stripped the longer text is the larger number, and equal lengths
    // compare in text order: "007" against "12" becomes "7" against "12", which is shorter, so -1.
    if (allDigits(a) && allDigits(b)) {
        const auto strip = [](const std::string &s) {
            const size_t nz = s.find_first_not_of('0');
            return nz == std::string::npos ? std::string("0") : s.substr(nz);
        };
        const std::string x = strip(a), y = strip(b);
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

size_t entryCount(const TerminalState &t)
{
    // Single entries and ranges count together, as kMaxCardEntries limits their sum.
    size_t n = 0;
    for (const auto &[type, list] : t.cards)
        n += list.size();
    for (const auto &[type, list] : t.cardRanges)
        n += list.size();
    return n;
}

size_t countOf(const TerminalState &t, int type)
{
    if (type >= kDoorRange && type <= kBlackRange) {
        auto it = t.cardRanges.find(type);
        return it == t.cardRanges.end() ? 0 : it->second.size();
    }
    auto it = t.cards.find(type);
    return it == t.cards.end() ? 0 : it->second.size();
}

// The fields (commas + 1) each registration type needs.
size_t fieldsNeeded(int type)
{
    // A minimum: registerCard accepts further fields and stores a single entry's text with them.
    switch (type) {
    case kDoorCards: return 5;
    case kAttendanceCards: return 2;
    case kBlackList: return 1;
    case kSuperUsers: return 4;
    default: return 2;  // ranges
    }
}

}  // namespace

Result registerCard(TerminalState &t, int type, const std::string &text)
{
    if (type < kDoorCards || type > kSuperUsers)
        return Result::Parameter;
    const auto fields = splitCommas(text);
    if (fields.size() < fieldsNeeded(type) || fields[0].empty())
        return Result::Parameter;
    if (type >= kDoorRange && type <= kBlackRange) {
        if (fields[1].empty())
            return Result::Parameter;
        CardRange r{fields[0], fields[1]};
        auto &list = t.cardRanges[type];
        // Looked for before the limit is checked, so repeating a stored range succeeds even when
        // the terminal is full.
        if (std::find(list.begin(), list.end(), r) != list.end())
            return Result::Ok;
        if (entryCount(t) >= kMaxCardEntries)
            return Result::Failed;
        list.push_back(r);
        return Result::Ok;
    }
    auto &list = t.cards[type];
    // Only a new card needs room; a known one gets its text replaced even at the limit.
    if (!list.count(fields[0]) && entryCount(t) >= kMaxCardEntries)
        return Result::Failed;
    list[fields[0]] = text;
    return Result::Ok;
}

Result deleteCards(TerminalState &t, int kind)
{
    // Erasing a list that is not there still counts as Ok. Kinds 0 to 2 take the single entries
    // and the ranges together.
    switch (kind) {
    case 0: t.cards.erase(kDoorCards); t.cardRanges.erase(kDoorRange); return Result::Ok;
    case 1: t.cards.erase(kAttendanceCards); t.cardRanges.erase(kAttendanceRange); return Result::Ok;
    case 2: t.cards.erase(kBlackList); t.cardRanges.erase(kBlackRange); return Result::Ok;
    case 3: t.cards.erase(kSuperUsers); return Result::Ok;
    default: return Result::Parameter;
    }
}

TextAnswer queryCards(const TerminalState &t, int type, const std::string &key)
{
    // Query types have their own numbering: 4 asks for counts here, while registerCard takes 4 as
    // a range type.
    if (type == 4) {
        size_t n = 0;
        if (key == "0") {
            // Door-access, attendance and black-list entries: super users
            // are numbered, not cards.
            for (int ty = kDoorCards; ty <= kBlackRange; ++ty)
                n += countOf(t, ty);
        } else if (key == "1" || key == "2" || key == "3") {
            const int single = key[0] - '1';  // 0 door, 1 attendance, 2 black list
            // Key "2" gives single 1, so attendance cards plus attendance ranges.
            n = countOf(t, single) + countOf(t, single + kDoorRange);
        } else {
            return {Result::Parameter, {}};
        }
        return {Result::Ok, std::to_string(n)};
    }
    if (type < 0 || type > 3 || key.empty())
        return {Result::Parameter, {}};
    // Query type 3 must be translated, because 3 is the door range type in the stored lists.
    const int listType = type == 3 ? kSuperUsers : type;
    if (auto it = t.cards.find(listType); it != t.cards.end())
        if (auto e = it->second.find(key); e != it->second.end())
            return {Result::Ok, e->second};
    // Reached only when no single entry matched, so a card's own text wins over a range. Both ends
    // belong to the range, and of overlapping ranges the first one registered answers: "100,200"
    // holds "0150".
    if (type <= 2)
        if (auto it = t.cardRanges.find(type + kDoorRange); it != t.cardRanges.end())
            for (const CardRange &r : it->second)
                if (compareCards(r.first, key) <= 0 && compareCards(key, r.last) <= 0)
                    return {Result::Ok, r.first + "," + r.last};
    return {Result::Failed, {}};
}

std::string segmentKey(int kind, const std::string &head)
{
    // substr tolerates a head shorter than the key, which is then used whole.
    switch (kind) {
    case 0: return head.substr(0, 2);  // table number
    case 1: return head.substr(0, 1);  // weekday
    default: return head;              // class and weekday, or weekday
    }
}

Result setSegments(TerminalState &t, int kind, const std::string &text)
{
    if (kind < 0 || kind > 4)
        return Result::Parameter;
    const size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0)
        return Result::Parameter;
    const std::string key = segmentKey(kind, text.substr(0, comma));
    // The whole text is stored, head included, and replaces an earlier table with the same key.
    t.segments[kind][key] = text;
    return Result::Ok;
}

TextAnswer readSegments(const TerminalState &t, int kind, const std::string &key)
{
    auto it = t.segments.find(kind);
    if (it == t.segments.end())
        return {Result::Failed, {}};
    auto table = it->second.find(key);
    if (table == it->second.end())
        return {Result::Failed, {}};
    const std::string &text = table->second;
    // Gives back what follows the head: a stored "01,0800,1200" reads as "0800,1200". A text
    // without a comma would come back whole, as npos + 1 is 0.
    return {Result::Ok, text.substr(text.find(',') + 1)};
}

Result deleteSegments(TerminalState &t, int kind, const std::string &key)
{
    auto it = t.segments.find(kind);
    // The erase happens within this condition, and only once the kind is known to exist.
    if (it == t.segments.end() || it->second.erase(key) == 0)
        return Result::Failed;
    // Drops the kind with its last table, so no empty entry stays in the state.
    if (it->second.empty())
        t.segments.erase(it);
    return Result::Ok;
}

}  // namespace sim
