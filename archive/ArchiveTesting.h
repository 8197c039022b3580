// What tests of the archive need to know or set: how many rows go to one
// transaction, and limits that every SQLite connection opened afterwards
// takes, so that a disk can be made full (a page limit) or a locked file fail
// fast.
#pragma once

namespace Archive {

// Rows past the tail are written as they come, this many to a transaction:
// large enough that a commit rewrites few index pages twice, small enough to
// keep memory bounded whatever the terminal holds.
inline constexpr int kRowsPerTransaction = 20000;

} // namespace Archive

namespace Archive::Testing {

struct SqliteLimits {
    int busyTimeoutMs = 10000; // how long a second writer waits for the file
    int maxPageCount = 0;      // 0: no limit; else PRAGMA max_page_count
};

void setSqliteLimits(const SqliteLimits &limits);
SqliteLimits sqliteLimits();

} // namespace Archive::Testing
