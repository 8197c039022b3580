#include "device/CommonU.h"

#include "device/Halvex.h"
#include "platform/Convert.h"
#include "platform/WaitCursor.h"

#include <QString>

#include <unistd.h>

namespace {

constexpr int32_t kDefaultPort = 1;
constexpr int32_t kDefaultBaudRate = 9600;
constexpr int32_t kDefaultTcpPort = 8000;

// The text before the first comma; the empty text when there is none.
QString beforeComma(const QString &text)
{
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    return comma < 0 ? QString() : text.left(comma);
}

// Everything after the first comma; the whole text when there is none.
QString afterComma(const QString &text)
{
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    return comma < 0 ? text : text.mid(comma + 1);
}

// Serial handles are descriptors of the open port and are closed by the
// system; sockets belong to the library.
void closeByStyle(int32_t commStyle, HxHandle handle)
{
    if (commStyle == HX_STYLE_SERIAL)
        ::close(handle);
    else if (commStyle == HX_STYLE_TCP)
        hx().CloseClientSocket(handle);
}

} // namespace

bool IsValidHandle(HxHandle handle) { return handle != 0 && handle != -1; }

void ParseClockAddress(const std::string &entry, TClockInfo &info)
{
    const QString text = QString::fromStdString(entry);
    info.Handle = 0;
    info.ClockID = Convert::tryHex(beforeComma(text)).value_or(0);

    // Whatever the first three characters are, they are taken as the device
    // number and its comma; hand-typed entries rely on that.
    QString rest = text.mid(3);
    if (rest.contains(QLatin1Char('.'))) {
        info.CommStyle = HX_STYLE_TCP;
        info.IPAddress = beforeComma(rest).toStdString();
        rest = afterComma(rest);
        info.IPPort = Convert::decimalOr(rest, kDefaultTcpPort);
        return;
    }

    info.CommStyle = HX_STYLE_SERIAL;
    const qsizetype com = rest.indexOf(QLatin1String("COM"), 0, Qt::CaseSensitive);
    rest = com < 0 ? rest.mid(2) : rest.mid(com + 3);
    info.Port = Convert::decimalOr(beforeComma(rest), kDefaultPort);
    rest = afterComma(rest);
    info.BaudRate = Convert::decimalOr(rest, kDefaultBaudRate);
}

bool ConnectClock(TClockInfo &info)
{
    WaitCursor waitCursor;

    if (IsValidHandle(info.Handle))
        CloseClock(&info);

    const HalvexApi &api = hx();
    api.SelectCommStyle(info.CommStyle);
    if (info.CommStyle == HX_STYLE_SERIAL)
        info.Handle = api.OpenCommPort(info.Port, info.BaudRate);
    else if (info.CommStyle == HX_STYLE_TCP)
        info.Handle = api.OpenClientSocket(info.IPAddress.c_str(), info.IPPort);
    api.SetCmdVerify(1);

    // A port or socket that did not open makes the call fail, so the open
    // needs no test of its own.
    if (api.CallClock(info.Handle, info.ClockID) != 0)
        return true;

    // A failed open yields no handle; closing "handle 0" as a descriptor
    // would close the program's standard input.
    if (IsValidHandle(info.Handle))
        closeByStyle(info.CommStyle, info.Handle);
    info.Handle = 0;
    return false;
}

bool OpenClock(TClockInfo &info)
{
    WaitCursor waitCursor;
    if (!ConnectClock(info))
        return false;
    const HalvexApi &api = hx();
    api.GetClockModel(info.Handle, &info.ModelCode, info.ModelText, info.ModelExtra);
    api.ReadClockModeEx(info.Handle, &info.WorkMode, &info.ExtraMode, &info.SystemMode, &info.RingMode);
    // A failed read leaves 0, not what an earlier device reported.
    int32_t clientCode = 0;
    api.ReadClientCode(info.Handle, &clientCode);
    info.ClientCode = clientCode;
    return true;
}

bool CloseClock(TClockInfo *info)
{
    if (!info)
        return false;
    if (!IsValidHandle(info->Handle)) {
        info->Handle = 0;
        return false;
    }
    closeByStyle(info->CommStyle, info->Handle);
    info->Handle = 0;
    return true;
}
