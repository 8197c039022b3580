// An IP address as text, in the one form the system writes it ("127.0.0.1",
// "::1", "2001:db8::7"), so that addresses from the configuration, from the
// listener and from a proxy's header compare as equal when they are.
#pragma once

#include <QString>

#include <optional>

namespace Clockd {

// The address in its canonical form; nullopt when the text is no IPv4 or
// IPv6 address (a name, a port, brackets, spaces).
std::optional<QString> canonicalIpAddress(const QString &text);

} // namespace Clockd
