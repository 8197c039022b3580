// clockd's account commands as processes on the archive of a configuration:
// a user added with its password on standard input and kept only as a hash,
// a new password, removal, the list, an unlock; a token printed once and kept
// as its hash; refusals of bad names, roles and passwords as a table; a
// password asked twice on a terminal without echo, and the echo put back also
// after a stop signal; a configuration with problems and a missing archive
// file left alone; PostgreSQL with the archive's password in its file; the
// commands beside a running service. No secret shows in any output or row;
// each is kept in the test run's ledger too (tests/support/TestLedger.h).
#include "tests/clockd/ClockdSite.h"
#include "tests/support/PgTestServer.h"
#include "tests/support/QtPrinters.h"

#include "archive/Accounts.h"
#include "archive/ArchiveTimes.h"
#include "clockd/Credentials.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>

namespace accountcommands_test {
namespace {

using namespace std::chrono_literals;
using Archive::AccountStore;

const std::string kPassword = "correct horse battery";

struct Ran {
    int exit = -1;
    std::string out;
    std::string err;
};

// A pipe holding text, its read end for a child's standard input.
int inputHolding(const std::string &text)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(ends[1]);
    if (!written) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

std::string lastLine(const std::string &text)
{
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    const auto end = trimmed.rfind('\n');
    return end == std::string::npos ? trimmed : trimmed.substr(end + 1);
}

// clockd with args, its standard input the text given (never the test's own,
// which may be a terminal). A password it was given (a line of a password's
// length) and a token it printed go into the test run's ledger, for the
// run's check that no log holds them.
Ran runCommand(const std::vector<std::string> &args, const std::string &input = {})
{
    const int in = inputHolding(input);
    Process p(CLOCKD_PATH, args, {}, {}, in);
    if (in >= 0)
        ::close(in);
    Ran ran;
    ran.exit = p.finish(60s);
    ran.out = p.outText;
    ran.err = p.errText;
    const auto is = [&](const char *group, const char *command) {
        return std::find(args.begin(), args.end(), group) != args.end() &&
               std::find(args.begin(), args.end(), command) != args.end();
    };
    const std::string password = input.substr(0, input.find('\n'));
    if ((is("user", "add") || is("user", "passwd")) && password.size() >= 12 && password.size() <= 1024)
        testledger::keepSecret(password);
    if (is("token", "add") && ran.exit == 0)
        testledger::keepSecret(lastLine(ran.out));
    return ran;
}

// The actor a command of this test's user writes.
std::string thisActor()
{
    const passwd *entry = ::getpwuid(::getuid());
    return "cli:" + (entry ? std::string(entry->pw_name) : std::to_string(::getuid()));
}

// A site of its own: an empty device list, a configuration and an SQLite
// archive (made as clockd makes it at its first start).
class AccountCommands : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        write(path("Config.ini"), "[Clock]\n");
        writeConfig("");
        QString error;
        ASSERT_TRUE(AccountStore::open(QString::fromStdString(archivePath()), &error)) << error.toStdString();
    }

    std::string path(const std::string &name) const
    {
        return m_dir.filePath(QString::fromStdString(name)).toStdString();
    }
    std::string archivePath() const { return path("records.sqlite"); }
    std::string configPath() const { return path("clockd.conf"); }
    static void write(const std::string &file, const std::string &text)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    void writeConfig(const std::string &moreSiteLines)
    {
        write(configPath(),
              "[site]\ndevices=" + path("Config.ini") + "\narchive=" + archivePath() + "\n" + moreSiteLines);
    }

    Ran clockd(std::vector<std::string> args, const std::string &input = {}) const
    {
        args.push_back("--config");
        args.push_back(configPath());
        return runCommand(args, input);
    }
    Ran addUser(const std::string &name, const std::string &role, const std::string &password = kPassword)
    {
        return clockd({"user", "add", name, "--role", role}, password + "\n");
    }

