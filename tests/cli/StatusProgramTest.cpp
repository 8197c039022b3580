// clockctl status as a process over an archive whose table terminal_status
// was written through Archive::TerminalStatusStore, as clockd writes it, and
// whose outbox has clockd's destinations: the lines and their order, the JSON
// value, and the exit codes a monitoring check tells apart (all online, one
// offline, no status yet, archive not readable), which events waiting leave
// alone.
#include "tests/cli/ChildProcess.h"

#include "archive/Outbox.h"
#include "archive/TerminalStatus.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Archive::TerminalStatus;

QDateTime at(int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 3, 5), QTime(hour, minute, second));
}

TerminalStatus terminalRow(const char *terminal, const char *entry, bool online)
{
    TerminalStatus s;
    s.terminal = QString::fromLatin1(terminal);
    s.entry = QString::fromLatin1(entry);
    s.online = online;
    s.since = at(8, 0, 0);
    s.lastSeen = at(8, 10, 0);
    s.recordsHeld = 120;
    s.clockDriftS = 2;
    s.version = QStringLiteral("V3.2");
    s.updatedAt = at(8, 10, 1);
    s.collector = QStringLiteral("site:42");
    return s;
}

class StatusCommand : public ::testing::Test {
protected:
    std::string db() const { return m_dir.filePath(QStringLiteral("records.sqlite")).toStdString(); }

    void fill(const std::vector<TerminalStatus> &rows) const
    {
        QString error;
        auto store = Archive::TerminalStatusStore::open(QString::fromStdString(db()), &error);
        ASSERT_TRUE(store) << error.toStdString();
        ASSERT_TRUE(store->upsertMany(rows, &error)) << error.toStdString();
    }

    // A site of four terminals, two of them offline, written in no order.
    void fillSite() const
    {
        TerminalStatus late = terminalRow("SN-4", "01,127.0.0.2,8000", false);
        late.since = at(7, 59, 0);
        late.lastSeen = at(7, 58, 30);
        late.clockDriftS = -1.5;
        late.recordsHeld = 7;
        late.lastError = QStringLiteral("不能打开设备");
        TerminalStatus never = terminalRow("03,127.0.0.1,8000", "03,127.0.0.1,8000", false);
        never.lastSeen = std::nullopt;
        never.clockDriftS = std::nullopt;
        never.recordsHeld = std::nullopt;
        never.lastError = QStringLiteral("不能打开设备");
        TerminalStatus fresh = terminalRow("SN-1", "01,127.0.0.1,8000", true);
        fresh.clockDriftS = 0;
        fresh.recordsHeld = 0;
        fill({terminalRow("SN-2", "02,127.0.0.1,8000", true), never, fresh, late});
    }

    // The destinations mqtt, which has passed the events of SN-1 and SN-2
    // (their rows, both online, written with an event each), and webhook.crm,
    // which parked the first and waits for the second.
    void fillEvents() const
    {
        QString error;
        auto outbox = Archive::Outbox::open(QString::fromStdString(db()), &error);
        ASSERT_TRUE(outbox) << error.toStdString();
        for (const char *destination : {"mqtt", "webhook.crm"})
            ASSERT_TRUE(outbox->start(QString::fromLatin1(destination), &error)) << error.toStdString();
        auto store = Archive::TerminalStatusStore::open(QString::fromStdString(db()), &error);
        ASSERT_TRUE(store) << error.toStdString();
        for (const TerminalStatus &row :
             {terminalRow("SN-1", "01,127.0.0.1,8000", true), terminalRow("SN-2", "02,127.0.0.1,8000", true)})
            ASSERT_TRUE(store->upsertWithEvent(row, QStringLiteral("{}"), &error)) << error.toStdString();
        std::vector<Archive::OutboxEvent> events;
        ASSERT_TRUE(outbox->readAfter(QStringLiteral("mqtt"), 0, 10, events, &error)) << error.toStdString();
        ASSERT_EQ(events.size(), 2u);
        ASSERT_TRUE(outbox->advance(QStringLiteral("mqtt"), events[1].id, &error)) << error.toStdString();
        ASSERT_TRUE(outbox->park(QStringLiteral("webhook.crm"), events[0].id, QStringLiteral("422"), &error))
            << error.toStdString();
        ASSERT_TRUE(outbox->advance(QStringLiteral("webhook.crm"), events[0].id, &error))
            << error.toStdString();
    }

