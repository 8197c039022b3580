// The terminals: every entry of the device list with its status row (or
// none yet) and the time of its last stored swipe, then the rows of
// terminals no longer listed. The list is read
// from the archive at most once a second whatever the number of clients
// (the rows change on a terminal's change or every 10 s), so that a crowd of
// consoles costs the archive nothing more.
#include "clockd/api/Routes.h"

#include "archive/TerminalStatus.h"
#include "clockd/JsonText.h"
#include "clockd/api/ApiAnswers.h"
#include "device/CommonU.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace Clockd::Api {

namespace {

constexpr auto kFreshFor = std::chrono::seconds(1);

// One terminal as the API lists it; lastSwipe: the swipe time of its last
// stored record.
QByteArray terminalJson(const QString &entry, const Archive::TerminalStatus *row, bool listed,
                        const std::optional<QDateTime> &lastSwipe = std::nullopt)
{
    TClockInfo address;
    ParseClockAddress(entry.toStdString(), address);
    JsonObject json;
    json.add("terminal", row ? row->terminal : entry).add("entry", entry).add("clock_id", address.ClockID);
    json.add("listed", listed);
    if (!row) {
        json.add("state", "unknown");
        for (const char *key : {"online", "since", "last_seen"})
            json.raw(key, "null");
        json.add("last_error", QString());
        for (const char *key : {"clock_drift_s", "records_held", "last_swipe"})
            json.raw(key, "null");
        json.add("version", QString());
        return json.raw("updated_at", "null").add("collector", QString()).done();
    }
    json.add("state", row->online ? "online" : "offline").add("online", row->online);
    json.add("since", momentText(row->since));
    json.add("last_seen", row->lastSeen ? momentText(*row->lastSeen) : std::nullopt);
    json.add("last_error", row->lastError).add("clock_drift_s", row->clockDriftS);
    json.add("records_held", row->recordsHeld);
    json.add("last_swipe", lastSwipe ? clockReadingText(*lastSwipe) : std::nullopt)
        .add("version", row->version);
    return json.add("updated_at", momentText(row->updatedAt)).add("collector", row->collector).done();
}

struct Listed {
    QString terminal;
    QByteArray json;
};

class TerminalList {
public:
    explicit TerminalList(ApiCore &core) : m_core(core) {}

    // The terminals, at most a second old; nullopt and *refusal (503) when
    // the archive cannot be read.
    std::optional<std::shared_ptr<const std::vector<Listed>>> current(QByteArray *body, HttpResponse *refusal)
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (!m_list || now - m_readAt >= kFreshFor) {
            if (!read(refusal))
                return std::nullopt;
            m_readAt = now;
        }
        *body = m_body;
        return m_list;
    }

private:
    bool read(HttpResponse *refusal)
    {
        QString error;
        std::vector<Archive::TerminalStatus> rows;
        std::vector<std::optional<QDateTime>> lastSwipes;
        Archive::TerminalStatusStore *store = m_core.stores().status(&error);
        if (!store || !store->readAll(rows, &error, &lastSwipes)) {
            *refusal = m_core.archiveFailed(error);
            return false;
        }
        auto list = std::make_shared<std::vector<Listed>>();
        std::vector<bool> taken(rows.size(), false);
        // Two entries that differ only in letter case are one device.
        for (const QString &entry : m_core.settings().entries) {
            bool found = false;
            for (size_t i = 0; i < rows.size(); ++i) {
                if (rows[i].entry.compare(entry, Qt::CaseInsensitive) != 0)
                    continue;
                list->push_back(
                    {rows[i].terminal, terminalJson(rows[i].entry, &rows[i], true, lastSwipes[i])});
                taken[i] = found = true;
            }
            if (!found)
                list->push_back({entry, terminalJson(entry, nullptr, true)});
        }
        for (size_t i = 0; i < rows.size(); ++i)
            if (!taken[i])
                list->push_back(
                    {rows[i].terminal, terminalJson(rows[i].entry, &rows[i], false, lastSwipes[i])});
        std::vector<QByteArray> objects;
        for (const Listed &t : *list)
            objects.push_back(t.json);
        m_body = "{\"terminals\":" + jsonArray(objects) + '}';
        m_list = std::move(list);
        return true;
    }

    ApiCore &m_core;
    std::mutex m_mutex;
    std::shared_ptr<const std::vector<Listed>> m_list;
    QByteArray m_body;
    std::chrono::steady_clock::time_point m_readAt;
};

} // namespace

void addTerminalRoutes(ApiRouter &router)
{
    auto list = std::make_shared<TerminalList>(router.core());
    router.add({"GET", "/api/v1/terminals", Archive::Role::Viewer, [list](ApiCall &call) {
                    QueryReader query(call.request, {});
                    if (query.failed())
                        return query.refusal();
                    QByteArray body;
                    HttpResponse refusal;
                    if (!list->current(&body, &refusal))
                        return refusal;
                    return jsonAnswer(200, body);
                }});
    router.add({"GET", "/api/v1/terminals/{terminal}", Archive::Role::Viewer, [list](ApiCall &call) {
                    QueryReader query(call.request, {});
                    if (query.failed())
                        return query.refusal();
                    QByteArray body;
                    HttpResponse refusal;
                    const auto terminals = list->current(&body, &refusal);
                    if (!terminals)
                        return refusal;
                    const QString wanted = QString::fromUtf8(call.request.params.at("terminal"));
                    for (const Listed &t : **terminals)
                        if (t.terminal == wanted)
                            return jsonAnswer(200, t.json);
                    return apiError(404, QStringLiteral("no such terminal"), QStringLiteral("terminal"));
                }});
}

} // namespace Clockd::Api