    std::unique_ptr<AccountStore> store() const
    {
        QString error;
        auto opened = AccountStore::openExisting(QString::fromStdString(archivePath()), &error);
        EXPECT_TRUE(opened) << error.toStdString();
        return opened;
    }
    std::optional<Archive::User> user(const std::string &name) const
    {
        std::optional<Archive::User> found;
        QString error;
        EXPECT_TRUE(store()->findUser(QString::fromStdString(name), &found, &error)) << error.toStdString();
        return found;
    }
    std::vector<Archive::ApiToken> tokens() const
    {
        std::vector<Archive::ApiToken> all;
        QString error;
        EXPECT_TRUE(store()->listTokens(all, &error)) << error.toStdString();
        return all;
    }
    // Newest first.
    std::vector<Archive::AuditEntry> audit() const
    {
        std::vector<Archive::AuditEntry> entries;
        Archive::AuditQuery query;
        query.limit = Archive::kMostAuditRows;
        QString error;
        EXPECT_TRUE(store()->readAudit(query, entries, &error)) << error.toStdString();
        return entries;
    }
    // Every column of every row the accounts' tables hold, as one text.
    std::string everythingStored() const
    {
        QString all;
        std::vector<Archive::User> users;
        QString error;
        EXPECT_TRUE(store()->listUsers(users, &error)) << error.toStdString();
        for (const auto &u : users)
            all += u.name + u.passwordHash + Archive::roleName(u.role) + QLatin1Char('\n');
        for (const auto &t : tokens())
            all += t.name + t.tokenHash + Archive::roleName(t.role) + QLatin1Char('\n');
        for (const auto &e : audit())
            all += e.actor + e.address + e.action + e.parameters + e.outcome + QLatin1Char('\n');
        return all.toStdString();
    }

    QTemporaryDir m_dir;
};

std::string said(const Ran &ran) { return "exit " + std::to_string(ran.exit) + "\n" + ran.out + ran.err; }

// --- users ---------------------------------------------------------------------------

TEST_F(AccountCommands, UserAddedWithItsPasswordFromStandardInputIsKeptAsAHashOnly)
{
    const Ran ran = addUser("alice", "admin");
    ASSERT_EQ(ran.exit, 0) << said(ran);
    EXPECT_EQ(ran.out, "user alice added with the role admin\n");
    EXPECT_EQ(ran.err, "");
    const auto alice = user("alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->role, Archive::Role::Admin);
    EXPECT_TRUE(alice->passwordHash.startsWith(QStringLiteral("$argon2id$")))
        << alice->passwordHash.toStdString();
    EXPECT_TRUE(
        Clockd::Credentials::verifyPassword(alice->passwordHash, QByteArray::fromStdString(kPassword)));

    const auto entries = audit();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].actor.toStdString(), thisActor());
    EXPECT_EQ(entries[0].address, QString());
    EXPECT_EQ(entries[0].action, QStringLiteral("user add"));
    EXPECT_EQ(entries[0].parameters, QStringLiteral("{\"name\":\"alice\",\"role\":\"admin\"}"));
    EXPECT_EQ(entries[0].outcome, QStringLiteral("ok"));
    EXPECT_EQ(everythingStored().find(kPassword), std::string::npos);
}

TEST_F(AccountCommands, UserOfANameTakenIsRefusedBeforeAnyPasswordIsRead)
{
    ASSERT_EQ(addUser("alice", "admin").exit, 0);
    const QString hash = user("alice")->passwordHash;
    const Ran again = addUser("alice", "viewer", "another long password");
    EXPECT_EQ(again.exit, 1) << said(again);
    EXPECT_EQ(again.err, "clockd user add: there is a user alice already\n");
    EXPECT_EQ(user("alice")->passwordHash, hash);
    EXPECT_EQ(audit().front().outcome, QStringLiteral("failed: there is a user alice already"));
}