    static std::unique_ptr<Process> status(std::vector<std::string> args)
    {
        args.insert(args.begin(), "status");
        return std::make_unique<Process>(CLOCKCTL_PATH, std::move(args), std::vector<std::string>{},
                                         std::vector<std::string>{"CLOCKTOOL_DB"});
    }

    QTemporaryDir m_dir;
};

TEST_F(StatusCommand, OfflineTerminalsComeFirstThenTheDeviceListsOrder)
{
    ASSERT_NO_FATAL_FAILURE(fillSite());
    auto p = status({"--db", db()});
    EXPECT_EQ(p->finish(), 3) << p->errText;
    EXPECT_EQ(p->outText,
              "01,127.0.0.2,8000\tSN-4\toffline since 2026-03-05 07:59:00\tlast seen 2026-03-05 07:58:30\t"
              "drift -1.5 s\t7 records held\t不能打开设备\n"
              "03,127.0.0.1,8000\t03,127.0.0.1,8000\toffline since 2026-03-05 08:00:00\tnever seen\t"
              "drift unknown\trecords held unknown\t不能打开设备\n"
              "01,127.0.0.1,8000\tSN-1\tonline\tlast seen 2026-03-05 08:10:00\tdrift 0 s\t0 records held\n"
              "02,127.0.0.1,8000\tSN-2\tonline\tlast seen 2026-03-05 08:10:00\tdrift +2 s\t120 records held\n"
              "4 terminals: 2 online, 2 offline\n");
    EXPECT_EQ(p->errText, "");
}

TEST_F(StatusCommand, JsonHoldsTheTablesColumnsInTheSameOrder)
{
    ASSERT_NO_FATAL_FAILURE(fillSite());
    auto p = status({"--db", db(), "--json"});
    EXPECT_EQ(p->finish(), 3) << p->errText;
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(p->outText), &parse);
    ASSERT_EQ(parse.error, QJsonParseError::NoError) << p->outText;
    ASSERT_TRUE(doc.isObject()) << p->outText;
    const QJsonObject top = doc.object();
    EXPECT_EQ(top.keys(), (QStringList{"events", "summary", "terminals"}));
    EXPECT_EQ(top["events"], QJsonValue(QJsonArray()));
    EXPECT_EQ(top["summary"].toObject(), (QJsonObject{{"terminals", 4}, {"online", 2}, {"offline", 2}}));
    const QJsonArray terminals = top["terminals"].toArray();
    ASSERT_EQ(terminals.size(), 4);
    QStringList order;
    for (const QJsonValue &t : terminals)
        order << t["terminal"].toString();
    EXPECT_EQ(order, (QStringList{"SN-4", "03,127.0.0.1,8000", "SN-1", "SN-2"}));

    EXPECT_EQ(terminals[0].toObject(), (QJsonObject{{"terminal", "SN-4"},
                                                    {"entry", "01,127.0.0.2,8000"},
                                                    {"online", false},
                                                    {"since", "2026-03-05 07:59:00"},
                                                    {"last_seen", "2026-03-05 07:58:30"},
                                                    {"last_error", QStringLiteral("不能打开设备")},
                                                    {"records_held", 7},
                                                    {"clock_drift_s", -1.5},
                                                    {"version", "V3.2"},
                                                    {"updated_at", "2026-03-05 08:10:01"},
                                                    {"collector", "site:42"}}))
        << p->outText;
    // Unknowns are null, not left out; a known zero stays a number.
    const QJsonObject never = terminals[1].toObject();
    for (const char *column : {"last_seen", "records_held", "clock_drift_s"})
        EXPECT_TRUE(never[column].isNull()) << column << ": " << p->outText;
    EXPECT_EQ(terminals[2].toObject()["records_held"], QJsonValue(0));
    EXPECT_EQ(terminals[2].toObject()["clock_drift_s"], QJsonValue(0.0));
}

