// The terminal event's payload: every field of the status row under its
// column's name, nulls for what the row has not, times with their offset.
#include "clockd/EventJson.h"

#include "tests/support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>


namespace {

const QDateTime kSince = QDateTime::fromString("2027-01-03 08:00:00", "yyyy-MM-dd HH:mm:ss");

Archive::TerminalStatus fullRow()
{
    Archive::TerminalStatus row;
    row.terminal = "SN-1";
    row.entry = "01,127.0.0.1,8000";
    row.online = false;
    row.since = kSince;
    row.lastSeen = kSince.addSecs(-30);
    row.lastError = "不能联接到 01 机";
    row.recordsHeld = 12;
    row.clockDriftS = -2.5;
    row.version = "V2.1";
    row.updatedAt = kSince.addSecs(1);
    return row;
}

QJsonObject parsed(const QString &payload)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << payload.toStdString();
    EXPECT_TRUE(doc.isObject());
    return doc.object();
}

TEST(TerminalEventPayload, EveryFieldOfTheRowUnderItsColumnsName)
{
    const QJsonObject o = parsed(Clockd::terminalEventPayload(fullRow(), "offline"));
    EXPECT_EQ(o.size(), 10);
    EXPECT_EQ(o["entry"].toString(), "01,127.0.0.1,8000");
    EXPECT_EQ(o["clock_id"], QJsonValue(1));
    EXPECT_EQ(o["state"].toString(), "offline");
    EXPECT_EQ(o["online"], QJsonValue(false));
    EXPECT_EQ(QDateTime::fromString(o["since"].toString(), Qt::ISODate), kSince);
    EXPECT_EQ(QDateTime::fromString(o["last_seen"].toString(), Qt::ISODate), kSince.addSecs(-30));
    EXPECT_EQ(o["last_error"].toString(), "不能联接到 01 机");
    EXPECT_EQ(o["records_held"], QJsonValue(12));
    EXPECT_EQ(o["clock_drift_s"], QJsonValue(-2.5));
    EXPECT_EQ(o["version"].toString(), "V2.1");
}

TEST(TerminalEventPayload, WhatTheRowHasNotIsNullOrAnEmptyText)
{
    Archive::TerminalStatus row;
    row.terminal = "01,127.0.0.1,8000";
    row.since = kSince;
    row.updatedAt = kSince;
    const QJsonObject o = parsed(Clockd::terminalEventPayload(row, "offline"));
    EXPECT_TRUE(o["last_seen"].isNull());
    EXPECT_TRUE(o["records_held"].isNull());
    EXPECT_TRUE(o["clock_drift_s"].isNull());
    EXPECT_EQ(o["last_error"], QJsonValue(""));
    EXPECT_EQ(o["version"], QJsonValue(""));
}

TEST(TerminalEventPayload, ALocalTimeCarriesThisMachinesOffset)
{
    const QString text = parsed(Clockd::terminalEventPayload(fullRow(), "offline"))["since"].toString();
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)").match(text).hasMatch())
        << text.toStdString();
    EXPECT_EQ(QDateTime::fromString(text, Qt::ISODate), kSince);
}

} // namespace
