// The list a second at most, and a terminal's JSON as the API shows it.
#include "clockd/api/TerminalList.h"

#include "archive/TerminalStatus.h"
#include "clockd/JsonText.h"
#include "clockd/api/ApiAnswers.h"
#include "device/CommonU.h"

#include <QHash>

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
    // Without a status row there is no terminal name yet, and the entry stands in for it.
    json.add("terminal", row ? row->terminal : entry).add("entry", entry).add("clock_id", address.ClockID);
    json.add("listed", listed);
    // Both branches write the same keys, so that a client finds each of them for every terminal; a
    // key added to one belongs in the other.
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

} // namespace

std::optional<TerminalList::Terminals> TerminalList::current(QByteArray *body, HttpResponse *refusal)
{
    // Held through the read as well: requests that come meanwhile wait, then find the fresh list
    // instead of each reading the archive.
    std::lock_guard lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!m_list || now - m_readAt >= kFreshFor) {
        // A failed read leaves m_list and m_readAt as they were, so the old list is not given out
        // in its place and the next call reads again.
        if (!read(refusal))
            return std::nullopt;
        // The time from before the read: after a read of 0.3 s the list is served for 0.7 s more.
        m_readAt = now;
    }
    // Copied under the same lock, so that the text belongs to the list returned with it.
    if (body)
        *body = m_body;
    // Later reads put a new vector in m_list and do not change this one, so a caller may go
    // through it without the lock.
    return m_list;
}

std::optional<ListedTerminal> TerminalList::find(const QString &name, bool listedOnly, const char *field,
                                                 HttpResponse *refusal)
{
    const auto terminals = current(nullptr, refusal);
    if (!terminals)
        return std::nullopt;
    for (const ListedTerminal &t : **terminals) {
        if (t.terminal != name)
            continue;
        // The search can end here: read puts the listed terminals before the others, so once an
        // unlisted one of this name turns up, no listed one follows.
        if (listedOnly && !t.listed)
            break;
        return t;
    }
    *refusal = apiError(404,
                        listedOnly ? QStringLiteral("no such terminal on the device list")
                                   : QStringLiteral("no such terminal"),
                        QString::fromLatin1(field));
    return std::nullopt;
}

bool TerminalList::read(HttpResponse *refusal)
{
    QString error;
    std::vector<Archive::TerminalStatus> rows;
    std::vector<std::optional<QDateTime>> lastSwipes;
    Archive::TerminalStatusStore *store = m_core.stores().status(&error);
    // lastSwipes runs beside rows: the same index is the same terminal in both.
    if (!store || !store->readAll(rows, &error, &lastSwipes)) {
        *refusal = m_core.archiveFailed(error);
        return false;
    }
    auto list = std::make_shared<std::vector<ListedTerminal>>();
    // Two entries that differ only in letter case are one device: the rows
    // by their folded entry, looked up once an entry (a site of thousands of
    // terminals is read every second, under the lock the requests wait on).
    QHash<QString, std::vector<size_t>> rowsOf;
    for (size_t i = 0; i < rows.size(); ++i)
        rowsOf[rows[i].entry.toCaseFolded()].push_back(i);
    // The rows that some entry of the device list has claimed; what is left over is added after
    // them.
    std::vector<bool> taken(rows.size(), false);
    for (const QString &entry : m_core.settings().entries) {
        const auto found = rowsOf.constFind(entry.toCaseFolded());
        // On the device list but without a status row so far: shown all the same, in the state
        // "unknown".
        if (found == rowsOf.constEnd()) {
            list->push_back({entry, entry, true, terminalJson(entry, nullptr, true)});
            continue;
        }
        // One entry may have several rows, such as "Gate" and "gate", both kept under "gate"; each
        // gets its own place in the list.
        for (const size_t i : *found) {
            list->push_back(
                {rows[i].terminal, entry, true, terminalJson(rows[i].entry, &rows[i], true, lastSwipes[i])});
            taken[i] = true;
        }
    }
    // Rows whose entry is not on the device list stay visible, with listed false. They must come
    // after the listed ones, because find stops at the first unlisted match.
    for (size_t i = 0; i < rows.size(); ++i)
        if (!taken[i])
            list->push_back({rows[i].terminal, rows[i].entry, false,
                             terminalJson(rows[i].entry, &rows[i], false, lastSwipes[i])});
    std::vector<QByteArray> objects;
    for (const ListedTerminal &t : *list)
        objects.push_back(t.json);
    // The answer's text is put together once a read, not once a request, and is replaced together
    // with m_list only after the archive has answered.
    m_body = "{\"terminals\":" + jsonArray(objects) + '}';
    m_list = std::move(list);
    return true;
}

} // namespace Clockd::Api
