// The account commands: the command line (CLI11), then for the one chosen its
// configuration read, the archive opened, the change made through
// Archive::AccountStore, what it did said and its audit row written.
#include "clockd/AccountCommands.h"

#include "archive/Accounts.h"
#include "archive/ArchiveLocation.h"
#include "archive/ArchiveTimes.h"
#include "clockd/ClockdConfig.h"
#include "clockd/Credentials.h"
#include "clockd/Daemon.h"
#include "clockd/PasswordInput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace Clockd {

namespace {

using Archive::AccountStore;
using Archive::Change;
using Command = AccountCommands::Command;

enum CommandExit { Done = 0, Failed = 1, BadUsage = 2 };

const char *const kNameRule = "a name is 1 to 64 letters, digits, '.', '-', '_' or '@'";

const char *const kExitCodes = "exit codes: 0 done, 1 failed (the archive, no such name, a name taken),\n"
                               "2 bad usage (a bad name, role or password, a configuration with problems).";

struct CommandText {
    Command command;
    const char *words; // as typed after clockd, and the audit row's action
};

const CommandText kCommandTexts[] = {
    {Command::UserAdd, "user add"},         {Command::UserPasswd, "user passwd"},
    {Command::UserRemove, "user remove"},   {Command::UserUnlock, "user unlock"},
    {Command::UserList, "user list"},       {Command::TokenAdd, "token add"},
    {Command::TokenRemove, "token remove"}, {Command::TokenList, "token list"},
};

QString wordsOf(Command command)
{
    for (const CommandText &c : kCommandTexts)
        if (c.command == command)
            return QString::fromLatin1(c.words);
    return {};
}

void printLine(FILE *to, const QString &text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), to);
    std::fflush(to);
}

// The Unix user who ran the command, as its audit row's actor says it.
QString actor()
{
    const uid_t uid = ::getuid();
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QStringLiteral("cli:") + QString::fromLocal8Bit(found->pw_name);
    return QStringLiteral("cli:%1").arg(uid);
}

// What a command came to: its exit code and its audit row's outcome.
struct Result {
    int exit = Done;
    QString outcome;
};

// One command run on an opened archive: says what it did on standard output
// and what went wrong on standard error, led by the command's words.
class Run {
public:
    Run(Command command, AccountStore &store, const QString &name, const QString &role)
        : m_command(command), m_store(store), m_name(name), m_role(role), m_words(wordsOf(command))
    {
    }

    Result go()
    {
        switch (m_command) {
        case Command::UserAdd: return userAdd();
        case Command::UserPasswd: return userPasswd();
        case Command::UserRemove:
            return byName(m_store.removeUser(m_name, &m_error), QStringLiteral("user %1 removed"),
                          QStringLiteral("user"));
        case Command::UserUnlock:
            return byName(m_store.unlockUser(m_name, &m_error),
                          QStringLiteral("user %1 unlocked: its failed logins are forgotten"),
                          QStringLiteral("user"));
        case Command::UserList: return userList();
        case Command::TokenAdd: return tokenAdd();
        case Command::TokenRemove:
            return byName(m_store.removeToken(m_name, &m_error),
                          QStringLiteral("token %1 removed: it is refused from now on"),
                          QStringLiteral("token"));
        case Command::TokenList: return tokenList();
        }
        return failed(QStringLiteral("unknown command"));
    }

private:
    Result done(const QString &said)
    {
        printLine(stdout, said);
        return {Done, QStringLiteral("ok")};
    }
    Result failed(const QString &why)
    {
        printLine(stderr, QStringLiteral("clockd %1: %2").arg(m_words, why));
        return {Failed, QStringLiteral("failed: ") + why};
    }
    Result refused(const QString &why)
    {
        printLine(stderr, QStringLiteral("clockd %1: %2").arg(m_words, why));
        return {BadUsage, QStringLiteral("refused: ") + why};
    }

