// clockd: the site's service. Every terminal of the device list collected
// continuously into the record archive and watched; health and metrics over
// HTTP. See docs/clockd.md.
#include "ClocktoolVersion.h"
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
                          "as /usr/share/doc/clockd/clockd.md.";

const char *const kFooter = "exit codes: 0 stopped by a signal (or --check-config found nothing wrong),\n"
                            "1 could not start, 2 a bad configuration or bad arguments.";

// The help leads with its usage lines, then the text, as clockctl's: the
// manual page is made from it (dist/man/make-manpage.sh), and its synopsis
// comes before its description.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App *) const override { return {}; }

    std::string make_usage(const CLI::App *app, std::string) const override
    {
        return "usage: clockd [--config FILE]\n"
               "       clockd --check-config [--config FILE]\n"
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
    cli.add_flag("--check-config", check,
                 "read and check the configuration and the device list, report every problem with\n"
                 "its line, and exit (0 good, 2 not) without contacting anything");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = cli.exit(e);
        return code == 0 ? 0 : Clockd::BadConfig;
    }
    const QString path = QString::fromStdString(config);
    if (check)
        return Clockd::checkConfig(path);
    return Clockd::runService(path, QCoreApplication::applicationDirPath());
}
