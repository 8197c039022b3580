// clockd: the site's service. Every terminal of the device list collected
// continuously into the record archive and watched; health and metrics over
// HTTP. Beside it, the commands on the site console's users and tokens. See
// docs/clockd.md.
#include "ClocktoolVersion.h"
#include "clockd/AccountCommands.h"
#include "clockd/ClockdConfig.h"
#include "clockd/Daemon.h"

#include <QCoreApplication>

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

namespace {

const char *const kHelp = "clockd: the site's service. It collects every terminal of the device list\n"
                          "continuously into the record archive (each swipe stored once; with\n"
                          "clear=after-store cleared on the terminal only after it is stored), watches\n"
                          "every terminal (online or offline since when, clock drift, records held; the\n"
                          "table terminal_status, shown by clockctl status) and answers /healthz and\n"
                          "/metrics over HTTP. It runs in the foreground and logs to standard error, one\n"
                          "line an event with its priority for the journal. SIGTERM or SIGINT stop it\n"
                          "once the terminals in hand are stored and their clears recorded; SIGHUP reads\n"
                          "the configuration and the device list again (a bad one is refused and the\n"
                          "old one runs on). Every key of the configuration: docs/clockd.md, installed\n"
                          "as /usr/share/doc/clockd/clockd.md.\n\n"
                          "The commands user and token keep the site console's users and API tokens in\n"
                          "the archive of the configuration, also while the service runs on it; each\n"
                          "leaves a row in the archive's audit trail.";

const char *const kFooter = "exit codes: 0 stopped by a signal (or --check-config found nothing wrong, or\n"
                            "a user or token command did what it was asked), 1 could not start (or the\n"
                            "command failed), 2 a bad configuration or bad arguments.";

// The help leads with its usage lines, then the text, as clockctl's: the
// manual page is made from it (dist/man/make-manpage.sh), and its synopsis
// comes before its description.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App *app) const override
    {
        return app->get_parent() ? CLI::Formatter::make_description(app) : std::string();
    }

    std::string make_usage(const CLI::App *app, std::string name) const override
    {
        if (app->get_parent())
            return CLI::Formatter::make_usage(app, name);
        return "usage: clockd [--config FILE]\n"
               "       clockd --check-config [--config FILE]\n"
               "       clockd user add NAME --role ROLE [--config FILE]\n"
               "       clockd user passwd|remove|unlock NAME [--config FILE]\n"
               "       clockd user list [--config FILE]\n"
               "       clockd token add NAME --role ROLE [--config FILE]\n"
               "       clockd token remove NAME [--config FILE]\n"
               "       clockd token list [--config FILE]\n"
               "       clockd --version\n" +
               app->get_description() + '\n';
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Before any thread: every thread inherits the mask, and only the main
    // thread takes the signals.
    Clockd::blockStopSignals();
    Clockd::readTimeZoneOnce();
    QCoreApplication app(argc, argv);
    CLI::App cli(kHelp, "clockd");
    cli.formatter(std::make_shared<HelpFormatter>());
    cli.footer(kFooter);
    cli.set_version_flag("--version", "clockd " CLOCKTOOL_VERSION,
                         "Print the program's name and version and exit");
    std::string config = Clockd::kDefaultConfigPath;
    bool check = false;
    cli.add_option("--config", config, "the configuration file (default " + config + ")")->type_name("FILE");
    CLI::Option *checkOption =
        cli.add_flag("--check-config", check,
                     "read and check the configuration and the device list, report every problem with\n"
                     "its line, and exit (0 good, 2 not) without contacting anything");
    Clockd::AccountCommands accounts(cli, config, checkOption);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = cli.exit(e);
        return code == 0 ? 0 : Clockd::BadConfig;
    }
    if (accounts.chosen())
        return accounts.run();
    const QString path = QString::fromStdString(config);
    if (check)
        return Clockd::checkConfig(path);
    return Clockd::runService(path, QCoreApplication::applicationDirPath());
}
