// The service's measurements: counters, gauges and histograms, by family and
// labels, and their text in Prometheus's exposition format 0.0.4.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Clockd {

class Counter {
public:
    // by >= 0; a negative step throws std::invalid_argument.
    void inc(double by = 1.0);
    double value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<double> m_value{0.0};
};

class Gauge {
public:
    void set(double value) { m_value.store(value, std::memory_order_relaxed); }
    void inc(double by = 1.0) { m_value.fetch_add(by, std::memory_order_relaxed); }
    void dec(double by = 1.0) { m_value.fetch_sub(by, std::memory_order_relaxed); }
    double value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<double> m_value{0.0};
};

class Histogram {
public:
    // bounds: finite and rising; the bucket +Inf is always there.
    explicit Histogram(std::vector<double> bounds);
    void observe(double value);

    struct Snapshot {
        std::vector<double> bounds;
        std::vector<quint64> cumulative; // one per bound, then +Inf (= count)
        double sum = 0;
        quint64 count = 0;
    };
    Snapshot snapshot() const;

private:
    const std::vector<double> m_bounds;
    mutable std::mutex m_mutex;
    std::vector<quint64> m_counts; // per bucket, not cumulative; the last is above every bound
    double m_sum = 0;
};

// One family: a name, its help, its label names and a series per set of
// label values. A series, once made, stays where it is, so a caller may keep
// the reference and update it without a lock.
template <class Metric>
class MetricFamily {
public:
    // The series of these label values (as many as the family has names),
    // made at the first call; a wrong number throws std::invalid_argument.
    Metric &with(const QStringList &labelValues = {});

private:
    friend class Metrics;
    MetricFamily(QByteArray name, QByteArray help, QList<QByteArray> labelNames,
                 std::vector<double> bounds = {});
    void render(QByteArray *out) const;

    const QByteArray m_name;
    const QByteArray m_help;
    const QList<QByteArray> m_labelNames;
    const std::vector<double> m_bounds; // histograms only
    mutable std::mutex m_mutex;
    std::map<QStringList, std::unique_ptr<Metric>> m_series;
};

using CounterFamily = MetricFamily<Counter>;
using GaugeFamily = MetricFamily<Gauge>;
using HistogramFamily = MetricFamily<Histogram>;

// The registry. Names follow Prometheus's rules ([a-zA-Z_:][a-zA-Z0-9_:]*,
// labels [a-zA-Z_][a-zA-Z0-9_]* and not beginning with "__"); a name that
// breaks them, or is taken, throws std::invalid_argument. A family without
// labels shows its one series from the start, a family with labels each
// series from its first use.
class Metrics {
public:
    static constexpr const char *kContentType = "text/plain; version=0.0.4; charset=utf-8";

    Metrics();
    ~Metrics();
    Metrics(const Metrics &) = delete;
    Metrics &operator=(const Metrics &) = delete;

    CounterFamily &counter(const QByteArray &name, const QByteArray &help,
                           const QList<QByteArray> &labelNames = {});
    GaugeFamily &gauge(const QByteArray &name, const QByteArray &help,
                       const QList<QByteArray> &labelNames = {});
    // bounds: finite and rising (the label "le" is the histogram's own).
    HistogramFamily &histogram(const QByteArray &name, const QByteArray &help, std::vector<double> bounds,
                               const QList<QByteArray> &labelNames = {});

    // Every family in the order registered, its series by their label values.
    QByteArray render() const;

private:
    struct Families;
    void claim(const QByteArray &name, const QList<QByteArray> &labelNames, bool histogram);

    std::unique_ptr<Families> m_families;
};

// A sample value as the exposition format writes it: the shortest text that
// reads back as the same double, "+Inf", "-Inf", "NaN".
QByteArray formatSampleValue(double value);
// A label value between quotes: backslash, quote and line feed escaped.
QByteArray escapeLabelValue(const QString &value);

} // namespace Clockd
