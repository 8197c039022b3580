// The archive of api_load_bench: 10,000,000 swipes of 1,000 terminals over
// 200 days, written straight into an SQLite file by SQL and kept in a cache
// folder, so that only the first run pays for it; or into a database of the
// private PostgreSQL server (tests/support/PgTestServer.h), made anew each
// run since that server's cluster lives in a temporary folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

// What the generated archive holds. Swipe i (0..swipes-1) is terminal
// "bench-NNNN" (i % terminals) at position i / terminals + 1, card
// "00010NNNNN" ((i * 7) % cards, so each card swipes all through the range)
// and time start + i * span / swipes.
struct ApiArchiveShape {
    int64_t swipes = 10000000;
    int terminals = 1000;
    int cards = 2000;
    int days = 200;
    std::string firstDay = "2026-01-05";

    std::string card(int64_t n) const;
    // "2026-01-05" plus n days.
    std::string day(int n) const;
    // Written beside the archive: a cache of another shape is made anew.
    std::string describe() const;
};

// The archive file of the shape in `cache`, made when it is missing or of
// another shape (progress on standard output). Empty and *error when it
// cannot be made.
std::filesystem::path cachedArchive(const std::filesystem::path &cache, const ApiArchiveShape &shape,
                                    std::string *error);

// The swipes of the shape in the new database `database` of the private
// PostgreSQL server (started, with room for 400 connections); its location
// for clockd, or empty and *error.
std::string filledPostgres(const std::string &database, const ApiArchiveShape &shape, std::string *error);
// The connections to `database` the server has now; -1 when it does not say.
int postgresConnections(const std::string &database);

// What a run before this one's clockd left in the archive's other tables
// (status rows, downloads, the terminals' fronts, tokens of the benchmark)
// removed, so that each run starts from the swipes alone.
bool clearRunTables(const std::filesystem::path &archive, std::string *error);

} // namespace bench
