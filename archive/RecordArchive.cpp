// The archive over Qt SQL, one implementation for SQLite and PostgreSQL: the
// intake that places every record taken at its position on its terminal
// (docs/records-db.md), the lock that lets one collector take a terminal at a
// time, and the query.
#include "archive/RecordArchive.h"

#include "archive/ArchiveConnection.h"
#include "archive/ArchiveOpening.h"
#include "archive/ArchiveTesting.h"
#include "archive/ArchiveTimes.h"
#include "archive/StableHash.h"
#include "archive/StoredRecordRow.h"
#include "archive/TailAlignment.h"

#include <QFile>
#include <QVariant>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Archive {

namespace {

// At most this many rows in one PostgreSQL statement (its arrays are sent as
// text).
constexpr int kRowsPerArrayStatement = 5000;
// The pause between two tries in takeTerminal, for the file lock and the advisory lock alike. A
// wait ends on a try made at or after the deadline, so with 120 ms to wait the tries fall at about
// 0, 50, 100 and 150 ms.
constexpr auto kLockPoll = std::chrono::milliseconds(50);

// The order here is the order of the "?" in sqliteInsertStatement, and so the order in which
// bindRow must bind: a column added or moved here has to be added or moved there too. The
// PostgreSQL statement spells out its own list.
const char *const kRecordColumns[] = {
    "terminal",   "position",   "entry",          "clock_id", "card",        "swiped_at",
    "swipe_time", "flag",       "recharge_count", "amount",   "balance",     "version",
    "serial_no",  "trade_type", "extra_value",    "batch",    "fingerprint", "collected_at"};
constexpr int kRecordColumnCount = static_cast<int>(std::size(kRecordColumns));

// The text kept in downloads.clear_outcome. NotSent leaves the switch and shares the final return,
// which also answers for a value outside the enumeration.
QString outcomeText(ClearOutcome outcome)
{
    switch (outcome) {
    case ClearOutcome::Confirmed: return QStringLiteral("confirmed");
    case ClearOutcome::Unconfirmed: return QStringLiteral("unconfirmed");
    case ClearOutcome::Refused: return QStringLiteral("refused");
    case ClearOutcome::NotSent: break;
    }
    return QStringLiteral("none");
}

// An empty optional becomes a null QVariant that still carries T's type, so it is bound as SQL
// NULL and not as a zero or an empty text.
template <typename T>
QVariant optionalValue(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant(QMetaType::fromType<T>());
}

// SQLite: one row a statement, prepared once and run for every row. Qt SQL
// turns each "?" into a named parameter, which SQLite looks up by a linear
// search when preparing and binding: a statement of many rows costs time
// growing with the square of its parameters, and SQLite's own insert of a
// multi-row VALUES with ON CONFLICT is slower per row than one row at a time.
// OR ROLLBACK: a failure of the row or of its outbox event (the trigger's
// insert takes the same rule) ends the whole transaction, which the intake
// rolls back anyway; so SQLite needs no statement journal to undo one insert
// alone, which a table with a trigger would otherwise cost every insert.
QString sqliteInsertStatement()
{
    QStringList names;
    QStringList parameters;
    for (const char *column : kRecordColumns) {
        names.append(QString::fromLatin1(column));
        parameters.append(QStringLiteral("?"));
    }
    // DO NOTHING makes a row whose position is already filled count as zero rows affected;
    // writePending derives the number of records already stored from that.
    return QStringLiteral(
               "INSERT OR ROLLBACK INTO records (%1) VALUES (%2) ON CONFLICT (terminal, position) DO NOTHING")
        .arg(names.join(QLatin1Char(',')), parameters.join(QLatin1Char(',')));
}

// PostgreSQL: a whole batch in one statement, each column bound as one array
// (Qt SQL sends bound values as text in EXECUTE, so one round trip and one
// parse a batch instead of one per hundred rows). The values every row
// shares are bound once.
QString postgresInsertStatement()
{
    // The placeholders come in two groups: terminal, entry and collected_at first, then fifteen
    // arrays in the order of the list in u(...). insertArrays binds in exactly this order. The
    // arrays must be of one length, since unnest fills a shorter one up with NULLs.
    return QStringLiteral(
        "INSERT INTO records (terminal, position, entry, clock_id, card, swiped_at, swipe_time, flag,"
        " recharge_count, amount, balance, version, serial_no, trade_type, extra_value, batch, fingerprint,"
        " collected_at)"
        " SELECT ?, u.position, ?, u.clock_id, u.card, u.swiped_at, u.swipe_time, u.flag, u.recharge_count,"
        " u.amount, u.balance, u.version, u.serial_no, u.trade_type, u.extra_value, u.batch, u.fingerprint,"
        " CAST(? AS TIMESTAMP)"
        " FROM unnest(CAST(? AS BIGINT[]), CAST(? AS INTEGER[]), CAST(? AS TEXT[]), CAST(? AS TIMESTAMP[]),"
        " CAST(? AS TEXT[]), CAST(? AS INTEGER[]), CAST(? AS INTEGER[]), CAST(? AS INTEGER[]),"
        " CAST(? AS INTEGER[]), CAST(? AS TEXT[]), CAST(? AS INTEGER[]), CAST(? AS INTEGER[]),"
        " CAST(? AS BIGINT[]), CAST(? AS BOOLEAN[]), CAST(? AS BIGINT[]))"
        " AS u(position, clock_id, card, swiped_at, swipe_time, flag, recharge_count, amount, balance,"
        " version, serial_no, trade_type, extra_value, batch, fingerprint)"
        " ON CONFLICT (terminal, position) DO NOTHING");
}

// One column of a batch as a PostgreSQL array literal.
class ArrayText {
public:
    void addNumber(qlonglong value)
    {
        separate();
        m_text += QString::number(value);
    }
    void addBool(bool value)
    {
        separate();
        m_text += value ? QLatin1Char('t') : QLatin1Char('f');
    }
    void addNull()
    {
        separate();
        m_text += QLatin1String("NULL");
    }
    // Quoted, so that a comma, a brace or the word NULL inside a value stays text; a quote or
    // backslash within gets a backslash before it: a"b is written as "a\"b".
    void addText(const QString &value)
    {
        separate();
        m_text += QLatin1Char('"');
        for (const QChar c : value) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                m_text += QLatin1Char('\\');
            m_text += c;
        }
        m_text += QLatin1Char('"');
    }
    // For numbers; an empty optional keeps its place in the array as NULL, so that the columns of
    // one row stay at the same index in all the arrays.
    template <typename T>
    void addOptional(const std::optional<T> &value)
    {
        if (value)
            addNumber(static_cast<qlonglong>(*value));
        else
            addNull();
    }
    // Closes the literal and hands it over: the numbers 7 and 9 with a null between them give
    // {7,NULL,9}. With no element added separate() has not written the opening brace, so it is put
    // in here and the result is {}.
    QString take()
    {
        if (m_count == 0)
            m_text += QLatin1Char('{');
        m_text += QLatin1Char('}');
        m_count = 0;
        return std::move(m_text);
    }

private:
    // Runs before each element: the first one gets the opening brace, later ones a comma. The
    // count is raised after the comparison, so it also tells take() whether a brace was written.
    void separate() { m_text += m_count++ > 0 ? QLatin1Char(',') : QLatin1Char('{'); }

