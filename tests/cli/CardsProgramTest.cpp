// clockctl cards as a process against clocksim: a thousand door cards pushed
// to three terminals behind three endpoints, a diff that finds a card taken
// away and one changed at the keypad, --replace leaving exactly the file's
// list, bad files refused before any terminal is called, and a terminal that
// stops answering in the middle of a push; the list from the archive's table.
#include "tests/cli/SimSiteFixture.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Gives distinct eight-digit numbers for the indexes used here, up to 80000999, within the ten
// characters that the CardTooLong case shows to be the limit.
std::string card(int i) { return std::to_string(80000000 + i); }

// A door card list of n cards, the header first.
std::string doorList(int n, int from = 0)
{
    std::ostringstream out;
    // The lines end in CRLF here, while other lists in these tests end in LF, so both endings are
    // read. The rows below leave pwd4 empty and write right2 as one digit on purpose: the tool has
    // to fill them out.
    out << "card,pwd6,pwd4,right2,readers\r\n";
    for (int i = from; i < from + n; ++i)
        out << card(i) << ",9071,,5,0102\r\n";
    return out.str();
}

// The same row as doorList writes, in the filled-out form the terminal stores: 9071 becomes
// 9071FF, the empty pwd4 becomes FFFF and 5 becomes 05. Card 7 reads 80000007,9071FF,FFFF,05,0102.
// It must change together with the row in doorList.
std::string doorText(int i) { return card(i) + ",9071FF,FFFF,05,0102"; }

