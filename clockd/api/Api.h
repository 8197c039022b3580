// The service's REST API under /api/v1 (docs/openapi.json): the console's
// login and sessions, the terminals and the operator's commands to them, the
// card jobs, the records, the event stream, and the admin's users and audit
// trail, each route with its role. Made once by the service and kept over
// reloads (its sessions and card jobs with it); its routes are added to each
// listener the service starts.
#pragma once

#include "clockd/EventFanout.h"
#include "clockd/HttpServer.h"
#include "clockd/api/ApiCore.h"
#include "clockd/api/CardJobs.h"

#include <memory>

namespace Clockd::Api {

class Api {
public:
    // events: what GET /api/v1/events streams (it outlives the listeners);
    // now: the time the archive's rows are written with; sessionClock: the
    // one the sessions' time-outs run on (a test's own).
    Api(const ApiSettings &settings, EventFanout &events, ApiCore::LogFunction log,
        std::function<QDateTime()> now = {},
        std::function<Sessions::Clock::time_point()> sessionClock = &Sessions::Clock::now);

    void setSettings(const ApiSettings &settings) { m_core.setSettings(settings); }
    // The collection whose lines the operator's commands and card jobs use
    // (kept by the caller, for as long as the routes serve).
    void setLines(LineCommands *lines) { m_core.setLines(lines); }
    // The routes and the password workers on a listener before it starts.
    void addRoutes(HttpServer &server);
    ApiCore &core() { return m_core; }

private:
    ApiCore m_core;
    EventFanout &m_events;
    std::shared_ptr<CardJobs> m_jobs;
};

} // namespace Clockd::Api