    QString m_text;
    int m_count = 0;
};

// The one-byte lock beside a SQLite file. An open-file-description lock
// belongs to this open file, not to the process, so two intakes of one
// process exclude each other as two processes do; the kernel drops it when
// the file is closed or the process dies.
class FileByteLock {
public:
    FileByteLock() = default;
    FileByteLock(const FileByteLock &) = delete;
    FileByteLock &operator=(const FileByteLock &) = delete;
    ~FileByteLock() { release(); }

    // Closing the descriptor is what gives the lock up. May be called again: with no file open it
    // does nothing, and a later tryTake opens the file anew.
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // 1: taken, 0: held by another, -1: error (*error set).
    int tryTake(const QString &path, off_t offset, QString *error)
    {
        // The file is opened on the first try and kept open over the following ones, so polling
        // costs one fcntl a try.
        if (m_fd < 0) {
            // O_CLOEXEC keeps the descriptor out of programs this process starts: a copy inherited
            // there would refer to the same open file and hold the lock on after release().
            m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                *error = QStringLiteral("cannot open the lock file %1: %2")
                             .arg(path, QString::fromLocal8Bit(strerror(errno)));
                return -1;
            }
        }
        // Zeroed because open-file-description locks require l_pid to be 0; the call fails with
        // EINVAL otherwise.
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // The byte need not exist: a lock may lie past the end of the file, so the lock file can
        // stay empty.
        lock.l_start = offset;
        lock.l_len = 1;
        // F_OFD_SETLK does not wait: a byte locked by another is answered at once, and the waiting
        // is left to takeTerminal, which has a deadline.
        if (::fcntl(m_fd, F_OFD_SETLK, &lock) == 0)
            return 1;
        // POSIX lets a system report a held lock with either code; both mean "try again later"
        // here, anything else is a real failure.
        if (errno == EAGAIN || errno == EACCES)
            return 0;
        *error = QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }

private:
    int m_fd = -1;
};

// One download of one terminal. start() locks the terminal and reads its tail, the stored records
// from the front on; add() holds the first records back until settle() has found where the
// download begins in that tail, then places later ones by counting on. Rows collect in m_pending
// and are written in batches; commit() makes them durable together with the front, finish()
// records how the clear went and lets the terminal go. The first failure sticks and stops
// everything after it.
class SqlIntake final : public Intake {
public:
    // m_collectedAt is made from m_startedAt, which works because the members are declared in that
    // order. All records of one intake get this one time as collected_at, however long the
    // download takes.
    SqlIntake(std::unique_ptr<ArchiveConnection> connection, const QString &terminal, const QString &entry)
        : m_connection(std::move(connection)), m_terminal(terminal), m_entry(entry),
          m_startedAt(QDateTime::currentDateTime()), m_collectedAt(timestampText(m_startedAt))
    {
    }

    // For an intake dropped without finish(): the terminal is let go while the connection is still
    // open. Records not yet committed are lost from here, and no row is written to downloads.
    ~SqlIntake() override { release(); }

    bool start(int waitMs, QString *error, NotBegun *why)
    {
        *why = NotBegun::Failed;
        // The lock comes first: a front and tail read before it could be changed by another
        // collector still at work on the terminal. If reading fails, the lock just taken is given
        // back.
        if (!takeTerminal(waitMs, error, why) || !readTerminal(error)) {
            release();
            return false;
        }
        // With no stored record from the front on there is nothing to line up with: the shift
        // stays 0 and record i of the download goes to position front + i.
        m_settled = m_tail.empty();
        return true;
    }

