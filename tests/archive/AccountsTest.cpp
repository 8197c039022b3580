// The console's accounts on both back ends: users and tokens added, found,
// listed and removed with their names unique; the lockout rule as a table of
// login histories; failures counted from two connections at once; the audit
// trail paged back and forth without a gap; refusals before anything is
// written; failures naming the archive without its password; an older
// archive brought up to the tables.
#include "archive/Accounts.h"
#include "archive/ArchiveSchema.h"
#include "archive/RecordArchive.h"
#include "tests/archive/ArchiveLocationFixture.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

namespace Archive {

// GoogleTest finds a PrintTo by argument-dependent lookup, so these three stand in the namespace
// of the types they print. Moved to the anonymous namespace below, they would no longer be found
// and a failed comparison would not print readable values.
void PrintTo(Change change, std::ostream *os)
{
    // Indexed by the enumerator's number, so the names have to stand in the order in which Change
    // declares its values, and a value added there needs its name added here too.
    const char *names[] = {"Done", "Missing", "Taken", "Failed"};
    *os << names[static_cast<int>(change)];
}

void PrintTo(const User &u, std::ostream *os)
{
    // The optional times share this helper, which prints "none" for an empty one instead of
    // dereferencing it: a user never locked or never logged in is a normal value in these tests.
    const auto time = [](const std::optional<QDateTime> &t) {
        return t ? t->toString(Qt::ISODate).toStdString() : std::string("none");
    };
    *os << "{" << u.name.toStdString() << ", " << roleName(u.role).toStdString() << ", hash "
        << u.passwordHash.toStdString() << ", created " << time(u.createdAt) << ", " << u.failedLogins
        << " failures, locked until " << time(u.lockedUntil) << ", last login " << time(u.lastLogin) << "}";
}

void PrintTo(const AuditEntry &e, std::ostream *os)
{
    *os << "{" << e.id << ", " << e.at.toString(Qt::ISODate).toStdString() << ", " << e.actor.toStdString()
        << ", " << e.address.toStdString() << ", " << e.action.toStdString() << ", "
        << e.parameters.toStdString() << ", " << e.outcome.toStdString() << "}";
}

} // namespace Archive

namespace accounts_test {
namespace {

using Archive::AccountStore;
using Archive::Backend;
using Archive::Change;
using Archive::Role;
using archivetest::ArchiveLocationFixture;

// A fixed moment rather than the current time, so each expected time can be written as a plain
// count of seconds and a run does not depend on when it is started. It has whole seconds only.
const QDateTime kStart(QDate(2026, 3, 5), QTime(9, 0, 0));

// Turns the seconds used throughout the tests into a time: at(64) is 09:01:04 on the day of
// kStart.
QDateTime at(int seconds) { return kStart.addSecs(seconds); }

std::string text(const QString &s) { return s.toStdString(); }

// One fresh archive and one open store for each test, and each test once per back end: the
// parameter picks the back end that m_location creates. The helpers check the error path
// themselves, so the tests only compare results.
class AccountsTable : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // A fatal failure inside create() only leaves create(). The macro makes SetUp stop as
        // well, so that no store is opened on a location that was not made.
        ASSERT_NO_FATAL_FAILURE(m_location.create());
        QString error;
        m_store = AccountStore::open(m_location.location(), &error);
        ASSERT_TRUE(m_store) << text(error);
    }

    // Keeps apart a lookup that fails and one that finds nobody: the first returns false and marks
    // the test failed here, the second returns true and leaves found empty, which comes back as
    // nullopt.
    std::optional<Archive::User> user(const QString &name)
    {
        std::optional<Archive::User> found;
        QString error;
        EXPECT_TRUE(m_store->findUser(name, &found, &error)) << text(error);
        return found;
    }

    // Returns Done or Taken for the test to judge, but counts Failed as a failure at once, with
    // the store's own error text. Every user made here has kStart as the time of creation.
    Change addUser(const QString &name, Role role = Role::Viewer,
                   const QString &hash = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA"))
    {
        QString error;
        const Change change = m_store->addUser(name, role, hash, kStart, &error);
        EXPECT_NE(change, Change::Failed) << text(error);
        return change;
    }

    // Declared before the store on purpose: members are destroyed in reverse order, so the store
    // is gone before the location it was opened on.
    ArchiveLocationFixture m_location{GetParam()};
    std::unique_ptr<AccountStore> m_store;
};

// --- users --------------------------------------------------------------------------

TEST_P(AccountsTable, UserAddedIsFoundWithEverythingItWasGiven)
{
    // The hash is plainly not the output of a password function. The store keeps the text it is
    // given and does not look into it.
    ASSERT_EQ(addUser(QStringLiteral("alice@site.example"), Role::Admin, QStringLiteral("hash-1")),
              Change::Done);
    // The whole struct is compared, so the fields not set here matter too: a new user has to read
    // back with the defaults for failures, lock and last login.
    Archive::User expected;
    expected.name = QStringLiteral("alice@site.example");
    expected.role = Role::Admin;
    expected.passwordHash = QStringLiteral("hash-1");
    expected.createdAt = kStart;
    EXPECT_EQ(user(QStringLiteral("alice@site.example")), expected);
    EXPECT_EQ(user(QStringLiteral("bob")), std::nullopt);
    // No name that could not be added is looked for.
    EXPECT_EQ(user(QStringLiteral("alice' OR '1'='1")), std::nullopt);
}

TEST_P(AccountsTable, SecondUserOfTheSameNameIsRefusedAndTheFirstKept)
{
    ASSERT_EQ(addUser(QStringLiteral("alice"), Role::Admin, QStringLiteral("first")), Change::Done);
    // Role and hash both differ from the first user's, so an insert that replaced the existing row
    // would show in the checks that follow.
    EXPECT_EQ(addUser(QStringLiteral("alice"), Role::Viewer, QStringLiteral("second")), Change::Taken);
    const auto alice = user(QStringLiteral("alice"));
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->passwordHash, QStringLiteral("first"));
    EXPECT_EQ(alice->role, Role::Admin);
    // Names are compared exactly.
    EXPECT_EQ(addUser(QStringLiteral("Alice")), Change::Done);
}

