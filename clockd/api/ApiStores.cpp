// A thread's stores live in its thread_local table, so they close on the
// thread that opened them (Qt SQL's rule) when the thread ends: the
// listener's threads when it stops, the workers' when theirs do.
#include "clockd/api/ApiStores.h"

#include <atomic>
#include <map>
#include <memory>

namespace Clockd::Api {

struct ApiStores::ThreadStores {
    uint64_t generation = 0;
    QString location;
    std::unique_ptr<Archive::AccountStore> accounts;
    std::unique_ptr<Archive::TerminalStatusStore> status;
    std::unique_ptr<Archive::RecordArchive> records;
    std::unique_ptr<Archive::Outbox> outbox;
};

namespace {

std::atomic<uint64_t> nextStoresId{1};

} // namespace

// A thread's table starts at generation 0, before any location.
ApiStores::ApiStores(const QString &location) : m_id(nextStoresId++), m_location(location) {}

void ApiStores::setLocation(const QString &location)
{
    std::lock_guard lock(m_mutex);
    m_location = location;
    ++m_generation;
}

ApiStores::ThreadStores &ApiStores::mine()
{
    thread_local std::map<uint64_t, ThreadStores> stores;
    ThreadStores &mine = stores[m_id];
    std::lock_guard lock(m_mutex);
    if (mine.generation != m_generation) {
        mine = ThreadStores{};
        mine.generation = m_generation;
        mine.location = m_location;
    }
    return mine;
}

Archive::AccountStore *ApiStores::accounts(QString *error)
{
    ThreadStores &s = mine();
    if (!s.accounts)
        s.accounts = Archive::AccountStore::openExisting(s.location, error);
    return s.accounts.get();
}

Archive::TerminalStatusStore *ApiStores::status(QString *error)
{
    ThreadStores &s = mine();
    if (!s.status)
        s.status = Archive::TerminalStatusStore::openExisting(s.location, error);
    return s.status.get();
}

Archive::RecordArchive *ApiStores::records(QString *error)
{
    ThreadStores &s = mine();
    if (!s.records)
        s.records = Archive::RecordArchive::open(s.location, error);
    return s.records.get();
}

Archive::Outbox *ApiStores::outbox(QString *error)
{
    ThreadStores &s = mine();
    if (!s.outbox)
        s.outbox = Archive::Outbox::openExisting(s.location, error);
    return s.outbox.get();
}

void ApiStores::failed()
{
    ThreadStores &s = mine();
    s.accounts.reset();
    s.status.reset();
    s.records.reset();
    s.outbox.reset();
}

} // namespace Clockd::Api