    bool add(const ArchivedRecord &record) override
    {
        if (!usable())
            return false;
        const uint64_t print = record.fingerprint();
        // The record's index in the download, counted from 0; its position is derived from it, so
        // records must be added in the order the terminal gave them.
        const int64_t index = m_taken++;
        // Set for a record already stored as well: commit() has to write the front even when it
        // has no row to insert.
        m_uncommitted = true;
        // With a tail of 3 the first two records are only held and the third one settles the
        // shift, so that the comparison sees as many records as the tail has. A download shorter
        // than the tail is settled by commit() or finish().
        if (!m_settled) {
            m_held.push_back(record);
            m_heldPrints.push_back(print);
            if (m_held.size() == m_tail.size())
                settle();
            return flushIfFull();
        }
        // Where this record would lie in the tail. With a tail of 5, a shift of 1 and two records
        // held when a commit settled them, the next record has index 2 and is compared with
        // m_tail[3].
        const int64_t tailIndex = m_shift + index;
        if (tailIndex < static_cast<int64_t>(m_tail.size())) {
            // Settled early by a commit: the rest must still match the tail.
            if (m_tail[static_cast<std::size_t>(tailIndex)] != print)
                return fail(
                    QStringLiteral("the records of terminal %1 are out of step with the archive after a "
                                   "commit; send no clear and download again")
                        .arg(m_terminal));
            ++m_alreadyStored;
            return true;
        }
        // Past the end of the tail, so its position is new: with front 100, a tail of 3 and a
        // shift of 1, the record of index 2 lies at 103, right after the last stored one at 102.
        m_pending.push_back({record, print, m_front + m_shift + index});
        return flushIfFull();
    }

    // Once this returns true the records added so far are in the archive, with the front that
    // places them. May be called more than once during a download; the shift chosen by the first
    // call holds for the rest of it.
    bool commit() override
    {
        if (!usable())
            return false;
        if (!m_settled)
            settle();
        // An empty m_pending alone is not enough to stop here: flushIfFull may have written the
        // rows without the front, and m_uncommitted still tells of that.
        if (!m_uncommitted && m_pending.empty())
            return true;
        if (!writePending(true))
            return false;
        m_uncommitted = false;
        return true;
    }

    // Ends the intake whatever the result: the terminal is released on success and on failure. An
    // intake that failed earlier returns false and writes no row to downloads.
    bool finish(ClearOutcome outcome) override
    {
        if (m_finished)
            return fail(QStringLiteral("the intake of terminal %1 has already finished").arg(m_terminal));
        bool written = !m_failed;
        if (written && outcome == ClearOutcome::NotSent && (m_uncommitted || !m_pending.empty())) {
            // Nothing was cleared, so nothing waits for the records' commit:
            // they, the front and the download's row go in one transaction
            // (one synchronised write less a terminal).
            if (!m_settled)
                settle();
            // The counts are passed in because m_storedNew and m_alreadyStored are raised only
            // after the commit, while the download's row must already include this last batch.
            written = writePending(true, [this, outcome](int64_t storedNew, int64_t alreadyStored) {
                return writeDownload(outcome, storedNew, alreadyStored);
            });
            m_uncommitted = m_uncommitted && !written;
        } else if (written && commit()) {
            // The records are durable by now. What the clear did to the front and the download's
            // row share a second transaction, so the front does not move without a row that tells
            // why.
            written = m_connection->beginWrite(&m_error) && writeClearOutcome(outcome) &&
                      writeDownload(outcome, m_storedNew, m_alreadyStored) && m_connection->commit(&m_error);
            if (!written)
                m_connection->rollback();
        } else {
            written = false;
        }
        m_finished = true;
        release();
        if (!written)
            m_failed = true;
        return written;
    }

    int64_t taken() const override { return m_taken; }
    int64_t storedNew() const override { return m_storedNew; }
    int64_t alreadyStored() const override { return m_alreadyStored; }
    QString error() const override { return m_error; }

private:
    // A record with its final place. The fingerprint is kept from add(), which needed it for the
    // comparison, and is not computed again for the insert.
    struct PendingRow {
        ArchivedRecord record;
        uint64_t print = 0;
        int64_t position = 0;
    };

    // A finished intake gets an error of its own; a failed one just answers false, so that error()
    // goes on telling the first cause and not a consequence of it.
    bool usable()
    {
        if (m_finished && !m_failed)
            return fail(QStringLiteral("the intake of terminal %1 has already finished").arg(m_terminal));
        return !m_failed;
    }

    // Returns false so that a caller can write "return fail(...)". m_failed is not reset anywhere:
    // after a failed write the counts and positions in memory are not built upon.
    bool fail(const QString &error)
    {
        m_failed = true;
        m_error = error;
        return false;
    }