TEST_P(AccountsTable, UsersAreListedByName)
{
    // Added out of alphabetical order, so a list in order of insertion would fail.
    for (const char *name : {"carol", "alice", "bob"})
        ASSERT_EQ(addUser(QString::fromLatin1(name)), Change::Done);
    std::vector<Archive::User> users;
    QString error;
    ASSERT_TRUE(m_store->listUsers(users, &error)) << text(error);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].name, QStringLiteral("alice"));
    EXPECT_EQ(users[1].name, QStringLiteral("bob"));
    EXPECT_EQ(users[2].name, QStringLiteral("carol"));
}

TEST_P(AccountsTable, RemovedUserGoesAndASecondRemovalFindsNone)
{
    ASSERT_EQ(addUser(QStringLiteral("alice")), Change::Done);
    ASSERT_EQ(addUser(QStringLiteral("bob")), Change::Done);
    QString error;
    EXPECT_EQ(m_store->removeUser(QStringLiteral("alice"), &error), Change::Done) << text(error);
    // Removing a name that is not there is an answer of its own, Missing, and not a failure of the
    // database.
    EXPECT_EQ(m_store->removeUser(QStringLiteral("alice"), &error), Change::Missing) << text(error);
    EXPECT_EQ(user(QStringLiteral("alice")), std::nullopt);
    EXPECT_TRUE(user(QStringLiteral("bob")));
}

TEST_P(AccountsTable, NewPasswordReplacesTheHashOfThatUserOnly)
{
    ASSERT_EQ(addUser(QStringLiteral("alice"), Role::Viewer, QStringLiteral("old")), Change::Done);
    // Both users start with different hashes, and this one holds a quote, so the text must also
    // pass through the statement unchanged.
    ASSERT_EQ(addUser(QStringLiteral("bob"), Role::Viewer, QStringLiteral("bob's")), Change::Done);
    QString error;
    EXPECT_EQ(m_store->setPassword(QStringLiteral("alice"), QStringLiteral("new"), &error), Change::Done)
        << text(error);
    EXPECT_EQ(m_store->setPassword(QStringLiteral("nobody"), QStringLiteral("new"), &error), Change::Missing)
        << text(error);
    // Both rows are read after the update for the unknown name as well, so neither call may have
    // touched a row other than alice's.
    EXPECT_EQ(user(QStringLiteral("alice"))->passwordHash, QStringLiteral("new"));
    EXPECT_EQ(user(QStringLiteral("bob"))->passwordHash, QStringLiteral("bob's"));
}

TEST_P(AccountsTable, SuccessfulLoginIsNotedOnItsUser)
{
    ASSERT_EQ(addUser(QStringLiteral("alice")), Change::Done);
    QString error;
    EXPECT_EQ(m_store->recordLogin(QStringLiteral("alice"), QStringLiteral("127.0.0.21"), at(30), &error),
              Change::Done)
        << text(error);
    // A second later and for a name that is not there. The check below still expects at(30), so
    // this call must not have moved alice's time.
    EXPECT_EQ(m_store->recordLogin(QStringLiteral("nobody"), QStringLiteral("127.0.0.21"), at(31), &error),
              Change::Missing)
        << text(error);
    EXPECT_EQ(user(QStringLiteral("alice"))->lastLogin, at(30));
}

// --- tokens -------------------------------------------------------------------------

TEST_P(AccountsTable, TokenIsFoundByItsHashOnly)
{
    QString error;
    ASSERT_EQ(m_store->addToken(QStringLiteral("ci"), Role::Operator, QStringLiteral("aa11"), kStart, &error),
              Change::Done)
        << text(error);
    std::optional<Archive::ApiToken> token;
    ASSERT_TRUE(m_store->findTokenByHash(QStringLiteral("aa11"), &token, &error)) << text(error);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->name, QStringLiteral("ci"));
    EXPECT_EQ(token->role, Role::Operator);
    EXPECT_EQ(token->createdAt, kStart);
    EXPECT_FALSE(token->lastUsed);
    // Near misses: a prefix of the hash, the hash in other letter case and the token's own name.
    // The match has to be exact.
    for (const char *other : {"aa1", "AA11", "ci", ""}) {
        // The token variable still holds the one found before when this loop starts, so the check
        // below also shows that a lookup without a match empties its result and yet returns true.
        ASSERT_TRUE(m_store->findTokenByHash(QString::fromLatin1(other), &token, &error)) << text(error);
        EXPECT_FALSE(token) << other;
    }
}

TEST_P(AccountsTable, TokenNamesAndHashesAreUnique)
{
    QString error;
    ASSERT_EQ(m_store->addToken(QStringLiteral("ci"), Role::Viewer, QStringLiteral("h1"), kStart, &error),
              Change::Done)
        << text(error);
    EXPECT_EQ(m_store->addToken(QStringLiteral("ci"), Role::Admin, QStringLiteral("h2"), kStart, &error),
              Change::Taken)
        << text(error);
    // A new name with a hash already stored. A token is looked up by its hash alone, so two tokens
    // sharing one would leave open whose role applies.
    EXPECT_EQ(m_store->addToken(QStringLiteral("backup"), Role::Admin, QStringLiteral("h1"), kStart, &error),
              Change::Taken)
        << text(error);
    // Both refused calls asked for Admin. One token left, still a Viewer with the hash h1, shows
    // that neither added a row nor changed the first.
    std::vector<Archive::ApiToken> tokens;
    ASSERT_TRUE(m_store->listTokens(tokens, &error)) << text(error);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].role, Role::Viewer);
    EXPECT_EQ(tokens[0].tokenHash, QStringLiteral("h1"));
}