// Counts lines that begin with the prefix. rfind with position 0 matches at the start of the line
// and nowhere else, so the same text further along a line is not counted.
int countLines(const std::string &text, const std::string &prefix)
{
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// clocksim with terminals 01, 02 and 03, each behind its own loopback host.
class Cards : public SimSiteFixture {
protected:
    Cards() : SimSiteFixture("cards", 3) {}

    // What the simulator holds for one terminal, as text lines. The digit after "card" tells the
    // lists apart: door cards are under 0 and attendance cards under 1.
    std::string cardsOf(int id) const { return stored(id, "cards"); }
};

TEST_F(Cards, AThousandDoorCardsReachThreeTerminalsAndASecondPushChangesNothing)
{
    const std::string list = file("door.csv", doorList(1000));
    auto p = clockctl({"cards", "push", list, entry(1), entry(2), entry(3), "--kind", "door"});
    // The default wait of finish() is 20 seconds; three thousand registrations get 120. A push
    // still running after that yields -1, which fails here as well.
    ASSERT_EQ(p->finish(std::chrono::seconds(120)), 0) << p->errText;
    for (int id : {1, 2, 3}) {
        EXPECT_NE(p->outText.find(entry(id) + "\tadded 1000, changed 0, unchanged 0, failed 0"),
                  std::string::npos)
            << p->outText;
        const std::string held = cardsOf(id);
        EXPECT_EQ(countLines(held, "card 0 "), 1000);
        // The last card of the file, 80000999, in its stored form: the list arrived to its end and
        // the short fields were filled out.
        EXPECT_NE(held.find("card 0 " + doorText(999) + "\n"), std::string::npos);
    }
    auto again = clockctl({"cards", "push", list, entry(1), entry(2), entry(3), "--kind", "door", "--json"});
    ASSERT_EQ(again->finish(std::chrono::seconds(120)), 0) << again->errText;
    EXPECT_EQ(countLines(again->outText, "{\"added\":0,\"changed\":0,"), 3) << again->outText;
    // With --json a terminal's result is one object on its own line. Three in all, together with
    // the three counted above, means that no object reports anything added or changed.
    EXPECT_EQ(countLines(again->outText, "{"), 3);
    EXPECT_NE(again->outText.find("\"unchanged\":1000"), std::string::npos) << again->outText;
}

TEST_F(Cards, DiffFindsACardTakenAwayAndOneChangedAtTheKeypad)
{
    const std::string list = file("door.csv", doorList(1000));
    ASSERT_EQ(clockctl({"cards", "push", list, entry(1), entry(2), "--kind", "door"})
                  ->finish(std::chrono::seconds(120)),
              0);
    // Alters the simulator's list directly, without clockctl. Two commands go in one call and each
    // gets its own "ok" line. Terminal 1 is left alone, so that the diff has one terminal that
    // agrees and one that does not.
    ASSERT_EQ(
        control(controlPort, "uncard 02 0 " + card(5) + "\ncard 02 0 " + card(9) + ",000000,FFFF,01,01\n"),
        "ok\nok\n");
    auto p = clockctl({"cards", "diff", list, entry(1), entry(2), "--kind", "door"});
    // A diff exits with 1 when a list differs and with 0 when all agree; 2 is kept for a list that
    // was refused and 3 for a terminal that stopped answering.
    EXPECT_EQ(p->finish(std::chrono::seconds(120)), 1) << p->errText;
    EXPECT_NE(p->outText.find(entry(1) + "\tmissing 0, different 0, more on the terminal 0\n"),
              std::string::npos)
        << p->outText;
    EXPECT_NE(p->outText.find(entry(2) + "\tmissing 1, different 1, more on the terminal 0\n"),
              std::string::npos)
        << p->outText;
    // The header is line 1: card i is on line i + 2.
    EXPECT_NE(p->outText.find(entry(2) + "\tmissing\tline 7\t" + card(5) + "\n"), std::string::npos)
        << p->outText;
    // The file's side is shown filled out as well, not as typed in the CSV, so both sides can be
    // compared by eye.
    EXPECT_NE(p->outText.find(entry(2) + "\tdifferent\tline 11\t" + card(9) + "\tfile " + doorText(9) +
                              "\tterminal " + card(9) + ",000000,FFFF,01,01\n"),
              std::string::npos)
        << p->outText;

    // A push puts both right, and the terminals agree again.
    auto push = clockctl({"cards", "push", list, entry(2), "--kind", "door"});
    EXPECT_EQ(push->finish(std::chrono::seconds(120)), 0) << push->errText;
    // Of 1000 cards, card 5 is added again and card 9 is overwritten, which leaves 998 that need
    // no write.
    EXPECT_NE(push->outText.find("added 1, changed 1, unchanged 998, failed 0"), std::string::npos)
        << push->outText;
    EXPECT_EQ(clockctl({"cards", "diff", list, entry(1), entry(2), "--kind", "door"})
                  ->finish(std::chrono::seconds(120)),
              0);
}

TEST_F(Cards, ReplaceLeavesExactlyTheFilesList)
{
    ASSERT_EQ(
        clockctl({"cards", "push", file("old.csv", doorList(300)), entry(3), "--kind", "door"})->finish(), 0);
    ASSERT_EQ(control(controlPort, "card 03 3 1,99\n"), "ok\n"); // a door range the file does not have
    // Cards 250 to 449, overlapping the old list of 0 to 299 in 250 to 299, so that some cards
    // stay, some go and some are new.
    const std::string list = file("new.csv", doorList(200, 250));
    auto diff = clockctl({"cards", "diff", list, entry(3), "--kind", "door"});
    EXPECT_EQ(diff->finish(), 1);
    // Missing are cards 300 to 449, which is 150. More on the terminal are cards 0 to 249 plus the
    // one range, 250 + 1 = 251. The 50 shared cards are the same and appear in neither number.
    EXPECT_NE(diff->outText.find("missing 150, different 0, more on the terminal 251"), std::string::npos)
        << diff->outText;

    auto p = clockctl({"cards", "push", list, entry(3), "--kind", "door", "--replace"});
    ASSERT_EQ(p->finish(std::chrono::seconds(60)), 0) << p->errText;
    EXPECT_NE(
        p->outText.find(entry(3) + "\temptied, registered 200 of 200, failed 0, the terminal counts 200"),
        std::string::npos)
        << p->outText;
    const std::string held = cardsOf(3);
    EXPECT_EQ(countLines(held, "card 0 "), 200);
    EXPECT_EQ(countLines(held, "range "), 0);
    // The two edges: 249 is the last card that only the old list had, 449 the last one of the new
    // list.
    EXPECT_EQ(held.find("card 0 " + doorText(249) + "\n"), std::string::npos);
    EXPECT_NE(held.find("card 0 " + doorText(449) + "\n"), std::string::npos);
    EXPECT_EQ(clockctl({"cards", "diff", list, entry(3), "--kind", "door"})->finish(), 0);
}

TEST_F(Cards, ATerminalThatStopsAnsweringIsSaidWithTheCommandToFinish)
{
    const std::string list = file("door.csv", doorList(300));
    // The 101st registration is carried out but its reply is lost.
    ASSERT_NE(control(controlPort,
                      "fault 127.0.0.2:" + std::to_string(ports[1]) + " noanswer cmd 30 skip 100 limit 1\n")
                  .find("ok"),
              std::string::npos);
    auto p = clockctl({"cards", "push", list, entry(1), entry(2), "--kind", "door", "--timeout", "300"});
    // Exit code 3 stands for the whole run even though terminal 1 took its full list: one
    // terminal's failure neither stops the other nor is hidden by it.
    EXPECT_EQ(p->finish(std::chrono::seconds(60)), 3) << p->errText;
    EXPECT_NE(p->outText.find(entry(1) + "\tadded 300, changed 0, unchanged 0, failed 0\n"),
              std::string::npos)
        << p->outText;
    // Only what the terminal confirmed counts as done.
    EXPECT_NE(p->outText.find(entry(2) + "\tadded 100, changed 0, unchanged 0, failed 0, not done 200\n"),
              std::string::npos)
        << p->outText;
    // The command names the list and terminal 2 alone, since terminal 1 has nothing left to do.
    const std::string finish =
        "To finish, run: clockctl cards push " + list + " " + entry(2) + " --kind door";
    EXPECT_NE(
        p->errText.find("the terminal stopped answering (result 10) at line 102: 200 entries were not done"),
        std::string::npos)
        << p->errText;
    EXPECT_NE(p->errText.find(finish), std::string::npos) << p->errText;

    auto again = clockctl({"cards", "push", list, entry(2), "--kind", "door"});
    EXPECT_EQ(again->finish(std::chrono::seconds(60)), 0) << again->errText;
    // The 100 confirmed cards and the one whose reply was lost are found in place, 101 in all, and
    // 300 - 101 = 199 are added. The fault was limited to one reply, so this push runs through.
    EXPECT_NE(again->outText.find("added 199, changed 0, unchanged 101, failed 0"), std::string::npos)
        << again->outText;
}

TEST_F(Cards, AnEmptyFileEmptiesAListOnlyWhenAllowed)
{
    ASSERT_EQ(clockctl({"cards", "push", file("old.csv", doorList(5)), entry(1), "--kind", "door"})->finish(),
              0);
    // A list without cards still has its header; a file without the right header is refused for
    // another reason.
    const std::string empty = file("empty.csv", "card,pwd6,pwd4,right2,readers\n");
    auto refused = clockctl({"cards", "push", empty, entry(1), "--kind", "door", "--replace"});
    EXPECT_EQ(refused->finish(), 2);
    EXPECT_NE(refused->errText.find("--allow-empty"), std::string::npos) << refused->errText;
    // The refusal has to come before the terminal is emptied: all five old cards are still there.
    EXPECT_EQ(countLines(cardsOf(1), "card 0 "), 5);
    auto allowed =
        clockctl({"cards", "push", empty, entry(1), "--kind", "door", "--replace", "--allow-empty"});
    EXPECT_EQ(allowed->finish(), 0) << allowed->errText;
    EXPECT_EQ(countLines(cardsOf(1), "card 0 "), 0);
}

// --- bad files: refused before any terminal is called ------------------------

struct BadFile {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold
    // nothing but letters, digits and underscores, as gtest requires.
    const char *name;
    const char *kind;
    // A std::string and not a pointer, because some of the texts are put together at run time.
    std::string text;
    // What must follow the file's path and a colon on standard error.
    const char *message;
};
// gtest finds this by the type of its argument, so it must stay in the namespace of BadFile.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const BadFile &b, std::ostream *os) { *os << b.name; }

class CardsBadFile : public Cards, public ::testing::WithParamInterface<BadFile> {};

TEST_P(CardsBadFile, IsRefusedBeforeAnyFrameGoesOut)
{
    const std::string list = file("bad.csv", GetParam().text);
    auto p = clockctl({"cards", "push", list, entry(1), "--kind", GetParam().kind});
    EXPECT_EQ(p->finish(), 2);
    EXPECT_NE(p->errText.find(list + ": " + GetParam().message), std::string::npos) << p->errText;
    EXPECT_NE(p->errText.find("nothing was sent"), std::string::npos) << p->errText;
    // The simulator is running and would note a call, so an empty trace shows that the whole file
    // is checked first. ExtraColumn has a good row before the bad one, and that row must not go
    // out either.
    EXPECT_EQ(simTrace().find("CALL"), std::string::npos) << "a connection was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Files, CardsBadFile,
    ::testing::Values(BadFile{"MissingColumn", "door", "card,pwd6,pwd4,right2,readers\n1,1,1,1\n",
                              "line 2: 4 fields where door wants 5"},
                      BadFile{"ExtraColumn", "attendance", "card,name\n1,Li\n2,Wang,HR\n",
                              "line 3: 3 fields where attendance wants 2"},
                      BadFile{"DuplicatedCard", "black", "card\n1\n2\n1\n",
                              "line 4: card 1 is already on line 2"},
                      BadFile{"CardTooLong", "door", doorList(3) + "12345678901,,,1,\n",
                              "line 5: the card number 12345678901 is longer than 10 characters"},
                      BadFile{"NameTooLongForATerminal", "attendance",
                              "card,name\n1," + std::string(8200, 'x') + "\n", "line 2: 内容太长"},
                      BadFile{"WrongHeader", "attendance", doorList(2),
                              "line 1: the first line must be the header card,name"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Cards, ANameOf200CharactersIsCarriedWhole)
{
    std::string name;
    for (int i = 0; i < 200; ++i)
        name += "\xE5\xBC\xA0"; // 张
    // The byte order mark must be skipped, or the header would not match card,name. The literal is
    // split after it because a \x escape takes in all hex digits that follow, and the c and a of
    // "card" are such digits.
    const std::string list = file("names.csv", "\xEF\xBB\xBF"
                                               "card,name\r\n1," +
                                                   name + "\r\n");
    ASSERT_EQ(clockctl({"cards", "push", list, entry(1), "--kind", "attendance"})->finish(), 0);
    // The diff reads the name back and compares it with the file, so a name cut short on the way
    // would give 1 here. The 200 characters are 600 bytes in UTF-8.
    EXPECT_EQ(clockctl({"cards", "diff", list, entry(1), "--kind", "attendance"})->finish(), 0);
}

// --- the list from the archive's table cards -----------------------------------

// Rows written as an attendance system would, into an archive that clockctl
// created.
void addRows(const std::string &db, const std::vector<std::string> &inserts)
{
    {
        // The inner block ends the life of the handle and the queries before removeDatabase is
        // called; Qt warns that a connection is still in use otherwise. The connection has its own
        // name and is not the default one.
        QSqlDatabase sql = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cards-test"));
        sql.setDatabaseName(QString::fromStdString(db));
        ASSERT_TRUE(sql.open());
        for (const std::string &insert : inserts) {
            QSqlQuery query(sql);
            ASSERT_TRUE(query.exec(QString::fromStdString(insert))) << insert;
        }
    }
    // Frees the name, since a test may call addRows more than once.
    QSqlDatabase::removeDatabase(QStringLiteral("cards-test"));
}

TEST_F(Cards, TheListComesFromTheArchivesTable)
{
    const std::string db = (dir / "records.sqlite").string();
    ASSERT_EQ(clockctl({"export", "--from", "2000-01-01", "--to", "2000-01-02", "--db", db, "--out",
                        (dir / "none.csv").string()})
                  ->finish(),
              0); // creates the archive's tables
    // The door row stands between the two attendance rows, so the push has to choose by kind and
    // not take the rows as they come: two of the three are sent.
    addRows(
        db,
        {"INSERT INTO cards (kind, card, name) VALUES ('attendance', '80000001', '张三')",
         "INSERT INTO cards (kind, card, pwd6, pwd4, right2, readers) VALUES ('door', '7', '', '', '1', '')",
         "INSERT INTO cards (kind, card, name) VALUES ('attendance', '80000002', 'Li')"});
    auto p = clockctl({"cards", "push", "--db", db, entry(1), "--kind", "attendance"});
    ASSERT_EQ(p->finish(), 0) << p->errText;
    EXPECT_NE(p->outText.find("added 2, changed 0, unchanged 0, failed 0"), std::string::npos) << p->outText;
    const std::string held = cardsOf(1);
    EXPECT_NE(held.find("card 1 80000001,\xD5\xC5\xC8\xFD\n"), std::string::npos)
        << held; // 张三 in code page 936
    EXPECT_EQ(countLines(held, "card 0 "), 0) << "a row of another kind was sent";

    addRows(db, {"INSERT INTO cards (kind, card, name) VALUES ('attendance', '800000030000', 'Wang')"});
    auto bad = clockctl({"cards", "diff", "--db", db, entry(1), "--kind", "attendance"});
    EXPECT_EQ(bad->finish(), 2);
    // The row number counts the door row too: this is the third attendance row but the fourth in
    // the table. The number has 12 characters.
    EXPECT_NE(bad->errText.find("row 4: the card number 800000030000 is longer than 10 characters"),
              std::string::npos)
        << bad->errText;
}

// A reader never makes the archive it reads from: a file that is not there is
// said, no terminal is called and no file is left behind.
TEST_F(Cards, AnArchiveFileThatIsNotThereIsSaidAndNotMade)
{
    const std::filesystem::path db = dir / "records.sqlite";
    auto p = clockctl({"cards", "push", "--db", db.string(), entry(1), "--kind", "attendance"});
    EXPECT_EQ(p->finish(), 2); // the list not read, as a CSV file that is not there
    // Compared whole and not searched, so no second message may appear beside this one.
    EXPECT_EQ(p->errText, "clockctl: there is no archive file " + db.string() + "\n");
    // SQLite creates a missing file when it is opened in its usual mode, so the tool must take
    // care not to leave an empty archive here.
    EXPECT_FALSE(std::filesystem::exists(db));
    EXPECT_EQ(simTrace().find("CALL"), std::string::npos) << "a connection was opened";
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's database drivers need an application object, which must exist before addRows runs; this
    // is why the test has a main of its own.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