    bool takeTerminal(int waitMs, QString *error, NotBegun *why)
    {
        // The steady clock, so that setting the system's time neither cuts the wait short nor
        // draws it out; a negative wait counts as 0, which still makes one try.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
        const Target &target = m_connection->target();
        for (;;) {
            int taken = 0;
            if (target.backend == Backend::Sqlite) {
                // The terminal's name picks the byte, so processes need no list of terminals to
                // agree on one. Two names that fall on the same byte merely exclude each other,
                // which costs a wait but mixes no records. The modulus keeps the offset below
                // 2^31.
                const off_t offset = static_cast<off_t>(stableHash(m_terminal.toStdString()) % (1ull << 31));
                taken = m_fileLock.tryTake(target.path + QStringLiteral(".lock"), offset, error);
            } else {
                // Advisory locks are shared by the whole database, so the schema is part of the
                // key: the same terminal name in two archives of one database does not collide.
                const std::string key = "clocktool terminal\n" + target.postgres.schema.toStdString() + '\n' +
                                        m_terminal.toStdString();
                // PostgreSQL's key is a signed 64-bit number; a hash above its maximum turns
                // negative, the same way in each process.
                m_advisoryKey = static_cast<qint64>(stableHash(key));
                QSqlQuery query(m_connection->db());
                query.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?)"));
                query.addBindValue(m_advisoryKey);
                if (!m_connection->exec(
                        query, QStringLiteral("cannot lock terminal %1 in the archive").arg(m_terminal),
                        error))
                    return false;
                // pg_try_advisory_lock answers at once, true or false, so both backends go through
                // the same polling below.
                taken = query.next() && query.value(0).toBool() ? 1 : 0;
                // Remembered so that release() unlocks only what this session took.
                m_advisoryHeld = taken == 1;
            }
            if (taken < 0)
                return false;
            if (taken == 1)
                return true;
            // Checked after a try, so a wait of 0 still takes a free terminal. Only this path sets
            // Taken; other failures leave the Failed that start() put there.
            if (std::chrono::steady_clock::now() >= deadline) {
                *error = QStringLiteral("another collector is taking terminal %1's records (archive %2)")
                             .arg(m_terminal, target.display);
                *why = NotBegun::Taken;
                return false;
            }
            std::this_thread::sleep_for(kLockPoll);
        }
    }

    // Called by a failed start(), by finish() and by the destructor; a second call finds nothing
    // held and does nothing.
    void release()
    {
        if (m_advisoryHeld) {
            QSqlQuery query(m_connection->db());
            query.prepare(QStringLiteral("SELECT pg_advisory_unlock(?)"));
            query.addBindValue(m_advisoryKey);
            // The result is not looked at: if the unlock fails, the lock goes with the session
            // when the connection is closed.
            query.exec();
            m_advisoryHeld = false;
        }
        m_fileLock.release();
    }

    // Reads front, unsure and the tail's fingerprints. The row of the
    // terminal is written first: a database that cannot be written to fails
    // here, before any record is taken.
    bool readTerminal(QString *error)
    {
        const QString what =
            QStringLiteral("cannot read terminal %1's state from the archive").arg(m_terminal);
        if (!m_connection->beginWrite(error))
            return false;
        QSqlQuery insert(m_connection->db());
        // DO NOTHING leaves a known terminal's front and unsure as they are; a new terminal starts
        // with front 0 and an empty tail.
        insert.prepare(QStringLiteral("INSERT INTO terminals (terminal, front, unsure) VALUES (?, 0, 0)"
                                      " ON CONFLICT (terminal) DO NOTHING"));
        insert.addBindValue(m_terminal);
        if (!m_connection->exec(insert, QStringLiteral("cannot write to the archive"), error)) {
            m_connection->rollback();
            return false;
        }
        QSqlQuery state(m_connection->db());
        state.prepare(QStringLiteral("SELECT front, unsure FROM terminals WHERE terminal = ?"));
        state.addBindValue(m_terminal);
        // Two failures meet here: the statement failed, or it ran and gave no row. The second
        // leaves no database error to show, so it gets a text of its own.
        if (!m_connection->exec(state, what, error) || !state.next()) {
            if (!state.lastError().isValid())
                *error =
                    QStringLiteral("%1 (%2): its row is missing").arg(what, m_connection->target().display);
            else
                *error = m_connection->failure(what, state.lastError());
            m_connection->rollback();
            return false;
        }
        m_front = state.value(0).toLongLong();
        m_unsure = state.value(1).toLongLong();

        QSqlQuery tail(m_connection->db());
        tail.setForwardOnly(true);
        // The order matters: the i-th row becomes m_tail[i] and stands for position front + i,
        // which is all that add() and settle() know about it.
        tail.prepare(QStringLiteral("SELECT position, fingerprint FROM records"
                                    " WHERE terminal = ? AND position >= ? ORDER BY position"));
        tail.addBindValue(m_terminal);
        tail.addBindValue(static_cast<qlonglong>(m_front));
        if (!m_connection->exec(tail, what, error)) {
            m_connection->rollback();
            return false;
        }
        while (tail.next()) {
            const int64_t position = tail.value(0).toLongLong();
            // The tail must have no gap. With front 100 and two rows read the next position has to
            // be 102; a 103 would shift all later fingerprints by one and line the download up
            // wrongly.
            if (position != m_front + static_cast<int64_t>(m_tail.size())) {
                *error =
                    QStringLiteral("the archive %1 lacks terminal %2's record at position %3 (removed by "
                                   "hand?); its records cannot be placed")
                        .arg(m_connection->target().display, m_terminal)
                        .arg(m_front + static_cast<int64_t>(m_tail.size()));
                m_connection->rollback();
                return false;
            }
            // The column is a signed BIGINT; the cast gives back the same 64 bits that the insert
            // stored.
            m_tail.push_back(static_cast<uint64_t>(tail.value(1).toLongLong()));
        }
        // next() is false at the end and on an error alike. Without this check a read broken off
        // halfway would pass for a shorter tail, and records already stored would be placed a
        // second time.
        if (tail.lastError().isValid()) {
            *error = m_connection->failure(what, tail.lastError());
            m_connection->rollback();
            return false;
        }
        return m_connection->commit(error);
    }

    // Decides where the download starts relative to the front and sorts the held records by it.
    // Runs once an intake, with as many held records as the tail has or, when a commit comes
    // early, with fewer.
    void settle()
    {
        m_shift = chooseShift(m_tail, m_heldPrints, m_unsure);
        const auto length = static_cast<int64_t>(m_tail.size());
        for (std::size_t i = 0; i < m_held.size(); ++i) {
            const int64_t index = static_cast<int64_t>(i);
            // With a tail of 3 and a shift of 1, held records 0 and 1 fall on tail places 1 and 2
            // and are stored already; held record 2 falls on 3, past the tail, and becomes a
            // pending row at front + 3.
            if (m_shift + index < length)
                ++m_alreadyStored;
            else
                m_pending.push_back({std::move(m_held[i]), m_heldPrints[i], m_front + m_shift + index});
        }
        m_held = {};
        m_heldPrints = {};
        m_settled = true;
    }

    // Keeps memory and the size of a transaction bounded on a long download. The front is not
    // written here: if the process dies now, the rows lie from the old front on, and the next
    // intake reads them as part of its tail.
    bool flushIfFull()
    {
        if (m_pending.size() < static_cast<std::size_t>(kRowsPerTransaction))
            return true;
        return writePending(false);
    }

    // Binds in the order of kRecordColumns; the parameters have no names, so a swapped pair would
    // go into the wrong columns.
    void bindRow(QSqlQuery &query, const PendingRow &row)
    {
        const ArchivedRecord &r = row.record;
        query.addBindValue(m_terminal);
        query.addBindValue(static_cast<qlonglong>(row.position));
        query.addBindValue(m_entry);
        query.addBindValue(r.clockId);
        query.addBindValue(r.card);
        // A swipe whose time text is no time gets NULL in swiped_at, while swipe_time keeps the
        // text as it came. SqlArchive::query returns such rows in a part of their own.
        query.addBindValue(r.swipedAt.isValid() ? QVariant(swipeTimeText(r.swipeTime))
                                                : QVariant(QMetaType::fromType<QString>()));
        query.addBindValue(r.swipeTime);
        query.addBindValue(r.flag);
        query.addBindValue(r.rechargeCount);
        query.addBindValue(r.amount);
        query.addBindValue(r.balance);
        query.addBindValue(optionalValue(r.version));
        query.addBindValue(optionalValue(r.serialNo));
        query.addBindValue(optionalValue(r.tradeType));
        query.addBindValue(r.extraValue ? QVariant(static_cast<qlonglong>(*r.extraValue))
                                        : QVariant(QMetaType::fromType<qlonglong>()));
        query.addBindValue(r.batch);
        // The unsigned fingerprint is stored as the signed number with the same bits; readTerminal
        // casts it back.
        query.addBindValue(static_cast<qlonglong>(row.print));
        query.addBindValue(m_collectedAt);
    }

    // Writes the pending rows in one transaction, with the terminal's front
    // when withState and whatever alsoWrite writes (given the counts the
    // commit will make true); counts only what the commit made durable.
    bool writePending(bool withState,
                      const std::function<bool(int64_t storedNew, int64_t alreadyStored)> &alsoWrite = {})
    {
        QString error;
        if (!m_connection->beginWrite(&error))
            return fail(error);
        int64_t inserted = 0;
        const bool written =
            m_connection->backend() == Backend::Sqlite ? insertRows(&inserted) : insertArrays(&inserted);
        // The insert has already put its reason into m_error through fail(), so only the rollback
        // is left to do.
        if (!written) {
            m_connection->rollback();
            return false;
        }
        // A download without records tells nothing about the terminal, so its front and unsure
        // stay as they are. Otherwise the front becomes the position of the download's first
        // record, and unsure goes to 0 because the shift has answered what it left open.
        if (withState && m_taken > 0 && !writeState(m_front + m_shift, 0, &error)) {
            m_connection->rollback();
            return fail(error);
        }
        // Rows that ON CONFLICT skipped were there already: 10 pending and 8 inserted make 2.
        const int64_t already = static_cast<int64_t>(m_pending.size()) - inserted;
        if (alsoWrite && !alsoWrite(m_storedNew + inserted, m_alreadyStored + already)) {
            m_connection->rollback();
            return fail(m_error);
        }
        // On a failed commit the counts stay as they were, so storedNew() does not report rows the
        // database may not have.
        if (!m_connection->commit(&error))
            return fail(error);
        m_storedNew += inserted;
        m_alreadyStored += already;
        m_pending.clear();
        return true;
    }

    QString storeFailure() const
    {
        return QStringLiteral("cannot store terminal %1's records").arg(m_terminal);
    }

    // The intake's insert statement, prepared on first use.
    bool prepareInsert(const QString &sql)
    {
        // An intake stays with one backend and so with one statement; sql matters only on the
        // first call.
        if (m_insert)
            return true;
        m_insert.emplace(m_connection->db());
        if (m_insert->prepare(sql))
            return true;
        // Copied before the reset, which destroys the query that holds it.
        const QSqlError prepareError = m_insert->lastError();
        m_insert.reset();
        return fail(m_connection->failure(storeFailure(), prepareError));
    }

    // Adds to *inserted instead of setting it, since one transaction runs the statement many
    // times: once a row on SQLite, once a batch on PostgreSQL.
    bool runInsert(int64_t *inserted)
    {
        if (!m_insert->exec())
            return fail(m_connection->failure(storeFailure(), m_insert->lastError()));
        *inserted += m_insert->numRowsAffected();
        return true;
    }

    bool insertRows(int64_t *inserted)
    {
        if (!prepareInsert(sqliteInsertStatement()))
            return false;
        for (const PendingRow &row : m_pending) {
            bindRow(*m_insert, row);
            if (!runInsert(inserted))
                return false;
        }
        return true;
    }

    bool insertArrays(int64_t *inserted)
    {
        if (!prepareInsert(postgresInsertStatement()))
            return false;
        // 12000 pending rows make statements of 5000, 5000 and 2000 rows, all within the
        // transaction writePending opened.
        for (std::size_t first = 0; first < m_pending.size(); first += kRowsPerArrayStatement) {
            const std::size_t end = std::min<std::size_t>(first + kRowsPerArrayStatement, m_pending.size());
            ArrayText position, clockId, card, swipedAt, swipeTime, flag, rechargeCount, amount, balance,
                version, serialNo, tradeType, extraValue, batch, print;
            for (std::size_t i = first; i < end; ++i) {
                const PendingRow &row = m_pending[i];
                const ArchivedRecord &r = row.record;
                position.addNumber(row.position);
                clockId.addNumber(r.clockId);
                card.addText(r.card);
                if (r.swipedAt.isValid())
                    swipedAt.addText(swipeTimeText(r.swipeTime));
                else
                    swipedAt.addNull();
                swipeTime.addText(r.swipeTime);
                flag.addNumber(r.flag);
                rechargeCount.addNumber(r.rechargeCount);
                amount.addNumber(r.amount);
                balance.addNumber(r.balance);
                // Not addOptional, which writes numbers: the version is text and needs the quoting
                // of addText.
                if (r.version)
                    version.addText(*r.version);
                else
                    version.addNull();
                serialNo.addOptional(r.serialNo);
                tradeType.addOptional(r.tradeType);
                extraValue.addOptional(r.extraValue);
                batch.addBool(r.batch);
                print.addNumber(static_cast<qlonglong>(row.print));
            }
            // After an exec() addBindValue starts again at the first placeholder, so each batch
            // binds the three shared values anew before its arrays.
            m_insert->addBindValue(m_terminal);
            m_insert->addBindValue(m_entry);
            m_insert->addBindValue(m_collectedAt);
            // The same order as the CASTs inside unnest(); several neighbours share an array type,
            // so a swap among them would not be noticed by the database.
            for (ArrayText *column :
                 {&position, &clockId, &card, &swipedAt, &swipeTime, &flag, &rechargeCount, &amount, &balance,
                  &version, &serialNo, &tradeType, &extraValue, &batch, &print})
                m_insert->addBindValue(column->take());
            if (!runInsert(inserted))
                return false;
        }
        return true;
    }

    // Must run inside an open write transaction, so that the front changes together with the rows
    // or the download it belongs to.
    bool writeState(int64_t front, int64_t unsure, QString *error)
    {
        QSqlQuery query(m_connection->db());
        query.prepare(QStringLiteral("INSERT INTO terminals (terminal, front, unsure) VALUES (?, ?, ?)"
                                     " ON CONFLICT (terminal) DO UPDATE SET front = excluded.front,"
                                     " unsure = excluded.unsure"));
        query.addBindValue(m_terminal);
        query.addBindValue(static_cast<qlonglong>(front));
        query.addBindValue(static_cast<qlonglong>(unsure));
        return m_connection->exec(query, QStringLiteral("cannot write terminal %1's state").arg(m_terminal),
                                  error);
    }

    // What the clear tells about the terminal's front; nothing when no record
    // was taken (an earlier unsure stays) or the clear removed nothing.
    bool writeClearOutcome(ClearOutcome outcome)
    {
        if (m_taken == 0)
            return true;
        // The position of the download's first record, the same front the commit before has
        // written.
        const int64_t front = m_front + m_shift;
        switch (outcome) {
        // The terminal is empty now, so its next record follows the last one taken: front 100 and
        // 5 records taken give 105, and the next intake finds an empty tail.
        case ClearOutcome::Confirmed: return writeState(front + m_taken, 0, &m_error);
        // The clear may or may not have happened, so the front stays at the first record and
        // unsure keeps how many were at stake, here 5 of them at 100. The next intake hands that
        // number to chooseShift.
        case ClearOutcome::Unconfirmed: return writeState(front, m_taken, &m_error);
        // The records are still on the terminal: the front as committed stays right, and the next
        // download is matched against the same tail.
        case ClearOutcome::Refused:
        case ClearOutcome::NotSent: return true;
        }
        return true;
    }

    // Reports through m_error, as both callers expect: writePending passes that text on to fail(),
    // finish() leaves it for error().
    bool writeDownload(ClearOutcome outcome, int64_t storedNew, int64_t alreadyStored)
    {
        QSqlQuery query(m_connection->db());
        const QString time = m_connection->timestampParameter();
        query.prepare(
            QStringLiteral("INSERT INTO downloads (terminal, entry, started_at, ended_at, taken, stored_new,"
                           " already_stored, clear_outcome) VALUES (?, ?, %1, %1, ?, ?, ?, ?)")
                .arg(time));
        query.addBindValue(m_terminal);
        query.addBindValue(m_entry);
        // started_at is the intake's start, the same text its records carry as collected_at;
        // ended_at is the moment of this call.
        query.addBindValue(m_collectedAt);
        query.addBindValue(timestampText(QDateTime::currentDateTime()));
        query.addBindValue(static_cast<qlonglong>(m_taken));
        query.addBindValue(static_cast<qlonglong>(storedNew));
        query.addBindValue(static_cast<qlonglong>(alreadyStored));
        query.addBindValue(outcomeText(outcome));
        return m_connection->exec(
            query, QStringLiteral("cannot write the download of terminal %1").arg(m_terminal), &m_error);
    }

    // Owned by this intake alone: the advisory lock belongs to its session, and its transactions
    // do not mix with the archive's queries.
    std::unique_ptr<ArchiveConnection> m_connection;
    const QString m_terminal;
    const QString m_entry;
    const QDateTime m_startedAt;
    const QString m_collectedAt;

    FileByteLock m_fileLock;
    qint64 m_advisoryKey = 0;
    bool m_advisoryHeld = false;

    // The position of the first record the terminal may still hold, as start() read it. It does
    // not change during the intake; a new front is written as m_front + m_shift, so that indices
    // keep their meaning.
    int64_t m_front = 0;
    // How many records an earlier clear left in doubt; 0 when there is no doubt. Used only to
    // choose the shift.
    int64_t m_unsure = 0;
    // Fingerprints of the stored records from the front on, element i for position m_front + i,
    // without gaps.
    std::vector<uint64_t> m_tail;
    bool m_settled = false;
    // Where in the tail the download's first record lies; meaningful once m_settled is true.
    int64_t m_shift = 0;
    // The records that may overlap the tail, until the shift is settled.
    std::vector<ArchivedRecord> m_held;
    // Runs in step with m_held: element i is the fingerprint of held record i.
    std::vector<uint64_t> m_heldPrints;
    // Rows with a position but not yet written; emptied only after their transaction has
    // committed.
    std::vector<PendingRow> m_pending;
    std::optional<QSqlQuery> m_insert; // before m_connection goes

    // Records given to add() so far, and so the index of the next one.
    int64_t m_taken = 0;
    int64_t m_storedNew = 0;
    int64_t m_alreadyStored = 0;
    // Whether records were taken since the last write that included the front.
    bool m_uncommitted = false;
    bool m_failed = false;
    bool m_finished = false;
    QString m_error;
};