TEST_F(AccountCommands, NewPasswordReplacesTheOldAndEndsALockout)
{
    ASSERT_EQ(addUser("alice", "operator").exit, 0);
    {
        auto s = store();
        Archive::FailedLogin locked;
        QString error;
        for (int i = 0; i < Archive::kUserFailuresToLock; ++i)
            ASSERT_TRUE(s->recordFailedLogin(QStringLiteral("alice"), QString(), QDateTime::currentDateTime(),
                                             &locked, &error))
                << error.toStdString();
        ASSERT_TRUE(locked.userLockedUntil);
    }
    const std::string newPassword = "a new and longer password";
    const Ran ran = clockd({"user", "passwd", "alice"}, newPassword + "\n");
    ASSERT_EQ(ran.exit, 0) << said(ran);
    const auto alice = user("alice");
    EXPECT_TRUE(
        Clockd::Credentials::verifyPassword(alice->passwordHash, QByteArray::fromStdString(newPassword)));
    EXPECT_FALSE(
        Clockd::Credentials::verifyPassword(alice->passwordHash, QByteArray::fromStdString(kPassword)));
    EXPECT_EQ(alice->failedLogins, 0);
    EXPECT_FALSE(alice->lockedUntil);
    EXPECT_EQ(alice->role, Archive::Role::Operator);
    EXPECT_EQ(audit().front().parameters, QStringLiteral("{\"name\":\"alice\"}"));
    EXPECT_EQ(everythingStored().find(newPassword), std::string::npos);
}

TEST_F(AccountCommands, RemovedUserGoesAndASecondRemovalFails)
{
    ASSERT_EQ(addUser("alice", "admin").exit, 0);
    ASSERT_EQ(addUser("bob", "viewer").exit, 0);
    const Ran ran = clockd({"user", "remove", "alice"});
    EXPECT_EQ(ran.exit, 0) << said(ran);
    EXPECT_EQ(ran.out, "user alice removed\n");
    EXPECT_FALSE(user("alice"));
    EXPECT_TRUE(user("bob"));
    const Ran again = clockd({"user", "remove", "alice"});
    EXPECT_EQ(again.exit, 1) << said(again);
    EXPECT_EQ(again.err, "clockd user remove: there is no user alice\n");
}

TEST_F(AccountCommands, ListShowsEachUsersRoleLastLoginAndLockoutButNoHash)
{
    ASSERT_EQ(addUser("alice", "admin").exit, 0);
    ASSERT_EQ(addUser("bob", "viewer").exit, 0);
    const QDateTime login(QDate(2026, 3, 5), QTime(8, 30, 0));
    QDateTime lockedUntil;
    {
        auto s = store();
        QString error;
        ASSERT_EQ(s->recordLogin(QStringLiteral("alice"), QString(), login, &error), Archive::Change::Done)
            << error.toStdString();
        Archive::FailedLogin locked;
        for (int i = 0; i < Archive::kUserFailuresToLock; ++i)
            ASSERT_TRUE(s->recordFailedLogin(QStringLiteral("bob"), QString(), QDateTime::currentDateTime(),
                                             &locked, &error))
                << error.toStdString();
        ASSERT_TRUE(locked.userLockedUntil);
        lockedUntil = *locked.userLockedUntil;
    }
    const Ran ran = clockd({"user", "list"});
    ASSERT_EQ(ran.exit, 0) << said(ran);
    std::istringstream lines(ran.out);
    std::string heading, first, second, more;
    std::getline(lines, heading);
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_FALSE(std::getline(lines, more)) << ran.out;
    EXPECT_TRUE(heading.starts_with("NAME ") && heading.find("ROLE") != std::string::npos &&
                heading.find("CREATED") != std::string::npos &&
                heading.find("LAST LOGIN") != std::string::npos && heading.ends_with("LOCKED UNTIL"))
        << heading;
    EXPECT_TRUE(first.starts_with("alice ") && first.find(" admin ") != std::string::npos &&
                first.find(" 2026-03-05 08:30:00 ") != std::string::npos && first.ends_with(" -"))
        << first;
    EXPECT_TRUE(second.starts_with("bob ") && second.find(" viewer ") != std::string::npos &&
                second.find(" never ") != std::string::npos &&
                second.ends_with(" " + Archive::timestampText(lockedUntil).toStdString()))
        << second;
    EXPECT_EQ(ran.out.find("$argon2id"), std::string::npos) << ran.out;
}

