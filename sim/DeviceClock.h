// DeviceClock.h - a terminal's running clock (PC local time plus the offset
// that setting the clock leaves) and the record time text in wire form.
#pragma once

#include "halvex/wire/DateTime.h"
#include "sim/TerminalState.h"

#include <ctime>
#include <optional>
#include <string>

namespace sim {

hxwire::DateTime localDateTime(std::time_t when);
// The local calendar time as a time_t; nothing for an impossible date.
std::optional<std::time_t> timeFromLocal(const hxwire::DateTime &t);

hxwire::DateTime deviceNow(const TerminalState &t);
// Sets the offset so that the clock reads `now` at this moment; it keeps running.
void setDeviceTime(TerminalState &t, const hxwire::DateTime &now);

// yyyymmddhhnnss (seconds may be missing) to the wire form; nothing when the
// text is no such time.
std::optional<hxwire::DateTime> parseSwipeTime(const std::string &text);

}  // namespace sim