// The archive's own connection serves the queries; each intake gets a new one to the same target,
// so a long download and a query do not share a transaction.
class SqlArchive final : public RecordArchive {
public:
    explicit SqlArchive(std::unique_ptr<ArchiveConnection> connection) : m_connection(std::move(connection))
    {
    }

    std::unique_ptr<Intake> begin(const QString &terminal, const QString &entry, int waitMs, QString *error,
                                  NotBegun *why) override
    {
        // Stands in for a caller that passed no why, so that the code below can write to it
        // without asking.
        NotBegun ignored = NotBegun::Failed;
        if (!why)
            why = &ignored;
        *why = NotBegun::Failed;
        if (terminal.isEmpty()) {
            *error = QStringLiteral("no terminal named for the archive");
            return nullptr;
        }
        // A connection of its own is also what makes the lock work on PostgreSQL: a session may
        // take an advisory lock it already holds, so two intakes on one connection would both get
        // the same terminal.
        auto connection = ArchiveConnection::open(m_connection->target(), error);
        if (!connection)
            return nullptr;
        auto intake = std::make_unique<SqlIntake>(std::move(connection), terminal, entry);
        // On failure the intake is destroyed here together with its connection; *error and *why
        // are already set.
        if (!intake->start(waitMs, error, why))
            return nullptr;
        return intake;
    }

