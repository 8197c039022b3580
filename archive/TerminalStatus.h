// The table "terminal_status" of the record archive's database: how each
// terminal of a site fares (online, last answer, clock drift, records held),
// one row a terminal, written by clockd after each poll and read by clockctl
// status. See docs/records-db.md.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Archive {

class ArchiveConnection;

// One terminal's row. Times are kept to the second in this machine's local
// time, as the archive's other times are.
struct TerminalStatus {
    QString terminal; // the identity its records are kept under (serial number, else entry)
    QString entry;    // the device entry it is reached through
    bool online = false;
    QDateTime since;                    // when online last changed
    std::optional<QDateTime> lastSeen;  // its last answer; nullopt: never
    QString lastError;                  // the last failure as the window says it; empty: none
    std::optional<int64_t> recordsHeld; // its record count at the last poll
    std::optional<double> clockDriftS;  // its clock minus this machine's, in seconds
    QString version;                    // its version text
    QDateTime updatedAt;                // when the row was written
    QString collector;                  // who wrote it: thisCollector() of that program

    bool operator==(const TerminalStatus &) const = default;
};

// "host:pid" of this program, for TerminalStatus::collector: tells apart the
// collectors that share one database.
QString thisCollector();

// Reads and writes the table on a connection of its own, which belongs to
// the thread that opened the store: a thread that needs the table opens its
// own store. Every failure is false with *error naming the location without
// its password.
class TerminalStatusStore {
public:
    // Opens the archive at a location (see chooseLocation) and brings its
    // tables to this program's version, as RecordArchive::open does: a new
    // SQLite file and its tables are created.
    static std::unique_ptr<TerminalStatusStore> open(const QString &location, QString *error);
    // The same for a reader, which creates no archive: a missing SQLite file
    // is an error.
    static std::unique_ptr<TerminalStatusStore> openExisting(const QString &location, QString *error);
    ~TerminalStatusStore();
    TerminalStatusStore(const TerminalStatusStore &) = delete;
    TerminalStatusStore &operator=(const TerminalStatusStore &) = delete;

    // Writes the terminal's row, replacing the one it had. A row without
    // terminal, since or updatedAt, or with a drift that is no number, is
    // refused.
    bool upsert(const TerminalStatus &row, QString *error);
    // Writes every row in one transaction: all of them or, on a failure,
    // none.
    bool upsertMany(const std::vector<TerminalStatus> &rows, QString *error);
    // Writes the row and, in the same transaction, the terminal's event for
    // the outbox (payloadJson: a JSON object, created at the row's
    // updatedAt): both or, on a failure, neither.
    bool upsertWithEvent(const TerminalStatus &row, const QString &payloadJson, QString *error);
    // Removes the terminal's row (a terminal taken off the device list); no
    // row is no error.
    bool remove(const QString &terminal, QString *error);
    // Every row, by terminal; rows is replaced. With lastSwipes, also the
    // swipe time of each terminal's last stored record (the one at its
    // highest position; nullopt: no record, or its time text is no time),
    // in the same order: one look into the records' key a terminal.
    bool readAll(std::vector<TerminalStatus> &rows, QString *error,
                 std::vector<std::optional<QDateTime>> *lastSwipes = nullptr);

private:
    explicit TerminalStatusStore(std::unique_ptr<ArchiveConnection> connection);
    // The store over a connection just opened; nullptr for none.
    static std::unique_ptr<TerminalStatusStore> opened(std::unique_ptr<ArchiveConnection> connection);
    // event: the payload of an event of the first row's terminal, or null.
    bool write(std::span<const TerminalStatus> rows, const QString *event, QString *error);

    std::unique_ptr<ArchiveConnection> m_connection;
};

} // namespace Archive
