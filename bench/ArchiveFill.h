// The archive of clockd_bench's event runs filled and read directly over SQL:
// records inserted as a collector would store them (each insert fires the
// outbox's trigger, so every record is a swipe event waiting), and a
// destination's position looked up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace bench {

// Records first..first+count-1 of a run, spread over `terminals` terminals
// ("bench-0000", ...) in turn, so that each terminal's positions rise with
// the outbox's order; in transactions of 50,000, each taking the archive's
// write lock as long as it lasts. False and *error when the archive refuses.
bool insertRecords(const std::filesystem::path &archive, int terminals, int64_t first, int64_t count,
                   std::string *error);
// The destination's position in outbox_positions; nullopt while it has none.
std::optional<int64_t> destinationPosition(const std::filesystem::path &archive,
                                           const std::string &destination);

} // namespace bench
