// Limits every SQLite connection of the archive opened afterwards takes, so
// that tests can make a disk full (a page limit) or a locked file fail fast.
#pragma once

namespace Archive::Testing {

struct SqliteLimits {
    int busyTimeoutMs = 10000; // how long a second writer waits for the file
    int maxPageCount = 0;      // 0: no limit; else PRAGMA max_page_count
};

void setSqliteLimits(const SqliteLimits &limits);
SqliteLimits sqliteLimits();

} // namespace Archive::Testing
