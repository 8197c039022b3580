// Waiting in a test for what a thread of the code under test will make true:
// polled, because it shows only through calls such as status(); every wait
// ends as soon as the condition holds, the bound only on a failing run.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// False when condition has not held within bound.
inline bool eventually(const std::function<bool()> &condition,
                       std::chrono::milliseconds bound = std::chrono::seconds(60))
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testsupport
