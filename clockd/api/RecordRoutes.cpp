// The archive's swipes: a page of them as JSON, oldest first by keyset
// (the cursor is the last record's key), and all the filter takes as the
// CSV of clockctl export, streamed a page at a time as the connection takes
// it; and the swipes counted by the hour, for the console's chart. Every
// value of the query reaches the archive bound, never pasted.
#include "clockd/api/Routes.h"

#include "clockd/EventJson.h"
#include "clockd/JsonText.h"
#include "clockd/api/ApiAnswers.h"
#include "records/RecordCsv.h"

#include <memory>
#include <string>
#include <vector>

namespace Clockd::Api {

namespace {

constexpr int64_t kMostRecords = 1000;
constexpr int64_t kDefaultRecords = 100;
constexpr int64_t kCsvPage = 1000;
// The hours one question of counts may span: a month's, so that its count
// stays a moment's work for the listener's thread (docs/clockd.md).
constexpr int64_t kMostHours = 31 * 24;
constexpr int64_t kDefaultHours = 24;

// The filter both routes read; nullopt when the reader refused a parameter.
std::optional<Archive::Query> readFilter(QueryReader &reader)
{
    Archive::Query query;
    if (const auto from = reader.time("from"))
        query.from = *from;
    if (const auto to = reader.time("to"))
        query.to = *to;
    query.card = reader.text("card", 64);
    query.terminal = reader.text("terminal", 256);
    if (const auto id = reader.integer("clock_id", 0, 255))
        query.clockId = static_cast<int32_t>(*id);
    if (reader.failed())
        return std::nullopt;
    return query;
}

HttpResponse queryFailed(ApiCore &core, Archive::QueryFailure why, const QString &error)
{
    if (why == Archive::QueryFailure::UnknownAfter)
        return apiError(400, QStringLiteral("no record has this key"), QStringLiteral("after"));
    return core.archiveFailed(error);
}

HttpResponse recordsPage(ApiCore &core, const HttpRequest &r)
{
    QueryReader reader(r, {"from", "to", "card", "terminal", "clock_id", "after", "limit"});
    std::optional<Archive::Query> query = readFilter(reader);
    const auto after = reader.text("after", 400);
    const int64_t limit = reader.integer("limit", 1, kMostRecords).value_or(kDefaultRecords);
    if (!query || reader.failed())
        return reader.refusal();
    if (query->from.isValid() && query->to.isValid() && query->to <= query->from)
        return apiError(400, QStringLiteral("not after from"), QStringLiteral("to"));
    if (after) {
        query->after = parseSwipeKey(*after);
        if (!query->after)
            return apiError(400, QStringLiteral("not a record's key (swipe:TERMINAL:POSITION)"),
                            QStringLiteral("after"));
    }
    // One more than the page: whether another page follows.
    query->limit = limit + 1;
    std::vector<QByteArray> records;
    std::optional<Archive::RecordKey> last;
    bool more = false;
    QString error;
    Archive::QueryFailure why = Archive::QueryFailure::Failed;
    const auto take = [&](const Archive::StoredRecord &stored) {
        if (static_cast<int64_t>(records.size()) == limit) {
            more = true;
            return false;
        }
        records.push_back(storedRecordJson(stored));
        last = Archive::RecordKey{stored.terminal, stored.position};
        return true;
    };
    Archive::RecordArchive *archive = core.stores().records(&error);
    const bool ok = archive && archive->query(*query, take, &error, &why);
    if (!ok)
        return queryFailed(core, why, error);
    JsonObject json;
    json.raw("records", jsonArray(records));
    json.add("next", more ? std::optional(swipeKey(*last)) : std::nullopt);
    return jsonAnswer(200, json.done());
}

// The CSV a page at a time; each page read whole, so no statement stays open
// on the thread's connection between two pieces.
struct CsvStream {
    ApiCore &core;
    Archive::Query query;
    std::string texts;
    bool ended = false;