TEST_F(AccountCommands, EmptyListSaysHowToAddAUser)
{
    const Ran ran = clockd({"user", "list"});
    EXPECT_EQ(ran.exit, 0) << said(ran);
    EXPECT_EQ(ran.out, "no users yet: clockd user add NAME --role ROLE adds one\n");
    EXPECT_EQ(audit().front().action, QStringLiteral("user list"));
}

TEST_F(AccountCommands, UnlockEndsALockoutAndItsFailures)
{
    ASSERT_EQ(addUser("alice", "admin").exit, 0);
    {
        auto s = store();
        Archive::FailedLogin locked;
        QString error;
        for (int i = 0; i < Archive::kUserFailuresToLock; ++i)
            ASSERT_TRUE(s->recordFailedLogin(QStringLiteral("alice"), QString(), QDateTime::currentDateTime(),
                                             &locked, &error))
                << error.toStdString();
    }
    ASSERT_TRUE(user("alice")->lockedAt(QDateTime::currentDateTime()));
    const Ran ran = clockd({"user", "unlock", "alice"});
    EXPECT_EQ(ran.exit, 0) << said(ran);
    EXPECT_FALSE(user("alice")->lockedUntil);
    EXPECT_EQ(user("alice")->failedLogins, 0);
    const Ran nobody = clockd({"user", "unlock", "nobody"});
    EXPECT_EQ(nobody.exit, 1) << said(nobody);
    EXPECT_EQ(nobody.err, "clockd user unlock: there is no user nobody\n");
}

// --- tokens ------------------------------------------------------------------------------

TEST_F(AccountCommands, TokenIsPrintedOnceAloneOnTheLastLineAndKeptAsItsHashOnly)
{
    const Ran ran = clockd({"token", "add", "ci", "--role", "operator"});
    ASSERT_EQ(ran.exit, 0) << said(ran);
    EXPECT_EQ(ran.err, "");
    const std::string token = lastLine(ran.out);
    EXPECT_TRUE(Clockd::Credentials::hasTokenForm(QByteArray::fromStdString(token))) << ran.out;
    // Shown once: the line before says what it is, without the token.
    EXPECT_EQ(ran.out.find(token), ran.out.rfind(token));

    const auto stored = tokens();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, QStringLiteral("ci"));
    EXPECT_EQ(stored[0].role, Archive::Role::Operator);
    EXPECT_EQ(stored[0].tokenHash, Clockd::Credentials::tokenHash(QByteArray::fromStdString(token)));
    EXPECT_EQ(everythingStored().find(token), std::string::npos);
    EXPECT_EQ(everythingStored().find(token.substr(4)), std::string::npos);

    const Ran list = clockd({"token", "list"});
    EXPECT_EQ(list.exit, 0) << said(list);
    EXPECT_NE(list.out.find("ci "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(token.substr(4, 10)), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(stored[0].tokenHash.left(10).toStdString()), std::string::npos) << list.out;

    const Ran other = clockd({"token", "add", "backup", "--role", "viewer"});
    ASSERT_EQ(other.exit, 0) << said(other);
    EXPECT_NE(lastLine(other.out), token);
}

TEST_F(AccountCommands, TokenOfANameTakenIsRefusedAndNoneIsPrinted)
{
    ASSERT_EQ(clockd({"token", "add", "ci", "--role", "viewer"}).exit, 0);
    const Ran again = clockd({"token", "add", "ci", "--role", "admin"});
    EXPECT_EQ(again.exit, 1) << said(again);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "clockd token add: there is a token ci already\n");
    ASSERT_EQ(tokens().size(), 1u);
    EXPECT_EQ(tokens()[0].role, Archive::Role::Viewer);
}