    bool query(const Query &asked, const std::function<bool(const StoredRecord &)> &each, QString *error,
               QueryFailure *why) override
    {
        // A copy: `each` may move the caller's cursor on while the parts
        // below still read it.
        const Query question = asked;
        QueryFailure ignored = QueryFailure::Failed;
        if (!why)
            why = &ignored;
        *why = QueryFailure::Failed;
        // The swipes with a time first, then (when no time bounds the
        // question) those whose time text is no time: each part a statement
        // that an index answers in the query's order, from the cursor on.
        std::optional<QString> afterTime; // the cursor's swipe time; nullopt: it has none
        // The cursor's time is looked up first because it decides which of the two parts the
        // reading goes on in. A cursor that names no record fails the query instead of starting
        // over.
        if (question.after && !cursorTime(*question.after, &afterTime, error, why))
            return false;
        // A swipe without a time lies in no range of time, so either bound leaves the second part
        // out.
        const bool bounded = question.from.isValid() || question.to.isValid();
        // No limit becomes the largest number, which queryPart takes as a sign to write no LIMIT.
        int64_t left = question.limit.value_or(std::numeric_limits<int64_t>::max());
        bool more = true;
        // A cursor without a time lies in the second part, so the whole first part has been read
        // already.
        if ((!question.after || afterTime) &&
            !queryPart(question, true, afterTime, each, &left, &more, error))
            return false;
        // Goes on with what is left of the limit: with a limit of 10 and 7 swipes in the first
        // part, the second is asked for 3. Skipped when `each` has asked to stop.
        if (more && left > 0 && !bounded)
            return queryPart(question, false, afterTime, each, &left, &more, error);
        return true;
    }

