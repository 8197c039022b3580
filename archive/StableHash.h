// A 64-bit hash that is the same in every process and on every machine (Qt's
// qHash is seeded per process): record fingerprints and lock keys are kept in
// the database and compared across runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace Archive {

// FNV-1a over the bytes, then a full-avalanche finish so that the low bits
// (a lock byte offset) spread as well as the high ones.
inline uint64_t stableHash(std::string_view bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    return h;
}

} // namespace Archive