// Each destination of clockd's events: how many wait, since when and how
// long, how many it parked; after the terminals, before the summary.
TEST_F(StatusCommand, EachDestinationsEventsComeBeforeTheSummary)
{
    ASSERT_NO_FATAL_FAILURE(fillEvents());
    ASSERT_NO_FATAL_FAILURE(fillSite());
    auto p = status({"--db", db()});
    EXPECT_EQ(p->finish(), 3) << p->errText;
    EXPECT_EQ(p->errText, "");
    std::vector<std::string> lines;
    std::istringstream text(p->outText);
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 7u) << p->outText;
    EXPECT_EQ(lines[4], "events\tmqtt\t0 waiting\t0 parked");
    const std::regex waiting("events\twebhook\\.crm\t1 waiting since 2026-03-05 08:10:01 "
                             "\\((\\d+ s|\\d+ min|\\d+ h \\d+ min|\\d+ d \\d+ h)\\)\t1 parked");
    EXPECT_TRUE(std::regex_match(lines[5], waiting)) << lines[5];
    EXPECT_EQ(lines[6], "4 terminals: 2 online, 2 offline");
}

TEST_F(StatusCommand, JsonHoldsEachDestinationsEventsAndTheOldestOnesAge)
{
    ASSERT_NO_FATAL_FAILURE(fillEvents());
    ASSERT_NO_FATAL_FAILURE(fillSite());
    const QDateTime written = at(8, 10, 1);
    const QDateTime before = QDateTime::currentDateTime();
    auto p = status({"--db", db(), "--json"});
    EXPECT_EQ(p->finish(), 3) << p->errText;
    const QDateTime after = QDateTime::currentDateTime();
    const QJsonObject top = QJsonDocument::fromJson(QByteArray::fromStdString(p->outText)).object();
    const QJsonArray events = top["events"].toArray();
    ASSERT_EQ(events.size(), 2) << p->outText;
    const QJsonObject mqtt = events[0].toObject();
    EXPECT_EQ(mqtt["destination"], QJsonValue("mqtt"));
    EXPECT_EQ(mqtt["depth"], QJsonValue(0));
    EXPECT_EQ(mqtt["parked"], QJsonValue(0));
    EXPECT_TRUE(mqtt["oldest_waiting"].isNull()) << p->outText;
    EXPECT_TRUE(mqtt["oldest_waiting_age_s"].isNull()) << p->outText;
    QJsonObject crm = events[1].toObject();
    EXPECT_EQ(crm["destination"], QJsonValue("webhook.crm"));
    EXPECT_EQ(crm["depth"], QJsonValue(1));
    EXPECT_EQ(crm["parked"], QJsonValue(1));
    EXPECT_EQ(crm["oldest_waiting"], QJsonValue("2026-03-05 08:10:01"));
    EXPECT_LT(mqtt["position"].toInteger(), crm["position"].toInteger() + 2);
    EXPECT_GT(crm["position"].toInteger(), 0);
    // The age is counted while the command runs.
    const qint64 age = crm["oldest_waiting_age_s"].toInteger(-1);
    EXPECT_GE(age, std::max<qint64>(0, written.secsTo(before) - 1)) << p->outText;
    EXPECT_LE(age, std::max<qint64>(0, written.secsTo(after) + 1)) << p->outText;
}

TEST_F(StatusCommand, HasItsOwnHelp)
{
    auto p = status({"--help"});
    EXPECT_EQ(p->finish(), 0);
    EXPECT_NE(p->outText.find("usage: clockctl status [--db FILE|URI] [--json]"), std::string::npos)
        << p->outText;
    EXPECT_NE(p->outText.find("3 a terminal\noffline"), std::string::npos) << p->outText;
}

// --- exit codes --------------------------------------------------------------------------

enum class Given {
    Site,
    AllOnline,
    AllOnlineEventsWaiting,
    OneOfflineAlone,
    Empty,
    EventsWithoutStatus,
    Missing,
    NoDatabase,
    PostgresRefused
};

struct ExitCase {
    const char *name;
    Given archive;
    bool json;
    int exit;
    std::string out; // standard output's last line
    std::string err; // held by standard error's one line
};

void PrintTo(const ExitCase &c, std::ostream *os) { *os << c.name; }

