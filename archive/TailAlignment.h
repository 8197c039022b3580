// Where a download stands against the archive's tail (the stored records of a
// terminal not known to be removed): the shift rule of docs/records-db.md.
#pragma once

#include <cstdint>
#include <vector>

namespace Archive {

// The shift s such that the download's record i is the tail's record s + i:
// the first consistent candidate of 0, unsure (when non-zero), then 1 up to
// tail.size() ascending. s is consistent when taken[i] == tail[s + i] for
// every i < min(taken.size(), tail.size() - s); tail.size() always is. Linear
// in tail.size() + taken.size() whatever the records.
int64_t chooseShift(const std::vector<uint64_t> &tail, const std::vector<uint64_t> &taken, int64_t unsure);

} // namespace Archive
