/*
 * Each message id maps to a running number that stays valid while finished events leave the front
 * of the queue, so acknowledgements in any order find their entry by subtraction.
 */
#include "clockd/InflightEvents.h"

#include <algorithm>

namespace Clockd {

void InflightEvents::sent(int64_t eventId, int mid)
{
    m_byMid[mid] = m_firstIndex + m_order.size();
    m_order.push_back({eventId, false});
}

void InflightEvents::passed(int64_t eventId)
{
    m_order.push_back({eventId, true});
    settle();
}

bool InflightEvents::acknowledged(int mid)
{
    const auto found = m_byMid.find(mid);
    if (found == m_byMid.end())
        return false;
    // With m_firstIndex 5, running number 7 is m_order[2]; a mapped entry is still open, so
    // settle() cannot have popped it.
    m_order[found->second - m_firstIndex].done = true;
    m_byMid.erase(found);
    settle();
    return true;
}

int InflightEvents::lost()
{
    const auto open = std::count_if(m_order.begin(), m_order.end(), [](const Entry &e) { return !e.done; });
    m_firstIndex += m_order.size();
    m_order.clear();
    m_byMid.clear();
    return static_cast<int>(open);
}

void InflightEvents::settle()
{
    while (!m_order.empty() && m_order.front().done) {
        m_through = std::max(m_through, m_order.front().eventId);
        m_order.pop_front();
        ++m_firstIndex;
        ++m_settled;
    }
}

} // namespace Clockd