const ExitCase kExitCases[] = {
    {"all_online", Given::AllOnline, false, 0, "2 terminals: 2 online, 0 offline", ""},
    {"all_online_with_events_waiting", Given::AllOnlineEventsWaiting, false, 0,
     "2 terminals: 2 online, 0 offline", ""},
    {"some_offline", Given::Site, false, 3, "4 terminals: 2 online, 2 offline", ""},
    {"one_terminal_offline", Given::OneOfflineAlone, false, 3, "1 terminal: 0 online, 1 offline", ""},
    {"no_status_yet", Given::Empty, false, 0, "no terminal status yet: is clockd running?", ""},
    {"no_status_yet_json", Given::Empty, true, 0,
     R"({"events":[],"summary":{"offline":0,"online":0,"terminals":0},"terminals":[]})", ""},
    {"events_without_status_yet", Given::EventsWithoutStatus, false, 0,
     "no terminal status yet: is clockd running?", ""},
    {"all_online_json", Given::AllOnline, true, 0, "", ""},
    {"no_archive_file", Given::Missing, false, 1, "", "clockctl: there is no archive file "},
    {"no_archive_file_json", Given::Missing, true, 1, "", "clockctl: there is no archive file "},
    {"file_is_no_database", Given::NoDatabase, false, 1, "", "clockctl: cannot open the archive ("},
    {"database_refuses_the_connection", Given::PostgresRefused, false, 1, "",
     "clockctl: cannot connect to the archive (postgresql://watcher@127.0.0.1:1/site):"},
};

class StatusExit : public StatusCommand, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(StatusExit, TellsAllOnlineFromAnyOfflineFromUnreadable)
{
    const ExitCase &c = GetParam();
    std::string location = db();
    switch (c.archive) {
    case Given::Site: ASSERT_NO_FATAL_FAILURE(fillSite()); break;
    case Given::AllOnline:
        ASSERT_NO_FATAL_FAILURE(fill({terminalRow("SN-1", "01,127.0.0.1,8000", true),
                                      terminalRow("SN-2", "02,127.0.0.1,8000", true)}));
        break;
    case Given::AllOnlineEventsWaiting: ASSERT_NO_FATAL_FAILURE(fillEvents()); break;
    case Given::EventsWithoutStatus: {
        ASSERT_NO_FATAL_FAILURE(fillEvents());
        QString error;
        auto store = Archive::TerminalStatusStore::open(QString::fromStdString(location), &error);
        ASSERT_TRUE(store) << error.toStdString();
        for (const char *terminal : {"SN-1", "SN-2"})
            ASSERT_TRUE(store->remove(QString::fromLatin1(terminal), &error)) << error.toStdString();
        break;
    }
    case Given::OneOfflineAlone:
        ASSERT_NO_FATAL_FAILURE(fill({terminalRow("SN-1", "01,127.0.0.1,8000", false)}));
        break;
    case Given::Empty: ASSERT_NO_FATAL_FAILURE(fill({})); break;
    case Given::Missing: break;
    case Given::NoDatabase: std::ofstream(location) << "these are not the pages of a database\n"; break;
    case Given::PostgresRefused: location = "postgresql://watcher:right%20horse@127.0.0.1:1/site"; break;
    }
    std::vector<std::string> args{"--db", location};
    if (c.json)
        args.push_back("--json");
    auto p = status(args);
    EXPECT_EQ(p->finish(), c.exit) << p->outText << p->errText;
    if (!c.out.empty()) {
        ASSERT_FALSE(p->outText.empty());
        const std::string text = p->outText.substr(0, p->outText.size() - 1);
        EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.out) << p->outText;
    }
    if (c.json && c.exit != 1) {
        EXPECT_TRUE(QJsonDocument::fromJson(QByteArray::fromStdString(p->outText)).isObject()) << p->outText;
    }
    if (c.err.empty()) {
        EXPECT_EQ(p->errText, "");
        return;
    }
    EXPECT_EQ(p->outText, "");
    EXPECT_EQ(p->errText.rfind(c.err, 0), 0u) << p->errText;
    EXPECT_EQ(std::count(p->errText.begin(), p->errText.end(), '\n'), 1) << p->errText;
    EXPECT_EQ(p->errText.find("horse"), std::string::npos) << p->errText;
    if (c.archive == Given::Missing) {
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(location)));
    }
}

INSTANTIATE_TEST_SUITE_P(Exit, StatusExit, ::testing::ValuesIn(kExitCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