    Result byName(Change change, const QString &said, const QString &kind)
    {
        switch (change) {
        case Change::Done: return done(said.arg(m_name));
        case Change::Missing: return failed(QStringLiteral("there is no %1 %2").arg(kind, m_name));
        case Change::Taken: return failed(QStringLiteral("there is a %1 %2 already").arg(kind, m_name));
        case Change::Failed: break;
        }
        return failed(m_error);
    }

    // The new password, checked by the rules and hashed; nullopt with the
    // result that ends the command.
    std::optional<QString> newPasswordHash(Result *ended)
    {
        QString why;
        const std::optional<Secret> password =
            readNewPassword(QStringLiteral("new password for %1").arg(m_name), &why);
        if (!password) {
            *ended = refused(why);
            return std::nullopt;
        }
        const QByteArrayView bytes(password->text().data(), static_cast<qsizetype>(password->text().size()));
        if (const auto problem = Credentials::passwordProblem(bytes, m_name)) {
            *ended = refused(*problem);
            return std::nullopt;
        }
        auto hash = Credentials::hashPassword(bytes, &why);
        if (!hash)
            *ended = failed(why);
        return hash;
    }

    // Whether the user is there; nullopt when that could not be read.
    std::optional<bool> userThere(Result *ended)
    {
        std::optional<Archive::User> user;
        if (!m_store.findUser(m_name, &user, &m_error)) {
            *ended = failed(m_error);
            return std::nullopt;
        }
        return user.has_value();
    }

    Result userAdd()
    {
        Result ended;
        // Said before the password is asked for, not after it was typed.
        const auto there = userThere(&ended);
        if (!there)
            return ended;
        if (*there)
            return failed(QStringLiteral("there is a user %1 already").arg(m_name));
        const auto hash = newPasswordHash(&ended);
        if (!hash)
            return ended;
        const auto role = Archive::roleFromName(m_role).value_or(Archive::Role::Viewer);
        return byName(m_store.addUser(m_name, role, *hash, QDateTime::currentDateTime(), &m_error),
                      QStringLiteral("user %1 added with the role ") + m_role, QStringLiteral("user"));
    }

    Result userPasswd()
    {
        Result ended;
        const auto there = userThere(&ended);
        if (!there)
            return ended;
        if (!*there)
            return failed(QStringLiteral("there is no user %1").arg(m_name));
        const auto hash = newPasswordHash(&ended);
        if (!hash)
            return ended;
        return byName(m_store.setPassword(m_name, *hash, &m_error),
                      QStringLiteral("the password of user %1 is set (a lockout it had is over)"),
                      QStringLiteral("user"));
    }

    Result tokenAdd()
    {
        const QString token = Credentials::newToken();
        const auto role = Archive::roleFromName(m_role).value_or(Archive::Role::Viewer);
        const Change change = m_store.addToken(m_name, role, Credentials::tokenHash(token.toLatin1()),
                                               QDateTime::currentDateTime(), &m_error);
        if (change != Change::Done)
            return byName(change, QString(), QStringLiteral("token"));
        // The token alone on the last line, for a script to take.
        return done(QStringLiteral("token %1 added with the role %2; it is shown this once only, and only "
                                   "its hash is kept:\n%3")
                        .arg(m_name, m_role, token));
    }

    static QString timeOrNever(const std::optional<QDateTime> &time)
    {
        return time ? Archive::timestampText(*time) : QStringLiteral("never");
    }

    // Rows under a heading, each column as wide as its widest text.
    static void printTable(const QStringList &heading, const std::vector<QStringList> &rows)
    {
        std::vector<qsizetype> widths;
        for (const QString &h : heading)
            widths.push_back(h.size());
        for (const QStringList &row : rows)
            for (qsizetype i = 0; i < row.size(); ++i)
                widths[static_cast<size_t>(i)] = std::max(widths[static_cast<size_t>(i)], row[i].size());
        const auto line = [&](const QStringList &cells) {
            QString text;
            for (qsizetype i = 0; i < cells.size(); ++i)
                text += i + 1 < cells.size() ? cells[i].leftJustified(widths[static_cast<size_t>(i)] + 2)
                                             : cells[i];
            printLine(stdout, text);
        };
        line(heading);
        for (const QStringList &row : rows)
            line(row);
    }

