// The outbox of the record archive's database: the events clockd delivers to
// a site's systems, one for every record stored (written by a trigger on
// "records" in the record's own transaction) and one for every terminal
// event written with its status row; each destination's position in them,
// the events a destination refused for good, the replay that sends events
// again and the purge. See docs/records-db.md.
#pragma once

#include "archive/ArchivedRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QSqlQuery;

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
    // updatedAt; a copy a replay wrote: when it was written. In the archive's
    // time form (local time, to the second).
    QDateTime createdAt;
    // A copy a replay wrote for one destination: the id of the event it sends
    // again (a delivery that sends it unparks that one); nullopt for an event
    // as it was first written.
    std::optional<int64_t> replayOf;
};

struct ParkedEvent {
    OutboxEvent event;
    QString answer; // what the destination said when it refused the event
    QDateTime parkedAt;
};

// One destination as an administrator looks at it: how far behind it is.
struct DestinationState {
    QString destination;
    int64_t lastId = 0; // its position: the last event it has passed; 0: none
    int64_t depth = 0;  // the events after it, those for every destination and those addressed to it
    int64_t parked = 0; // the events it refused for good
    // When the first event it waits for was written: the earlier of the next
    // one for every destination and the next one addressed to it; nullopt
    // when it waits for none.
    std::optional<QDateTime> oldestWaiting;

    bool operator==(const DestinationState &) const = default;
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
    // The same for a program that only looks at or adds to what clockd
    // keeps (clockctl): a missing SQLite file is an error, none is created.
    static std::unique_ptr<Outbox> openExisting(const QString &location, QString *error);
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
    // Up to limit (at least 1) of the destination's events after event
    // afterId (0: from the first), in delivery order: those for every
    // destination and those a replay addressed to it; out is replaced.
    // afterId is the destination's position or an event an earlier read
    // answered. On
    // PostgreSQL only events that no transaction still running can precede
    // are answered: one that commits later never appears before a position
    // already passed.
    bool readAfter(const QString &destination, int64_t afterId, int limit, std::vector<OutboxEvent> &out,
                   QString *error);
    // Moves the destination's position to event lastId, one a read answered.
    // A position already there or past it stays where it is (a late
    // acknowledgement moves nothing back); an id that is no event of the
    // destination's (none, or one addressed to another) is refused.
    bool advance(const QString &destination, int64_t lastId, QString *error);
    // How many of the destination's events there are after its position.
    bool depth(const QString &destination, int64_t *events, QString *error);
    // Every destination by name, with its position, depth, parked events and
    // the time of the first event it waits for, in one read; out is replaced.
    bool destinations(std::vector<DestinationState> &out, QString *error);

    // Keeps event eventId as refused for good by the destination, with its
    // answer (a webhook's 4xx), for a replay to send again; the position is
    // advanced past it as for any event delivered. Parking it again replaces
    // the answer; an event addressed to another destination is refused.
    bool park(const QString &destination, int64_t eventId, const QString &answer, QString *error);
    // Takes the event off the destination's parked ones (a replay delivered
    // it); an event not parked is no error.
    bool unpark(const QString &destination, int64_t eventId, QString *error);
    // The destination's parked events in delivery order; out is replaced.
    bool parked(const QString &destination, std::vector<ParkedEvent> &out, QString *error);

    // Removes the events created before `before` that every destination
    // they are for has passed (an event for every destination: each of them;
    // one addressed to a destination: that one; with no destination at all,
    // every such event), and their parked rows; *removed: how many went.
    bool purge(const QDateTime &before, int64_t *removed, QString *error);
    // Up to limit (at least 1) events as first written (never a replay's
    // copies) created at or after `since`, after event afterId (0: from the
    // first; else an event an earlier call answered), in delivery order; out
    // is replaced.
    bool readSince(const QDateTime &since, int64_t afterId, int limit, std::vector<OutboxEvent> &out,
                   QString *error);
    // What a reader that keeps no position reads (clockd's event stream,
    // which holds back no purge): up to limit (at least 1) events as first
    // written for every destination (never a replay's copy), after event
    // afterId (0: from the first; else an event that is there) and, when
    // throughId is given, up to and with it, in delivery order; out is
    // replaced.
    bool readOriginals(int64_t afterId, std::optional<int64_t> throughId, int limit,
                       std::vector<OutboxEvent> &out, QString *error);
    // The last event readOriginals can answer now (0: none): where such a
    // reader starting now starts.
    bool lastReadable(int64_t *id, QString *error);
    // The event written for the record stored at the terminal's position;
    // nullopt when there is none (no such record, or its event was purged).
    bool swipeEventOf(const QString &terminal, int64_t position, std::optional<int64_t> *id, QString *error);
    // Whether event id is there as first written, of the kind and terminal.
    bool isOriginal(int64_t id, const QString &kind, const QString &terminal, bool *is, QString *error);

    // Sends events again: in one transaction, every event as first written
    // (never a copy) created at or after `since` is copied, in delivery
    // order, as a new event addressed to the destination, or with nullopt to
    // each destination there is, which delivers it after what it has already
    // (also an event it parked: the copy's delivery unparks it). A copy is
    // created now, so that it is kept for the retention from the replay on.
    // *queued: the events copied for each destination (the same ones for
    // every destination); *to (when given): those destinations. A destination
    // never started is refused, naming those there are, as is a replay to
    // every destination when there is none.
    bool replay(const QDateTime &since, const std::optional<QString> &destination, int64_t *queued,
                QString *error, QStringList *to = nullptr);

private:
    struct Place;

    explicit Outbox(std::unique_ptr<ArchiveConnection> connection);
    bool storedPosition(const QString &destination, Place *place, QString *error);
    bool eventPlace(int64_t id, Place *place, QString *error);
    bool endPlace(Place *place, QString *error);
    bool readEvents(QSqlQuery &query, std::vector<OutboxEvent> &out, QString *error);
    bool destinationNames(QStringList *names, QString *error);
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
