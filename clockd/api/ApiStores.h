// The archive as the API's handlers reach it: each thread that serves the API
// (the listener's, the login workers') has connections of its own, opened at
// their first use and again after one failed, to the location given last.
#pragma once

#include "archive/Accounts.h"
#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"

#include <QString>

#include <cstdint>
#include <mutex>

namespace Clockd::Api {

class ApiStores {
public:
    explicit ApiStores(const QString &location);

    // Later uses on every thread open the new location (a reload).
    void setLocation(const QString &location);

    // This thread's store; nullptr and *error (naming the archive without
    // its password) when it cannot be opened.
    Archive::AccountStore *accounts(QString *error);
    Archive::TerminalStatusStore *status(QString *error);
    Archive::RecordArchive *records(QString *error);
    Archive::Outbox *outbox(QString *error);
    // After a store of this thread failed: its connections are dropped and
    // the next use opens them again (the database may have restarted).
    void failed();

private:
    struct ThreadStores;
    ThreadStores &mine();

    const uint64_t m_id; // this object's among the thread's stores
    std::mutex m_mutex;
    uint64_t m_generation = 1;
    QString m_location; // with its password: never shown
};

} // namespace Clockd::Api
