// The API's routes, a group a file, each added through ApiRouter.
#pragma once

#include "clockd/api/ApiRouter.h"
#include "clockd/api/CardJobs.h"
#include "clockd/api/TerminalList.h"

#include <QByteArray>

#include <memory>

namespace Clockd {
class EventFanout;
}

namespace Clockd::Api {

// POST, GET and DELETE /api/v1/session: the login, who is logged in, the logout.
void addSessionRoutes(ApiRouter &router);
// GET /api/v1/terminals and /api/v1/terminals/{terminal}.
void addTerminalRoutes(ApiRouter &router, std::shared_ptr<TerminalList> list);
// The operator's POST /api/v1/terminals/{terminal}/time, /lock and /collect,
// on the terminals' workers.
void addOperatorRoutes(ApiRouter &router, std::shared_ptr<TerminalList> list);
// The operator's card jobs: POST /api/v1/cards/diff and /api/v1/cards/push,
// GET /api/v1/jobs/{id}.
void addCardRoutes(ApiRouter &router, std::shared_ptr<TerminalList> list, std::shared_ptr<CardJobs> jobs);
// GET /api/v1/records, /api/v1/records.csv and /api/v1/records/hourly.
void addRecordRoutes(ApiRouter &router);
// GET /api/v1/events: the events as Server-Sent Events, from the fan-out.
void addEventRoutes(ApiRouter &router, EventFanout &fanout);
// The admin's: /api/v1/users (and a user's removal and unlock), /api/v1/tokens (and a
// token's removal), /api/v1/audit.
void addAdminRoutes(ApiRouter &router);
// GET /api/v1/openapi.json: the description of all of them.
void addDescriptionRoute(ApiRouter &router);

// The description served: docs/openapi.json, compiled in.
QByteArray openApiDocument();

} // namespace Clockd::Api
