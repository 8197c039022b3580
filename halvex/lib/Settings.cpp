/*
 * Holds the process-wide settings in independent atomics; a running call is unaffected by changes
 * because beginCall copies what it needs.
 */
#include "halvex/lib/Settings.h"

#include <atomic>

namespace hxlib {
namespace {
std::atomic<int> g_style{0};
std::atomic<int> g_timeoutMs{kDefaultTimeoutMs};
std::atomic<bool> g_verify{false};
} // namespace

int commStyle() { return g_style.load(); }
void setCommStyle(int style) { g_style.store(style); }

void setTimeoutMs(int ms)
{
    // Examples: 0 becomes 1000, 90000 becomes 60000, and 250 is stored as it is.
    if (ms < 1)
        ms = kDefaultTimeoutMs;
    if (ms > kMaxTimeoutMs)
        ms = kMaxTimeoutMs;
    g_timeoutMs.store(ms);
}

std::chrono::milliseconds timeout() { return std::chrono::milliseconds(g_timeoutMs.load()); }
bool verifyOn() { return g_verify.load(); }
void setVerify(bool on) { g_verify.store(on); }

} // namespace hxlib
