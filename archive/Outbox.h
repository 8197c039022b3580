// The outbox of the record archive's database: the events clockd delivers to
// a site's systems, one for every record stored (written by a trigger on
// "records" in the record's own transaction) and one for every terminal
// event written with its status row; each destination's position in them,
// the events a destination refused for good, and the purge. See
// docs/records-db.md.
#pragma once

#include "archive/ArchivedRecord.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Archive {

class ArchiveConnection;

struct OutboxEvent {
    int64_t id = 0;   // the event's key; the delivery order is docs/records-db.md's
    QString kind;     // "swipe" or "terminal"
    QString terminal; // as in records
    // A swipe's record, every field as the archive holds it, with its
    // position; nullopt for a terminal event (and for a swipe whose record
    // was deleted by hand).
    std::optional<StoredRecord> record;
    QString payload; // a terminal event's JSON object; empty for a swipe
    // A swipe: its record's collected_at; a terminal event: its status row's
    // updatedAt. In the archive's time form (local time, to the second).
    QDateTime createdAt;
    // A copy made by a replay: the id of the event it was copied from, which
    // the destination takes off its parked events once the copy is delivered.
    std::optional<int64_t> replayOf;
};

struct ParkedEvent {
    OutboxEvent event;
    QString answer; // what the destination said when it refused the event
    QDateTime parkedAt;
};

// Where a destination that has no position yet starts.
enum class StartAt {
    End,       // after every event there is now: it gets what is stored from now on
    Beginning, // before the first event still kept: it gets those too
};

// The outbox on a connection of its own, which belongs to the thread that
// opened it: a thread that needs the outbox opens its own. A destination is a
// name of the caller's (a broker, a webhook); every call that names one
// fails for a destination that was never started, so that a misspelt name
// neither replays the history nor holds back the purge. Every failure is
// false with *error naming the location without its password; every value is
// bound.
class Outbox {
public:
    // Opens the archive at a location (see chooseLocation) and brings its
    // tables to this program's version, as RecordArchive::open does.
    static std::unique_ptr<Outbox> open(const QString &location, QString *error);
    ~Outbox();
    Outbox(const Outbox &) = delete;
    Outbox &operator=(const Outbox &) = delete;

    // Gives the destination a position unless it has one (a position stays
    // over restarts: calling this at every start is right): at the end,
    // which is what a destination added to a running site wants, or at the
    // beginning.
    bool start(const QString &destination, QString *error);
    bool start(const QString &destination, StartAt at, QString *error);
    // Takes the destination's position and parked events away: a
    // destination no longer delivered to must not hold back the purge.
    bool forget(const QString &destination, QString *error);

    // The id of the last event the destination has passed; 0: none.
    bool position(const QString &destination, int64_t *lastId, QString *error);
    // Up to limit (at least 1) events after event afterId (0: from the
    // first), in delivery order; out is replaced. afterId is the
    // destination's position or an event an earlier read answered. On
    // PostgreSQL only events that no transaction still running can precede
    // are answered: one that commits later never appears before a position
    // already passed.
    bool readAfter(const QString &destination, int64_t afterId, int limit, std::vector<OutboxEvent> &out,
                   QString *error);
    // Moves the destination's position to event lastId, one a read answered.
    // A position already there or past it stays where it is (a late
    // acknowledgement moves nothing back); an id that is no event is refused.
    bool advance(const QString &destination, int64_t lastId, QString *error);
    // How many events there are after the destination's position.
    bool depth(const QString &destination, int64_t *events, QString *error);

    // Keeps event eventId as refused for good by the destination, with its
    // answer (a webhook's 4xx), for a replay to send again; the position is
    // advanced past it as for any event delivered. Parking it again replaces
    // the answer.
    bool park(const QString &destination, int64_t eventId, const QString &answer, QString *error);
    // Takes the event off the destination's parked ones (a replay delivered
    // it); an event not parked is no error.
    bool unpark(const QString &destination, int64_t eventId, QString *error);
    // The destination's parked events in delivery order; out is replaced.
    bool parked(const QString &destination, std::vector<ParkedEvent> &out, QString *error);

    // Removes the events created before `before` that every destination has
    // passed (with no destination at all, every such event), and their
    // parked rows; *removed: how many events went.
    bool purge(const QDateTime &before, int64_t *removed, QString *error);
    // For a replay: up to limit (at least 1) events created at or after
    // `since`, after event afterId (0: from the first; else an event an
    // earlier call answered), in delivery order; out is replaced.
    bool readSince(const QDateTime &since, int64_t afterId, int limit, std::vector<OutboxEvent> &out,
                   QString *error);

private:
    struct Place;

    explicit Outbox(std::unique_ptr<ArchiveConnection> connection);
    bool storedPosition(const QString &destination, Place *place, QString *error);
    bool eventPlace(int64_t id, Place *place, QString *error);
    bool endPlace(Place *place, QString *error);
    bool readEvents(const Place &after, const std::optional<QDateTime> &since, int limit,
                    std::vector<OutboxEvent> &out, QString *error);
    QString unknownDestination(const QString &destination) const;

    std::unique_ptr<ArchiveConnection> m_connection;
};

// Writes a terminal event (payloadJson: a JSON object; createdAt: when it
// happened) inside the connection's open write transaction, so that it is
// stored exactly when what else that transaction writes is:
// TerminalStatusStore::upsertWithEvent writes it with the status row.
bool writeTerminalEvent(ArchiveConnection &connection, const QString &terminal, const QString &payloadJson,
                        const QDateTime &createdAt, QString *error);

} // namespace Archive
