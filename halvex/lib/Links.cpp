#include "halvex/lib/Links.h"

#include "halvex/wire/ComPortMap.h"
#include "halvex/wire/Transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace hxlib {
namespace {

speed_t speedOf(int baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // 0 marks an unsupported rate; openSerialPort refuses it before opening the device.
    default: return 0;
    }
}

// Handle 0 means "none" to the callers: never hand out descriptor 0.
int awayFromZero(int fd)
{
    if (fd != 0)
        return fd;
    // The duplicate gets the lowest free number from 1 up. The close-on-exec flag is not inherited
    // by a duplicate, hence the CLOEXEC form. This can fail with -1, so callers test the result
    // again.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    return moved;
}

} // namespace

int openSerialPort(int port, int baud, std::chrono::milliseconds busyWait)
{
    const speed_t speed = speedOf(baud);
    const std::string device = hxwire::comPortDevice(port);
    if (speed == 0 || device.empty())
        return -1;
    // A port another program holds exclusively refuses the open (EBUSY): on
    // a site where clockd polls the terminals of a line, a command waits for
    // the poll in hand rather than failing; only a busy port waits, and only
    // for a while.
    const auto giveUp = std::chrono::steady_clock::now() + busyWait;
    int fd = -1;
    for (;;) {
        fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != EBUSY || std::chrono::steady_clock::now() >= giveUp)
            break;
        ::poll(nullptr, 0, 20);
    }
    if (fd < 0)
        return -1;
    fd = awayFromZero(fd);
    if (fd < 0)
        return -1;
    termios tio{};
    if (!::isatty(fd) || ::ioctl(fd, TIOCEXCL) != 0 || ::tcgetattr(fd, &tio) != 0) {
        ::close(fd);
        return -1;
    }
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    termios back{};
    // tcsetattr succeeds when any one setting took; the read-back tells.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 || ::tcgetattr(fd, &back) != 0 ||
        ::cfgetospeed(&back) != speed || (back.c_cflag & CSIZE) != CS8 ||
        (back.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0 || (back.c_cflag & CLOCAL) == 0) {
        ::close(fd);
        return -1;
    }
    ::tcflush(fd, TCIOFLUSH);
    return fd;
}

void releaseSerialPort(int fd)
{
    if (fd >= 0)
        ::ioctl(fd, TIOCNXCL);
}

int openTcp(const char *address, int port, std::chrono::milliseconds timeout)
{
    if (!address || port < 1 || port > 65535)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address, &sa.sin_addr) != 1)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    fd = awayFromZero(fd);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        // A non-blocking connect normally reports EINPROGRESS and finishes later. The socket turns
        // writable on failure as well as success, so SO_ERROR has to tell which it was.
        int err = 0;
        socklen_t len = sizeof err;
        if (hxwire::waitFor(fd, POLLOUT, std::chrono::steady_clock::now() + timeout) !=
                hxwire::IoStatus::Ok ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Requests are small and each waits for its reply, so Nagle's algorithm could only delay them.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace hxlib
