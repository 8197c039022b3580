// The three settings that take no handle. Process-wide, atomic: a search
// worker and the user-interface thread may set and read them together.
#pragma once

#include <chrono>

namespace hxlib {

inline constexpr int kDefaultTimeoutMs = 1000;
inline constexpr int kMaxTimeoutMs = 60000;

int commStyle();
void setCommStyle(int style);
// Values below 1 restore the default; values above kMaxTimeoutMs are cut.
void setTimeoutMs(int ms);
std::chrono::milliseconds timeout();
bool verifyOn();
void setVerify(bool on);

} // namespace hxlib
