// clockd with an SQLite archive that cannot grow, as on a full disk: no
// record is cleared while the archive cannot store it, /healthz answers 503
// with the reason and the log says it once; when there is room again the
// collection goes on and every swipe is stored once.
//
// The full disk is the file-size limit (RLIMIT_FSIZE) of the clockd process,
// which needs neither root nor a file system of its own: a write past it
// fails as a write to a full disk does, and lifting the limit of the running
// process gives the room back.
#include "tests/clockd/ClockdSite.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using namespace clockdtest;

class ClockdDiskFull : public ClockdSite {
protected:
    ClockdDiskFull() : ClockdSite("full") {}

    int healthStatus() const
    {
        const auto h = get("/healthz");
        return h ? h->status : 0;
    }
};

// The journal (the WAL file, made anew at the start) may take 64 KiB: a few
// polls' rows, then every commit fails. The SQLite file itself is larger
// already and cannot grow either.
constexpr rlim_t kRoom = 64 * 1024;

TEST_F(ClockdDiskFull, NothingIsClearedUntilTheArchiveStoresAgain)
{
    const std::vector<int> ids{1, 2, 3, 4};
    // A first run makes the archive and its rows of each terminal.
    ASSERT_TRUE(startClockd());
    for (int id : ids)
        ASSERT_TRUE(swipe(id, std::to_string(53000000 + id)));
    ASSERT_TRUE(eventually([&] { return heldOn(ids) == 0 && archivedTotal() == 4; }));
    ::kill(clockd->pid, SIGTERM);
    ASSERT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
    // Closed cleanly, the archive is one file: its journal went into it.
    ASSERT_FALSE(fs::exists(archivePath() + "-wal"));

    ASSERT_TRUE(startClockd(kRoom));
    // An idle poll asks nothing of the archive, so the room goes only as
    // records are stored: swipes go on, one at a time, until one cannot be.
    ASSERT_TRUE(eventually([&] { return healthStatus() == 200; })) << clockd->errText;
    std::map<int, std::vector<std::string>> swiped;
    int next = 0;
    const auto swipeOne = [&] {
        const int id = ids[static_cast<size_t>(next) % ids.size()];
        swiped[id].push_back(std::to_string(54000000 + next++));
        return swipe(id, swiped[id].back());
    };
    for (int round = 0; round < 2000 && healthStatus() != 503; ++round) {
        ASSERT_TRUE(swipeOne());
        ASSERT_TRUE(eventually([&] { return heldOn(ids) == 0 || healthStatus() == 503; })) << clockd->errText;
    }
    ASSERT_EQ(healthStatus(), 503) << "the room never ran out";
    const double stored = metric("clockd_records_stored_total");
    const double cleared = metric("clockd_clears_total", {{"outcome", "confirmed"}}, 0);
    // Now nothing more is stored, so nothing more is cleared.
    const int heldBefore = heldOn(ids);
    for (int n = 0; n < 8; ++n)
        ASSERT_TRUE(swipeOne());
    const double taken = metric("clockd_records_taken_total");
    // Each of them handed over again and again, never stored.
    ASSERT_TRUE(eventually([&] { return metric("clockd_records_taken_total") >= taken + 16; }))
        << clockd->errText;
    EXPECT_EQ(heldOn(ids), heldBefore + 8);
    EXPECT_EQ(metric("clockd_records_stored_total"), stored);
    EXPECT_EQ(metric("clockd_clears_total", {{"outcome", "confirmed"}}, 0), cleared);
    EXPECT_EQ(metric("clockd_archive_up"), 0);

    const auto health = get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 503);
    const QJsonObject h = QJsonDocument::fromJson(QByteArray::fromStdString(health->body)).object();
    EXPECT_EQ(h["status"].toString(), "unavailable");
    EXPECT_TRUE(h["reason"].toString().startsWith("archive: ")) << health->body;
    EXPECT_TRUE(h["reason"].toString().contains(QString::fromStdString(archivePath()))) << health->body;
    // Said once, not at each poll.
    EXPECT_EQ(logLines([&](const std::string &l) {
                  return l.starts_with("<3>archive: ") && l.find(archivePath()) != std::string::npos &&
                         l.ends_with(" (nothing is cleared until it answers)");
              }),
              1)
        << clockd->errText;
    EXPECT_EQ(logged("archive: answering again"), 0);

    ASSERT_TRUE(liftFileSizeLimit());
    ASSERT_TRUE(eventually([&] { return heldOn(ids) == 0 && healthStatus() == 200; })) << clockd->errText;
    ASSERT_TRUE(waitLogged("<5>archive: answering again"));
    EXPECT_EQ(metric("clockd_archive_up"), 1);
    ::kill(clockd->pid, SIGTERM);
    EXPECT_EQ(clockd->finish(kPatience), 0) << clockd->errText;
    EXPECT_EQ(logged("archive: answering again"), 1);

    const auto all = archived();
    EXPECT_EQ(all.size(), static_cast<size_t>(4 + next));
    for (const auto &[id, cards] : swiped)
        for (const std::string &card : cards)
            EXPECT_EQ(all.count(card) ? all.at(card) : 0, 1) << card;
}

} // namespace
