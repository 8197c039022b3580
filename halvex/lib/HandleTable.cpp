/*
 * Maps descriptor numbers to open connections and weeds out entries whose descriptor was closed
 * elsewhere. Lookups go through liveEntry, which compares the descriptor's present device and
 * inode with those stored by addConnection. g_mutex guards the map only and is released before a
 * caller locks the connection, so a long exchange on one handle does not block lookups of others.
 */
#include "halvex/lib/HandleTable.h"

#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace hxlib {
namespace {

struct Entry {
    std::shared_ptr<Connection> connection;
    dev_t dev = 0;
    ino_t ino = 0;
};

std::mutex g_mutex;
std::unordered_map<int, Entry> &table()
{
    static auto *t = new std::unordered_map<int, Entry>; // never destroyed: used up to exit
    return *t;
}

bool identity(int fd, dev_t &dev, ino_t &ino)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

// Under g_mutex: the entry of handle if it still names what it opened.
std::unordered_map<int, Entry>::iterator liveEntry(int handle)
{
    auto &t = table();
    auto it = t.find(handle);
    if (it == t.end())
        return t.end();
    dev_t dev{};
    ino_t ino{};
    if (identity(handle, dev, ino) && dev == it->second.dev && ino == it->second.ino)
        return it;
    // Closed behind our back: the number is not ours to close any more.
    it->second.connection->transport().release();
    t.erase(it);
    return t.end();
}

} // namespace

void addConnection(int fd, std::shared_ptr<Connection> connection)
{
    Entry e;
    e.connection = std::move(connection);
    identity(fd, e.dev, e.ino);
    std::lock_guard lock(g_mutex);
    auto &t = table();
    // The system gives out only free numbers, so an entry already under fd belongs to a closed
    // descriptor. It is released first, or the old connection could close the new one's
    // descriptor.
    if (auto it = t.find(fd); it != t.end()) {
        it->second.connection->transport().release();
        t.erase(it);
    }
    t.emplace(fd, std::move(e));
}

std::shared_ptr<Connection> findConnection(int handle)
{
    if (handle == 0 || handle == -1)
        return nullptr;
    std::lock_guard lock(g_mutex);
    auto it = liveEntry(handle);
    // The caller gets a shared owner, so the connection outlives its removal from the table by
    // another thread.
    return it == table().end() ? nullptr : it->second.connection;
}

std::shared_ptr<Connection> takeConnection(int handle)
{
    if (handle == 0 || handle == -1)
        return nullptr;
    std::lock_guard lock(g_mutex);
    auto it = liveEntry(handle);
    if (it == table().end())
        return nullptr;
    auto c = std::move(it->second.connection);
    table().erase(it);
    return c;
}

} // namespace hxlib
