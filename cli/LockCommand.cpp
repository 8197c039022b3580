// clockctl lock: sets one lock of a terminal to a state.
#include "cli/CliSupport.h"

#include "device/Halvex.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace ClockCtl {
namespace {

// Sets one lock of one terminal with a single library call. The rules in addLockCommand accept
// only a two-digit lock and a mode of 0, 1 or 2, and commandLock relies on that when it converts
// the mode. Both functions share one options object: parsing fills it, and the callback reads it
// afterwards.
struct LockOptions {
    std::string lock;
    std::string mode;
};

int commandLock(const Common &c, const LockOptions &o)
{
    const QString lock = fromArg(o.lock);
    // std::stoi throws on text that is no number; the rule on --mode keeps such text from getting
    // here.
    const int mode = std::stoi(o.mode);
    OpenDevice device(requireDevices(c, namedDevices(c), true).front());
    if (!device.ok())
        return NoAnswer;
    const int32_t r = hx().RealSetClockState(device.handle(), device.id(), mode, lock.toLatin1().constData());
    // Printed before the result is judged, so a refused call still gives a JSON object with its
    // result code. The plain line below appears only on success.
    if (c.json)
        printJson(QJsonObject{{"device", device.entry()}, {"lock", lock}, {"mode", mode}, {"result", r}});
    if (r != 0) {
        printErr(device.entry() + ": setting the lock failed (result " + QString::number(r) + ")");
        return exitFor(r);
    }
    if (!c.json)
        printOut(device.entry() + "\tlock " + lock + " mode " + QString::number(mode));
    return Ok;
}

} // namespace

void addLockCommand(CommandLine &line)
{
    const Common &c = line.common();
    auto o = std::make_shared<LockOptions>();
    CLI::App *lock = line.addCommand(line.program(), "lock", "lock DEVICE --lock NN --mode 0|1|2 [--json]",
                                     "Sets lock NN (two digits) to mode 0, 1 or 2.",
                                     [&c, o] { return commandLock(c, *o); });
    withRule(lock->add_option("--lock", o->lock, "the lock's two-digit number")->required(), "NN",
             "wants a two-digit lock number such as 01", [](const QString &text) {
                 static const QRegularExpression form(QStringLiteral("^[0-9]{2}$"));
                 return form.match(text).hasMatch();
             });
    withRule(lock->add_option("--mode", o->mode, "the lock's new state")->required(), "0|1|2",
             "wants 0, 1 or 2", [](const QString &text) {
                 return text == QLatin1String("0") || text == QLatin1String("1") ||
                        text == QLatin1String("2");
             });
    line.addDevices(lock);
    line.addJson(lock);
    line.addTimeout(lock);
}

} // namespace ClockCtl