TEST_P(AccountsTable, TokenUseIsNotedAndARemovedTokenIsFoundNoMore)
{
    QString error;
    // "monitor" goes in first, yet the checks below expect "ci" at index 0: tokens, like users,
    // are listed by name.
    for (const char *name : {"monitor", "ci"})
        ASSERT_EQ(m_store->addToken(QString::fromLatin1(name), Role::Viewer,
                                    QStringLiteral("hash-") + QString::fromLatin1(name), kStart, &error),
                  Change::Done)
            << text(error);
    EXPECT_EQ(m_store->markTokenUsed(QStringLiteral("ci"), at(90), &error), Change::Done) << text(error);
    EXPECT_EQ(m_store->markTokenUsed(QStringLiteral("gone"), at(90), &error), Change::Missing) << text(error);
    std::vector<Archive::ApiToken> tokens;
    ASSERT_TRUE(m_store->listTokens(tokens, &error)) << text(error);
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].name, QStringLiteral("ci"));
    EXPECT_EQ(tokens[0].lastUsed, at(90));
    // The other token stays unused, so marking one by name leaves the rest alone.
    EXPECT_FALSE(tokens[1].lastUsed);

    EXPECT_EQ(m_store->removeToken(QStringLiteral("ci"), &error), Change::Done) << text(error);
    EXPECT_EQ(m_store->removeToken(QStringLiteral("ci"), &error), Change::Missing) << text(error);
    std::optional<Archive::ApiToken> token;
    ASSERT_TRUE(m_store->findTokenByHash(QStringLiteral("hash-ci"), &token, &error)) << text(error);
    EXPECT_FALSE(token);
}

// The lookup every API request makes, by a store that keeps its statement:
// what another clockd changed in between is what the next lookup finds.
TEST_P(AccountsTable, TokenLookupFindsWhatAnotherConnectionChangedSinceTheLast)
{
    QString error;
    // A second store on the same location, with a connection of its own, makes the changes. The
    // lookups all go through m_store.
    auto other = AccountStore::open(m_location.location(), &error);
    ASSERT_TRUE(other) << text(error);
    ASSERT_EQ(other->addToken(QStringLiteral("ci"), Role::Viewer, QStringLiteral("hash-ci"), kStart, &error),
              Change::Done)
        << text(error);
    std::optional<Archive::ApiToken> token;
    // This first lookup matters: it has m_store run its statement once before the data changes, so
    // the later calls go through a statement already used.
    ASSERT_TRUE(m_store->findTokenByHash(QStringLiteral("hash-ci"), &token, &error)) << text(error);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->name, QStringLiteral("ci"));

    ASSERT_EQ(other->removeToken(QStringLiteral("ci"), &error), Change::Done) << text(error);
    ASSERT_EQ(other->addToken(QStringLiteral("monitor"), Role::Admin, QStringLiteral("hash-monitor"), kStart,
                              &error),
              Change::Done)
        << text(error);
    // If results were kept from the first lookup, this would still find "ci". The variable holds
    // that token from before, so it has to be emptied by the call.
    ASSERT_TRUE(m_store->findTokenByHash(QStringLiteral("hash-ci"), &token, &error)) << text(error);
    EXPECT_FALSE(token);
    ASSERT_TRUE(m_store->findTokenByHash(QStringLiteral("hash-monitor"), &token, &error)) << text(error);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->role, Role::Admin);
}

// --- failed logins from two connections at once ----------------------------------------

// Two clockd over one database count the same address's failures: none is
// lost between them.
TEST_P(AccountsTable, FailuresCountedFromTwoConnectionsAtOnceAreAllCounted)
{
    constexpr int kEach = 9; // 18 in all: below the address's lockout, so every one counts
    // One slot per thread, each written by its own thread only, so no lock is needed. The texts
    // are compared after both have been joined.
    std::vector<std::string> errors(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            QString error;
            // Each thread opens its own store, so the two meet only in the database and the
            // counting has to hold there, not in some lock within one store.
            auto store = AccountStore::open(m_location.location(), &error);
            // When the store did not open, the loop is skipped and the error text survives to be
            // compared below. The break after a failed call keeps its text in the same way.
            for (int i = 0; store && i < kEach; ++i) {
                Archive::FailedLogin locked;
                if (!store->recordFailedLogin(QString(), QStringLiteral("127.0.0.29"), at(i), &locked,
                                              &error))
                    break;
            }
            errors[static_cast<size_t>(t)] = text(error);
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(errors, std::vector<std::string>(2));
    // Read straight from the table and not through a store. Both threads use one address, so there
    // is one row, and it has to hold 18. If each connection read the count and wrote it back
    // unguarded, some of the increments would be lost.
    EXPECT_EQ(m_location.rawAnswer(QStringLiteral("SELECT failures FROM login_failures")),
              QString::number(2 * kEach));
}

// --- the audit trail ---------------------------------------------------------------------

class AuditTrail : public AccountsTable {
protected:
    // Ten entries, a minute apart; their ids, oldest first.
    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the base has to be called here. The
        // macro stops this one when the base failed, since m_store would be null.
        ASSERT_NO_FATAL_FAILURE(AccountsTable::SetUp());
        for (int i = 0; i < 10; ++i) {
            Archive::AuditEntry entry;
            entry.at = at(60 * i);
            entry.actor = QStringLiteral("user:alice");
            entry.address = QStringLiteral("127.0.0.21");
            entry.action = QStringLiteral("POST /api/v1/terminals/01/time");
            entry.parameters = QStringLiteral("{\"n\":%1}").arg(i);
            entry.outcome = QStringLiteral("ok");
            int64_t id = 0;
            QString error;
            ASSERT_TRUE(m_store->appendAudit(entry, &id, &error)) << text(error);
            if (!ids.empty()) {
                // Ids have to grow with each entry, as the cursors compare them, but they need not
                // be consecutive. That is why the tests name entries by their index and not by a
                // computed id.
                ASSERT_GT(id, ids.back());
            }
            ids.push_back(id);
        }
    }

    // Reads one page and keeps only its ids, in the order given, so a comparison checks the choice
    // of entries and their order at once. It uses EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    std::vector<int64_t> page(const Archive::AuditQuery &query)
    {
        std::vector<Archive::AuditEntry> entries;
        QString error;
        EXPECT_TRUE(m_store->readAudit(query, entries, &error)) << text(error);
        std::vector<int64_t> got;
        for (const auto &e : entries)
            got.push_back(e.id);
        return got;
    }
    // Translates indexes into the ids the database gave: 0 is the oldest entry, 9 the newest.
    std::vector<int64_t> idsOf(std::initializer_list<int> indexes) const
    {
        std::vector<int64_t> out;
        for (int i : indexes)
            out.push_back(ids[static_cast<size_t>(i)]);
        return out;
    }

    std::vector<int64_t> ids;
};

