// Pushing and comparing one terminal's card list through the library's card
// calls.
#include "rights/CardSync.h"

#include "platform/Convert.h"
#include "platform/Cp936.h"

#include <vector>

namespace CardSync {

using CardList::Entry;
using CardList::ListKind;

namespace {

// One count query of type 4.
std::optional<int64_t> count(HxHandle handle, const char *key, int32_t *result)
{
    // The call is given no buffer length, so the buffer must have the full reply size.
    std::vector<char> reply(HX_LIST_REPLY_SIZE, '\0');
    *result = hx().ReadRegisiterCardList(handle, 4, key, reply.data());
    if (*result != 0)
        return std::nullopt;
    const std::optional<int> n = Convert::tryDecimal(Cp936::decodeField(reply.data(), reply.size()));
    // 14 lies in the range of lineLost, so push reports an unreadable count as a stop.
    if (!n) {
        *result = 14; // a reply without the form of its command
        return std::nullopt;
    }
    return *n;
}

} // namespace

// Any other nonzero code below 10 counts as the refusal of one entry, after which a push goes on
// with the next.
bool lineLost(int32_t result) { return result >= 10; }

// Sorts the answer by its code: 1 means nothing is stored under the key, 0 means a text came back
// to be compared, and any other code is a failed query.
Lookup lookUp(HxHandle handle, ListKind kind, const Entry &entry)
{
    Lookup found;
    std::vector<char> reply(HX_LIST_REPLY_SIZE, '\0');
    std::string keyBytes;
    Cp936::encode(entry.key, keyBytes); // the key is part of the text, which was checked whole
    found.result =
        hx().ReadRegisiterCardList(handle, CardList::info(kind).queryType, keyBytes.c_str(), reply.data());
    if (found.result == 1) {
        found.held = Held::Missing;
    } else if (found.result != 0) {
        found.held = Held::Failed;
    } else {
        found.stored = Cp936::decodeField(reply.data(), reply.size());
        // The whole texts are compared character by character, so a difference in padding alone
        // already makes the entry Different.
        found.held = found.stored == entry.text ? Held::Same : Held::Different;
    }
    return found;
}

std::optional<int64_t> countHeld(HxHandle handle, ListKind kind, int32_t *result)
{
    if (const char *key = CardList::info(kind).countKey)
        return count(handle, key, result);
    // The super users: every entry less the three lists.
    const auto all = count(handle, "0", result);
    if (!all)
        return std::nullopt;
    // With 120 entries in all and 50, 60 and 7 in the three lists, 3 super users remain. If one of
    // the four queries fails there is no result, and *result keeps that query's code.
    int64_t held = *all;
    for (const char *key : {"1", "2", "3"}) {
        const auto part = count(handle, key, result);
        if (!part)
            return std::nullopt;
        held -= *part;
    }
    return held;
}

// emptied marks a replace. For 200 entries it is complete only with 200 registered and 200
// counted; a push without replace takes no count, so the absence of stops and failures is enough.
bool PushReport::complete(std::size_t entries) const
{
    if (stopped || !failed.empty())
        return false;
    if (emptied)
        return counted && *counted == static_cast<int64_t>(entries) &&
               registered == static_cast<int>(entries);
    return true;
}

// Goes through the list once. A refused entry is recorded in failed and the next one is tried,
// while a lost line or a requested stop ends the push with the report as it stands. The entries
// must already carry their encoded bytes.
PushReport push(HxHandle handle, ListKind kind, const std::vector<Entry> &list, bool replace,
                const std::atomic<bool> *stop)
{
    PushReport report;
    const int type = CardList::info(kind).registerType;
    // index is the first entry not done: stopping at 50 in a list of 200 gives notDone 150. An
    // index equal to the list size means all entries were handled, so notDone is 0 and stoppedAt
    // stays empty.
    const auto stopHere = [&](std::size_t index, int32_t result, bool interrupted) {
        report.stopped = true;
        report.interrupted = interrupted;
        report.stopResult = result;
        report.stoppedAt = index < list.size() ? list[index].where : QString();
        report.notDone = static_cast<int>(list.size() - index);
    };
    if (replace) {
        const int32_t r = hx().DelRegisiterCardList(handle, CardList::info(kind).deleteKind, 0);
        if (r != 0) {
            // Refused or unanswered: whether the list was emptied is unknown
            // when unanswered; either way nothing was registered.
            stopHere(0, r, false);
            // stopHere named the first entry, but the deletion failed before any entry was tried.
            report.stoppedAt.clear();
            return report;
        }
        report.emptied = true;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The flag is read between entries, so a registration under way is finished first.
        if (stop && stop->load()) {
            stopHere(i, 0, true);
            return report;
        }
        const Entry &entry = list[i];
        // After emptying, nothing can be stored under the key, so a replace skips the query and
        // makes one call for each entry.
        Held held = Held::Missing;
        if (!replace) {
            const Lookup found = lookUp(handle, kind, entry);
            if (found.held == Held::Failed) {
                if (lineLost(found.result)) {
                    stopHere(i, found.result, false);
                    return report;
                }
                report.failed.push_back({entry.where, entry.key, found.result});
                continue;
            }
            held = found.held;
            if (held == Held::Same) {
                ++report.unchanged;
                continue;
            }
        }
        const int32_t r = hx().RegisiterCardList(handle, type, entry.bytes.c_str());
        if (r != 0) {
            if (lineLost(r)) {
                // Its registration is unconfirmed: not counted as done.
                stopHere(i, r, false);
                return report;
            }
            report.failed.push_back({entry.where, entry.key, r});
            continue;
        }
        // A range is stored beside any other range: one that differs is added
        // to, not replaced.
        if (replace)
            ++report.registered;
        else if (held == Held::Different && !CardList::isRange(kind))
            ++report.changed;
        else
            ++report.added;
    }
    // Also done when entries were refused. If the count itself is refused, counted stays empty and
    // complete() returns false without the push being marked as stopped.
    if (replace) {
        int32_t r = 0;
        report.counted = countHeld(handle, kind, &r);
        if (!report.counted && lineLost(r))
            stopHere(list.size(), r, false);
    }
    return report;
}

// Only queries the terminal. The report points into list, which must outlive it and stay
// unchanged. Unlike push, it ends at the first failed query, even a refusal, because the totals
// would no longer add up.
DiffReport diff(HxHandle handle, ListKind kind, const std::vector<Entry> &list)
{
    DiffReport report;
    for (const Entry &entry : list) {
        const Lookup found = lookUp(handle, kind, entry);
        switch (found.held) {
        case Held::Missing: report.missing.push_back({&entry, {}}); break;
        case Held::Different: report.different.push_back({&entry, found.stored}); break;
        case Held::Same: ++report.same; break;
        case Held::Failed:
            report.failed = true;
            report.failedAt = entry.where;
            report.failResult = found.result;
            return report;
        }
    }
    int32_t r = 0;
    report.counted = countHeld(handle, kind, &r);
    if (!report.counted) {
        // failedAt stays empty here, which tells a failed count from a failed entry.
        report.failed = true;
        report.failResult = r;
        return report;
    }
    // Missing entries are not in the count and so are not subtracted: 12 counted, 8 same and 1
    // different leave 3 more.
    report.more = *report.counted - report.same - static_cast<int64_t>(report.different.size());
    return report;
}

} // namespace CardSync