    // The next page's lines appended to out; false (with *why and *error)
    // when the archive failed.
    bool page(QByteArray *out, Archive::QueryFailure *why, QString *error)
    {
        query.limit = kCsvPage;
        int64_t rows = 0;
        const auto take = [&](const Archive::StoredRecord &stored) {
            out->append(RecordExport::archivedCsvLine(stored.record, texts));
            query.after = Archive::RecordKey{stored.terminal, stored.position};
            ++rows;
            return true;
        };
        Archive::RecordArchive *archive = core.stores().records(error);
        if (!archive || !archive->query(query, take, error, why))
            return false;
        ended = rows < kCsvPage;
        return true;
    }
};

HttpResponse recordsCsv(ApiCore &core, const HttpRequest &r)
{
    QueryReader reader(r, {"from", "to", "card", "terminal", "clock_id"});
    std::optional<Archive::Query> query = readFilter(reader);
    if (!query)
        return reader.refusal();
    if (query->from.isValid() && query->to.isValid() && query->to <= query->from)
        return apiError(400, QStringLiteral("not after from"), QStringLiteral("to"));
    auto stream = std::make_shared<CsvStream>(CsvStream{core, *query, {}, false});
    // The first page before the answer's status: an archive that does not
    // answer is a 503, not a CSV broken off.
    QByteArray first = RecordExport::csvHead();
    QString error;
    Archive::QueryFailure why = Archive::QueryFailure::Failed;
    if (!stream->page(&first, &why, &error))
        return queryFailed(core, why, error);
    HttpResponse answer{200, "text/csv; charset=utf-8", {}, {}};
    answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"records.csv\"");
    auto pending = std::make_shared<QByteArray>(std::move(first));
    answer.stream = [stream, pending](QByteArray *out) {
        if (!pending->isEmpty()) {
            out->swap(*pending);
            return stream->ended ? HttpStreamStep::End : HttpStreamStep::More;
        }
        if (stream->ended)
            return HttpStreamStep::End;
        QString failure;
        Archive::QueryFailure ignored = Archive::QueryFailure::Failed;
        if (!stream->page(out, &ignored, &failure)) {
            stream->core.archiveFailed(failure);
            return HttpStreamStep::Failed;
        }
        return stream->ended ? HttpStreamStep::End : HttpStreamStep::More;
    };
    return answer;
}

// A time read by QueryReader as the clock reading it is, without a zone, so
// that whole hours are counted as a terminal's clock shows them (a change of
// summer time moves no hour).
QDateTime wallClock(const QDateTime &local) { return QDateTime(local.date(), local.time(), Qt::UTC); }

// The start of a clock reading's hour (of wallClock's).
QDateTime hourOf(const QDateTime &time)
{
    return QDateTime(time.date(), QTime(time.time().hour(), 0), Qt::UTC);
}

// The hour's start as the API writes a clock reading.
QString hourText(const QDateTime &wall) { return *clockReadingText(QDateTime(wall.date(), wall.time())); }

// The swipes of every hour that [from, to) touches, the hours without any
// too; by default the 24 hours up to the end of the present one.
HttpResponse recordsHourly(ApiCore &core, const HttpRequest &r)
{
    QueryReader reader(r, {"from", "to", "terminal"});
    const auto from = reader.time("from");
    const auto to = reader.time("to");
    const auto terminal = reader.text("terminal", 256);
    if (reader.failed())
        return reader.refusal();
    QDateTime first;
    QDateTime end; // the hour after the last
    if (to) {
        const QDateTime wall = wallClock(*to);
        end = hourOf(wall) == wall ? wall : hourOf(wall).addSecs(3600);
    }
    if (from)
        first = hourOf(wallClock(*from));
    if (!first.isValid())
        first = (end.isValid() ? end : hourOf(wallClock(core.now())).addSecs(3600))
                    .addSecs(-3600 * kDefaultHours);
    if (!end.isValid())
        end = first.addSecs(3600 * kDefaultHours);
    if (end <= first)
        return apiError(400, QStringLiteral("not after from"), QStringLiteral("to"));
    if (first.secsTo(end) > 3600 * kMostHours)
        return apiError(400, QStringLiteral("more than 31 days after from"), QStringLiteral("to"));
    std::vector<Archive::HourCount> counted;
    QString error;
    Archive::RecordArchive *archive = core.stores().records(&error);
    if (!archive || !archive->countByHour(first, end, terminal, counted, &error))
        return core.archiveFailed(error);
    std::vector<QByteArray> hours;
    for (const Archive::HourCount &hour : counted)
        hours.push_back(
            JsonObject().add("hour", clockReadingText(hour.hour)).add("swipes", hour.swipes).done());
    JsonObject json;
    json.add("from", hourText(first)).add("to", hourText(end)).add("terminal", terminal);
    return jsonAnswer(200, json.raw("hours", jsonArray(hours)).done());
}

} // namespace

void addRecordRoutes(ApiRouter &router)
{
    ApiCore &core = router.core();
    router.add({"GET", "/api/v1/records", Archive::Role::Viewer,
                [&core](ApiCall &call) { return recordsPage(core, call.request); }});
    router.add({"GET", "/api/v1/records.csv", Archive::Role::Viewer,
                [&core](ApiCall &call) { return recordsCsv(core, call.request); }});
    router.add({"GET", "/api/v1/records/hourly", Archive::Role::Viewer,
                [&core](ApiCall &call) { return recordsHourly(core, call.request); }});
}

} // namespace Clockd::Api
