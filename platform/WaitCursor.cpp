#include "platform/WaitCursor.h"

#include <mutex>
#include <utility>

namespace {

std::mutex hooksMutex;
WaitCursor::Hooks &hooks()
{
    static WaitCursor::Hooks current;
    return current;
}

WaitCursor::Hooks currentHooks()
{
    std::lock_guard lock(hooksMutex);
    return hooks();
}

// Only the outermost guard of a thread shows and restores the cursor, so
// nested guards work also with hooks that do not stack.
thread_local int nesting = 0;

} // namespace

WaitCursor::WaitCursor()
{
    if (nesting++ == 0) {
        if (const auto h = currentHooks(); h.show)
            h.show();
    }
}

WaitCursor::~WaitCursor()
{
    if (--nesting == 0) {
        if (const auto h = currentHooks(); h.restore)
            h.restore();
    }
}

WaitCursor::Hooks WaitCursor::setHooks(Hooks newHooks)
{
    std::lock_guard lock(hooksMutex);
    return std::exchange(hooks(), std::move(newHooks));
}
