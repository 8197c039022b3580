// The events' JSON written by hand rather than through QJsonObject, which
// sorts its keys: receivers and docs/events.md read the fields in one order.
#include "clockd/EventJson.h"

#include "clockd/JsonText.h"
#include "device/CommonU.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

namespace Clockd {

namespace {

// The eight members that open every event, in the order receivers see them; callers add their own
// after these.
JsonObject common(const char *kind, const QString &key, const QString &site, const QString &terminal,
                  const std::optional<QString> &entry, const std::optional<int32_t> &clockId,
                  const QDateTime &emittedAt, bool replay)
{
    JsonObject json;
    json.add("kind", kind).add("key", key).add("site", site).add("terminal", terminal).add("entry", entry);
    json.add("clock_id", clockId).add("emitted_at", momentText(emittedAt)).add("replay", replay);
    return json;
}

// A replay is a new outbox event with an id of its own. Keys use the id it repeats, so event 90
// replaying 17 carries 17 and the receiver can recognise it.
int64_t originalId(const Archive::OutboxEvent &event) { return event.replayOf.value_or(event.id); }

QByteArray swipeJson(const Archive::OutboxEvent &event, const QString &site, const QDateTime &emittedAt)
{
    const bool replay = event.replayOf.has_value();
    // Without its record the event still has every member, as null and in the order
    // addRecordMembers() writes them; a member added there belongs in this list too. collected_at
    // falls back to the time the event was created.
    if (!event.record) {
        JsonObject json = common("swipe", eventKey(event), site, event.terminal, std::nullopt, std::nullopt,
                                 emittedAt, replay);
        for (const char *key : {"card", "swiped_at", "flag", "recharge_count", "amount", "balance",
                                "trade_type", "serial_no", "extra_value", "version", "position"})
            json.raw(key, "null");
        return json.add("collected_at", momentText(event.createdAt)).done();
    }
    const Archive::StoredRecord &stored = *event.record;
    JsonObject json = common("swipe", eventKey(event), site, event.terminal, stored.entry,
                             stored.record.clockId, emittedAt, replay);
    return addRecordMembers(json, stored).done();
}

// A member of a terminal event's payload as JSON, when it has the type the
// payload's writer gives it (null where nullable): nullopt otherwise.
std::optional<QByteArray> payloadMember(const QJsonObject &payload, const char *key, QJsonValue::Type type,
                                        bool nullable)
{
    // A missing member gives Undefined, which is not null: it fails the type test below even where
    // null is allowed.
    const QJsonValue value = payload.value(QLatin1String(key));
    if (value.isNull() && nullable)
        return QByteArray("null");
    if (value.type() != type)
        return std::nullopt;
    switch (type) {
    case QJsonValue::Bool: return QByteArray(value.toBool() ? "true" : "false");
    case QJsonValue::String: {
        QByteArray text;
        appendJsonString(text, value.toString());
        return text;
    }
    case QJsonValue::Double: {
        // An integer stays an integer (records_held); a drift keeps its fraction.
        const double d = value.toDouble();
        // Doubles hold every integer exactly up to 2^53, about 9.007e15, and the bound stays just
        // under that. 3.0 is written as 3, while 0.25 goes on to the line below and keeps its
        // fraction.
        if (d == std::floor(d) && std::abs(d) < 9.0e15)
            return QByteArray::number(value.toInteger());
        return QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default: return std::nullopt;
    }
}

// Rebuilds the event from the payload that terminalEventPayload() gives. It is all or nothing: one
// missing or mistyped member makes the result empty, never an object with gaps.
QByteArray terminalJson(const Archive::OutboxEvent &event, const QString &site, const QDateTime &emittedAt)
{
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(event.payload.toUtf8(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return {};
    const QJsonObject payload = document.object();
    // A missing state, or one that is no string, reads as empty and fails the comparison with the
    // three names.
    const QString state = payload.value(QLatin1String("state")).toString();
    if (state != QLatin1String("online") && state != QLatin1String("offline") &&
        state != QLatin1String("drift"))
        return {};
    const QJsonValue entry = payload.value(QLatin1String("entry"));
    const QJsonValue clockId = payload.value(QLatin1String("clock_id"));
    // Tested here rather than through the table below because both go into the common members,
    // ahead of the rest.
    if (!entry.isString() || !clockId.isDouble())
        return {};
    JsonObject json =
        common("terminal", eventKey(event), site, event.terminal, entry.toString(),
               static_cast<int32_t>(clockId.toInteger()), emittedAt, event.replayOf.has_value());
    struct Member {
        const char *key;
        QJsonValue::Type type;
        bool nullable;
    };
    // The order of the rows is the order of the fields in the JSON. Names, types and nullability
    // must agree with terminalEventPayload(): a member it wrote with another type would leave
    // every terminal event empty.
    static constexpr Member kMembers[] = {
        {"state", QJsonValue::String, false},       {"online", QJsonValue::Bool, false},
        {"since", QJsonValue::String, false},       {"last_seen", QJsonValue::String, true},
        {"last_error", QJsonValue::String, false},  {"clock_drift_s", QJsonValue::Double, true},
        {"records_held", QJsonValue::Double, true}, {"version", QJsonValue::String, false},
    };
    for (const Member &m : kMembers) {
        const std::optional<QByteArray> value = payloadMember(payload, m.key, m.type, m.nullable);
        if (!value)
            return {};
        json.raw(m.key, *value);
    }
    return json.done();
}

} // namespace

// Shared by swipe events and stored records so that both show a record alike. It returns the
// object it was given, for the caller to finish.
JsonObject &addRecordMembers(JsonObject &json, const Archive::StoredRecord &stored)
{
    const Archive::ArchivedRecord &r = stored.record;
    json.add("card", r.card).add("swiped_at", clockReadingText(r.swipedAt)).add("flag", r.flag);
    json.add("recharge_count", r.rechargeCount).add("amount", r.amount).add("balance", r.balance);
    json.add("trade_type", r.tradeType).add("serial_no", r.serialNo).add("extra_value", r.extraValue);
    json.add("version", r.version).add("position", stored.position);
    return json.add("collected_at", momentText(stored.collectedAt));
}

// Carries the same key as the record's swipe event, so a reader can match the two, but none of
// what belongs to a delivery: no kind, site, emitted_at or replay.
QByteArray storedRecordJson(const Archive::StoredRecord &stored)
{
    JsonObject json;
    json.add("key", swipeKey({stored.terminal, stored.position})).add("terminal", stored.terminal);
    json.add("entry", stored.entry).add("clock_id", stored.record.clockId);
    return addRecordMembers(json, stored).done();
}

// Made of the terminal and the position alone, so a record has the same key each time it is sent.
QString swipeKey(const Archive::RecordKey &key)
{
    return QStringLiteral("swipe:%1:%2").arg(key.terminal).arg(key.position);
}

std::optional<Archive::RecordKey> parseSwipeKey(const QString &text)
{
    // The terminal may hold ':' itself: the position is after the last one.
    const qsizetype colon = text.lastIndexOf(u':');
    // The prefix is 6 characters long. In "swipe:5" the last colon is the prefix's own, at 5, so
    // there is no terminal and the text is refused.
    if (!text.startsWith(QLatin1String("swipe:")) || colon < 6)
        return std::nullopt;
    const QString terminal = text.mid(6, colon - 6);
    const QString position = text.mid(colon + 1);
    // At most 18 digits, because the largest int64_t has 19: toLongLong() cannot overflow.
    // "swipe:a:b:12" gives the terminal "a:b" and position 12; "swipe::7" is refused for its empty
    // terminal.
    bool digits = !terminal.isEmpty() && !position.isEmpty() && position.size() <= 18;
    for (const QChar c : position)
        digits = digits && c >= u'0' && c <= u'9';
    if (!digits)
        return std::nullopt;
    return Archive::RecordKey{terminal, position.toLongLong()};
}

namespace {

// The digits after the last ':' of text past its kind's prefix, and the
// terminal before them; nullopt when there are none or no terminal.
std::optional<std::pair<QString, int64_t>> terminalAndNumber(const QString &text, qsizetype prefix,
                                                             const QString &lead)
{
    const qsizetype colon = text.lastIndexOf(u':');
    // The colon must come after at least one character of terminal: "terminal:A:5" has it at 10
    // with a prefix of 9 and passes, "terminal:5" has only the one at 8.
    if (colon <= prefix)
        return std::nullopt;
    const QString number = text.mid(colon + 1);
    // There must be 1 to 18 digits after the lead. "swipe:A:event-17" with the lead "event-" gives
    // "A" and 17.
    if (!number.startsWith(lead) || number.size() == lead.size() || number.size() > lead.size() + 18)
        return std::nullopt;
    for (const QChar c : number.mid(lead.size()))
        if (c < u'0' || c > u'9')
            return std::nullopt;
    return std::pair(text.mid(prefix, colon - prefix), number.mid(lead.size()).toLongLong());
}

} // namespace

std::optional<EventKeyParts> parseEventKey(const QString &text)
{
    // Tried first; a key of the form "event-17" fails its digit test and goes on to the next case.
    // The third field is a record's position and the fourth an outbox id, and a key fills at most
    // one of them.
    if (const auto swipe = parseSwipeKey(text))
        return EventKeyParts{"swipe", swipe->terminal, swipe->position, std::nullopt};
    const QString event = QStringLiteral("event-");
    if (text.startsWith(QLatin1String("swipe:")))
        if (const auto parts = terminalAndNumber(text, 6, event))
            return EventKeyParts{"swipe", parts->first, std::nullopt, parts->second};
    if (text.startsWith(QLatin1String("terminal:")))
        if (const auto parts = terminalAndNumber(text, 9, QString()))
            return EventKeyParts{"terminal", parts->first, std::nullopt, parts->second};
    // live:<terminal>:<time text>:<card>, each of which may hold a ':'.
    static const QRegularExpression live(QStringLiteral("^live:.+:.+:.+$"));
    // Only the form is tested. As each part may hold a colon, there is no telling where the
    // terminal ends, so it is left empty.
    if (live.match(text).hasMatch())
        return EventKeyParts{"live", {}, std::nullopt, std::nullopt};
    return std::nullopt;
}

// An empty result means that there is nothing to send: the kind is neither of these two, or a
// terminal event's payload was refused.
QByteArray eventJson(const Archive::OutboxEvent &event, const QString &site, const QDateTime &emittedAt)
{
    if (event.kind == QLatin1String("swipe"))
        return swipeJson(event, site, emittedAt);
    if (event.kind == QLatin1String("terminal"))
        return terminalJson(event, site, emittedAt);
    return {};
}

// A live swipe is never marked as a replay, and it has fewer members than a swipe event: with no
// stored record behind it there is no position and no collected_at.
QByteArray liveJson(const LiveSwipe &swipe, const QString &site, const QDateTime &emittedAt)
{
    JsonObject json =
        common("live", liveKey(swipe), site, swipe.terminal, swipe.entry, swipe.clockId, emittedAt, false);
    json.add("card", swipe.card).add("swiped_at", clockReadingText(swipe.swipedAt)).add("flag", swipe.flag);
    return json.add("amount", swipe.amount).add("balance", swipe.balance).done();
}

QString eventKey(const Archive::OutboxEvent &event)
{
    const QString terminal = event.terminal;
    if (event.kind == QLatin1String("swipe")) {
        // With its record the event is known by position, so a replay has the same key without
        // needing the original id. Without one, that id stands in for it, marked "event-" so that
        // it cannot be read as a position.
        if (event.record)
            return swipeKey({terminal, event.record->position});
        return QStringLiteral("swipe:%1:event-%2").arg(terminal).arg(originalId(event));
    }
    return QStringLiteral("%1:%2:%3").arg(event.kind, terminal).arg(originalId(event));
}

// Built from the terminal, the swipe's time text and the card, so the same swipe read twice gives
// the same key.
QString liveKey(const LiveSwipe &swipe)
{
    return QStringLiteral("live:%1:%2:%3").arg(swipe.terminal, swipe.swipeTime, swipe.card);
}

QByteArray topicLevel(const QString &terminal)
{
    if (terminal.isEmpty())
        return QByteArrayLiteral("_");
    QString level = terminal;
    for (QChar &c : level) {
        // A slash would split the level in two, and + and # are MQTT's wildcards, which a topic to
        // publish on may not hold. "A/B+1" becomes "A_B_1". Different terminals can end up with
        // the same level, so the name in the JSON is the one to tell them apart by.
        if (c == u'/' || c == u'+' || c == u'#' || c.category() == QChar::Other_Control)
            c = u'_';
    }
    return level.toUtf8();
}

// Records the terminal's state as text at the time of the event: terminalJson() later sends these
// values, not the current ones, also in a replay. clock_id is taken from the entry's text.
QString terminalEventPayload(const Archive::TerminalStatus &row, const QString &state)
{
    TClockInfo address;
    ParseClockAddress(row.entry.toStdString(), address);
    JsonObject json;
    json.add("entry", row.entry)
        .add("clock_id", address.ClockID)
        .add("state", state)
        .add("online", row.online);
    json.add("since", momentText(row.since))
        .add("last_seen", row.lastSeen ? momentText(*row.lastSeen) : std::nullopt);
    json.add("last_error", row.lastError)
        .add("clock_drift_s", row.clockDriftS)
        .add("records_held", row.recordsHeld);
    return QString::fromUtf8(json.add("version", row.version).done());
}

QByteArray eventBatchJson(const std::vector<QByteArray> &events)
{
    // Two brackets, and a comma counted for each event, which is one too many: events of 10 and 20
    // bytes reserve 34 and fill 33. No events give "[]".
    qsizetype size = 2;
    for (const QByteArray &event : events)
        size += event.size() + 1;
    QByteArray out;
    out.reserve(size);
    out.append('[');
    // Each element must hold a JSON value. An empty one, as eventJson() returns for an event it
    // cannot write, would leave a comma with nothing beside it, so callers have to leave those
    // out.
    for (size_t i = 0; i < events.size(); ++i)
        out.append(i == 0 ? QByteArray() : QByteArrayLiteral(",")).append(events[i]);
    return out.append(']');
}

} // namespace Clockd
