// clockd's commands on the site console's accounts, beside the service:
// user add/passwd/remove/unlock/list and token add/remove/list, each on the
// archive of a configuration (also while the service runs on it), each
// leaving a row in the audit trail. See docs/clockd.md.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

namespace Clockd {

class AccountCommands {
public:
    // The commands "user" and "token" with theirs, under cli; each takes
    // --config into config, as clockd does. checkConfig is the service's
    // own --check-config, which none of them takes.
    AccountCommands(CLI::App &cli, std::string &config, CLI::Option *checkConfig);

    // Whether the command line named one of them.
    bool chosen() const;
    // Runs it: 0 done, 1 failed, 2 bad usage (a bad name, role or password, a
    // configuration with problems).
    int run();

    enum class Command {
        UserAdd,
        UserPasswd,
        UserRemove,
        UserUnlock,
        UserList,
        TokenAdd,
        TokenRemove,
        TokenList
    };

private:
    CLI::App *add(CLI::App *group, Command command, const char *name, const std::string &help,
                  const std::string &notes, bool named, bool withRole);

    std::string &m_config;
    std::string m_name;
    std::string m_role;
    std::vector<std::pair<CLI::App *, Command>> m_commands;
};

} // namespace Clockd
