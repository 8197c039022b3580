// The listener's log budget on a clock of the test's own: lines within the
// budget pass, the rest are counted and said by the next line let through.
#include "clockd/LineBudget.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Clockd;
using namespace std::chrono_literals;

namespace {

struct BudgetCase {
    std::string name;
    std::vector<int> atSeconds;  // when each line comes
    std::vector<int> passedWith; // for each: -1 refused, else the lines said left out before it
};

void PrintTo(const BudgetCase &c, std::ostream *os) { *os << c.name; }

// A budget of 3 lines a minute.
const BudgetCase kBudgetCases[] = {
    {"within_the_budget", {0, 1, 2}, {0, 0, 0}},
    {"over_it_refused", {0, 1, 2, 3, 4}, {0, 0, 0, -1, -1}},
    {"next_window_says_how_many_were_left_out", {0, 1, 2, 3, 4, 60}, {0, 0, 0, -1, -1, 2}},
    {"window_counts_from_its_first_line", {10, 20, 30, 69, 70}, {0, 0, 0, -1, 1}},
    {"quiet_lines_all_pass", {0, 100, 200, 300}, {0, 0, 0, 0}},
    {"left_out_said_once", {0, 0, 0, 0, 60, 61}, {0, 0, 0, -1, 1, 0}},
};

class Budget : public testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, PassesOrCountsEachLine)
{
    LineBudget budget(3, 60s);
    const LineBudget::Clock::time_point start{};
    const BudgetCase &c = GetParam();
    for (size_t i = 0; i < c.atSeconds.size(); ++i) {
        int leftOut = -7;
        const bool passed = budget.take(start + std::chrono::seconds(c.atSeconds[i]), &leftOut);
        EXPECT_EQ(passed ? leftOut : -1, c.passedWith[i]) << "line " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(LineBudget, Budget, testing::ValuesIn(kBudgetCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
