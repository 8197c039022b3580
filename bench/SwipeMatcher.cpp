// Swipes matched to their sightings (bench/SwipeMatcher.h).
#include "bench/SwipeMatcher.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

namespace {

// Pairs swipes read from growing log files with sightings reported through seen(), and turns the
// pairs into latencies. readLogs() and seen() both put their keys in upper case and hand them to
// match(), which keeps whichever half comes first in a queue until the other arrives; figures()
// reads the result for a time window. The mutex guards the queues, the pairs and the count, but
// not the file offsets, so readLogs() must not run twice at once.
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

} // namespace

SwipeMatcher::SwipeMatcher(std::vector<std::filesystem::path> swipeLogs)
    : m_logs(std::move(swipeLogs)), m_offsets(m_logs.size(), 0)
{
}

std::string SwipeMatcher::keyOf(const std::string &entry, const std::string &card)
{
    const size_t first = entry.find(','), second = entry.find(',', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return {};
    return entry.substr(first + 1, second - first - 1) + ':' + entry.substr(second + 1) + ' ' +
           entry.substr(0, first) + ' ' + card;
}

void SwipeMatcher::readLogs()
{
    for (size_t i = 0; i < m_logs.size(); ++i) {
        std::ifstream in(m_logs[i], std::ios::binary);
        if (!in)
            continue;
        in.seekg(static_cast<std::streamoff>(m_offsets[i]));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only whole lines are taken: a line still being written stays beyond the offset and is
        // read by a later call.
        const size_t end = text.rfind('\n');
        if (end == std::string::npos)
            continue;
        m_offsets[i] += end + 1;
        std::istringstream lines(text.substr(0, end + 1));
        std::lock_guard lock(m_mutex);
        for (std::string line; std::getline(lines, line);) {
            const size_t space = line.find(' ');
            if (space == std::string::npos)
                continue;
            ++m_swipes;
            match(upper(line.substr(space + 1)), std::stoll(line.substr(0, space)), true);
        }
    }
}

void SwipeMatcher::seen(std::string key, int64_t ms)
{
    std::lock_guard lock(m_mutex);
    match(upper(std::move(key)), ms, false);
}

// A swipe and its sighting, whichever is known first.
void SwipeMatcher::match(const std::string &key, int64_t ms, bool swipe)
{
    auto &other = swipe ? m_seenWaiting : m_swipesWaiting;
    if (auto it = other.find(key); it != other.end() && !it->second.empty()) {
        // The oldest waiting time goes first, so repeated swipes of one card at one terminal pair
        // up in order.
        const int64_t t = it->second.front();
        it->second.pop_front();
        if (it->second.empty())
            other.erase(it);
        m_matched.emplace_back(swipe ? ms : t, swipe ? t : ms);
        return;
    }
    (swipe ? m_swipesWaiting : m_seenWaiting)[key].push_back(ms);
}

SwipeMatcher::Figures SwipeMatcher::figures(int64_t fromMs, int64_t toMs,
                                            const std::set<std::string> &skip) const
{
    std::lock_guard lock(m_mutex);
    Figures f;
    f.swipes = m_swipes;
    for (const auto &[swipeMs, seenMs] : m_matched)
        if (swipeMs >= fromMs && swipeMs < toMs)
            f.latencyMs.push_back(static_cast<double>(seenMs - swipeMs));
    // A key's part before the first space is HOST:PORT, the form skip holds.
    for (const auto &[key, times] : m_swipesWaiting)
        if (!skip.contains(key.substr(0, key.find(' '))))
            for (int64_t t : times)
                f.waiting += t >= fromMs && t < toMs;
    return f;
}

} // namespace bench
