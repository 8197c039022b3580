// clockctl time get and time set: the terminals' clocks.
#include "cli/CliSupport.h"

#include "device/Halvex.h"
#include "device/OleDate.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace ClockCtl {
namespace {

// Checks --to and parses it, so both agree on what is valid. HH is the 24-hour clock.
const char *const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

// Reads or sets the terminals one after another. A failing terminal does not end the loop: it
// worsens the exit code, gets an error in its JSON object, and the next one is tried. So one
// silent terminal among three still leaves two results.
int commandTime(const Common &c, bool set, const std::string &toText)
{
    // Stays empty without --to, which makes the loop take the computer's time instead.
    std::optional<double> to;
    if (!toText.empty())
        to = OleDate::fromDateTime(QDateTime::fromString(fromArg(toText), QString::fromLatin1(kTimeFormat)));
    const QStringList entries = requireDevices(c, namedDevices(c), false);
    int code = Ok;
    QJsonArray out;
    for (const QString &entry : entries) {
        // Opened inside the loop, so each device object is destroyed before the next terminal is
        // opened.
        OpenDevice device(entry);
        QJsonObject o{{"device", entry}};
        if (!device.ok()) {
            code = worse(code, NoAnswer);
            o["error"] = "no answer";
            out.append(o);
            continue;
        }
        double when = 0;
        bool done = false;
        if (set) {
            // The current time is taken anew for each terminal, so slow ones earlier in the list
            // do not make later clocks lag. A --to time is the same for all.
            when = to ? *to : OleDate::fromDateTime(QDateTime::currentDateTime());
            done = hx().SetClockTime(device.handle(), when) != 0;
        } else {
            done = hx().ReadClockTime(device.handle(), &when) != 0;
        }
        if (!done) {
            code = worse(code, NoAnswer);
            printErr(entry + (set ? ": setting the clock failed" : ": reading the clock failed"));
            o["error"] = "no answer";
        } else {
            // After a set this is the time that was sent, not one read back from the terminal.
            o["time"] = OleDate::format(when);
            if (!c.json)
                printOut(entry + "\t" + OleDate::format(when));
        }
        out.append(o);
    }
    if (c.json)
        printJson(out);
    return code;
}

} // namespace

void addTimeCommands(CommandLine &line)
{
    CLI::App *time =
        line.addCommand(line.program(), "time",
                        "time get DEVICE... [--json]\n"
                        "time set DEVICE... [--to \"yyyy-MM-dd hh:mm:ss\"] [--json]",
                        "Reads or sets the clock of each terminal; set takes this computer's local\n"
                        "time unless --to is given.");
    const Common &c = line.common();
    CLI::App *get =
        line.addCommand(*time, "get", "time get DEVICE... [--json]", "Reads the terminals' clocks.",
                        [&c] { return commandTime(c, false, {}); });
    // Shared with the handler because the option writes into the string after this function has
    // returned.
    auto to = std::make_shared<std::string>();
    CLI::App *set =
        line.addCommand(*time, "set", "time set DEVICE... [--to \"yyyy-MM-dd hh:mm:ss\"] [--json]",
                        "Sets the terminals' clocks to this computer's local time, or to --to.",
                        [&c, to] { return commandTime(c, true, *to); });
    withRule(set->add_option("--to", *to, "the time to set instead of this computer's"), "TIME",
             "wants \"yyyy-MM-dd hh:mm:ss\"", [](const QString &text) {
                 // Refuses dates that do not exist, such as 2023-02-30, as well as text in another
                 // form.
                 return QDateTime::fromString(text, QString::fromLatin1(kTimeFormat)).isValid();
             });
    for (CLI::App *command : {get, set}) {
        line.addDevices(command);
        line.addJson(command);
        line.addTimeout(command);
    }
}

} // namespace ClockCtl
