// clockctl events replay as a process over an archive whose outbox holds two
// terminal events and, unless a case says otherwise, clockd's destinations
// mqtt and webhook.crm, on both back ends: the lines and the JSON value, the
// copies left in the outbox for each destination, and the errors and exit
// codes of a bad time, an unknown destination and an archive that cannot be
// opened.
#include "tests/cli/ChildProcess.h"

#include "archive/Outbox.h"
#include "archive/TerminalStatus.h"
#include "tests/archive/ArchiveLocationFixture.h"
#include "tests/support/ArchiveBackends.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Archive::Backend;

std::unique_ptr<Process> clockctlEvents(std::vector<std::string> args)
{
    args.insert(args.begin(), {"events", "replay"});
    return std::make_unique<Process>(CLOCKCTL_PATH, std::move(args), std::vector<std::string>{},
                                     std::vector<std::string>{"CLOCKTOOL_DB"});
}

// Terminal SN-1 went offline on March 5th at 8:10 and came back at 9:30:
// two events in the outbox.
void writeEvents(const QString &location)
{
    QString error;
    auto store = Archive::TerminalStatusStore::open(location, &error);
    ASSERT_TRUE(store) << error.toStdString();
    for (const QTime &time : {QTime(8, 10), QTime(9, 30)}) {
        Archive::TerminalStatus row;
        row.terminal = QStringLiteral("SN-1");
        row.entry = QStringLiteral("01,127.0.0.1,8000");
        row.online = time.hour() == 9;
        row.since = QDateTime(QDate(2026, 3, 5), time);
        row.updatedAt = row.since;
        ASSERT_TRUE(store->upsertWithEvent(row, QStringLiteral("{}"), &error)) << error.toStdString();
    }
}

struct ReplayCase {
    const char *name;
    std::vector<std::string> args; // after "events replay --db LOCATION"
    bool destinations;             // mqtt and webhook.crm started
    int exit;
    std::string out;        // standard output, whole
    std::string err;        // what standard error's first line holds; empty: nothing said
    int64_t mqttCopies = 0; // copies in the outbox after the run
    int64_t crmCopies = 0;
};

void PrintTo(const ReplayCase &c, std::ostream *os) { *os << c.name; }

const ReplayCase kReplayCases[] = {
    {"one_destination",
     {"--since", "2026-03-05", "--destination", "webhook.crm"},
     true,
     0,
     "queued 2 events for webhook.crm again; clockd sends them\n",
     "",
     0,
     2},
    {"every_destination",
     {"--since", "2026-03-05"},
     true,
     0,
     "queued 2 events for mqtt again; clockd sends them\n"
     "queued 2 events for webhook.crm again; clockd sends them\n",
     "",
     2,
     2},
    {"since_a_time_of_day",
     {"--since", "2026-03-05 09:00:00", "--destination", "mqtt"},
     true,
     0,
     "queued 1 event for mqtt again; clockd sends them\n",
     "",
     1,
     0},
    {"nothing_since",
     {"--since", "2026-03-06"},
     true,
     0,
     "queued 0 events for mqtt again; clockd sends them\n"
     "queued 0 events for webhook.crm again; clockd sends them\n",
     ""},
    {"json",
     {"--since", "2026-03-05", "--json"},
     true,
     0,
     R"({"queued":[{"destination":"mqtt","events":2},{"destination":"webhook.crm","events":2}],)"
     R"("since":"2026-03-05 00:00:00"})"
     "\n",
     "",
     2,
     2},
    {"unknown_destination",
     {"--since", "2026-03-05", "--destination", "webhook.erp"},
     true,
     1,
     "",
     R"(has no destination "webhook.erp" (it was never started); it has mqtt, webhook.crm)"},
    {"no_destination_yet",
     {"--since", "2026-03-05"},
     false,
     1,
     "",
     ": it has no destination yet (clockd starts one for each it delivers to)"},
    {"time_that_is_no_day",
     {"--since", "2026-02-30"},
     true,
     2,
     "",
     R"(clockctl: --since wants "yyyy-MM-dd" or "yyyy-MM-dd hh:mm:ss")"},
    {"time_of_another_form", {"--since", "05.03.2026"}, true, 2, "", "clockctl: --since wants "},
    {"no_time", {"--destination", "mqtt"}, true, 2, "", "clockctl: replay wants --since"},
};

class EventsReplay : public ::testing::TestWithParam<std::tuple<ReplayCase, Backend>> {};

