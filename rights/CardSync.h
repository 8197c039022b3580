// Putting a terminal's card list right, one called terminal at a time: each
// entry queried and registered only when missing or different, or (replace)
// the list emptied and every entry registered, the count query confirming
// it; and the comparison alone. Through the device library's card calls, as
// the card page makes them.
#pragma once

#include "device/Halvex.h"
#include "rights/CardList.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace CardSync {

// What the terminal holds under an entry's key.
enum class Held { Missing, Same, Different, Failed };
struct Lookup {
    Held held = Held::Failed;
    QString stored;     // the stored text (Same, Different)
    int32_t result = 0; // the query's result code
};
Lookup lookUp(HxHandle handle, CardList::ListKind kind, const CardList::Entry &entry);

// The number of entries the terminal counts in the kind's list (single cards
// and ranges of the kind together; the super users as all entries less the
// three lists). nullopt, and *result, when a count query failed.
std::optional<int64_t> countHeld(HxHandle handle, CardList::ListKind kind, int32_t *result);

// Whether a result code means the terminal no longer answers (as opposed to
// refusing one entry): the push of that terminal stops there.
bool lineLost(int32_t result);

struct Failure {
    QString where;
    QString key;
    int32_t result = 0;
};

// How a push or replace of one terminal ended.
struct PushReport {
    int added = 0;
    int changed = 0;
    int unchanged = 0;
    std::vector<Failure> failed;    // refused entries (the terminal answered)
    bool emptied = false;           // replace: the list was emptied
    int registered = 0;             // replace: entries registered after emptying
    std::optional<int64_t> counted; // replace: the count afterwards
    // Where the push stopped before the end: the terminal stopped answering,
    // or a stop was asked for. Entries from there on were not done (the
    // entry in hand, whose registration went unanswered, included).
    bool stopped = false;
    bool interrupted = false; // the stop was asked for, not a silence
    QString stoppedAt;        // where ("line 12"), empty when before the first entry
    int32_t stopResult = 0;
    int notDone = 0;

    // Every entry done as asked, and (replace) the count confirms it.
    bool complete(std::size_t entries) const;
};

// Pushes list to the called terminal. stop (when given) is looked at before
// each entry.
PushReport push(HxHandle handle, CardList::ListKind kind, const std::vector<CardList::Entry> &list,
                bool replace, const std::atomic<bool> *stop = nullptr);

struct Difference {
    const CardList::Entry *entry = nullptr;
    QString stored; // empty for a missing entry
};

struct DiffReport {
    std::vector<Difference> missing;
    std::vector<Difference> different;
    int same = 0;
    std::optional<int64_t> counted; // the terminal's count of the list
    int64_t more = 0;               // entries the terminal holds beyond the file's
    bool failed = false;            // a query failed: the comparison is incomplete
    QString failedAt;
    int32_t failResult = 0;

    bool agrees() const { return !failed && missing.empty() && different.empty() && more == 0; }
};

DiffReport diff(HxHandle handle, CardList::ListKind kind, const std::vector<CardList::Entry> &list);

} // namespace CardSync
