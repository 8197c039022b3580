// The reports' members, in the words clockctl cards has always printed.
#include "rights/CardSyncJson.h"

#include <QJsonArray>

namespace CardSync {

namespace {

QString resultText(int32_t result) { return QStringLiteral("result %1").arg(result); }

} // namespace

QJsonObject pushJson(const PushReport &r, CardList::ListKind kind, std::size_t entries, bool replace,
                     std::size_t mostListed)
{
    QJsonArray failed;
    for (std::size_t i = 0; i < r.failed.size() && i < mostListed; ++i)
        failed.append(QJsonObject{
            {"where", r.failed[i].where}, {"key", r.failed[i].key}, {"result", r.failed[i].result}});
    QJsonObject j{{"kind", QLatin1String(CardList::info(kind).name)},
                  {"entries", static_cast<qint64>(entries)},
                  {"failed", failed},
                  {"complete", r.complete(entries)}};
    if (replace) {
        j["emptied"] = r.emptied;
        j["registered"] = r.registered;
        if (r.counted)
            j["count"] = static_cast<qint64>(*r.counted);
    } else {
        j["added"] = r.added;
        j["changed"] = r.changed;
        j["unchanged"] = r.unchanged;
    }
    if (r.stopped) {
        j["stopped_at"] = r.stoppedAt;
        j["not_done"] = r.notDone;
        j["interrupted"] = r.interrupted;
    }
    return j;
}

QJsonObject diffJson(const DiffReport &r, std::size_t mostListed)
{
    QJsonArray missing, different;
    for (std::size_t i = 0; i < r.missing.size() && i < mostListed; ++i)
        missing.append(QJsonObject{{"where", r.missing[i].entry->where}, {"key", r.missing[i].entry->key}});
    for (std::size_t i = 0; i < r.different.size() && i < mostListed; ++i) {
        const Difference &d = r.different[i];
        different.append(QJsonObject{{"where", d.entry->where},
                                     {"key", d.entry->key},
                                     {"file", d.entry->text},
                                     {"terminal", d.stored}});
    }
    QJsonObject j{{"missing", missing}, {"different", different}, {"agrees", r.agrees()}};
    if (r.counted) {
        j["count"] = static_cast<qint64>(*r.counted);
        j["more"] = static_cast<qint64>(r.more);
    }
    if (r.failed)
        j["error"] = resultText(r.failResult);
    return j;
}

} // namespace CardSync