TEST_P(EventsReplay, QueuesCopiesOrSaysWhyNot)
{
    const auto &[c, backend] = GetParam();
    archivetest::ArchiveLocationFixture location(backend);
    ASSERT_NO_FATAL_FAILURE(location.create());
    ASSERT_NO_FATAL_FAILURE(writeEvents(location.location()));
    if (c.destinations) {
        QString error;
        auto outbox = Archive::Outbox::open(location.location(), &error);
        ASSERT_TRUE(outbox) << error.toStdString();
        for (const char *destination : {"mqtt", "webhook.crm"})
            ASSERT_TRUE(outbox->start(QString::fromLatin1(destination), &error)) << error.toStdString();
    }
    std::vector<std::string> args{"--db", location.location().toStdString()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto p = clockctlEvents(args);
    EXPECT_EQ(p->finish(), c.exit) << p->outText << p->errText;
    EXPECT_EQ(p->outText, c.out);
    if (c.err.empty()) {
        EXPECT_EQ(p->errText, "");
    } else {
        const std::string first = p->errText.substr(0, p->errText.find('\n'));
        EXPECT_EQ(first.rfind("clockctl: ", 0), 0u) << p->errText;
        EXPECT_NE(first.find(c.err), std::string::npos) << p->errText;
    }
    for (const auto &[destination, copies] :
         {std::pair{"mqtt", c.mqttCopies}, std::pair{"webhook.crm", c.crmCopies}}) {
        EXPECT_EQ(location.rawAnswer(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE destination = '%1'"
                                                    " AND replay_of IS NOT NULL")
                                         .arg(QString::fromLatin1(destination))),
                  QString::number(copies))
            << destination;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EventsReplay,
                         ::testing::Combine(::testing::ValuesIn(kReplayCases),
                                            ::testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    Archive::backendName(std::get<1>(info.param));
                         });

// --- an archive that cannot be opened ---------------------------------------------------

struct UnopenedCase {
    const char *name;
    bool sqliteFile; // a file in a temporary folder that is not there, else `location`
    std::string location;
    std::string err; // standard error's one line starts so
};

void PrintTo(const UnopenedCase &c, std::ostream *os) { *os << c.name; }

const UnopenedCase kUnopenedCases[] = {
    {"no_archive_file", true, "", "clockctl: there is no archive file "},
    {"database_refuses_the_connection", false, "postgresql://watcher:right%20horse@127.0.0.1:1/site",
     "clockctl: cannot connect to the archive (postgresql://watcher@127.0.0.1:1/site):"},
};

class EventsReplayUnopened : public ::testing::TestWithParam<UnopenedCase> {};

TEST_P(EventsReplayUnopened, SaysSoOnOneLineAndCreatesNothing)
{
    const UnopenedCase &c = GetParam();
    QTemporaryDir dir;
    const std::string location =
        c.sqliteFile ? dir.filePath(QStringLiteral("records.sqlite")).toStdString() : c.location;
    auto p = clockctlEvents({"--since", "2026-03-05", "--db", location});
    EXPECT_EQ(p->finish(), 1) << p->outText << p->errText;
    EXPECT_EQ(p->outText, "");
    EXPECT_EQ(p->errText.rfind(c.err, 0), 0u) << p->errText;
    EXPECT_EQ(std::count(p->errText.begin(), p->errText.end(), '\n'), 1) << p->errText;
    EXPECT_EQ(p->errText.find("horse"), std::string::npos) << p->errText;
    if (c.sqliteFile) {
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(location)));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EventsReplayUnopened, ::testing::ValuesIn(kUnopenedCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EventsCommand, GroupAndReplayHaveTheirOwnHelp)
{
    auto group = std::make_unique<Process>(CLOCKCTL_PATH, std::vector<std::string>{"events", "--help"});
    EXPECT_EQ(group->finish(), 0);
    EXPECT_NE(
        group->outText.find("  events replay --since TIME [--destination NAME] [--db FILE|URI] [--json]"),
        std::string::npos)
        << group->outText;
    auto replay = clockctlEvents({"--help"});
    EXPECT_EQ(replay->finish(), 0);
    EXPECT_NE(replay->outText.find("usage: clockctl events replay --since TIME [--destination NAME]"),
              std::string::npos)
        << replay->outText;
    EXPECT_NE(replay->outText.find("--since TIME (required)"), std::string::npos) << replay->outText;
    auto bare = std::make_unique<Process>(CLOCKCTL_PATH, std::vector<std::string>{"events"});
    EXPECT_EQ(bare->finish(), 2);
    EXPECT_EQ(bare->errText.rfind("clockctl: events wants replay\n", 0), 0u) << bare->errText;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
