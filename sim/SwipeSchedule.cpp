#include "sim/SwipeSchedule.h"

#include <algorithm>

namespace sim {

SwipeSchedule::Clock::duration SwipeSchedule::interval()
{
    std::exponential_distribution<double> draw(1.0);
    const double scaled = draw(rng_) * static_cast<double>(mean_.count());
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(scaled));
}

void SwipeSchedule::plan(std::chrono::microseconds mean, const std::vector<size_t> &terminalsPerEndpoint,
                         Clock::time_point now)
{
    mean_ = std::max(mean, std::chrono::microseconds(0));
    heap_.clear();
    if (mean_.count() == 0)
        return;
    for (size_t e = 0; e < terminalsPerEndpoint.size(); ++e)
        for (size_t t = 0; t < terminalsPerEndpoint[e]; ++t)
            heap_.push_back({now + interval(), {e, t}});
    std::make_heap(heap_.begin(), heap_.end(), later);
}

SwipeSchedule::Clock::time_point SwipeSchedule::nextDue() const
{
    return heap_.empty() ? Clock::time_point::max() : heap_.front().due;
}

bool SwipeSchedule::takeDue(Clock::time_point now, Slot &slot)
{
    if (heap_.empty() || heap_.front().due > now)
        return false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Entry &entry = heap_.back();
    slot = entry.slot;
    // Each terminal's swipes follow on from its own last one, so the average
    // holds; a loop held up for long (a stopped process) catches up on one
    // mean's worth of swipes at most, not on every one it missed.
    entry.due = std::max(entry.due, now - mean_) + interval();
    std::push_heap(heap_.begin(), heap_.end(), later);
    return true;
}

} // namespace sim
