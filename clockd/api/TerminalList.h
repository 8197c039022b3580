// The terminals as the API names them: every entry of the device list with
// its status row (or none yet) and the time of its last stored swipe, then
// the rows of terminals no longer listed, each with its JSON. Read from the archive at most once a second whatever
// the number of clients (the rows change on a terminal's change or every
// 10 s), so that a crowd of consoles costs the archive nothing more. Shared
// by the routes that list terminals and those that find one by its name.
#pragma once

#include "clockd/HttpServer.h"
#include "clockd/api/ApiCore.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Clockd::Api {

struct ListedTerminal {
    QString terminal; // its serial number from its status row, else its entry
    QString entry;    // as the device list (or, unlisted, its row) has it
    bool listed = false;
    QByteArray json;
};

class TerminalList {
public:
    using Terminals = std::shared_ptr<const std::vector<ListedTerminal>>;

    explicit TerminalList(ApiCore &core) : m_core(core) {}

    // The terminals, at most a second old, and their list as the answer's
    // JSON; nullopt and *refusal (503) when the archive cannot be read.
    std::optional<Terminals> current(QByteArray *body, HttpResponse *refusal);
    // The one named; nullopt with *refusal: 404 on `field` (none of that
    // name, or with listedOnly none on the device list), 503.
    std::optional<ListedTerminal> find(const QString &name, bool listedOnly, const char *field,
                                       HttpResponse *refusal);

private:
    bool read(HttpResponse *refusal);

    ApiCore &m_core;
    std::mutex m_mutex;
    Terminals m_list;
    QByteArray m_body;
    std::chrono::steady_clock::time_point m_readAt;
};

} // namespace Clockd::Api
