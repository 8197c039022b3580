// clockd as a whole: the collector over the configured terminals, the status
// rows it writes, the events delivered to the site's systems, the metrics,
// and the HTTP listener with /healthz, /metrics, the REST API (clockd/api/)
// and the console's files.
// Started with a checked configuration; a reload applies a new one
// (added terminals start, removed ones stop, the others go on undisturbed).
#pragma once

#include "clockd/ClockdConfig.h"
#include "clockd/Collector.h"
#include "clockd/EventFanout.h"
#include "clockd/Events.h"
#include "clockd/HttpServer.h"
#include "clockd/Metrics.h"
#include "clockd/api/Api.h"

#include <QString>

#include <memory>
#include <mutex>

namespace Archive {
class RecordArchive;
}

namespace Clockd {

class Service final : public CollectorListener {
public:
    Service();
    ~Service() override;

    // False and *error when the listener cannot start or the archive's
    // location cannot be read; an archive that does not answer yet is no
    // reason to stop (it is said, and the service waits for it).
    bool start(const LoadedConfig &loaded, QString *error);
    // Applies a new checked configuration; false and *error when it cannot
    // (the old one then runs on).
    bool reload(const LoadedConfig &loaded, QString *error);
    // Ends the collection after each terminal in hand is stored and its clear
    // recorded, then the listener.
    void stop();

    // "1000 terminals, 998 online, 2 offline" (and the archive, when it fails).
    QString statusLine() const;
    // Asks the archive whether it answers (for /healthz); called from time to
    // time, on the thread that started the service.
    void checkArchive();

    quint16 httpPort() const;

    // CollectorListener
    void polled(const TerminalWatch &watch, const PollOutcome &outcome,
                std::chrono::nanoseconds took) override;
    void changed(const TerminalWatch &watch, TerminalWatch::Change change) override;
    void archiveState(bool ok, const QString &error) override;
    void statusWriteFailed(const QString &error) override;
    void liveRead(const std::vector<LiveSwipe> &swipes) override;

private:
    struct Measures;

    CollectorSettings collectorSettings(const Config &config, const QString &location);
    bool startHttp(const Config &config, QString *error);
    static std::vector<LineSchedule::Terminal> terminalsOf(const LoadedConfig &loaded);
    static Api::ApiSettings apiSettings(const LoadedConfig &loaded, const QString &location);
    // Removes the status rows of entries no longer on the device list.
    void pruneStatus(const LoadedConfig &loaded);
    HttpResponse healthz() const;
    HttpResponse metrics();
    void refreshGauges();
    // Logs and measures a change of the archive's state (m_mutex held).
    void settleArchive();

    Config m_config;
    QString m_location; // with its password: never shown
    std::unique_ptr<Metrics> m_metrics;
    std::unique_ptr<Measures> m_measures;
    // The API's event stream, fed by m_events; kept over reloads (its ring
    // with it), its streams ended at each.
    std::unique_ptr<EventFanout> m_fanout;
    std::unique_ptr<Events> m_events;
    std::unique_ptr<Collector> m_collector;
    bool m_readLive = false;            // the collector's polls read the live queues
    std::unique_ptr<Api::Api> m_api;    // kept over reloads, its sessions with it
    Api::ApiSettings m_apiSettings;     // as applied last
    std::unique_ptr<HttpServer> m_http; // after the API: stopped before it goes

    mutable std::mutex m_mutex; // the fields below
    QString m_siteName;
    // The archive answers when both the main thread's question (the probe)
    // and the collector's writes go through; each change is logged once.
    bool m_archiveOk = true;
    QString m_archiveError;
    bool m_probeOk = true;
    QString m_probeError;
    bool m_storeOk = true;
    QString m_storeError;
    QString m_lastStatusError;

    // The main thread's own connection (start, reload and checkArchive run there).
    std::unique_ptr<Archive::RecordArchive> m_probe;
};

} // namespace Clockd
