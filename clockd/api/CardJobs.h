// The card jobs: a checked card list compared with terminals' lists or pushed
// to them (rights/CardSync, as clockctl cards does), each terminal's work a
// command on its line between its polls (LineCommands), followed by
// GET /api/v1/jobs/{id}. Held in memory: the last kMostJobs, the oldest ended
// one forgotten for a new one; a restart forgets them all.
#pragma once

#include "clockd/HttpServer.h"
#include "clockd/LineCommands.h"
#include "clockd/api/TerminalList.h"
#include "rights/CardList.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Clockd::Api {

struct CardOrder {
    bool push = false; // else a comparison
    CardList::ListKind kind = CardList::ListKind::Door;
    bool replace = false;
    CardList::List list; // checked: no problem
    std::vector<ListedTerminal> terminals;
    QString by; // the actor, as the audit trail names them
};

class CardJobs {
public:
    static constexpr std::size_t kMostJobs = 16;
    // Entries a terminal's result lists of each kind (missing, different,
    // refused); the counts say how many there are.
    static constexpr std::size_t kMostListed = 100;

    // now: the time of the jobs' start and end (a test's own).
    explicit CardJobs(std::function<QDateTime()> now);

    struct Started {
        QString id;
        QByteArray json; // the job as it stands
    };
    // Queues each terminal's work on lines; nullopt and *refusal (503) when
    // kMostJobs are running.
    std::optional<Started> start(CardOrder order, LineCommands *lines, HttpResponse *refusal);
    // The job's JSON (docs/openapi.json, CardJob); nullopt for an id of none.
    std::optional<QByteArray> json(const QString &id) const;

    struct Job;

private:
    std::function<QDateTime()> m_now;
    mutable std::mutex m_mutex;
    std::deque<std::shared_ptr<Job>> m_jobs; // oldest first
};

} // namespace Clockd::Api
