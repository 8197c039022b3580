// Events of every kind as clockd builds them, for the tests of their JSON and
// of the schema and example programs that integrators get: a read-all and a
// batch record, one deleted by hand, a terminal's status rows, a live swipe.
// Local times are made when called, in the zone the test has set.
#pragma once

#include "archive/ArchivedRecord.h"
#include "archive/Outbox.h"
#include "archive/TerminalStatus.h"
#include "clockd/EventJson.h"
#include "clockd/LiveSwipe.h"

#include <QDateTime>
#include <QString>

#include <cstdlib>
#include <ctime>
#include <string>

namespace eventsamples {

inline const QString kSite = QStringLiteral("north-gate");

// This machine's local time "yyyy-MM-dd HH:mm:ss".
inline QDateTime local(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// When clockd built the message: an instant given in UTC, with milliseconds
// that the JSON drops.
inline QDateTime emitted(const char *isoUtc = "2027-01-03T00:15:05.750Z")
{
    return QDateTime::fromString(QString::fromLatin1(isoUtc), Qt::ISODateWithMs);
}

inline Archive::OutboxEvent readAllSwipe(const char *swipeTime = "20270103081502",
                                         const char *collectedAt = "2027-01-03 08:15:04")
{
    Archive::StoredRecord stored;
    stored.terminal = QStringLiteral("HX1234567");
    stored.entry = QStringLiteral("01,192.168.1.20,8000");
    stored.position = 41;
    stored.collectedAt = local(collectedAt);
    Archive::ArchivedRecord &r = stored.record;
    r.clockId = 1;
    r.card = QStringLiteral("80000001");
    r.swipeTime = QString::fromLatin1(swipeTime);
    r.swipedAt = Archive::ArchivedRecord::timeOf(r.swipeTime);
    r.flag = 3;
    r.rechargeCount = 2;
    r.amount = 150;
    r.balance = 9850;
    r.version = QStringLiteral("V3.2");
    r.serialNo = 77;
    r.tradeType = 1;
    r.extraValue = 4000000000U;
    Archive::OutboxEvent event;
    event.id = 1001;
    event.kind = QStringLiteral("swipe");
    event.terminal = stored.terminal;
    event.createdAt = stored.collectedAt;
    event.record = stored;
    return event;
}

// Taken by batch reading: no version, serial number, trade type or extra value.
inline Archive::OutboxEvent batchSwipe()
{
    Archive::OutboxEvent event = readAllSwipe();
    Archive::ArchivedRecord &r = event.record->record;
    r.batch = true;
    r.flag = Archive::ArchivedRecord::kFlagAboveNine;
    r.version.reset();
    r.serialNo.reset();
    r.tradeType.reset();
    r.extraValue.reset();
    return event;
}

inline Archive::OutboxEvent cardSwipe(const QString &card)
{
    Archive::OutboxEvent event = readAllSwipe();
    event.record->record.card = card;
    return event;
}

// Its record deleted from "records" by hand after the event was written.
inline Archive::OutboxEvent deletedSwipe()
{
    Archive::OutboxEvent event = readAllSwipe();
    event.record.reset();
    return event;
}

inline Archive::OutboxEvent replayOf(Archive::OutboxEvent event, int64_t originalId)
{
    event.replayOf = originalId;
    event.id = 5000;
    return event;
}

inline Archive::TerminalStatus offlineRow()
{
    Archive::TerminalStatus row;
    row.terminal = QStringLiteral("HX1234567");
    row.entry = QStringLiteral("01,192.168.1.20,8000");
    row.online = false;
    row.since = local("2027-01-03 08:20:00");
    row.lastSeen = local("2027-01-03 08:19:30");
    row.lastError = QStringLiteral("不能打开设备");
    row.recordsHeld = 12;
    row.clockDriftS = 1.0;
    row.version = QStringLiteral("V3.2");
    row.updatedAt = row.since;
    row.collector = QStringLiteral("gate-pc:4242");
    return row;
}

// Never answered since clockd started: nothing known but the entry.
inline Archive::TerminalStatus neverSeenRow()
{
    Archive::TerminalStatus row = offlineRow();
    row.terminal = QStringLiteral("1A,COM3,9600");
    row.entry = row.terminal;
    row.lastSeen.reset();
    row.lastError = QStringLiteral("cannot \"open\"\nCOM3");
    row.recordsHeld.reset();
    row.clockDriftS.reset();
    row.version.clear();
    return row;
}

inline Archive::TerminalStatus driftRow()
{
    Archive::TerminalStatus row = offlineRow();
    row.online = true;
    row.since = local("2027-01-03 07:00:00");
    row.lastSeen = local("2027-01-03 08:30:00");
    row.lastError.clear();
    row.clockDriftS = -92.5;
    row.updatedAt = local("2027-01-03 08:30:00");
    return row;
}

inline Archive::OutboxEvent terminalEvent(const Archive::TerminalStatus &row, const char *state,
                                          int64_t id = 1002)
{
    Archive::OutboxEvent event;
    event.id = id;
    event.kind = QStringLiteral("terminal");
    event.terminal = row.terminal;
    event.payload = Clockd::terminalEventPayload(row, QString::fromLatin1(state));
    event.createdAt = row.updatedAt;
    return event;
}

inline Clockd::LiveSwipe liveSwipe(const char *swipeTime = "20270103081502")
{
    Clockd::LiveSwipe swipe;
    swipe.terminal = QStringLiteral("HX1234567");
    swipe.entry = QStringLiteral("01,192.168.1.20,8000");
    swipe.clockId = 1;
    swipe.card = QStringLiteral("80000001");
    swipe.swipeTime = QString::fromLatin1(swipeTime);
    swipe.swipedAt = Archive::ArchivedRecord::timeOf(swipe.swipeTime);
    swipe.flag = 3;
    swipe.amount = 150;
    swipe.balance = 9850;
    swipe.readAt = local("2027-01-03 08:15:03");
    return swipe;
}

// Sets the local time zone (a POSIX TZ value) for the life of the object.
class LocalZone {
public:
    explicit LocalZone(const char *tz)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace eventsamples
