// Counters, gauges and histograms, and the exposition text Prometheus reads.
#include "clockd/Metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace Clockd {

namespace {

// Compares plain ASCII ranges, so the locale has no say; a digit passes only after the first
// character ("a1", not "1a").
bool isMetricName(const QByteArray &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

bool isLabelName(const QByteArray &name)
{
    return isMetricName(name) && !name.contains(':') && !name.startsWith("__");
}

[[noreturn]] void refuse(const QByteArray &what) { throw std::invalid_argument(what.toStdString()); }

// A raw line feed would end the HELP line early. Quotes stay as they are, since help text is not
// quoted.
QByteArray escapeHelp(const QByteArray &help)
{
    QByteArray out;
    for (const char c : help) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// name{a="x",b="y"} or, without labels, name; `extra` is one more pair (le).
QByteArray seriesName(const QByteArray &name, const QList<QByteArray> &labelNames, const QStringList &values,
                      const QByteArray &extra = {})
{
    // values is read by the index of labelNames, so both must be equally long; with() sees to
    // that. extra is added last and unescaped, so it must come as a finished pair such as
    // le="0.5".
    QByteArrayList pairs;
    for (qsizetype i = 0; i < labelNames.size(); ++i)
        pairs << labelNames[i] + '=' + escapeLabelValue(values[i]);
    if (!extra.isEmpty())
        pairs << extra;
    return pairs.isEmpty() ? name : name + '{' + pairs.join(',') + '}';
}

void writeHead(QByteArray *out, const QByteArray &name, const QByteArray &help, const char *type)
{
    *out += "# HELP " + name + ' ' + escapeHelp(help) + '\n';
    *out += "# TYPE " + name + ' ' + type + '\n';
}

// Only a histogram takes bounds; if constexpr keeps the other branch from being compiled for a
// type it does not fit.
template <class Metric>
std::unique_ptr<Metric> makeSeries(const std::vector<double> &bounds)
{
    if constexpr (std::is_same_v<Metric, Histogram>)
        return std::make_unique<Histogram>(bounds);
    else
        return std::make_unique<Metric>();
}

// Equal neighbours are refused too. An empty list passes and leaves the +Inf bucket alone.
void checkBounds(const std::vector<double> &bounds)
{
    for (size_t i = 0; i < bounds.size(); ++i)
        if (!std::isfinite(bounds[i]) || (i > 0 && bounds[i] <= bounds[i - 1]))
            refuse("histogram bounds must be finite and rising");
}

} // namespace

QByteArray formatSampleValue(double value)
{
    // NaN and the infinities are handled first because to_chars would spell them "nan" and "inf".
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return QByteArray(text, static_cast<qsizetype>(result.ptr - text));
}

// Adds the surrounding quotes itself. Working byte by byte is sound in UTF-8, where no byte of a
// multi-byte character equals an ASCII one.
QByteArray escapeLabelValue(const QString &value)
{
    QByteArray out = "\"";
    for (const char c : value.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + '"';
}

void Counter::inc(double by)
{
    // Written as a negation so that NaN, which fails every comparison, is refused as well.
    if (!(by >= 0))
        refuse("a counter only rises");
    m_value.fetch_add(by, std::memory_order_relaxed);
}

// m_counts is sized from m_bounds, not from the parameter, which has been moved from by then; this
// relies on m_bounds being declared first. The extra count is for +Inf.
Histogram::Histogram(std::vector<double> bounds)
    : m_bounds(std::move(bounds)), m_counts(m_bounds.size() + 1, 0)
{
    checkBounds(m_bounds);
}

// With bounds 0.1, 0.5 and 1, the value 0.5 goes to bucket 1, as a bound includes itself, and 2
// goes to bucket 3, +Inf. NaN needs its own case because lower_bound would put it in bucket 0. The
// search needs no lock, since the bounds never change.
void Histogram::observe(double value)
{
    // The first bucket whose bound the value does not exceed; NaN goes above all.
    const size_t bucket =
        std::isnan(value) ? m_bounds.size()
                          : static_cast<size_t>(std::lower_bound(m_bounds.begin(), m_bounds.end(), value) -
                                                m_bounds.begin());
    std::lock_guard lock(m_mutex);
    ++m_counts[bucket];
    m_sum += value;
}

Histogram::Snapshot Histogram::snapshot() const
{
    Snapshot s;
    s.bounds = m_bounds;
    // One lock for all of it, so that buckets, sum and count describe the same observations.
    // Counts 1, 2, 0, 1 become 1, 3, 3, 4, and the last is also the total.
    std::lock_guard lock(m_mutex);
    quint64 running = 0;
    for (const quint64 n : m_counts)
        s.cumulative.push_back(running += n);
    s.sum = m_sum;
    s.count = running;
    return s;
}

template <class Metric>
MetricFamily<Metric>::MetricFamily(QByteArray name, QByteArray help, QList<QByteArray> labelNames,
                                   std::vector<double> bounds)
    : m_name(std::move(name)), m_help(std::move(help)), m_labelNames(std::move(labelNames)),
      m_bounds(std::move(bounds))
{
    if (m_labelNames.isEmpty())
        m_series.emplace(QStringList(), makeSeries<Metric>(m_bounds));
}

template <class Metric>
Metric &MetricFamily<Metric>::with(const QStringList &labelValues)
{
    if (labelValues.size() != m_labelNames.size())
        refuse(m_name + " takes " + QByteArray::number(m_labelNames.size()) + " label values");
    std::lock_guard lock(m_mutex);
    // A new key gets a null pointer first, filled in below under the same lock. The map holds
    // pointers and no series is removed, so the reference outlives the lock.
    auto &series = m_series[labelValues];
    if (!series)
        series = makeSeries<Metric>(m_bounds);
    return *series;
}

template <class Metric>
void MetricFamily<Metric>::render(QByteArray *out) const
{
    // Holds back with() on this family, but not updates through references already handed out. A
    // histogram's own lock is taken inside this one, never the other way round.
    std::lock_guard lock(m_mutex);
    if constexpr (std::is_same_v<Metric, Histogram>) {
        writeHead(out, m_name, m_help, "histogram");
        for (const auto &[values, series] : m_series) {
            const Histogram::Snapshot s = series->snapshot();
            // One pass more than there are bounds: the last writes le="+Inf" from the extra
            // cumulative entry.
            for (size_t i = 0; i <= s.bounds.size(); ++i) {
                const QByteArray le = i < s.bounds.size() ? formatSampleValue(s.bounds[i]) : "+Inf";
                *out += seriesName(m_name + "_bucket", m_labelNames, values, "le=\"" + le + '"') + ' ' +
                        QByteArray::number(s.cumulative[i]) + '\n';
            }
            *out += seriesName(m_name + "_sum", m_labelNames, values) + ' ' + formatSampleValue(s.sum) + '\n';
            *out += seriesName(m_name + "_count", m_labelNames, values) + ' ' + QByteArray::number(s.count) +
                    '\n';
        }
    } else {
        writeHead(out, m_name, m_help, std::is_same_v<Metric, Counter> ? "counter" : "gauge");
        for (const auto &[values, series] : m_series)
            *out +=
                seriesName(m_name, m_labelNames, values) + ' ' + formatSampleValue(series->value()) + '\n';
    }
}

// The template's members are defined in this file, so a further metric type needs its line here to
// link elsewhere.
template class MetricFamily<Counter>;
template class MetricFamily<Gauge>;
template class MetricFamily<Histogram>;

// The mutex guards both members. Families are held by pointer, so the references that counter(),
// gauge() and histogram() return survive the vector's growth.
struct Metrics::Families {
    std::mutex mutex;
    std::vector<std::variant<std::unique_ptr<CounterFamily>, std::unique_ptr<GaugeFamily>,
                             std::unique_ptr<HistogramFamily>>>
        inOrder;
    std::set<QByteArray> sampleNames; // a histogram's with _bucket, _sum and _count
};

Metrics::Metrics() : m_families(std::make_unique<Families>()) {}

// Defined here, where Families is complete, as unique_ptr needs that to delete it.
Metrics::~Metrics() = default;

// Called with the families' lock held.
void Metrics::claim(const QByteArray &name, const QList<QByteArray> &labelNames, bool histogram)
{
    if (!isMetricName(name))
        refuse("not a metric name: " + name);
    for (qsizetype i = 0; i < labelNames.size(); ++i) {
        // A histogram adds its own "le" pair to each bucket line, so a label of that name would
        // appear twice.
        if (!isLabelName(labelNames[i]) || (histogram && labelNames[i] == "le"))
            refuse(name + ": not a label name: " + labelNames[i]);
        // indexOf gives the first position: for a, b, a the last one has i = 2 but finds 0.
        if (labelNames.indexOf(labelNames[i]) != i)
            refuse(name + ": the label " + labelNames[i] + " twice");
    }
    QByteArrayList samples = {name};
    if (histogram)
        samples << name + "_bucket" << name + "_sum" << name + "_count";
    // Every name is checked before one is inserted, so a refused family claims nothing. A
    // histogram x also takes x_sum, which a later counter x_sum would then collide with.
    for (const QByteArray &sample : samples)
        if (m_families->sampleNames.count(sample))
            refuse("metric name taken: " + sample);
    m_families->sampleNames.insert(samples.begin(), samples.end());
}

CounterFamily &Metrics::counter(const QByteArray &name, const QByteArray &help,
                                const QList<QByteArray> &labelNames)
{
    std::lock_guard lock(m_families->mutex);
    claim(name, labelNames, false);
    // Plain new, because the constructor is private: Metrics is a friend, make_unique is not.
    auto *family = new CounterFamily(name, help, labelNames);
    m_families->inOrder.emplace_back(std::unique_ptr<CounterFamily>(family));
    return *family;
}

GaugeFamily &Metrics::gauge(const QByteArray &name, const QByteArray &help,
                            const QList<QByteArray> &labelNames)
{
    std::lock_guard lock(m_families->mutex);
    claim(name, labelNames, false);
    auto *family = new GaugeFamily(name, help, labelNames);
    m_families->inOrder.emplace_back(std::unique_ptr<GaugeFamily>(family));
    return *family;
}

HistogramFamily &Metrics::histogram(const QByteArray &name, const QByteArray &help,
                                    std::vector<double> bounds, const QList<QByteArray> &labelNames)
{
    // Checked before claim(), so that bad bounds do not use up the name. With labels, the
    // Histogram constructor would only notice them at the first with().
    checkBounds(bounds);
    std::lock_guard lock(m_families->mutex);
    claim(name, labelNames, true);
    auto *family = new HistogramFamily(name, help, labelNames, std::move(bounds));
    m_families->inOrder.emplace_back(std::unique_ptr<HistogramFamily>(family));
    return *family;
}

QByteArray Metrics::render() const
{
    QByteArray out;
    // Taken before each family's lock; registering a family waits until the whole text is made.
    std::lock_guard lock(m_families->mutex);
    for (const auto &family : m_families->inOrder)
        std::visit([&](const auto &f) { f->render(&out); }, family);
    return out;
}

} // namespace Clockd
