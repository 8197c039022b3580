// How many lines a source that strangers can set off (the listener: one line
// for each client that hangs up half-way) may write to the log: a crowd of
// clients must not fill the journal, whose own rate limit would then drop the
// service's other lines too.
#pragma once

#include <chrono>

namespace Clockd {

class LineBudget {
public:
    using Clock = std::chrono::steady_clock;

    // At most `lines` lines in each `window`, counted from its first line.
    LineBudget(int lines, Clock::duration window) : m_lines(lines), m_window(window) {}

    // Whether a line at `now` may be written; when it may, *leftOut is the
    // number of lines refused since the last one written (for the line to
    // say so).
    bool take(Clock::time_point now, int *leftOut);

private:
    int m_lines;
    Clock::duration m_window;
    Clock::time_point m_start{};
    int m_used = 0;
    int m_leftOut = 0;
};

} // namespace Clockd
