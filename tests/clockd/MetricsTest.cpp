// The service's measurements: the exact exposition text of a small registry,
// how label values and sample values are written, the name rules and
// updates from several threads at once.
#include "clockd/Metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

using namespace Clockd;

namespace {

TEST(Metrics, RendersTheExpositionTextOfEachKind)
{
    // The references returned here are used after further families are registered, so registering
    // must not move the earlier ones.
    Metrics metrics;
    // Registered out of alphabetical order: the text keeps this order.
    auto &online = metrics.gauge("clockd_terminals_online", "Terminals that answered lately.");
    // The help holds a real backslash and a real line feed. Both must be escaped in the text,
    // where a raw line feed would end the HELP line early.
    auto &requests =
        metrics.counter("clockd_http_requests_total", "Answers by status\\path\nand code.", {"code", "path"});
    auto &collect =
        metrics.histogram("clockd_collect_seconds", "How long a collection took.", {0.1, 0.5, 2}, {"line"});
    // A family without labels has its one sample from the start and is written as 0 before any
    // update. One with labels, such as the next, writes only its HELP and TYPE lines until a
    // series is made.
    metrics.counter("clockd_records_total", "Records stored.");
    metrics.gauge("clockd_unused", "A family with labels and no series yet.", {"line"});

    online.with().set(2.5);
    // Values are matched to the label names by position: code first, then path.
    requests.with({"404", "/x\"y"}).inc();
    requests.with({"200", "/metrics"}).inc(3);
    // Buckets are cumulative: 0.0625 falls under 0.1, 0.5 lies on its own bound and 3 is past the
    // last, giving 1, 2, 2 and 3 for +Inf. The observed values are exact binary fractions, so the
    // sum is written as exactly 3.5625.
    collect.with({"COM1"}).observe(0.0625);
    collect.with({"COM1"}).observe(0.5);
    collect.with({"COM1"}).observe(3);
    collect.with({"10.0.0.7:5005"}).observe(0.25);

    EXPECT_EQ(metrics.render().toStdString(),
              "# HELP clockd_terminals_online Terminals that answered lately.\n"
              "# TYPE clockd_terminals_online gauge\n"
              "clockd_terminals_online 2.5\n"
              "# HELP clockd_http_requests_total Answers by status\\\\path\\nand code.\n"
              "# TYPE clockd_http_requests_total counter\n"
              "clockd_http_requests_total{code=\"200\",path=\"/metrics\"} 3\n"
              "clockd_http_requests_total{code=\"404\",path=\"/x\\\"y\"} 1\n"
              "# HELP clockd_collect_seconds How long a collection took.\n"
              "# TYPE clockd_collect_seconds histogram\n"
              "clockd_collect_seconds_bucket{line=\"10.0.0.7:5005\",le=\"0.1\"} 0\n"
              "clockd_collect_seconds_bucket{line=\"10.0.0.7:5005\",le=\"0.5\"} 1\n"
              "clockd_collect_seconds_bucket{line=\"10.0.0.7:5005\",le=\"2\"} 1\n"
              "clockd_collect_seconds_bucket{line=\"10.0.0.7:5005\",le=\"+Inf\"} 1\n"
              "clockd_collect_seconds_sum{line=\"10.0.0.7:5005\"} 0.25\n"
              "clockd_collect_seconds_count{line=\"10.0.0.7:5005\"} 1\n"
              "clockd_collect_seconds_bucket{line=\"COM1\",le=\"0.1\"} 1\n"
              "clockd_collect_seconds_bucket{line=\"COM1\",le=\"0.5\"} 2\n"
              "clockd_collect_seconds_bucket{line=\"COM1\",le=\"2\"} 2\n"
              "clockd_collect_seconds_bucket{line=\"COM1\",le=\"+Inf\"} 3\n"
              "clockd_collect_seconds_sum{line=\"COM1\"} 3.5625\n"
              "clockd_collect_seconds_count{line=\"COM1\"} 3\n"
              "# HELP clockd_records_total Records stored.\n"
              "# TYPE clockd_records_total counter\n"
              "clockd_records_total 0\n"
              "# HELP clockd_unused A family with labels and no series yet.\n"
              "# TYPE clockd_unused gauge\n");
}

TEST(Metrics, HistogramWithoutLabels)
{
    Metrics metrics;
    auto &h = metrics.histogram("clockd_reply_seconds", "Reply time.", {1}).with();
    h.observe(1); // on the bound: in its bucket
    // Not a number fits under no bound, so it is counted only in +Inf and in the count, which must
    // stay equal. It also turns the sum into NaN.
    h.observe(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(metrics.render().toStdString(), "# HELP clockd_reply_seconds Reply time.\n"
                                              "# TYPE clockd_reply_seconds histogram\n"
                                              "clockd_reply_seconds_bucket{le=\"1\"} 1\n"
                                              "clockd_reply_seconds_bucket{le=\"+Inf\"} 2\n"
                                              "clockd_reply_seconds_sum NaN\n"
                                              "clockd_reply_seconds_count 2\n");
}

// The expected text includes the quotes around the value, as the escaping function adds them
// itself.
struct EscapeCase {
    std::string name;
    QString value;
    std::string written;
};

void PrintTo(const EscapeCase &c, std::ostream *os) { *os << c.name; }

// Only the backslash, the quote and the line feed are escaped; other characters pass as UTF-8. The
// case with all three guards the order of work: escaping backslashes after the others would double
// the ones just added.
const EscapeCase kEscapeCases[] = {
    {"plain", "COM3", R"("COM3")"},
    {"empty", "", R"("")"},
    {"backslash", R"(C:\site)", R"("C:\\site")"},
    {"quote", R"(say "hi")", R"("say \"hi\"")"},
    {"line_feed", "a\nb", R"("a\nb")"},
    {"all_three", "\\\"\n", R"("\\\"\n")"},
    {"carriage_return_kept", "a\rb", "\"a\rb\""},
    {"utf8_kept", QString::fromUtf8("宋体"), "\"\xe5\xae\x8b\xe4\xbd\x93\""},
};

class LabelEscape : public testing::TestWithParam<EscapeCase> {};

TEST_P(LabelEscape, WritesTheValueQuoted)
{
    EXPECT_EQ(escapeLabelValue(GetParam().value).toStdString(), GetParam().written);
}

// The case name becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Metrics, LabelEscape, testing::ValuesIn(kEscapeCases),
                         [](const auto &info) { return info.param.name; });

struct ValueCase {
    std::string name;
    double value;
    std::string written;
};

void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

// Numbers take the shortest form that reads back the same: 0.1 without trailing digits, and 2 to
// the power 53 in full without an exponent. Infinities carry their sign, as the format spells
// them.
const ValueCase kValueCases[] = {
    {"zero", 0, "0"},
    {"integer", 40000, "40000"},
    {"fraction", 0.1, "0.1"},
    {"negative", -2.5, "-2.5"},
    {"large", 1e21, "1e+21"},
    {"small", 1.5e-7, "1.5e-07"},
    {"largest_exact_integer", 9007199254740992.0, "9007199254740992"},
    {"positive_infinity", std::numeric_limits<double>::infinity(), "+Inf"},
    {"negative_infinity", -std::numeric_limits<double>::infinity(), "-Inf"},
    {"not_a_number", std::numeric_limits<double>::quiet_NaN(), "NaN"},
};

class SampleValue : public testing::TestWithParam<ValueCase> {};

TEST_P(SampleValue, IsWrittenAsTheFormatReadsIt)
{
    const QByteArray text = formatSampleValue(GetParam().value);
    EXPECT_EQ(text.toStdString(), GetParam().written);
    // Not a number never equals itself, so the comparison after reading back is made for finite
    // values only.
    if (std::isfinite(GetParam().value)) {
        EXPECT_EQ(std::stod(text.toStdString()), GetParam().value) << "does not read back";
    }
}

INSTANTIATE_TEST_SUITE_P(Metrics, SampleValue, testing::ValuesIn(kValueCases),
                         [](const auto &info) { return info.param.name; });

// A function rather than a name, so that a case can make several calls, or go on to use the family
// it registered.
struct MisuseCase {
    std::string name;
    std::function<void(Metrics &)> act;
};

void PrintTo(const MisuseCase &c, std::ostream *os) { *os << c.name; }

// The cases cover the rules for metric names, label names, names shared between families,
// histogram bounds, and then use of a family that is itself valid.
const MisuseCase kMisuseCases[] = {
    {"empty_name", [](Metrics &m) { m.counter("", "h"); }},
    {"name_begins_with_a_digit", [](Metrics &m) { m.counter("1st_total", "h"); }},
    {"name_with_a_dash", [](Metrics &m) { m.gauge("clockd-up", "h"); }},
    {"name_with_a_space", [](Metrics &m) { m.gauge("clockd up", "h"); }},
    {"name_with_a_letter_beyond_ascii", [](Metrics &m) { m.gauge("clockd_\xc3\xa9", "h"); }},
    {"label_with_a_colon", [](Metrics &m) { m.counter("clockd_a_total", "h", {"a:b"}); }},
    {"label_reserved", [](Metrics &m) { m.counter("clockd_a_total", "h", {"__name"}); }},
    {"label_begins_with_a_digit", [](Metrics &m) { m.counter("clockd_a_total", "h", {"9line"}); }},
    {"label_twice",
     [](Metrics &m) {
         m.counter("clockd_a_total", "h", {"line", "line"});
     }},
    {"histogram_label_le", [](Metrics &m) { m.histogram("clockd_h", "h", {1}, {"le"}); }},
    {"name_taken",
     [](Metrics &m) {
         // A name belongs to one family, so it cannot be registered again as another kind.
         m.counter("clockd_a_total", "h");
         m.gauge("clockd_a_total", "h");
     }},
    {"name_of_a_histograms_sample",
     [](Metrics &m) {
         // The histogram writes a sample named clockd_h_count, so that name is taken although no
         // family was registered under it. The next case meets the same clash from the other side.
         m.histogram("clockd_h", "h", {1});
         m.gauge("clockd_h_count", "h");
     }},
    {"histogram_over_a_taken_sample_name",
     [](Metrics &m) {
         m.counter("clockd_h_sum", "h");
         m.histogram("clockd_h", "h", {1});
     }},
    {"bounds_not_rising",
     [](Metrics &m) {
         // Bounds must rise strictly; two equal ones would write the same bucket twice.
         m.histogram("clockd_h", "h", {1, 1});
     }},
    {"bounds_falling",
     [](Metrics &m) {
         m.histogram("clockd_h", "h", {2, 1});
     }},
    {"bound_infinite",
     [](Metrics &m) {
         // The +Inf bucket is added to every histogram, so an infinite bound would repeat it.
         m.histogram("clockd_h", "h", {1, std::numeric_limits<double>::infinity()});
     }},
    {"bound_not_a_number", [](Metrics &m) { m.histogram("clockd_h", "h", {std::nan("")}); }},
    {"too_few_label_values",
     [](Metrics &m) {
         // Registering two labels is valid; the error comes from with, which needs one value for
         // each label.
         m.counter("clockd_a_total", "h", {"a", "b"}).with({"x"});
     }},
    {"label_values_on_a_family_without", [](Metrics &m) { m.gauge("clockd_g", "h").with({"x"}); }},
    {"counter_falls", [](Metrics &m) { m.counter("clockd_a_total", "h").with().inc(-1); }},
};

class MetricsMisuse : public testing::TestWithParam<MisuseCase> {};

TEST_P(MetricsMisuse, Throws)
{
    // Each case gets a registry of its own, since the cases reuse names such as clockd_h and would
    // otherwise clash with each other.
    Metrics metrics;
    EXPECT_THROW(GetParam().act(metrics), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Metrics, MetricsMisuse, testing::ValuesIn(kMisuseCases),
                         [](const auto &info) { return info.param.name; });

// The near neighbours of the refused names: a colon is fine in a metric name though not in a
// label, and a label may begin with one underscore though not with two. A histogram may also have
// no bounds, which leaves it only +Inf.
TEST(Metrics, NamesThePrometheusRuleAllows)
{
    Metrics metrics;
    EXPECT_NO_THROW(metrics.counter("clockd:site_records_total", "h", {"_line", "Code9"}));
    EXPECT_NO_THROW(metrics.gauge("_private", "h"));
    EXPECT_NO_THROW(metrics.histogram("clockd_h", "h", {}, {"line"}));
}

TEST(Metrics, UpdatesFromSeveralThreadsAllCount)
{
    Metrics metrics;
    auto &counter = metrics.counter("clockd_polls_total", "h", {"line"});
    auto &gauge = metrics.gauge("clockd_busy", "h").with();
    auto &histogram = metrics.histogram("clockd_poll_seconds", "h", {0.5}).with();
    // The number of threads must be even, as the checks below expect half of them to observe each
    // value.
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::thread> threads;
    // The thread's number is captured by value because the loop changes it while the threads run.
    // The rest is captured by reference and outlives them, as they are joined below.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Looks the series up on each pass, so finding or creating it is tested under
                // contention too, while the gauge and the histogram are used through references
                // held from the start. Rendering every 500 passes reads the registry during the
                // updates.
                counter.with({"COM1"}).inc(); // the same series found by every thread
                gauge.inc();
                // Odd threads observe 1.0, above the only bound, and even ones 0.25, within it.
                histogram.observe(t % 2 ? 1.0 : 0.25);
                if (i % 500 == 0)
                    metrics.render();
            }
        });
    // The totals are exact only once all threads have ended.
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter.with({"COM1"}).value(), kThreads * kEach);
    EXPECT_EQ(gauge.value(), kThreads * kEach);
    const Histogram::Snapshot s = histogram.snapshot();
    EXPECT_EQ(s.count, quint64(kThreads * kEach));
    // The first bucket holds the two even threads' 2 * 5000 = 10000 observations out of 20000.
    EXPECT_EQ(s.cumulative.front(), quint64(kThreads / 2 * kEach));
    // 10000 * 0.25 + 10000 * 1.0 = 12500. Both values are exact in binary, so the sum is the same
    // in whatever order the threads add and can be compared for equality.
    EXPECT_EQ(s.sum, kThreads / 2 * kEach * 1.25);
}

} // namespace