// The cursor leaves out the entry it names, so passing the last id of one page gives the next. Ten
// entries by threes make 9 8 7, then 6 5 4, then 3 2 1, then 0 alone.
TEST_P(AuditTrail, PagesBackFromTheNewestWithoutGapOrOverlap)
{
    Archive::AuditQuery query;
    query.limit = 3;
    EXPECT_EQ(page(query), idsOf({9, 8, 7}));
    query.before = ids[7];
    EXPECT_EQ(page(query), idsOf({6, 5, 4}));
    query.before = ids[4];
    EXPECT_EQ(page(query), idsOf({3, 2, 1}));
    query.before = ids[1];
    EXPECT_EQ(page(query), idsOf({0}));
    // Before the oldest entry there is nothing, and that is an empty page read with success, not
    // an error.
    query.before = ids[0];
    EXPECT_EQ(page(query), idsOf({}));
}

TEST_P(AuditTrail, ReadsOnAfterAnIdFromTheOldestAboveIt)
{
    Archive::AuditQuery query;
    query.limit = 3;
    // With only this cursor the limit takes the entries nearest above it, still listed newest
    // first: after entry 3 come 6, 5 and 4, not 9, 8 and 7. A reader following the trail therefore
    // goes on from the first id of the page, as the next query does with entry 6.
    query.after = ids[3];
    EXPECT_EQ(page(query), idsOf({6, 5, 4}));
    query.after = ids[6];
    EXPECT_EQ(page(query), idsOf({9, 8, 7}));
    query.after = ids[9];
    EXPECT_EQ(page(query), idsOf({}));
}

TEST_P(AuditTrail, BothCursorsReadBetweenThemNewestFirst)
{
    Archive::AuditQuery query;
    query.limit = 3;
    // Both cursors leave out their own entry, so 3 to 7 lie between them. When the limit is
    // smaller than that, the page is cut from the newest end, as with this cursor alone.
    query.before = ids[8];
    query.after = ids[2];
    EXPECT_EQ(page(query), idsOf({7, 6, 5}));
    query.limit = 10;
    EXPECT_EQ(page(query), idsOf({7, 6, 5, 4, 3}));
}

TEST_P(AuditTrail, TimeBoundsTakeTheirStartAndLeaveTheirEnd)
{
    Archive::AuditQuery query;
    // Entries are a minute apart, so these bounds fall exactly on entries 2 and 5. The first is
    // included and the second is not, so that ranges laid end to end share no entry.
    query.from = at(2 * 60);
    query.to = at(5 * 60);
    EXPECT_EQ(page(query), idsOf({4, 3, 2}));
    // An id cursor narrows the time range further: of 4, 3 and 2 it leaves 3 and 2.
    query.before = ids[4];
    EXPECT_EQ(page(query), idsOf({3, 2}));
}

TEST_P(AuditTrail, EntryReadsBackAsItWasWritten)
{
    // The address is left unset, so the entry also shows that one without an address is accepted
    // and reads back equal.
    Archive::AuditEntry entry;
    entry.at = at(3600);
    entry.actor = QStringLiteral("cli:root");
    entry.action = QStringLiteral("user add");
    // Parameters must be a JSON object, and this one carries a single quote, an escaped double
    // quote, SQL text and a key beyond ASCII. All of it has to come back character for character.
    entry.parameters =
        QStringLiteral("{\"name\":\"o'brien\",\"note\":\"\\\"; DROP TABLE users; --\",\"名\":1}");
    entry.outcome = QStringLiteral("failed: there is a user o'brien already");
    QString error;
    // The new id is written into the entry itself, so that the comparison at the end covers the id
    // too. Being the newest, the entry is the whole of a page of one.
    ASSERT_TRUE(m_store->appendAudit(entry, &entry.id, &error)) << text(error);
    std::vector<Archive::AuditEntry> entries;
    Archive::AuditQuery query;
    query.limit = 1;
    ASSERT_TRUE(m_store->readAudit(query, entries, &error)) << text(error);
    EXPECT_EQ(entries, std::vector{entry});
}

INSTANTIATE_TEST_SUITE_P(Archive, AccountsTable, testing::Values(Backend::Sqlite, Backend::Postgres),
                         Archive::backendCaseName);
// The suite needs its own instantiation although its fixture derives from AccountsTable:
// GoogleTest instantiates by suite name, not by inheritance.
INSTANTIATE_TEST_SUITE_P(Archive, AuditTrail, testing::Values(Backend::Sqlite, Backend::Postgres),
                         Archive::backendCaseName);

// --- the lockout rule ----------------------------------------------------------------------

struct LoginStep {
    enum Kind {
        Fail,            // alice, from 127.0.0.21
        FailElsewhere,   // alice, from 127.0.0.22
        FailUnknownName, // a name of no user, from 127.0.0.21
        Succeed,         // alice, from 127.0.0.21
        Unlock,          // an admin's unlock of alice
        NewPassword,     // an admin's new password for alice
    } kind;
    // Unlock and NewPassword take no time in the store's calls, so for them this only places the
    // step in the history. When such a step is the last one, it is still the time at which the
    // address's lock is asked for.
    int at; // seconds from the start
};

// A history of logins and what has to be true after its last step. The stored lock and the lock
// reported by the last step are separate: a failure during a lock reports nothing while the stored
// time stays.
struct LockoutCase {
    std::string name;
    std::vector<LoginStep> steps;
    int failures;                               // alice's failures in a row afterwards
    std::optional<int> lockedUntil;             // alice's lock as stored
    std::optional<int> lastLockedUser;          // what the last step said it locked
    std::optional<int> lastLockedAddress;       // the same for 127.0.0.21
    // Left out of a case, this means that no lock on the address is expected, and that is checked
    // like any other value.
    std::optional<int> addressLockedAtTheEnd{}; // 127.0.0.21's lock at the last step's time
};

void PrintTo(const LockoutCase &c, std::ostream *os) { *os << c.name; }

// count failures of one kind a second apart from `from`; returns the time of
// the last.
int addFailures(std::vector<LoginStep> &steps, int count, int from, LoginStep::Kind kind = LoginStep::Fail)
{
    for (int i = 0; i < count; ++i)
        steps.push_back({kind, from + i});
    // The time of the last failure, from which a lock is counted: five from 0 fall at 0 to 4, so
    // the result is 4. With a count of zero the result would name a time before the first.
    return from + count - 1;
}