TEST_F(AccountCommands, RemovedTokenIsFoundNoMore)
{
    const Ran made = clockd({"token", "add", "ci", "--role", "viewer"});
    ASSERT_EQ(made.exit, 0) << said(made);
    const Ran ran = clockd({"token", "remove", "ci"});
    EXPECT_EQ(ran.exit, 0) << said(ran);
    std::optional<Archive::ApiToken> token;
    QString error;
    ASSERT_TRUE(store()->findTokenByHash(
        Clockd::Credentials::tokenHash(QByteArray::fromStdString(lastLine(made.out))), &token, &error))
        << error.toStdString();
    EXPECT_FALSE(token);
    EXPECT_EQ(clockd({"token", "remove", "ci"}).exit, 1);
}

// --- refusals ----------------------------------------------------------------------------

struct Refusal {
    std::string name;
    std::vector<std::string> args;
    std::string input; // standard input
    int exit;
    std::string says;  // in standard error
    int auditRows;     // 0: refused before the archive was opened
    bool secretInArgs; // the input may show as the name it also is
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

const std::vector<std::string> kAddAlice{"user", "add", "alice", "--role", "admin"};

std::vector<Refusal> refusals()
{
    return {
        {"name_with_a_blank",
         {"user", "add", "alice smith", "--role", "admin"},
         kPassword + "\n",
         2,
         "NAME: a name is 1 to 64 letters, digits, '.', '-', '_' or '@'",
         0,
         false},
        {"name_of_65_characters",
         {"token", "add", std::string(65, 'a'), "--role", "admin"},
         "",
         2,
         "NAME: a name is 1 to 64",
         0,
         false},
        {"no_name", {"user", "remove"}, "", 2, "NAME is required", 0, false},
        {"unknown_role",
         {"user", "add", "alice", "--role", "root"},
         kPassword + "\n",
         2,
         "--role: wants viewer, operator or admin",
         0,
         false},
        {"no_role", {"token", "add", "ci"}, "", 2, "--role is required", 0, false},
        {"password_as_an_argument",
         {"user", "add", "alice", "hunter2hunter2", "--role", "admin"},
         "",
         2,
         "a password is never an argument",
         0,
         false},
        {"password_as_an_option",
         {"user", "passwd", "alice", "--password=hunter2hunter2"},
         "",
         2,
         "a password is never an argument",
         0,
         false},
        {"no_command_of_the_group", {"user"}, "", 2, "A subcommand is required", 0, false},
        {"with_check_config", {"--check-config", "user", "list"}, "", 2, "excludes --check-config", 0, false},
        {"empty_password", kAddAlice, "\n", 2, "the password is shorter than 12 characters", 1, false},
        {"eleven_characters", kAddAlice, "elevenchars\n", 2, "the password is shorter than 12 characters", 1,
         false},
        {"no_input_at_all", kAddAlice, "", 2, "no password came on standard input", 1, false},
        {"tab_in_the_password", kAddAlice, "correct\thorse battery\n", 2, "control character", 1, false},
        {"password_of_1025_bytes", kAddAlice, std::string(1025, 'p') + "\n", 2, "longer than 1024 bytes", 1,
         false},
        {"line_far_too_long", kAddAlice, std::string(60000, 'p') + "\n", 2, "longer than 1024 bytes", 1,
         false},
        {"password_is_the_name",
         {"user", "add", "alice.the.admin", "--role", "admin"},
         "Alice.The.Admin\n",
         2,
         "the password is the user's name",
         1,
         true},
        {"new_password_of_no_user",
         {"user", "passwd", "carol"},
         kPassword + "\n",
         1,
         "there is no user carol",
         1,
         false},
    };
}

class AccountRefusal : public AccountCommands, public testing::WithParamInterface<Refusal> {};

TEST_P(AccountRefusal, ChangesNothingAndRepeatsNoSecret)
{
    const Refusal &c = GetParam();
    const Ran ran = clockd(c.args, c.input);
    EXPECT_EQ(ran.exit, c.exit) << said(ran);
    EXPECT_NE(ran.err.find(c.says), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
    std::vector<Archive::User> users;
    QString error;
    ASSERT_TRUE(store()->listUsers(users, &error)) << error.toStdString();
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(tokens().empty());
    const auto entries = audit();
    ASSERT_EQ(entries.size(), static_cast<size_t>(c.auditRows));
    if (!entries.empty()) {
        EXPECT_TRUE(entries[0].outcome.startsWith(c.exit == 2 ? QStringLiteral("refused: ")
                                                              : QStringLiteral("failed: ")))
            << entries[0].outcome.toStdString();
        EXPECT_TRUE(entries[0].outcome.contains(QString::fromStdString(c.says)))
            << entries[0].outcome.toStdString();
    }
    std::string secret = c.input.substr(0, c.input.find('\n'));
    for (const auto &arg : c.args)
        if (arg.find("hunter2") != std::string::npos)
            secret = "hunter2hunter2";
    if (secret.size() >= 8 && !c.secretInArgs) {
        EXPECT_EQ(ran.err.find(secret), std::string::npos) << ran.err;
        EXPECT_EQ(everythingStored().find(secret), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, AccountRefusal, testing::ValuesIn(refusals()),
                         [](const auto &info) { return info.param.name; });

TEST_F(AccountCommands, ConfigurationWithProblemsIsSaidAndNothingIsDone)
{
    writeConfig("archve=/elsewhere.sqlite\n");
    const Ran ran = addUser("alice", "admin");
    EXPECT_EQ(ran.exit, 2) << said(ran);
    EXPECT_NE(ran.err.find("clockd.conf:4: unknown key archve in [site] (did you mean archive?)"),
              std::string::npos)
        << ran.err;
    EXPECT_NE(ran.err.find("nothing was done"), std::string::npos) << ran.err;
    EXPECT_FALSE(user("alice"));
    EXPECT_TRUE(audit().empty());
}

// The archive file is the service's to create (owned by its user): a command
// that finds none says so and makes none.
TEST_F(AccountCommands, MissingArchiveFileIsSaidAndNotMade)
{
    const std::string elsewhere = path("not-yet/records.sqlite");
    writeConfig("");
    write(configPath(), "[site]\ndevices=" + path("Config.ini") + "\narchive=" + elsewhere + "\n");
    const Ran ran = clockd({"token", "add", "ci", "--role", "viewer"});
    EXPECT_EQ(ran.exit, 1) << said(ran);
    EXPECT_NE(
        ran.err.find("there is no archive file " + elsewhere + " (clockd creates it when it first starts)"),
        std::string::npos)
        << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

// --- on a terminal ------------------------------------------------------------------------

// A pseudo-terminal: the child's standard input is its side, the test types
// on the other and reads what the terminal would show.
class OnATerminal : public AccountCommands {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AccountCommands::SetUp());
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_terminal = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m_terminal, 0);
        ASSERT_EQ(::fcntl(m_master, F_SETFL, O_NONBLOCK), 0);
    }
    void TearDown() override
    {
        ::close(m_terminal);
        ::close(m_master);
    }

    std::unique_ptr<Process> start(const std::vector<std::string> &args)
    {
        std::vector<std::string> all = args;
        all.push_back("--config");
        all.push_back(configPath());
        return std::make_unique<Process>(CLOCKD_PATH, all, std::vector<std::string>{},
                                         std::vector<std::string>{}, m_terminal);
    }
    static bool waitPrompt(Process &p, const std::string &prompt)
    {
        return p.readUntilDone([&] { return p.errText.find(prompt) != std::string::npos; }, 30s);
    }
    void type(const std::string &text) const
    {
        ASSERT_EQ(::write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What the terminal showed so far.
    std::string shown()
    {
        char buffer[4096];
        for (ssize_t n; (n = ::read(m_master, buffer, sizeof buffer)) > 0;)
            m_shown.append(buffer, static_cast<size_t>(n));
        return m_shown;
    }
    bool echoIsOn() const
    {
        termios settings{};
        return ::tcgetattr(m_terminal, &settings) == 0 && (settings.c_lflag & ECHO);
    }

    int m_master = -1;
    int m_terminal = -1;
    std::string m_shown;
};

TEST_F(OnATerminal, PasswordIsAskedTwiceWithoutEcho)
{
    ASSERT_TRUE(echoIsOn());
    auto p = start({"user", "add", "alice", "--role", "admin"});
    ASSERT_TRUE(waitPrompt(*p, "New password for alice: ")) << p->errText;
    type(kPassword + "\n");
    ASSERT_TRUE(waitPrompt(*p, "The same again: ")) << p->errText;
    type(kPassword + "\n");
    EXPECT_EQ(p->finish(), 0) << p->outText << p->errText;
    EXPECT_EQ(p->outText, "user alice added with the role admin\n");
    EXPECT_EQ(shown().find("horse"), std::string::npos) << shown();
    EXPECT_EQ(p->errText.find("horse"), std::string::npos) << p->errText;
    EXPECT_TRUE(echoIsOn());
    ASSERT_TRUE(user("alice"));
    EXPECT_TRUE(Clockd::Credentials::verifyPassword(user("alice")->passwordHash,
                                                    QByteArray::fromStdString(kPassword)));
}

TEST_F(OnATerminal, TwoPasswordsThatDifferAreRefused)
{
    auto p = start({"user", "add", "alice", "--role", "admin"});
    ASSERT_TRUE(waitPrompt(*p, "New password for alice: ")) << p->errText;
    type(kPassword + "\n");
    ASSERT_TRUE(waitPrompt(*p, "The same again: ")) << p->errText;
    type(kPassword + "!\n");
    EXPECT_EQ(p->finish(), 2) << p->outText << p->errText;
    EXPECT_NE(p->errText.find("clockd user add: the two passwords typed differ"), std::string::npos)
        << p->errText;
    EXPECT_EQ(shown().find("horse"), std::string::npos) << shown();
    EXPECT_TRUE(echoIsOn());
    EXPECT_FALSE(user("alice"));
    EXPECT_EQ(audit().front().outcome, QStringLiteral("refused: the two passwords typed differ"));
}

// Ctrl-C at the prompt ends the command with the terminal's echo back on.
TEST_F(OnATerminal, StopSignalAtThePromptPutsTheEchoBack)
{
    ASSERT_EQ(addUser("alice", "viewer").exit, 0);
    auto p = start({"user", "passwd", "alice"});
    ASSERT_TRUE(waitPrompt(*p, "New password for alice: ")) << p->errText;
    ASSERT_FALSE(echoIsOn());
    ASSERT_EQ(::kill(p->pid, SIGINT), 0);
    EXPECT_EQ(p->finish(), 128 + SIGINT) << p->errText;
    EXPECT_TRUE(echoIsOn());
    EXPECT_TRUE(Clockd::Credentials::verifyPassword(user("alice")->passwordHash,
                                                    QByteArray::fromStdString(kPassword)));
}

// --- PostgreSQL --------------------------------------------------------------------------

// The archive's own password comes from archive_password_file, as the
// service takes it, and shows nowhere.
TEST(AccountCommandsOnPostgres, TakeTheArchivesPasswordFromItsFileAndNeverSayIt)
{
    std::string sqlError;
    ASSERT_TRUE(PgTest::server().ensureStarted(&sqlError)) << sqlError;
    const QString owner = QString::fromLatin1(PgTest::PgTestServer::kPasswordUser);
    ASSERT_TRUE(PgTest::server().createDatabase(QStringLiteral("accounts_cli"), &sqlError, owner))
        << sqlError;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string devices = dir.filePath(QStringLiteral("Config.ini")).toStdString();
    const std::string passwordFile = dir.filePath(QStringLiteral("archive.password")).toStdString();
    const std::string config = dir.filePath(QStringLiteral("clockd.conf")).toStdString();
    std::ofstream(devices) << "[Clock]\n";
    const auto writePassword = [&](const std::string &password) {
        std::ofstream(passwordFile, std::ios::trunc) << password << "\n";
        ::chmod(passwordFile.c_str(), 0600);
    };
    writePassword(PgTest::PgTestServer::kPassword);
    std::ofstream(config) << "[site]\ndevices=" << devices << "\narchive="
                          << PgTest::server().uri(QStringLiteral("accounts_cli"), owner).toStdString()
                          << "\narchive_password_file=" << passwordFile << "\n";
    const auto run = [&](std::vector<std::string> args, const std::string &input = {}) {
        args.push_back("--config");
        args.push_back(config);
        return runCommand(args, input);
    };
    const Ran added = run({"user", "add", "alice", "--role", "admin"}, kPassword + "\n");
    EXPECT_EQ(added.exit, 0) << said(added);
    const Ran token = run({"token", "add", "ci", "--role", "viewer"});
    EXPECT_EQ(token.exit, 0) << said(token);
    const Ran list = run({"user", "list"});
    EXPECT_EQ(list.exit, 0) << said(list);
    EXPECT_NE(list.out.find("alice "), std::string::npos) << list.out;
    for (const Ran *ran : {&added, &token, &list}) {
        EXPECT_EQ(said(*ran).find(PgTest::PgTestServer::kPassword), std::string::npos) << said(*ran);
        EXPECT_EQ(said(*ran).find(kPassword), std::string::npos) << said(*ran);
    }
    EXPECT_EQ(PgTest::server().firstValue(QStringLiteral("accounts_cli"),
                                          QStringLiteral("SELECT role FROM users WHERE name = 'alice'"),
                                          &sqlError),
              QStringLiteral("admin"))
        << sqlError;
    EXPECT_EQ(PgTest::server().firstValue(
                  QStringLiteral("accounts_cli"),
                  QStringLiteral("SELECT COUNT(*) FROM api_tokens WHERE token_hash = '%1'")
                      .arg(Clockd::Credentials::tokenHash(QByteArray::fromStdString(lastLine(token.out)))),
                  &sqlError),
              QStringLiteral("1"))
        << sqlError;
    EXPECT_EQ(PgTest::server().firstValue(QStringLiteral("accounts_cli"),
                                          QStringLiteral("SELECT COUNT(*) FROM audit"), &sqlError),
              QStringLiteral("3"))
        << sqlError;

    writePassword("wrong horse");
    const Ran refused = run({"user", "list"});
    EXPECT_EQ(refused.exit, 1) << said(refused);
    EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("wrong horse"), std::string::npos) << refused.err;
}

// --- beside the service ------------------------------------------------------------------

class AccountsBesideTheService : public clockdtest::ClockdSite {
protected:
    AccountsBesideTheService() : ClockdSite("accounts") {}
};

// The service writes the same SQLite archive all the while (status rows,
// records); the commands wait their turn and it carries on.
TEST_F(AccountsBesideTheService, CommandsWorkOnTheArchiveTheServiceWrites)
{
    ASSERT_TRUE(startClockd());
    ASSERT_TRUE(waitLogged("): online", 4)) << clockd->errText;
    ASSERT_TRUE(swipe(1, "80000001"));
    const Ran added =
        runCommand({"user", "add", "alice", "--role", "admin", "--config", configPath()}, kPassword + "\n");
    EXPECT_EQ(added.exit, 0) << said(added);
    const Ran token = runCommand({"token", "add", "ci", "--role", "viewer", "--config", configPath()});
    EXPECT_EQ(token.exit, 0) << said(token);
    const Ran list = runCommand({"user", "list", "--config", configPath()});
    EXPECT_EQ(list.exit, 0) << said(list);
    EXPECT_NE(list.out.find("alice "), std::string::npos) << list.out;
    ASSERT_TRUE(swipe(3, "80000002"));
    EXPECT_TRUE(
        eventually([&] { return archived().count("80000001") == 1 && archived().count("80000002") == 1; }));
    EXPECT_EQ(::kill(clockd->pid, 0), 0) << "clockd ended:\n" << clockd->errText;
}

} // namespace
} // namespace accountcommands_test

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
