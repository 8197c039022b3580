// The record archive: every record taken from a terminal, kept in SQLite (the
// default, one file in the user's data directory) or PostgreSQL (a site's
// database), each swipe stored exactly once however often it is downloaded.
// Shared by the window and clockctl; Qt Core and Qt SQL only. See
// docs/records-db.md for the schema and the rule that keeps every swipe once.
#pragma once

#include "archive/ArchivedRecord.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Archive {

// Where the archive is: a file path (SQLite) or a URI
// postgresql://user[:password]@host[:port]/dbname[?schema=NAME].
// The text given first wins: an explicit option, then CLOCKTOOL_DB, then the
// default file ($XDG_DATA_HOME/clocktool/records.sqlite, else
// ~/.local/share/clocktool/records.sqlite).
QString defaultLocation();
QString chooseLocation(const QString &explicitLocation);
// The location as it may be shown or logged: a password is never part of it.
QString displayLocation(const QString &location);

// How the clear that followed a download ended.
enum class ClearOutcome {
    NotSent,     // no clear was asked for, or nothing to clear
    Confirmed,   // the terminal said it removed the records
    Unconfirmed, // sent, but its outcome is unknown (lost or late reply, line error)
    Refused,     // the terminal answered with a refusal: nothing was removed
};

class RecordArchive;

// Why RecordArchive::begin started no intake.
enum class NotBegun {
    Failed, // the archive failed (no connection, a statement refused, the database read-only)
    Taken,  // another collector held the terminal for the whole wait
};

// One terminal's records being taken into the archive: created by
// RecordArchive::begin, which waits until no other collector (in this or any
// other process, on any machine sharing the database) takes the same
// terminal. Records are added front first, in the order the terminal handed
// them over on one connection. They are written in batches as they come;
// commit() writes the rest. Only after commit() returned true may a clear be
// sent for them; finish() then records how that clear ended and releases the
// terminal.
class Intake {
public:
    virtual ~Intake() = default;

    // The next record handed over. False when the archive failed (error()
    // says why): stop the download and send no clear.
    virtual bool add(const ArchivedRecord &record) = 0;
    // Makes every record added so far durable. False: send no clear.
    virtual bool commit() = 0;
    // Records how the clear of every record added ended (NotSent when none
    // was sent), writes the downloads row and releases the terminal. False
    // when that could not be written (what commit() made durable stays
    // stored). NotSent also commits the records added since the last
    // commit(), in the same transaction as the downloads row: every record
    // added is stored when storedNew() + alreadyStored() reaches taken().
    virtual bool finish(ClearOutcome outcome) = 0;

    virtual int64_t taken() const = 0;         // records added
    virtual int64_t storedNew() const = 0;     // of them, not in the archive before
    virtual int64_t alreadyStored() const = 0; // of them, already in the archive
    virtual QString error() const = 0;
};

// A stored record's identity: its terminal and its position there (the key
// of its swipe event, docs/events.md).
struct RecordKey {
    QString terminal;
    int64_t position = 0;

    bool operator==(const RecordKey &) const = default;
};

// A question to the archive: swipes in [from, to), optionally of one device
// number, one card and one terminal, oldest first: by swipe time, then
// terminal and position, the swipes whose time text is no time last (by
// terminal and position). A page of them: the swipes after a record's key in
// that order, at most limit of them (read by keyset, so a page deep in the
// archive costs what the first one does).
struct Query {
    QDateTime from;
    QDateTime to;
    std::optional<int32_t> clockId;
    std::optional<QString> card;
    std::optional<QString> terminal;
    std::optional<RecordKey> after;
    std::optional<int64_t> limit; // more than 0
};

// Why RecordArchive::query answered nothing.
enum class QueryFailure {
    Failed,       // the archive failed
    UnknownAfter, // no record has the key of Query::after (it was never stored, or was deleted)
};

// The stored swipes of one hour of swipe time (its clock reading, as
// Query's bounds are): hour is its start, to the hour.
struct HourCount {
    QDateTime hour;
    int64_t swipes = 0;

    bool operator==(const HourCount &) const = default;
};

class RecordArchive {
public:
    // Opens the archive at a location (see chooseLocation), creating its
    // tables on first use. The connection belongs to the calling thread: a
    // thread that needs the archive opens its own. nullptr and *error set when
    // it cannot be opened (unreachable, password refused, not a database, a
    // newer or foreign schema).
    static std::unique_ptr<RecordArchive> open(const QString &location, QString *error);
    virtual ~RecordArchive() = default;

    // Starts taking the records of one terminal: `terminal` identifies it (its
    // serial number where it answers one, else its device entry), `entry` is
    // the device entry used. Waits up to waitMs for another collector of the
    // same terminal. nullptr and *error set when it cannot start, and *why
    // (when given) tells a terminal another collector holds from a database
    // that failed.
    virtual std::unique_ptr<Intake> begin(const QString &terminal, const QString &entry, int waitMs,
                                          QString *error, NotBegun *why = nullptr) = 0;

    // Calls each for every stored swipe the query matches, oldest first; each
    // returns false to stop, and may change the query given (to move a page's
    // cursor on), which is read as it was at the call. False and *error set
    // on a database failure, or when Query::after names no record (*why,
    // when given, tells which).
    virtual bool query(const Query &query, const std::function<bool(const StoredRecord &)> &each,
                       QString *error, QueryFailure *why = nullptr) = 0;

    // The swipes with a swipe time in each hour of [from, to) (both on the
    // hour, clock readings as Query's bounds), of one terminal when given:
    // every hour, oldest first, those without swipes too (hours is
    // replaced). Each hour is a count of a range of an index that holds the
    // swipe time (records_time, or records_terminal_time for one terminal),
    // never a sort: it costs what the swipes counted do, not the archive's
    // size.
    virtual bool countByHour(const QDateTime &from, const QDateTime &to,
                             const std::optional<QString> &terminal, std::vector<HourCount> &hours,
                             QString *error) = 0;
};

} // namespace Archive
