// Connection functions: styles and settings, opening and closing, calling a
// device.
#include "halvex/lib/Calls.h"
#include "halvex/lib/Export.h"
#include "halvex/lib/HandleTable.h"
#include "halvex/lib/Links.h"
#include "halvex/lib/Settings.h"

#include <algorithm>
#include <chrono>

using namespace hxlib;
using hxwire::Command;

HX_EXPORT void SelectCommStyle(int32_t style)
{
    // Kept for callers that ask; each handle knows its own kind.
    if (style == HX_STYLE_SERIAL || style == HX_STYLE_TCP)
        setCommStyle(style);
}

HX_EXPORT HxHandle OpenCommPort(int32_t port, int32_t baudRate)
{
    // Held by another program (clockd polling a terminal of the line): the
    // open waits up to two reply time-outs, at least 2 s and at most 10 s.
    const auto busyWait = std::clamp<std::chrono::milliseconds>(2 * timeout(), std::chrono::seconds(2),
                                                                std::chrono::seconds(10));
    const int fd = openSerialPort(port, baudRate, busyWait);
    if (fd < 0)
        return 0;
    addConnection(fd, std::make_shared<Connection>(fd, LinkKind::Serial, baudRate));
    return fd;
}

HX_EXPORT HxHandle OpenClientSocket(const char *ipAddress, int32_t tcpPort)
{
    const int fd = openTcp(ipAddress, tcpPort, timeout());
    if (fd < 0)
        return 0;
    addConnection(fd, std::make_shared<Connection>(fd, LinkKind::Tcp, 0));
    return fd;
}

HX_EXPORT void SetPortTimeOut(int32_t milliseconds) { setTimeoutMs(milliseconds); }

HX_EXPORT void SetCmdVerify(HxBool on) { setVerify(on != 0); }

HX_EXPORT HxBool CallClock(HxHandle handle, int32_t clockId)
{
    Session s;
    if (openSession(handle, s, clockId) != Result::Ok)
        return 0;
    // A new call ends whatever session was open on the handle.
    s->calledDevice.reset();
    s->delivered = 0;
    s->liveAck.fill(0);
    hxwire::Frame reply;
    if (s->exchange(s.device, Command::Call, {}, reply) != Result::Ok)
        return 0;
    s->calledDevice = s.device;
    return 1;
}

HX_EXPORT HxBool UnCallClock(HxHandle handle)
{
    Session s;
    if (openSession(handle, s) != Result::Ok)
        return 0;
    hxwire::Frame reply;
    const Result r = s->exchange(s.device, Command::UnCall, {}, reply);
    // Released on our side whatever the answer: the terminal forgets the
    // session too when it took the frame, and when it did not, nothing of
    // this session may be cleared later anyway.
    s->calledDevice.reset();
    s->delivered = 0;
    return r == Result::Ok;
}

// Either close function closes either kind of handle: the caller wants it closed.
static void closeHandle(HxHandle handle)
{
    auto c = takeConnection(handle);
    if (!c)
        return;
    if (c->heldByThisThread()) {
        // Closed from inside a callback of a call on this handle: this thread
        // holds the lock, so nobody else is using the line. The running call
        // finds it closed and ends with a line error.
        if (c->kind() == LinkKind::Serial)
            releaseSerialPort(c->transport().fd());
        c->transport().close();
        return;
    }
    std::lock_guard lock(c->mutex());
    if (c->kind() == LinkKind::Serial)
        releaseSerialPort(c->transport().fd());
    c->transport().close();
}

HX_EXPORT void ClosePortHandle(HxHandle handle) { closeHandle(handle); }

HX_EXPORT void CloseClientSocket(HxHandle handle) { closeHandle(handle); }
