// Shows the wait cursor for the life of the object and restores the cursor that
// was there before, whatever happens in between. The GUI installs the hooks; the
// plain routines only use the guard.
#pragma once

#include <functional>

class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

    struct Hooks {
        std::function<void()> show;
        std::function<void()> restore;
    };
    static Hooks setHooks(Hooks hooks);
};
