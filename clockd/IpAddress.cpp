/*
 * Parses the text as IPv4, then as IPv6, and returns what inet_ntop writes back, so
 * "0:0:0:0:0:0:0:1" becomes "::1".
 */
#include "clockd/IpAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace Clockd {

std::optional<QString> canonicalIpAddress(const QString &text)
{
    const QByteArray latin = text.toLatin1();
    // toLatin1() replaces characters it cannot hold and inet_pton stops at a NUL, so either could
    // make another text pass.
    if (QString::fromLatin1(latin) != text || latin.contains('\0'))
        return std::nullopt;
    char written[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (::inet_pton(AF_INET, latin.constData(), &v4) == 1 &&
        ::inet_ntop(AF_INET, &v4, written, sizeof written) != nullptr)
        return QString::fromLatin1(written);
    in6_addr v6{};
    if (::inet_pton(AF_INET6, latin.constData(), &v6) == 1 &&
        ::inet_ntop(AF_INET6, &v6, written, sizeof written) != nullptr)
        return QString::fromLatin1(written);
    return std::nullopt;
}

} // namespace Clockd
