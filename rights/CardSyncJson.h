// A card push's or comparison's report as JSON members: the one shape that
// clockctl cards --json prints and clockd's card jobs answer (docs/openapi.json,
// CardPush and CardDiff).
#pragma once

#include "rights/CardSync.h"

#include <QJsonObject>

#include <cstddef>
#include <limits>

namespace CardSync {

// No bound on the entries a list names.
inline constexpr std::size_t kListAll = std::numeric_limits<std::size_t>::max();

// kind, entries, failed (the refused entries, the first mostListed), complete;
// added, changed and unchanged, or (replace) emptied, registered and the count
// when there is one; where it stopped (stopped_at, not_done, interrupted).
QJsonObject pushJson(const PushReport &report, CardList::ListKind kind, std::size_t entries, bool replace,
                     std::size_t mostListed = kListAll);

// missing and different (the first mostListed of each), agrees; the count and
// the entries held beyond the list when the terminal counted them; the result
// code that ended an incomplete comparison as error.
QJsonObject diffJson(const DiffReport &report, std::size_t mostListed = kListAll);

} // namespace CardSync
