// The JSON of the events clockd delivers (swipe, terminal, live), their keys
// and MQTT topic levels: one form for every destination, written field by
// field in the order docs/events.md lists and docs/events.schema.json checks.
#pragma once

#include "archive/Outbox.h"
#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"
#include "clockd/JsonText.h"
#include "clockd/LiveSwipe.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace Clockd {

// One event as a compact JSON object in UTF-8: the common fields (kind, key,
// site, terminal, entry, clock_id, emitted_at, replay), then the kind's own.
// A swipe's fields are its record's; a swipe whose record was deleted has
// null for every field of the record but collected_at (its event's time). A
// terminal event's are those of its payload (terminalEventPayload's object).
// Empty for an event no receiver could read: a kind other than swipe and
// terminal, or a terminal event whose payload is not such an object (written
// by hand); the delivery parks it instead of sending it.
QByteArray eventJson(const Archive::OutboxEvent &event, const QString &site, const QDateTime &emittedAt);
QByteArray liveJson(const LiveSwipe &swipe, const QString &site, const QDateTime &emittedAt);

// A stored record's own members of its swipe event, from card to
// collected_at, appended to json.
JsonObject &addRecordMembers(JsonObject &json, const Archive::StoredRecord &stored);
// A stored record as the API lists it: the members of its swipe event that
// are the record's (key, terminal, entry, clock_id, then addRecordMembers'),
// without those of a delivery (kind, site, emitted_at, replay).
QByteArray storedRecordJson(const Archive::StoredRecord &stored);

// "swipe:<terminal>:<position>": a stored record's key, its swipe event's and
// the API's cursor; parseSwipeKey reads it back (nullopt for any other text).
QString swipeKey(const Archive::RecordKey &key);
std::optional<Archive::RecordKey> parseSwipeKey(const QString &text);

// The same key for every delivery of one event, a replay's included:
// "swipe:<terminal>:<position>" ("swipe:<terminal>:event-<id>" when the
// record was deleted), "terminal:<terminal>:<id of the original event>".
QString eventKey(const Archive::OutboxEvent &event);
// Any event's key read back (a stream client's Last-Event-ID): its kind, and
// but for a live swipe's its terminal with a swipe's position or the
// outbox's event (of a terminal event, and of a swipe whose record was
// deleted); nullopt for a text of no key's form.
struct EventKeyParts {
    QByteArray kind; // "swipe", "terminal", "live"
    QString terminal;
    std::optional<int64_t> position;
    std::optional<int64_t> eventId;
};
std::optional<EventKeyParts> parseEventKey(const QString &text);
// "live:<terminal>:<time text as sent>:<card>": a terminal's live queue
// carries no id, so the same swipe read twice has the same key.
QString liveKey(const LiveSwipe &swipe);

// The terminal as one MQTT topic level (UTF-8): '/', '+', '#' and control
// characters become '_', which no terminal name turns into a wildcard or a
// level of its own; an empty name is "_".
QByteArray topicLevel(const QString &terminal);

// The JSON object kept in the outbox for a terminal event of the row (state:
// "online", "offline" or "drift"): its entry, device number and status
// fields, the times with the offset they had when the event happened.
QString terminalEventPayload(const Archive::TerminalStatus &row, const QString &state);

// The events (eventJson's or liveJson's objects) as one JSON array, each
// object as it is: a webhook's batch.
QByteArray eventBatchJson(const std::vector<QByteArray> &events);

} // namespace Clockd
