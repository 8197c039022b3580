// One TCP port kept to a test on every host address of 127.0.0.x, for a scan
// of all those addresses on that port. Without it the scan reaches whatever
// another test program listens on there: Linux gives a port listened on at
// one loopback address to a bind of port 0 at another, so a second emulator
// started meanwhile easily sits on the same port at 127.0.0.1 and answers too.
// The hold binds the port, without listening and without SO_REUSEADDR, on
// each address the test's own listeners do not use: nobody else can bind it
// there while the hold lives, and a probe of those addresses is refused, as
// on a quiet network.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

class SubnetPortHold {
public:
    // Every host of 127.0.0.x that a scan of all addresses probes.
    static constexpr int kFirstHost = 1;
    static constexpr int kLastHost = 254;

    // Binds port on 127.0.0.1 to 127.0.0.254 except the hosts in ownHosts.
    // held() is false when one of those addresses had the port taken already;
    // the test then starts again on another port.
    SubnetPortHold(int port, const std::set<int> &ownHosts)
    {
        for (int host = kFirstHost; host <= kLastHost && m_held; ++host) {
            if (ownHosts.count(host) != 0)
                continue;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(host));
            address.sin_port = htons(static_cast<uint16_t>(port));
            if (fd >= 0)
                m_fds.push_back(fd);
            m_held = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        }
    }
    ~SubnetPortHold()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }
    SubnetPortHold(const SubnetPortHold &) = delete;
    SubnetPortHold &operator=(const SubnetPortHold &) = delete;

    bool held() const { return m_held; }

private:
    std::vector<int> m_fds;
    bool m_held = true;
};

} // namespace testsupport
