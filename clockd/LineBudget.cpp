// The listener's log budget: a window that starts with its first line.
#include "clockd/LineBudget.h"

namespace Clockd {

bool LineBudget::take(Clock::time_point now, int *leftOut)
{
    if (m_used == 0 || now - m_start >= m_window) {
        m_start = now;
        m_used = 0;
    }
    if (m_used >= m_lines) {
        ++m_leftOut;
        return false;
    }
    ++m_used;
    *leftOut = m_leftOut;
    m_leftOut = 0;
    return true;
}

} // namespace Clockd