    Result userList()
    {
        std::vector<Archive::User> users;
        if (!m_store.listUsers(users, &m_error))
            return failed(m_error);
        if (users.empty())
            return done(QStringLiteral("no users yet: clockd user add NAME --role ROLE adds one"));
        const QDateTime now = QDateTime::currentDateTime();
        std::vector<QStringList> rows;
        for (const Archive::User &u : users)
            rows.push_back({u.name, Archive::roleName(u.role), Archive::timestampText(u.createdAt),
                            timeOrNever(u.lastLogin),
                            u.lockedAt(now) ? Archive::timestampText(*u.lockedUntil) : QStringLiteral("-")});
        printTable({QStringLiteral("NAME"), QStringLiteral("ROLE"), QStringLiteral("CREATED"),
                    QStringLiteral("LAST LOGIN"), QStringLiteral("LOCKED UNTIL")},
                   rows);
        return {Done, QStringLiteral("ok")};
    }

    Result tokenList()
    {
        std::vector<Archive::ApiToken> tokens;
        if (!m_store.listTokens(tokens, &m_error))
            return failed(m_error);
        if (tokens.empty())
            return done(QStringLiteral("no tokens yet: clockd token add NAME --role ROLE makes one"));
        std::vector<QStringList> rows;
        for (const Archive::ApiToken &t : tokens)
            rows.push_back({t.name, Archive::roleName(t.role), Archive::timestampText(t.createdAt),
                            timeOrNever(t.lastUsed)});
        printTable({QStringLiteral("NAME"), QStringLiteral("ROLE"), QStringLiteral("CREATED"),
                    QStringLiteral("LAST USED")},
                   rows);
        return {Done, QStringLiteral("ok")};
    }

    Command m_command;
    AccountStore &m_store;
    QString m_name;
    QString m_role;
    QString m_words;
    QString m_error;
};

} // namespace

AccountCommands::AccountCommands(CLI::App &cli, std::string &config, CLI::Option *checkConfig)
    : m_config(config)
{
    CLI::App *user = cli.add_subcommand(
        "user", "The console's users: clockd user add|passwd|remove|unlock|list (see clockd user --help).");
    CLI::App *token = cli.add_subcommand(
        "token", "The API's tokens: clockd token add|remove|list (see clockd token --help).");
    for (CLI::App *group : {user, token}) {
        group->require_subcommand(1);
        group->fallthrough(); // clockd user --config FILE list
        group->excludes(checkConfig);
        group->footer(kExitCodes);
    }
    const std::string passwordNote =
        "The password is the first line of standard input when that is no terminal, else it is\n"
        "asked twice on the terminal without echo; never an argument. It has at least " +
        std::to_string(Credentials::kLeastPasswordCharacters) + "\ncharacters and at most " +
        std::to_string(Credentials::kMostPasswordBytes) +
        " bytes of UTF-8, no control characters, and is not the\nuser's name.\n\n";
    add(user, Command::UserAdd, "add", "Adds a user with a role and a password.", passwordNote, true, true);
    add(user, Command::UserPasswd, "passwd", "Sets a user's password, which also ends a lockout.",
        passwordNote, true, false);
    add(user, Command::UserRemove, "remove", "Removes a user.", {}, true, false);
    add(user, Command::UserUnlock, "unlock", "Ends a user's lockout after failed logins.", {}, true, false);
    add(user, Command::UserList, "list",
        "Lists the users: name, role, when added, last login, the end of a lockout in force.", {}, false,
        false);
    add(token, Command::TokenAdd, "add",
        "Makes a new random API token with a role and prints it once, alone on the last line.",
        "Only the token's hash is kept: a token lost is removed and a new one made.\n\n", true, true);
    add(token, Command::TokenRemove, "remove", "Removes a token: requests with it are refused.", {}, true,
        false);
    add(token, Command::TokenList, "list",
        "Lists the tokens: name, role, when made, last use (never the token).", {}, false, false);
}

