// clockd's /metrics read by the benchmark (bench/ClockdMetrics.h).
#include "bench/ClockdMetrics.h"

#include "bench/SitePrograms.h"
#include "bench/SiteTable.h"
#include "tests/clockd/RawHttpClient.h"

#include <cstdlib>
#include <sstream>

namespace bench {

// No answer and any status but 200 both become an empty text, in which metricValue finds no
// series.
std::string clockdMetrics()
{
    const auto answer = clockdtest::exchange(static_cast<unsigned short>(clockdHttpPort()),
                                             clockdtest::httpRequest("GET", "/metrics"));
    return answer && answer->status == 200 ? answer->body : std::string();
}

// The name must start the line and be followed by a space: "clockd_polls_total" matches
// "clockd_polls_total 42", but neither a longer name nor the same name with labels in braces. The
// first match wins.
std::optional<double> metricValue(const std::string &text, const std::string &series)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 &&
            line[series.size()] == ' ')
            return std::strtod(line.c_str() + series.size() + 1, nullptr);
    return std::nullopt;
}

// Keeps the counters' present values as the baseline that report() subtracts; a series not found
// counts as 0.
PollWindow::PollWindow(int terminals) : m_terminals(terminals)
{
    const std::string text = clockdMetrics();
    m_polls = metricValue(text, "clockd_polls_total").value_or(0);
    m_seconds = metricValue(text, "clockd_poll_duration_seconds_sum").value_or(0);
    m_startedMs = static_cast<double>(nowMs());
}

void PollWindow::report(const std::string &scenario) const
{
    const std::string text = clockdMetrics();
    const double polls = metricValue(text, "clockd_polls_total").value_or(0) - m_polls;
    const double seconds = metricValue(text, "clockd_poll_duration_seconds_sum").value_or(0) - m_seconds;
    const double window = (static_cast<double>(nowMs()) - m_startedMs) / 1000.0;
    // Without new polls there is nothing to divide by, so no rows are added. A failed second
    // reading ends here too, as its 0 is not above the baseline.
    if (polls <= 0)
        return;
    // With 1,000 terminals, 30,000 polls in 60 s give 60 * 1000 / 30000 = 2.00 s; if those polls
    // took 600 s in sum, the mean below is 20 ms.
    add(scenario, "each terminal polled every", fmt("%.2f s", window * m_terminals / polls));
    add(scenario, "a poll takes (mean)", fmt("%.0f ms", 1000.0 * seconds / polls));
}

} // namespace bench
