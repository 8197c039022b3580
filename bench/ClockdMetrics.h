// clockd's /metrics read by the benchmark (the listener of the last clockd
// started), and the polls over a window made of two readings: how often each
// terminal was polled and how long a poll took.
#pragma once

#include <optional>
#include <string>

namespace bench {

// The text of /metrics; empty when clockd does not answer.
std::string clockdMetrics();
// The value of one series ("clockd_polls_total") in the text.
std::optional<double> metricValue(const std::string &text, const std::string &series);

class PollWindow {
public:
    explicit PollWindow(int terminals); // reads the counters now
    // Rows of the scenario: each terminal polled every ... s, a poll ... ms.
    void report(const std::string &scenario) const;

private:
    int m_terminals;
    double m_polls = 0, m_seconds = 0; // clockd_polls_total, clockd_poll_duration_seconds_sum
    double m_startedMs = 0;
};

} // namespace bench