CLI::App *AccountCommands::add(CLI::App *group, Command command, const char *name, const std::string &help,
                               const std::string &notes, bool named, bool withRole)
{
    CLI::App *sub = group->add_subcommand(name, help);
    sub->footer(notes + kExitCodes);
    if (named) {
        sub->add_option("NAME", m_name, std::string("the ") + group->get_name() + "'s name: " + kNameRule)
            ->required()
            ->check(CLI::Validator(
                [](std::string &value) -> std::string {
                    return Archive::isAccountName(QString::fromStdString(value)) ? std::string() : kNameRule;
                },
                ""))
            ->type_name("");
        // Anything more is refused below without being repeated: it may be a
        // password given where none belongs. Kept here, not handed up to the
        // group (which would say it).
        sub->allow_extras();
        sub->fallthrough(false);
    }
    if (withRole)
        sub->add_option("--role", m_role, "viewer, operator or admin")
            ->required()
            ->type_name("ROLE")
            ->check(CLI::Validator(
                [](std::string &value) -> std::string {
                    return Archive::roleFromName(QString::fromStdString(value))
                               ? std::string()
                               : "wants viewer, operator or admin";
                },
                ""));
    sub->add_option("--config", m_config,
                    "the configuration whose archive holds the accounts (default " +
                        std::string(kDefaultConfigPath) + ")")
        ->type_name("FILE");
    m_commands.emplace_back(sub, command);
    return sub;
}

bool AccountCommands::chosen() const
{
    for (const auto &[sub, command] : m_commands)
        if (sub->parsed())
            return true;
    return false;
}

int AccountCommands::run()
{
    // Not the service: a stop signal ends a command at once.
    unblockStopSignals();
    CLI::App *sub = nullptr;
    Command command = Command::UserList;
    for (const auto &[s, c] : m_commands)
        if (s->parsed()) {
            sub = s;
            command = c;
        }
    const QString words = wordsOf(command);
    const auto say = [&](const QString &text) {
        printLine(stderr, QStringLiteral("clockd %1: %2").arg(words, text));
    };
    if (!sub->remaining().empty()) {
        say(QStringLiteral("takes no more than a name and its options (a password is never an argument: it "
                           "comes on standard input)"));
        return BadUsage;
    }
    const QString path = QString::fromStdString(m_config);
    const LoadedConfig loaded = readConfig(path);
    if (!loaded.ok()) {
        for (const ConfigProblem &p : loaded.problems)
            if (!p.warning)
                printLine(stderr, problemText(path, p));
        say(QStringLiteral("%1 has problems (clockd --check-config --config %1); nothing was done")
                .arg(path));
        return BadUsage;
    }
    QString error;
    const auto location = loaded.config.archiveLocationWithPassword(&error);
    if (!location) {
        say(error);
        return Failed;
    }
    // A writer that creates no file: an SQLite archive is clockd's to create,
    // owned by the service's user.
    const auto store = AccountStore::openExisting(*location, &error);
    if (!store) {
        say(error + (Archive::isPostgresLocation(*location)
                         ? QString()
                         : QStringLiteral(" (clockd creates it when it first starts)")));
        return Failed;
    }
    const QString name = QString::fromStdString(m_name);
    const QString role = QString::fromStdString(m_role);
    const Result result = Run(command, *store, name, role).go();

    QJsonObject parameters;
    if (!name.isEmpty())
        parameters.insert(QStringLiteral("name"), name);
    if (!role.isEmpty())
        parameters.insert(QStringLiteral("role"), role);
    Archive::AuditEntry entry;
    entry.at = QDateTime::currentDateTime();
    entry.actor = actor();
    entry.action = words;
    entry.parameters = QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact));
    entry.outcome = result.outcome;
    if (!store->appendAudit(entry, nullptr, &error)) {
        say(QStringLiteral("the audit trail could not be written: ") + error);
        return Failed;
    }
    return result.exit;
}

} // namespace Clockd
