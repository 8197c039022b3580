/*
 * Builds the daemon's parts from a checked configuration, connects them and replaces them on a
 * reload. The collector reports back through the listener methods, which turn each poll into
 * metrics, log lines and wake-ups for the event deliveries. HTTP handlers read the same state from
 * the listener's threads, so the site name and the archive's state are kept under m_mutex. The
 * archive's state is joined from two sources, the probe in checkArchive() and the collector's own
 * reports, and settleArchive() alone decides whether it changed. start() has to succeed before
 * reload() or checkArchive() is called.
 */
#include "clockd/Service.h"

#include "archive/RecordArchive.h"
#include "archive/TerminalStatus.h"
#include "clockd/Log.h"
#include "clockd/StaticFiles.h"
#include "clockd/StoreWriter.h"
#include "records/ArchiveTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace Clockd {
namespace {

// Bucket bounds in seconds, the unit seconds() gives the histograms; commits get finer steps at
// the low end, from 1 ms.
const std::vector<double> kPollBounds{0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
const std::vector<double> kCommitBounds{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

QString clearLabel(Archive::ClearOutcome outcome)
{
    switch (outcome) {
    case Archive::ClearOutcome::Confirmed: return QStringLiteral("confirmed");
    case Archive::ClearOutcome::Unconfirmed: return QStringLiteral("unconfirmed");
    case Archive::ClearOutcome::Refused: return QStringLiteral("refused");
    // No clear was sent, so the label stays empty, and polled() counts nothing for it.
    case Archive::ClearOutcome::NotSent: break;
    }
    return {};
}

// "01,127.0.0.1,8000 (SN-00123)": the entry, and the terminal's own identity
// where it differs.
QString named(const TerminalWatch &w)
{
    return w.terminal() == w.entry() ? w.entry() : w.entry() + " (" + w.terminal() + ')';
}

// Whether two configurations collect alike: the settings the workers run
// with (the device list and the listener are applied without them).
bool sameCollection(const Config &a, const Config &b)
{
    // A collection setting left out of this comparison would not reach the workers on a reload.
    // The password file is compared by name only; reload() compares the resolved location as well.
    return a.archive == b.archive && a.archivePasswordFile == b.archivePasswordFile &&
           a.interval == b.interval && a.clear == b.clear && a.offlineAfter == b.offlineAfter &&
           a.maxDrift == b.maxDrift && a.workers == b.workers;
}

} // namespace

// Registers the metrics once and keeps references, so that a poll need not look them up by name.
// Metrics without labels are resolved to their single series here; terminals and clears stay
// families, since their label is chosen at each use. The references point into the Metrics object,
// which is declared before this one in Service and so outlives it.
struct Service::Measures {
    explicit Measures(Metrics &m)
        : terminals(m.gauge("clockd_terminals", "Terminals by state.", {"state"})),
          polls(m.counter("clockd_polls_total", "Polls of terminals.").with()),
          failures(m.counter("clockd_poll_failures_total", "Polls that found no answer or failed.").with()),
          taken(m.counter("clockd_records_taken_total", "Records handed over by terminals.").with()),
          stored(m.counter("clockd_records_stored_total", "Records newly stored in the archive.").with()),
          clears(m.counter("clockd_clears_total", "Clears sent after a commit, by outcome.", {"outcome"})),
          clockSets(m.counter("clockd_clock_sets_total", "Terminal clocks set for their drift.").with()),
          statusFailures(
              m.counter("clockd_status_write_failures_total", "Status rows that could not be written.")
                  .with()),
          archiveUp(m.gauge("clockd_archive_up", "1 while the archive answers, else 0.").with()),
          pollDuration(
              m.histogram("clockd_poll_duration_seconds", "Time of one poll of a terminal.", kPollBounds)
                  .with()),
          commitDuration(m.histogram("clockd_archive_commit_duration_seconds",
                                     "Time to make a poll's records durable.", kCommitBounds)
                             .with())
    {
        // Matches m_archiveOk, which starts true: settleArchive() sets the gauge only on a change,
        // so an archive that answers from the start would otherwise never be shown as up.
        archiveUp.set(1);
    }

    GaugeFamily &terminals;
    Counter &polls;
    Counter &failures;
    Counter &taken;
    Counter &stored;
    CounterFamily &clears;
    Counter &clockSets;
    Counter &statusFailures;
    Gauge &archiveUp;
    Histogram &pollDuration;
    Histogram &commitDuration;
};

// The fanout is made here and not in start(), because stop() uses it without a check, even on a
// service that was never started.
Service::Service()
    : m_metrics(std::make_unique<Metrics>()), m_measures(std::make_unique<Measures>(*m_metrics)),
      m_fanout(std::make_unique<EventFanout>())
{
}

Service::~Service() { stop(); }

std::vector<LineSchedule::Terminal> Service::terminalsOf(const LoadedConfig &loaded)
{
    std::vector<LineSchedule::Terminal> terminals;
    terminals.reserve(loaded.entries.size());
    for (const DeviceEntryLine &e : loaded.entries)
        terminals.push_back({e.text, e.endpoint});
    return terminals;
}

Api::ApiSettings Service::apiSettings(const LoadedConfig &loaded, const QString &location)
{
    Api::ApiSettings settings;
    settings.site = loaded.config.name;
    settings.location = location;
    settings.tls = !loaded.config.tlsCert.isEmpty();
    for (const DeviceEntryLine &e : loaded.entries)
        settings.entries.append(e.text);
    return settings;
}

// Takes m_readLive from the service and not from the configuration, so both start() and reload()
// set it from m_events before they call this.
CollectorSettings Service::collectorSettings(const Config &config, const QString &location)
{
    CollectorSettings s;
    s.archive = location;
    s.interval = config.interval;
    s.offlineAfter = config.offlineAfter;
    s.clear = config.clear == ClearMode::AfterStore;
    s.maxDriftS = static_cast<int>(config.maxDrift.count());
    s.workers = config.workers;
    s.readLive = m_readLive;
    // The location is captured by value: the writer may be opened later, when m_location already
    // holds another one.
    s.makeStatusWriter = [location](QString *error) { return openStoreWriter(location, error); };
    return s;
}

// Opens a store of its own for the one pass. Failures are logged and not returned, so leftover
// rows hold up neither a start nor a reload.
void Service::pruneStatus(const LoadedConfig &loaded)
{
    QString error;
    auto store = Archive::TerminalStatusStore::open(m_location, &error);
    std::vector<Archive::TerminalStatus> rows;
    if (!store || !store->readAll(rows, &error)) {
        log(Priority::Warning, "status table: " + error);
        return;
    }
    QSet<QString> listed;
    for (const DeviceEntryLine &e : loaded.entries)
        listed.insert(e.text);
    // A row is matched by its device list entry but removed by its terminal, since the two can
    // differ (see named()). With A and B listed, a row whose entry is C goes. The first removal
    // that fails ends the pass, and the remaining rows wait for the next start or reload.
    for (const auto &row : rows)
        if (!listed.contains(row.entry) && !store->remove(row.terminal, &error)) {
            log(Priority::Warning, "status table: " + error);
            return;
        }
}

// Builds the listener in a local pointer and hands it to m_http only once it has started, so a
// failure leaves m_http as it was. m_api must exist already, as its routes are added here.
bool Service::startHttp(const Config &config, QString *error)
{
    auto http = std::make_unique<HttpServer>();
    http->setLog([](const QString &text) { log(Priority::Warning, "http: " + text); });
    http->route("GET", "/healthz", [this](const HttpRequest &) { return healthz(); });
    http->route("GET", "/metrics", [this](const HttpRequest &) { return metrics(); });
    m_api->addRoutes(*http);
    if (!config.console.isEmpty()) {
        // Every path the other routes leave alone is the console's.
        auto console = std::make_shared<StaticFiles>(config.console);
        // The handler shares ownership of the folder's cache, which therefore lives as long as the
        // route and starts empty with each new listener.
        http->route("GET", "/*", [console](const HttpRequest &r) { return console->serve(r); });
    }
    if (!http->start(config.listenAddress(), error, config.tlsCert, config.tlsKey))
        return false;
    m_http = std::move(http);
    return true;
}

// Creates each part before those that call it: the collector's workers report to m_events, and the
// HTTP handlers ask the collector, the API and the deliveries. The collector is started last, so a
// listener that cannot start makes this return false before collection begins.
bool Service::start(const LoadedConfig &loaded, QString *error)
{
    const auto location = loaded.config.archiveLocationWithPassword(error);
    if (!location)
        return false;
    m_config = loaded.config;
    m_location = *location;
    {
        std::lock_guard lock(m_mutex);
        m_siteName = m_config.name;
    }
    // Made before the listener, whose threads ask it for the summary.
    // The deliveries first: the polls read the live queues only for one
    // that takes live swipes.
    m_fanout->setMostClients(m_config.maxEventClients);
    m_events = std::make_unique<Events>(*m_metrics, m_fanout.get());
    if (!m_events->start(m_config, m_location, error))
        return false;
    m_readLive = m_events->takesLive();
    m_collector = std::make_unique<Collector>(collectorSettings(m_config, m_location), *this);
    m_apiSettings = apiSettings(loaded, m_location);
    m_api = std::make_unique<Api::Api>(m_apiSettings, *m_fanout,
                                       [](Priority priority, const QString &text) { log(priority, text); });
    // The operator's commands and card jobs take their turn on the collector's lines.
    m_api->setLines(m_collector.get());
    if (!startHttp(m_config, error))
        return false;
    // Its result is not looked at here: an archive that does not answer is logged by
    // settleArchive(), and the start goes on.
    checkArchive();
    pruneStatus(loaded);
    m_collector->setTerminals(terminalsOf(loaded));
    m_collector->start();
    return true;
}

// Takes the steps that can fail first. m_config, m_location and m_apiSettings keep the old values
// until the new listener runs, because the comparisons and the way back both need them; the
// collector is not touched before that either.
bool Service::reload(const LoadedConfig &loaded, QString *error)
{
    const auto location = loaded.config.archiveLocationWithPassword(error);
    if (!location)
        return false;
    const Config &next = loaded.config;
    // Only what the listener is built from counts here. A new site name, for example, reaches the
    // running one through m_api and m_siteName.
    const bool httpChanged = next.listenAddress() != m_config.listenAddress() ||
                             next.tlsCert != m_config.tlsCert || next.tlsKey != m_config.tlsKey ||
                             next.console != m_config.console;
    // The deliveries first: a secret file that cannot be read refuses the
    // whole configuration before anything has changed.
    if (!m_events->reload(next, *location, error))
        return false;
    const Api::ApiSettings nextApi = apiSettings(loaded, *location);
    m_api->setSettings(nextApi);
    // Each stream's client comes back (its login looked at again, the new
    // settings taken) and goes on after its last event.
    m_fanout->setMostClients(next.maxEventClients);
    m_fanout->endAll("clockd read its configuration again: connect again");
    if (httpChanged) {
        // The old listener keeps the port until the new one could start.
        auto old = std::move(m_http);
        // Stopped before the new one starts, since a change of the certificate alone binds the
        // same address again. Until startHttp() succeeds m_http is empty and httpPort() gives 0.
        old->stop();
        if (!startHttp(next, error)) {
            QString ignored;
            // The way back: API settings, listener and deliveries return to the values still held
            // in the members. Their errors go to a separate string, so that *error keeps the
            // reason the new configuration was refused.
            m_api->setSettings(m_apiSettings);
            startHttp(m_config, &ignored);
            m_events->reload(m_config, m_location, &ignored);
            return false;
        }
    }
    // Compared before m_readLive is overwritten, and overwritten before the restart, whose
    // settings are built from it.
    const bool liveChanged = m_events->takesLive() != m_readLive;
    m_readLive = m_events->takesLive();
    // With only a device added to the list, none of these differ: the workers run on, and
    // setTerminals() below brings in the new entry.
    if (!sameCollection(m_config, next) || *location != m_location || liveChanged) {
        // Settings of the collection itself: its workers end after the
        // terminal in hand, and new ones start with the new settings.
        m_collector->restart(collectorSettings(next, *location));
    }
    m_collector->setTerminals(terminalsOf(loaded));
    m_config = next;
    m_location = *location;
    m_apiSettings = nextApi;
    pruneStatus(loaded);
    // The probe may be connected to the old location; the next checkArchive() opens one to the
    // new.
    m_probe.reset();
    std::lock_guard lock(m_mutex);
    m_siteName = next.name;
    return true;
}

// Ends the callers before what they call: the workers first, as their last polls still report to
// m_events, then the deliveries, the clients' streams and the listener. The checks for null let it
// run after a start() that failed halfway.
void Service::stop()
{
    if (m_collector)
        m_collector->stop();
    if (m_events)
        m_events->stop();
    m_fanout->endAll("clockd stops");
    if (m_http)
        m_http->stop();
}

quint16 Service::httpPort() const { return m_http ? m_http->port() : 0; }

QString Service::statusLine() const
{
    if (!m_collector)
        return QStringLiteral("starting");
    const CollectorSummary s = m_collector->summary();
    QString line =
        QStringLiteral("%1 terminals, %2 online, %3 offline").arg(s.terminals).arg(s.online).arg(s.offline);
    std::lock_guard lock(m_mutex);
    if (!m_archiveOk)
        line += QStringLiteral(", archive failing");
    return line;
}

// Keeps one connection between calls and publishes the outcome as the probe's half of the
// archive's state. If the connection cannot be opened, ok stays false and the error from opening
// is the one reported.
void Service::checkArchive()
{
    QString error;
    bool ok = false;
    // Not under m_mutex: a slow database would hold up the workers telling
    // their archive state meanwhile.
    if (!m_probe)
        m_probe = Archive::RecordArchive::open(m_location, &error);
    if (m_probe) {
        // An empty range of one card: the database answers a question from
        // the card's index, nothing more. A range of times alone has no
        // index of its own, so it read the whole table at each check: with
        // a million records, 32 MB of page cache and a scan every 2 s.
        Archive::Query q;
        q.from = q.to = QDateTime::fromSecsSinceEpoch(0);
        q.card = QStringLiteral("");
        ok = m_probe->query(
            q, [](const Archive::StoredRecord &) { return false; }, &error);
        // A connection that failed is dropped, so the next check opens a fresh one instead of
        // asking the broken one again.
        if (!ok)
            m_probe.reset();
    }
    std::lock_guard lock(m_mutex);
    m_probeOk = ok;
    m_probeError = error;
    settleArchive();
}

// Books one finished poll. If 50 records were taken and all were in the archive before, taken
// grows by 50, stored by 0, the commit time is observed and the deliveries are not woken.
void Service::polled(const TerminalWatch &, const PollOutcome &outcome, std::chrono::nanoseconds took)
{
    Measures &m = *m_measures;
    m.polls.inc();
    m.pollDuration.observe(seconds(took));
    // A terminal that answered but whose poll ended with an error counts as a failure too.
    if (!outcome.watch.answered || !outcome.watch.error.isEmpty())
        m.failures.inc();
    if (outcome.collected) {
        m.taken.inc(static_cast<double>(outcome.collect.taken));
        m.stored.inc(static_cast<double>(outcome.collect.storedNew));
        // Polls that brought no records are left out, as they would crowd the lowest buckets and
        // hide what real commits take.
        if (outcome.collect.taken > 0)
            m.commitDuration.observe(seconds(outcome.collect.commitTime));
        if (const QString label = clearLabel(outcome.collect.clear); !label.isEmpty())
            m.clears.with({label}).inc();
    }
    if (outcome.clockSet)
        m.clockSets.inc();
    if (outcome.collected && outcome.collect.storedNew > 0)
        m_events->stored();
    m_events->live(outcome.live);
}

void Service::liveRead(const std::vector<LiveSwipe> &swipes) { m_events->live(swipes); }

void Service::changed(const TerminalWatch &w, TerminalWatch::Change change)
{
    // Its terminal event is written with the status row about now.
    m_events->stored();
    if (change == TerminalWatch::Change::Online)
        log(Priority::Notice, named(w) + ": online");
    else
        log(Priority::Warning, named(w) + ": offline (" + w.lastError() + ')');
}

// The collector's half of the archive's state; the probe's half is left as it is, so a good write
// does not cover up a failing probe.
void Service::archiveState(bool ok, const QString &error)
{
    std::lock_guard lock(m_mutex);
    m_storeOk = ok;
    m_storeError = error;
    settleArchive();
}

void Service::settleArchive()
{
    // Both halves must be good, and the probe's error is told first. Say writes fail with "disk
    // full" and then the probe with "timeout": the log tells each in turn, tells "disk full" again
    // once the probe recovers, and "answering again" only when writes succeed too.
    const bool ok = m_probeOk && m_storeOk;
    const QString error = m_probeOk ? m_storeError : m_probeError;
    // The same failure reported again stays silent, while a different error text during an outage
    // is logged anew.
    if (ok == m_archiveOk && (ok || error == m_archiveError))
        return;
    m_archiveOk = ok;
    m_archiveError = error;
    m_measures->archiveUp.set(ok ? 1 : 0);
    if (ok)
        log(Priority::Notice, QStringLiteral("archive: answering again"));
    else
        log(Priority::Error, "archive: " + error + " (nothing is cleared until it answers)");
}

void Service::statusWriteFailed(const QString &error)
{
    // The counter takes every failure; the log takes only a text that differs from the last one
    // logged, so many workers failing alike do not flood it.
    m_measures->statusFailures.inc();
    std::lock_guard lock(m_mutex);
    if (error == m_lastStatusError)
        return;
    m_lastStatusError = error;
    log(Priority::Warning, "status table: " + error);
}

void Service::refreshGauges()
{
    if (!m_collector)
        return;
    const CollectorSummary s = m_collector->summary();
    m_measures->terminals.with({"online"}).set(static_cast<double>(s.online));
    m_measures->terminals.with({"offline"}).set(static_cast<double>(s.offline));
    // Terminals that are neither online nor offline yet: of 1000 with 990 online and 2 offline, 8
    // are unknown.
    m_measures->terminals.with({"unknown"}).set(static_cast<double>(s.terminals - s.online - s.offline));
}

HttpResponse Service::healthz() const
{
    const CollectorSummary s = m_collector ? m_collector->summary() : CollectorSummary{};
    QJsonObject body{{"terminals", static_cast<qint64>(s.terminals)},
                     {"online", static_cast<qint64>(s.online)},
                     {"offline", static_cast<qint64>(s.offline)}};
    // The destinations of events are told, not judged: one that is down
    // holds back no collection, so the service stays healthy.
    QJsonArray events;
    // A destination whose queue length is not known gets null for "waiting", which keeps it apart
    // from an empty queue, told as 0.
    for (const DeliveryStatus &d : m_events ? m_events->status() : std::vector<DeliveryStatus>{}) {
        QJsonObject e{{"destination", d.destination},
                      {"up", d.up},
                      {"waiting", d.depth ? QJsonValue(static_cast<qint64>(*d.depth)) : QJsonValue()}};
        if (!d.lastError.isEmpty())
            e["error"] = d.lastError;
        events.append(e);
    }
    body["events"] = events;
    bool archiveOk = true;
    QString reason;
    {
        // The shared fields are copied in one short lock, so that flag and reason belong together
        // and the JSON is written without holding up the workers.
        std::lock_guard lock(m_mutex);
        archiveOk = m_archiveOk;
        reason = m_archiveError;
        body["site"] = m_siteName;
    }
    HttpResponse r;
    r.contentType = "application/json";
    // Both the state settled here and the collector's own summary must be good. If only the
    // summary reports a failure, its error becomes the reason; otherwise the settled one is told.
    if (archiveOk && s.archiveOk) {
        body["status"] = QStringLiteral("ok");
    } else {
        r.status = 503;
        body["status"] = QStringLiteral("unavailable");
        body["reason"] = "archive: " + (archiveOk ? s.archiveError : reason);
    }
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

HttpResponse Service::metrics()
{
    // The terminal gauges are not updated as terminals change, so they are computed here, before
    // render() writes them out.
    refreshGauges();
    m_events->refreshMetrics();
    HttpResponse r;
    r.contentType = Metrics::kContentType;
    r.body = m_metrics->render();
    return r;
}

} // namespace Clockd
