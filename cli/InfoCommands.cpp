// clockctl info and state: a terminal's parameters, and its live state split
// into its parts.
#include "cli/CliSupport.h"

#include "config/LiveState.h"
#include "device/Batch.h"
#include "device/ClockParam.h"
#include "device/CommonU.h"
#include "device/Halvex.h"
#include "device/OleDate.h"
#include "device/ReadClockParam.h"
#include "platform/Cp936.h"

#include <QJsonObject>

#include <array>
#include <cstring>

namespace ClockCtl {
namespace {

// Reads one terminal's parameters or its live state and prints them. Each command builds one JSON
// object and then prints either that object or tab-separated lines, so both forms come from the
// same reading. Failures go to printErr and the returned value tells how the command ended.
// addInfoCommands ties both functions to the one Common object of the command line, which their
// callbacks read when they run.
int commandInfo(const Common &c)
{
    // Only the first entry is used, and front() needs a list that is not empty, so this relies on
    // requireDevices never returning an empty one.
    const QString entry = requireDevices(c, namedDevices(c), true).front();
    TClockInfo info;
    ParseClockAddress(entry.toStdString(), info);
    TClockParam param;
    if (!ReadClockParam(info, param)) {
        printErr(entry + ": " + connectFailedText(info.ClockID));
        return NoAnswer;
    }
    // The casts pick QJsonValue's qint64 constructor, whatever integer type the mode fields have.
    const QJsonObject o{
        {"device", entry},
        {"time", OleDate::format(param.ClockTime)},
        {"version", param.Version},
        {"fixPrice", param.FixPrice.toDouble()},
        {"managerCard", param.ManagerCard},
        {"clientCode", param.ClientCode},
        {"workMode", static_cast<qint64>(param.WorkMode)},
        {"extraMode", static_cast<qint64>(param.ExtraMode)},
        {"systemMode", static_cast<qint64>(param.SystemMode)},
        {"ringMode", static_cast<qint64>(param.RingMode)},
    };
    if (c.json) {
        printJson(o);
        return Ok;
    }
    printOut("device\t" + entry);
    printOut("time\t" + OleDate::format(param.ClockTime));
    printOut("version\t" + param.Version);
    printOut("fixPrice\t" + QString::number(param.FixPrice.toDouble()));
    printOut("managerCard\t" + param.ManagerCard);
    printOut("clientCode\t" + QString::number(param.ClientCode));
    printOut(QStringLiteral("modes\t%1 %2 %3 %4")
                 .arg(param.WorkMode)
                 .arg(param.ExtraMode)
                 .arg(param.SystemMode)
                 .arg(param.RingMode));
    return Ok;
}

int commandState(const Common &c)
{
    OpenDevice device(requireDevices(c, namedDevices(c), true).front());
    if (!device.ok())
        return NoAnswer;
    // Zero-filled, so a short reply ends at a NUL and strnlen below stops there; a reply that
    // fills the buffer is still bounded by its size.
    std::array<char, HX_REPLY_SIZE> buffer{};
    const int32_t r = hx().RealReadClockState(device.handle(), device.id(), buffer.data());
    if (r != 0) {
        printErr(device.entry() + ": reading the state failed (result " + QString::number(r) + ")");
        return exitFor(r);
    }
    // Indexed together with the parts from LiveState::split, so the names must stand in the order
    // of the split. A new part needs a name here too: a missing initialiser would leave a null
    // pointer.
    static const char *const names[LiveState::PartCount] = {"doors",  "locks",  "readers",
                                                            "inputs", "memory", "system"};
    const LiveState::Parts parts = LiveState::split(buffer.data(), buffer.size());
    QJsonObject o{
        {"device", device.entry()},
        {"text", Cp936::decode(std::string_view(buffer.data(), strnlen(buffer.data(), buffer.size())))}};
    // The part names become keys beside "device" and "text", so no part may take either of those
    // names.
    for (std::size_t i = 0; i < LiveState::PartCount; ++i)
        o[names[i]] = QString::fromLatin1(parts[i]);
    if (c.json) {
        printJson(o);
        return Ok;
    }
    for (std::size_t i = 0; i < LiveState::PartCount; ++i)
        printOut(QString::fromLatin1(names[i]) + "\t" + QString::fromLatin1(parts[i]));
    return Ok;
}

} // namespace

void addInfoCommands(CommandLine &line)
{
    // The callbacks keep this reference, so the CommandLine has to outlive the run of the chosen
    // command.
    const Common &c = line.common();
    CLI::App *info =
        line.addCommand(line.program(), "info", "info DEVICE [--json]",
                        "Prints the terminal's clock, version, fixed price, manager card, customer\n"
                        "code and its four mode bytes.",
                        [&c] { return commandInfo(c); });
    CLI::App *state = line.addCommand(line.program(), "state", "state DEVICE [--json]",
                                      "Prints the live state: doors, locks, readers, inputs, memory, system.",
                                      [&c] { return commandState(c); });
    for (CLI::App *command : {info, state}) {
        line.addDevices(command);
        line.addJson(command);
        line.addTimeout(command);
    }
}

} // namespace ClockCtl