    bool countByHour(const QDateTime &from, const QDateTime &to, const std::optional<QString> &terminal,
                     std::vector<HourCount> &hours, QString *error) override
    {
        hours.clear();
        // The hours made by the database, each counted by a subquery of its
        // own: a range of the index counted without a sort, some eight times
        // faster than a GROUP BY of the hour's text, which sorts every swipe.
        // The hours are clock readings: no zone, every hour an hour long.
        const QString oneTerminal = terminal ? QStringLiteral(" AND terminal = ?") : QString();
        const bool postgres = m_connection->backend() == Backend::Postgres;
        // From 08:00 to 11:00 gives the hours 08:00, 09:00 and 10:00: both statements stop at one
        // hour before `to`, which itself is not counted. An hour without swipes still gets its
        // row, with 0. %1 is the terminal's condition or nothing.
        const QString sql =
            postgres
                ? QStringLiteral("SELECT to_char(h, 'YYYY-MM-DD HH24:MI:SS'), (SELECT COUNT(*) FROM records"
                                 " WHERE swiped_at >= h AND swiped_at < h + INTERVAL '1 hour'%1)"
                                 " FROM generate_series(CAST(? AS TIMESTAMP), CAST(? AS TIMESTAMP)"
                                 " - INTERVAL '1 hour', INTERVAL '1 hour') AS h ORDER BY h")
                      .arg(oneTerminal)
                : QStringLiteral(
                      "WITH RECURSIVE hours(h) AS (SELECT ? UNION ALL SELECT datetime(h, '+1 hour')"
                      " FROM hours WHERE h < datetime(?, '-1 hour'))"
                      " SELECT h, (SELECT COUNT(*) FROM records WHERE swiped_at >= h"
                      " AND swiped_at < datetime(h, '+1 hour')%1) FROM hours ORDER BY h")
                      .arg(oneTerminal);
        QSqlQuery query(m_connection->db());
        query.setForwardOnly(true);
        const QString what = QStringLiteral("cannot count records in the archive");
        if (!query.prepare(sql)) {
            *error = m_connection->failure(what, query.lastError());
            return false;
        }
        // The parameters in the order the statement names them.
        if (postgres && terminal)
            query.addBindValue(*terminal);
        query.addBindValue(wallClockText(from));
        query.addBindValue(wallClockText(to));
        if (!postgres && terminal)
            query.addBindValue(*terminal);
        if (!m_connection->exec(query, what, error))
            return false;
        while (query.next()) {
            const auto start = timestampValue(query.value(0));
            if (start)
                hours.push_back({*start, query.value(1).toLongLong()});
        }
        // A read that broke off must not pass for a full one, so the hours collected until then
        // are dropped.
        if (query.lastError().isValid()) {
            *error = m_connection->failure(what, query.lastError());
            hours.clear();
            return false;
        }
        return true;
    }

private:
    // The swipe time of the record the cursor names, as the table's text
    // (nullopt for one without); false when there is no such record.
    bool cursorTime(const RecordKey &key, std::optional<QString> *time, QString *error, QueryFailure *why)
    {
        QSqlQuery query(m_connection->db());
        // Read as text in the table's form, because queryPart compares it with the lower bound as
        // text and binds it again.
        query.prepare(QStringLiteral("SELECT %1 FROM records WHERE terminal = ? AND position = ?")
                          .arg(timestampSelect(m_connection->backend(), QStringLiteral("swiped_at"))));
        query.addBindValue(key.terminal);
        query.addBindValue(static_cast<qlonglong>(key.position));
        if (!m_connection->exec(query, QStringLiteral("cannot read records from the archive"), error))
            return false;
        // Told apart from a database failure, so that the caller can answer that its cursor is
        // wrong.
        if (!query.next()) {
            *why = QueryFailure::UnknownAfter;
            *error =
                QStringLiteral("no record of terminal %1 at position %2").arg(key.terminal).arg(key.position);
            return false;
        }
        *time = query.isNull(0) ? std::nullopt : std::optional(query.value(0).toString());
        return true;
    }