// The expected times follow one rule. Every fifth failure in a row locks the user, first for 60
// seconds and doubling with each lockout up to an hour. Every twentieth from one address locks
// that address, again for 60 seconds first and then 120.
std::vector<LockoutCase> lockoutCases()
{
    std::vector<LockoutCase> cases;
    const auto failures = [](int count, LoginStep::Kind kind = LoginStep::Fail) {
        std::vector<LoginStep> steps;
        addFailures(steps, count, 0, kind);
        return steps;
    };

    cases.push_back({"four_failures_lock_nothing", failures(4), 4, std::nullopt, std::nullopt, std::nullopt});
    // The failures fall at 0 to 4, and the fifth locks for 60 seconds from its own time: 4 + 60 =
    // 64.
    cases.push_back({"fifth_failure_locks_a_minute", failures(5), 5, 64, 64, std::nullopt});

    // Failures at 10 and at 63, the last second of the lock, leave the count at 5 and do not push
    // the end beyond 64. The last step reports no lock of its own.
    auto whileLocked = failures(5);
    whileLocked.push_back({LoginStep::Fail, 10});
    whileLocked.push_back({LoginStep::Fail, 63});
    cases.push_back(
        {"failures_while_locked_are_not_counted", whileLocked, 5, 64, std::nullopt, std::nullopt});

    // At 64 the lock no longer holds, so this failure counts as the sixth. It locks nothing, as
    // the next lockout is due at the tenth, and the stored time stays 64 although it has passed.
    auto atItsEnd = failures(5);
    atItsEnd.push_back({LoginStep::Fail, 64});
    cases.push_back({"lock_is_over_at_its_end", atItsEnd, 6, 64, std::nullopt, std::nullopt});

    // The next five run from 64 to 68, so secondEnd is 68 and the lock ends at 188. The row goes
    // on across a lock that has run out, otherwise this lockout would again last one minute.
    auto second = failures(5);
    const int secondEnd = addFailures(second, 5, 64);
    cases.push_back(
        {"second_lockout_in_a_row_two_minutes", second, 10, secondEnd + 120, secondEnd + 120, std::nullopt});

    // Goes on from the second row: five more from 188 to 192 make fifteen, and the lock ends at
    // 192 + 240 = 432. Fifteen from one address are still too few to lock it.
    auto third = second;
    const int thirdEnd = addFailures(third, 5, secondEnd + 120);
    cases.push_back(
        {"third_lockout_in_a_row_four_minutes", third, 15, thirdEnd + 240, thirdEnd + 240, std::nullopt});

    // Eight lockouts in a row, each row of five started when the last lock
    // ended: 1, 2, 4, ... 32 minutes, then an hour twice.
    std::vector<LoginStep> many;
    int next = 0;
    int last = 0;
    // The first rows end at 4, 68, 192 and 436, with the next starting at 64, 188, 432 and 916.
    // The eighth runs from 7408 to 7412 and locks until 11012.
    for (int lockout = 1; lockout <= 8; ++lockout) {
        last = addFailures(many, 5, next);
        // The shift doubles the minute for each lockout: 60, 120, 240 and so on to 1920 at the
        // sixth. The seventh would be 3840 and is cut to 3600.
        next = last + std::min(60 << (lockout - 1), 3600);
    }
    // The forty came from one address, which the twentieth locked for a
    // minute (over before the next came) and the fortieth for two.
    cases.push_back({"lockouts_grow_to_an_hour_and_no_longer", many, 40, last + 3600, last + 3600, last + 120,
                     last + 120});

    // Eight failures in all, but the login at 4 comes between them, so only the four from 5 to 8
    // count and nothing is locked.
    auto interrupted = failures(4);
    interrupted.push_back({LoginStep::Succeed, 4});
    addFailures(interrupted, 4, 5);
    cases.push_back({"success_ends_the_row", interrupted, 4, std::nullopt, std::nullopt, std::nullopt});

    // The unlock comes at 10, inside the lock that would last until 64. The failure at 11 is
    // counted as the first of a new row, which shows that both the lock and the old count are
    // gone.
    auto unlocked = failures(5);
    unlocked.push_back({LoginStep::Unlock, 10});
    unlocked.push_back({LoginStep::Fail, 11});
    cases.push_back(
        {"admin_unlock_ends_the_lock_and_the_row", unlocked, 1, std::nullopt, std::nullopt, std::nullopt});

    // A new password clears the count as well as the lock. The last step is no failed login, so no
    // lock is reported for it.
    auto reset = failures(5);
    reset.push_back({LoginStep::NewPassword, 10});
    cases.push_back({"new_password_ends_the_lock", reset, 0, std::nullopt, std::nullopt, std::nullopt});

    std::vector<LoginStep> twoPlaces;
    // Three failures come from the first address and two from the other, so neither reaches five
    // alone. The user's count takes them together.
    for (int i = 0; i < 5; ++i)
        twoPlaces.push_back({i % 2 ? LoginStep::FailElsewhere : LoginStep::Fail, i});
    cases.push_back(
        {"user_locks_whichever_address_the_failures_come_from", twoPlaces, 5, 64, 64, std::nullopt});

    cases.push_back({"unknown_name_counts_for_its_address_only", failures(5, LoginStep::FailUnknownName), 0,
                     std::nullopt, std::nullopt, std::nullopt});
    cases.push_back({"nineteen_from_an_address_lock_nothing", failures(19, LoginStep::FailUnknownName), 0,
                     std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    // The failures fall at 0 to 19, so the address is locked until 19 + 60 = 79. The name belongs
    // to no user, and alice's count stays at zero.
    cases.push_back({"twentieth_from_an_address_locks_it_a_minute", failures(20, LoginStep::FailUnknownName),
                     0, std::nullopt, std::nullopt, 79, 79});

    auto addressAgain = failures(20, LoginStep::FailUnknownName);
    // These fall at 30 to 34, inside the lock that ends at 79. Had they counted, the fortieth
    // failure would come at 93 and not at 98, and the lock would not end at 218 as expected.
    addFailures(addressAgain, 5, 30, LoginStep::FailUnknownName); // while locked: not counted
    const int addressEnd = addFailures(addressAgain, 20, 79, LoginStep::FailUnknownName);
    cases.push_back({"second_address_lockout_two_minutes", addressAgain, 0, std::nullopt, std::nullopt,
                     addressEnd + 120, addressEnd + 120});

    // Nineteen failures, a login by alice at 19 and one more failure at 20. Without the login that
    // last one would be the twentieth and lock the address.
    auto addressLogin = failures(19, LoginStep::FailUnknownName);
    addressLogin.push_back({LoginStep::Succeed, 19});
    addressLogin.push_back({LoginStep::FailUnknownName, 20});
    cases.push_back({"login_from_the_address_ends_its_row", addressLogin, 0, std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt});
    return cases;
}

class Lockout : public testing::TestWithParam<std::tuple<LockoutCase, Backend>> {};

TEST_P(Lockout, FollowsTheRule)
{
    const LockoutCase &c = std::get<0>(GetParam());
    ArchiveLocationFixture location(std::get<1>(GetParam()));
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = AccountStore::open(location.location(), &error);
    ASSERT_TRUE(store) << text(error);
    const QString alice = QStringLiteral("alice");
    const QString here = QStringLiteral("127.0.0.21");
    ASSERT_EQ(store->addUser(alice, Role::Admin, QStringLiteral("hash"), kStart, &error), Change::Done)
        << text(error);
    // A bystander who takes no part in any step. An update that missed its condition on the name
    // would change his row, which is checked at the end.
    ASSERT_EQ(store->addUser(QStringLiteral("bob"), Role::Admin, QStringLiteral("hash"), kStart, &error),
              Change::Done)
        << text(error);

    Archive::FailedLogin locked;
    for (const LoginStep &step : c.steps) {
        // Cleared before each step, so that what is compared afterwards comes from the last step
        // alone. It also makes a lock reported earlier vanish when the last step is no failed
        // login.
        locked = {};
        switch (step.kind) {
        case LoginStep::Fail:
        case LoginStep::FailElsewhere:
        case LoginStep::FailUnknownName:
            // The name given for an unknown user was never added, so the failure has only the
            // address to count for. The call itself still succeeds.
            ASSERT_TRUE(store->recordFailedLogin(
                step.kind == LoginStep::FailUnknownName ? QStringLiteral("mallory") : alice,
                step.kind == LoginStep::FailElsewhere ? QStringLiteral("127.0.0.22") : here, at(step.at),
                &locked, &error))
                << text(error);
            break;
        case LoginStep::Succeed:
            ASSERT_EQ(store->recordLogin(alice, here, at(step.at), &error), Change::Done) << text(error);
            break;
        case LoginStep::Unlock:
            ASSERT_EQ(store->unlockUser(alice, &error), Change::Done) << text(error);
            break;
        case LoginStep::NewPassword:
            ASSERT_EQ(store->setPassword(alice, QStringLiteral("new"), &error), Change::Done) << text(error);
            break;
        }
    }
    // Turns the seconds of a case into times and leaves an empty one empty, so that "no lock" is
    // compared as strictly as a time.
    const auto time = [](const std::optional<int> &seconds) {
        return seconds ? std::optional(at(*seconds)) : std::nullopt;
    };
    EXPECT_EQ(locked.userLockedUntil, time(c.lastLockedUser));
    EXPECT_EQ(locked.addressLockedUntil, time(c.lastLockedAddress));
    std::optional<Archive::User> found;
    ASSERT_TRUE(store->findUser(alice, &found, &error)) << text(error);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->failedLogins, c.failures);
    EXPECT_EQ(found->lockedUntil, time(c.lockedUntil));
    std::optional<QDateTime> addressLock;
    // Asked for the time of the last step, not for the time the test runs at: the history lies at
    // fixed times, and the real clock must have no part in the answer.
    ASSERT_TRUE(store->addressLockedUntil(here, at(c.steps.back().at), &addressLock, &error)) << text(error);
    EXPECT_EQ(addressLock, time(c.addressLockedAtTheEnd));
    // Nobody else's row moved.
    ASSERT_TRUE(store->findUser(QStringLiteral("bob"), &found, &error)) << text(error);
    EXPECT_EQ(found->failedLogins, 0);
    EXPECT_FALSE(found->lockedUntil);
}

INSTANTIATE_TEST_SUITE_P(Archive, Lockout,
                         testing::Combine(testing::ValuesIn(lockoutCases()),
                                          testing::Values(Backend::Sqlite, Backend::Postgres)),
                         [](const auto &info) {
                             // GoogleTest needs each name unique and made of letters, digits and
                             // underscores only. The same case runs on both back ends, so the back
                             // end's name has to be part of it.
                             return std::get<0>(info.param).name + "_" +
                                    Archive::backendName(std::get<1>(info.param));
                         });

// The end itself is outside the lock: locked at 59, free at 60. A user with no lock stored is not
// locked at any time.
TEST(LockoutRule, LockedUserIsLockedUntilItsEndAndNoLonger)
{
    Archive::User user;
    user.lockedUntil = at(60);
    EXPECT_TRUE(user.lockedAt(at(59)));
    EXPECT_FALSE(user.lockedAt(at(60)));
    EXPECT_FALSE(Archive::User().lockedAt(at(0)));
}

TEST(LockoutRule, UnlockedAddressStartsAgain)
{
    ArchiveLocationFixture location(Backend::Sqlite);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = AccountStore::open(location.location(), &error);
    ASSERT_TRUE(store) << text(error);
    Archive::FailedLogin locked;
    // Exactly as many failures as lock an address, a second apart, so that the unlock below has a
    // lock to end.
    for (int i = 0; i < Archive::kAddressFailuresToLock; ++i)
        ASSERT_TRUE(store->recordFailedLogin(QString(), QStringLiteral("::1"), at(i), &locked, &error))
            << text(error);
    ASSERT_TRUE(locked.addressLockedUntil);
    ASSERT_TRUE(store->unlockAddress(QStringLiteral("::1"), &error)) << text(error);
    std::optional<QDateTime> until;
    // Asked for the second right after the last failure, well within the minute the lock would
    // have lasted, so an empty answer comes from the unlock and not from time running out.
    ASSERT_TRUE(store->addressLockedUntil(QStringLiteral("::1"), at(20), &until, &error)) << text(error);
    EXPECT_FALSE(until);
    ASSERT_TRUE(store->recordFailedLogin(QString(), QStringLiteral("::1"), at(21), &locked, &error))
        << text(error);
    // One, and not one more than before the unlock: the count was dropped along with the lock. The
    // table holds a single row, as only one address was used.
    EXPECT_EQ(location.rawAnswer(QStringLiteral("SELECT failures FROM login_failures")), QStringLiteral("1"));
}

// --- refusals before anything is written -------------------------------------------------------

struct BadName {
    std::string name;
    QString value;
};

void PrintTo(const BadName &c, std::ostream *os) { *os << c.name; }

// Each value breaks the rule for names in one way. The length of 65 is one past the longest name
// allowed, and the colon is what separates the kind from the name in an audit actor such as
// "user:alice".
const BadName kBadNames[] = {
    {"empty", QString()},
    {"sixty_five_characters", QString(65, QLatin1Char('a'))},
    {"blank_inside", QStringLiteral("alice smith")},
    {"slash", QStringLiteral("ops/alice")},
    {"colon_of_an_actor", QStringLiteral("user:alice")},
    {"quote", QStringLiteral("o'brien")},
    {"letter_beyond_ascii", QStringLiteral("zoë")},
    {"line_end", QStringLiteral("alice\n")},
};

class RefusedName : public testing::TestWithParam<BadName> {};

TEST_P(RefusedName, IsNeitherAUserNorATokenAndNothingIsWritten)
{
    ArchiveLocationFixture location(Backend::Sqlite);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = AccountStore::open(location.location(), &error);
    ASSERT_TRUE(store) << text(error);
    // The check is tested by itself and then through both calls that add something, so neither
    // addUser nor addToken can drop it unnoticed.
    EXPECT_FALSE(Archive::isAccountName(GetParam().value));
    EXPECT_EQ(store->addUser(GetParam().value, Role::Viewer, QStringLiteral("h"), kStart, &error),
              Change::Failed);
    EXPECT_TRUE(error.contains(QStringLiteral("a name is 1 to 64 letters"))) << text(error);
    EXPECT_TRUE(error.contains(location.location())) << text(error);
    EXPECT_EQ(store->addToken(GetParam().value, Role::Viewer, QStringLiteral("h"), kStart, &error),
              Change::Failed);
    // Counted in the tables directly, since a call that reports Failed might still have left a row
    // behind.
    EXPECT_EQ(location.rawAnswer(QStringLiteral("SELECT COUNT(*) FROM users")), QStringLiteral("0"));
    EXPECT_EQ(location.rawAnswer(QStringLiteral("SELECT COUNT(*) FROM api_tokens")), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(Archive, RefusedName, testing::ValuesIn(kBadNames),
                         [](const auto &info) { return info.param.name; });

TEST(AccountNames, TheLongestAndEveryMarkAllowedAreNames)
{
    // The longest name accepted, the counterpart of the 65 characters refused above: together they
    // pin the limit from both sides.
    EXPECT_TRUE(Archive::isAccountName(QString(64, QLatin1Char('a'))));
    EXPECT_TRUE(Archive::isAccountName(QStringLiteral("a")));
    EXPECT_TRUE(Archive::isAccountName(QStringLiteral("ops.alice-2_x@site.example")));
}

struct BadAuditRead {
    std::string name;
    Archive::AuditQuery query;
    QString says;
};

void PrintTo(const BadAuditRead &c, std::ostream *os) { *os << c.name; }

std::vector<BadAuditRead> badAuditReads()
{
    Archive::AuditQuery none;
    none.limit = 0;
    Archive::AuditQuery tooMany;
    tooMany.limit = Archive::kMostAuditRows + 1;
    // A bound that is set but holds an invalid time is refused. It must not be taken for a bound
    // left out, which would quietly return the whole trail.
    Archive::AuditQuery noTime;
    noTime.from = QDateTime();
    return {{"no_rows", none, QStringLiteral("a page is 1 to 1000")},
            {"more_than_a_thousand", tooMany, QStringLiteral("a page is 1 to 1000")},
            {"from_no_time", noTime, QStringLiteral("times that are no times")}};
}

class RefusedAuditRead : public testing::TestWithParam<BadAuditRead> {};

TEST_P(RefusedAuditRead, SaysWhy)
{
    ArchiveLocationFixture location(Backend::Sqlite);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = AccountStore::open(location.location(), &error);
    ASSERT_TRUE(store) << text(error);
    // Starts with one entry in it, so the last check shows that a refused read empties the vector
    // and leaves nothing old to be taken for a result.
    std::vector<Archive::AuditEntry> entries(1);
    EXPECT_FALSE(store->readAudit(GetParam().query, entries, &error));
    EXPECT_TRUE(error.contains(GetParam().says)) << text(error);
    EXPECT_TRUE(entries.empty());
}

INSTANTIATE_TEST_SUITE_P(Archive, RefusedAuditRead, testing::ValuesIn(badAuditReads()),
                         [](const auto &info) { return info.param.name; });

TEST(AuditRefusal, ThousandRowsIsAPage)
{
    ArchiveLocationFixture location(Backend::Sqlite);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = AccountStore::open(location.location(), &error);
    ASSERT_TRUE(store) << text(error);
    std::vector<Archive::AuditEntry> entries;
    Archive::AuditQuery query;
    // The limit itself is allowed, while one row more is refused above. The trail is empty here,
    // so this also shows that reading no entries is a success.
    query.limit = Archive::kMostAuditRows;
    EXPECT_TRUE(store->readAudit(query, entries, &error)) << text(error);
}

struct BadAuditEntry {
    std::string name;
    Archive::AuditEntry entry;
    QString says;
};

void PrintTo(const BadAuditEntry &c, std::ostream *os) { *os << c.name; }

std::vector<BadAuditEntry> badAuditEntries()
{
    // An entry that has what is required. Each case below copies it and spoils one field, so the
    // refusal can only come from that field.
    Archive::AuditEntry good;
    good.at = kStart;
    good.actor = QStringLiteral("user:alice");
    good.action = QStringLiteral("user add");
    good.outcome = QStringLiteral("ok");
    std::vector<BadAuditEntry> cases;
    auto noTime = good;
    noTime.at = QDateTime();
    cases.push_back({"no_time", noTime, QStringLiteral("whose time is no time")});
    auto noActor = good;
    noActor.actor.clear();
    cases.push_back({"no_actor", noActor, QStringLiteral("without its actor, action or outcome")});
    auto noOutcome = good;
    noOutcome.outcome.clear();
    cases.push_back({"no_outcome", noOutcome, QStringLiteral("without its actor, action or outcome")});
    auto notJson = good;
    notJson.parameters = QStringLiteral("name=alice");
    cases.push_back({"parameters_no_json", notJson, QStringLiteral("parameters are no JSON object")});
    auto array = good;
    // Valid JSON, but an array: the parameters have to be an object.
    array.parameters = QStringLiteral("[\"alice\"]");
    cases.push_back({"parameters_an_array", array, QStringLiteral("parameters are no JSON object")});
    auto trailing = good;
    // A complete object with a second one after it. A reader that stopped at the end of the first
    // would accept this, so the whole text has to be one object.
    trailing.parameters = QStringLiteral("{} {}");
    cases.push_back(
        {"parameters_with_more_after", trailing, QStringLiteral("parameters are no JSON object")});
    return cases;
}

class RefusedAuditEntry : public testing::TestWithParam<BadAuditEntry> {};

TEST_P(RefusedAuditEntry, IsNotWritten)
{
    ArchiveLocationFixture location(Backend::Sqlite);
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    auto store = AccountStore::open(location.location(), &error);
    ASSERT_TRUE(store) << text(error);
    EXPECT_FALSE(store->appendAudit(GetParam().entry, nullptr, &error));
    EXPECT_TRUE(error.contains(GetParam().says)) << text(error);
    EXPECT_TRUE(error.contains(location.location())) << text(error);
    EXPECT_EQ(location.rawAnswer(QStringLiteral("SELECT COUNT(*) FROM audit")), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(Archive, RefusedAuditEntry, testing::ValuesIn(badAuditEntries()),
                         [](const auto &info) { return info.param.name; });

// --- failures of the database, older archives ---------------------------------------------------

// A statement the database refuses is said with the location, never with the
// password it was opened with.
TEST(AccountsFailure, NamesTheArchiveWithoutItsPassword)
{
    std::string sqlError;
    ASSERT_TRUE(PgTest::server().ensureStarted(&sqlError)) << sqlError;
    // Uses PostgreSQL with a user who logs in by password, because the test needs a location with
    // a password in it that an error text could repeat.
    const QString user = QString::fromLatin1(PgTest::PgTestServer::kPasswordUser);
    ASSERT_TRUE(PgTest::server().createDatabase(QStringLiteral("accounts_secured"), &sqlError, user))
        << sqlError;
    const QString password = QString::fromLatin1(PgTest::PgTestServer::kPassword);
    QString error;
    auto store =
        AccountStore::open(PgTest::server().uri(QStringLiteral("accounts_secured"), user, password), &error);
    ASSERT_TRUE(store) << text(error);
    // The table is dropped behind the open store, through the test server. The store opened
    // without trouble, so the failures below come from its statements and not from connecting.
    ASSERT_TRUE(PgTest::server().exec(QStringLiteral("accounts_secured"), QStringLiteral("DROP TABLE users"),
                                      &sqlError))
        << sqlError;
    EXPECT_EQ(store->addUser(QStringLiteral("alice"), Role::Admin, QStringLiteral("h"), kStart, &error),
              Change::Failed);
    // The location stays recognisable, with its user, host and port, and only the password is left
    // out. Checking the beginning of the text fixes that form, and the next check searches the
    // whole of it.
    EXPECT_TRUE(error.startsWith(
        QStringLiteral("cannot add a user to the archive (postgresql://%1@127.0.0.1:").arg(user)))
        << text(error);
    EXPECT_FALSE(error.contains(password)) << text(error);
    std::vector<Archive::User> users;
    // A read is tried as well as a write, since each builds its own error text.
    EXPECT_FALSE(store->listUsers(users, &error));
    EXPECT_FALSE(error.contains(password)) << text(error);
}

class AccountsUpgrade : public testing::TestWithParam<Backend> {};

// An archive of the version before the accounts gains their tables, every
// record kept, and no account in them.
TEST_P(AccountsUpgrade, OlderArchiveGainsTheTablesEmpty)
{
    ArchiveLocationFixture location(GetParam());
    ASSERT_NO_FATAL_FAILURE(location.create());
    QString error;
    {
        // Opening creates the archive with its tables. The block closes it again before the raw
        // statements and the downgrade change the database underneath.
        auto archive = Archive::RecordArchive::open(location.location(), &error);
        ASSERT_TRUE(archive) << text(error);
    }
    std::string sqlError;
    // A row written before the downgrade, whose value 7 is looked for after the upgrade: it shows
    // that the tables were extended and not made anew.
    ASSERT_TRUE(location.rawExec(QStringLiteral("INSERT INTO terminals (terminal, front) VALUES ('SN-1', 7)"),
                                 &sqlError))
        << sqlError;
    ASSERT_TRUE(location.downgradeTo(5, &sqlError)) << sqlError;

    // Opening the older archive for its accounts is what upgrades it; no separate call is made.
    // The version read next has to be the current one.
    auto store = AccountStore::openExisting(location.location(), &error);
    ASSERT_TRUE(store) << text(error);
    EXPECT_EQ(location.rawAnswer(QStringLiteral("SELECT version FROM clocktool_schema")),
              QString::number(Archive::schemaVersion()));
    EXPECT_EQ(location.rawAnswer(QStringLiteral("SELECT front FROM terminals WHERE terminal = 'SN-1'")),
              QStringLiteral("7"));
    std::vector<Archive::User> users;
    ASSERT_TRUE(store->listUsers(users, &error)) << text(error);
    EXPECT_TRUE(users.empty());
    // Adding a user shows that the new table can be used and does not merely exist.
    EXPECT_EQ(store->addUser(QStringLiteral("alice"), Role::Admin, QStringLiteral("h"), kStart, &error),
              Change::Done)
        << text(error);
}

INSTANTIATE_TEST_SUITE_P(Archive, AccountsUpgrade, testing::Values(Backend::Sqlite, Backend::Postgres),
                         Archive::backendCaseName);

} // namespace
} // namespace accounts_test
