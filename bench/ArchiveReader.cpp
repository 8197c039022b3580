// The archive read beside clockd (bench/ArchiveReader.h).
#include "bench/ArchiveReader.h"

#include "bench/SitePrograms.h"
#include "bench/SiteTable.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace bench {

using namespace std::chrono_literals;

const LatencyGoals kCommitted{"committed", "not archived", 1.0, 2.0};

ArchiveReader::ArchiveReader(std::vector<std::filesystem::path> swipeLogs) : m_matcher(std::move(swipeLogs))
{
    // Started in the body, when the members run() uses are already constructed.
    m_thread = std::thread([this] { run(); });
}

ArchiveReader::~ArchiveReader()
{
    // Set before the join, or run() would never leave its loop. The join can last as long as the
    // pass under way, its sleep included.
    m_stop = true;
    m_thread.join();
}

void ArchiveReader::run()
{
    constexpr auto kPollEvery = 50ms;
    const QString name = QStringLiteral("bench-reader");
    {
        // Created inside the thread because a Qt SQL connection may be used only by the thread
        // that made it. The name is fixed, so only one reader may run at a time.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(archiveFile().string()));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        int64_t last = 0;
        auto lastStatus = SteadyClock::now();
        while (!m_stop) {
            const auto began = SteadyClock::now();
            m_matcher.readLogs();
            // A failed open is tried again on the next pass, as the reader may start before clockd
            // has made the archive.
            if (db.isOpen() || db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT id, entry, card FROM records WHERE id > %1 ORDER BY id")
                               .arg(last))) {
                    // One time for the whole batch, so that working through many rows does not add
                    // to the latency of the later ones.
                    const int64_t seen = nowMs();
                    while (q.next()) {
                        last = q.value(0).toLongLong();
                        ++m_rows;
                        m_matcher.seen(SwipeMatcher::keyOf(q.value(1).toString().toStdString(),
                                                           q.value(2).toString().toStdString()),
                                       seen);
                    }
                }
                // Counted about once a second, so emptyTerminals() can lag by that much. After a
                // failed query the old count stays and the next pass asks again.
                if (SteadyClock::now() - lastStatus > 1s &&
                    q.exec(QStringLiteral("SELECT count(*) FROM terminal_status WHERE records_held = 0")) &&
                    q.next()) {
                    lastStatus = SteadyClock::now();
                    m_empty = q.value(0).toLongLong();
                }
            }
            // The pass's own work counts towards the 50 ms: after 30 ms of work it sleeps 20,
            // after 70 ms not at all.
            std::this_thread::sleep_until(began + kPollEvery);
        }
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace bench