    // One part of the answer: the swipes with a time (timed) or those
    // without; from the cursor on when the question's cursor is in this part
    // (afterTime: the cursor's time, nullopt for a cursor without one).
    // *left counts down the limit; *more turns false when `each` asked to
    // stop.
    bool queryPart(const Query &question, bool timed, const std::optional<QString> &afterTime,
                   const std::function<bool(const StoredRecord &)> &each, int64_t *left, bool *more,
                   QString *error)
    {
        const QString stamp = m_connection->timestampParameter();
        // Conditions and values grow side by side: a condition's values must be appended in the
        // order of its placeholders, as they are bound by position at the end.
        QStringList conditions;
        QVariantList values;
        // True when the cursor belongs to the part being read. A cursor with a time does not
        // narrow the part without times, which is then read from its beginning.
        const bool cursorHere = question.after && (timed == afterTime.has_value());
        if (timed) {
            const QString from = question.from.isValid() ? wallClockText(question.from) : QString();
            // One lower bound only, the later of the two: given both, an
            // index would be searched from the earlier one.
            if (cursorHere && (from.isEmpty() || *afterTime >= from)) {
                // The row comparison uses the columns of ORDER BY, so swipes of the same second
                // are neither lost nor repeated: after position 5 of T1 at 10:00:00 come position
                // 6 of T1 and any of T2 in that same second.
                conditions.append(QStringLiteral("(swiped_at, terminal, position) > (%1, ?, ?)").arg(stamp));
                values << *afterTime << question.after->terminal
                       << static_cast<qlonglong>(question.after->position);
            } else if (!from.isEmpty()) {
                conditions.append(QStringLiteral("swiped_at >= ") + stamp);
                values.append(from);
            } else {
                conditions.append(QStringLiteral("swiped_at IS NOT NULL"));
            }
            if (question.to.isValid()) {
                // The upper bound is excluded, so ranges that touch share no swipe.
                conditions.append(QStringLiteral("swiped_at < ") + stamp);
                values.append(wallClockText(question.to));
            }
        } else {
            conditions.append(QStringLiteral("swiped_at IS NULL"));
            if (cursorHere) {
                conditions.append(QStringLiteral("(terminal, position) > (?, ?)"));
                values << question.after->terminal << static_cast<qlonglong>(question.after->position);
            }
        }
        if (question.clockId) {
            conditions.append(QStringLiteral("clock_id = ?"));
            values.append(*question.clockId);
        }
        if (question.card) {
            conditions.append(QStringLiteral("card = ?"));
            values.append(*question.card);
        }
        if (question.terminal) {
            conditions.append(QStringLiteral("terminal = ?"));
            values.append(*question.terminal);
        }
        QString sql =
            QStringLiteral("SELECT %1 FROM records WHERE %2 ORDER BY %3")
                .arg(storedRecordColumns(m_connection->backend()), conditions.join(QStringLiteral(" AND ")),
                     timed ? QStringLiteral("swiped_at, terminal, position")
                           : QStringLiteral("terminal, position"));
        if (*left < std::numeric_limits<int64_t>::max())
            sql += QStringLiteral(" LIMIT %1").arg(*left);
        QSqlQuery query(m_connection->db());
        query.setForwardOnly(true);
        const QString what = QStringLiteral("cannot read records from the archive");
        if (!query.prepare(sql)) {
            *error = m_connection->failure(what, query.lastError());
            return false;
        }
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!m_connection->exec(query, what, error))
            return false;
        // One object is filled again for each row; `each` gets a reference to it and must copy
        // what it wants to keep.
        StoredRecord stored;
        while (*left > 0 && query.next()) {
            readStoredRecord(query, 0, stored);
            // Counted before the call, so the record at which `each` stops is counted too.
            --*left;
            if (!each(stored)) {
                *more = false;
                // Being asked to stop is a success; *more keeps query() from starting the second
                // part.
                return true;
            }
        }
        // The loop also ends when fetching a row fails. Records already given to `each` cannot be
        // taken back, so the caller must heed the false.
        if (query.lastError().isValid()) {
            *error = m_connection->failure(what, query.lastError());
            return false;
        }
        return true;
    }

    std::unique_ptr<ArchiveConnection> m_connection;
};

} // namespace

// Answers nullptr with *error set by openArchive when the archive cannot be opened. The connection
// made here serves the queries and lends its target to the intakes.
std::unique_ptr<RecordArchive> RecordArchive::open(const QString &location, QString *error)
{
    auto connection = openArchive(location, error);
    if (!connection)
        return nullptr;
    return std::make_unique<SqlArchive>(std::move(connection));
}

} // namespace Archive
