// The API's route groups on a listener, and its description: the file
// docs/openapi.json compiled in (a Qt resource), so that the routes a clockd
// serves and the description it gives are of one build.
#include "clockd/api/Api.h"

#include "clockd/api/ApiAnswers.h"
#include "clockd/api/Routes.h"

#include <QFile>

namespace Clockd::Api {

QByteArray openApiDocument()
{
    QFile file(QStringLiteral(":/clockd/openapi.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void addDescriptionRoute(ApiRouter &router)
{
    router.add({"GET", "/api/v1/openapi.json", Archive::Role::Viewer, [](ApiCall &) {
                    static const QByteArray document = openApiDocument();
                    return jsonAnswer(200, document);
                }});
}

Api::Api(const ApiSettings &settings, EventFanout &events, ApiCore::LogFunction log,
         std::function<QDateTime()> now, std::function<Sessions::Clock::time_point()> sessionClock)
    : m_core(settings, std::move(log), std::move(now), std::move(sessionClock)), m_events(events),
      m_jobs(std::make_shared<CardJobs>([this] { return m_core.now(); }))
{
}

void Api::addRoutes(HttpServer &server)
{
    server.addWorkers(kPasswordWorkers, kPasswordThreads, kPasswordQueue);
    server.addWorkers(kTerminalWorkers, kTerminalThreads, kTerminalQueue);
    ApiRouter router(server, m_core);
    auto terminals = std::make_shared<TerminalList>(m_core);
    addSessionRoutes(router);
    addTerminalRoutes(router, terminals);
    addOperatorRoutes(router, terminals);
    addCardRoutes(router, terminals, m_jobs);
    addRecordRoutes(router);
    addEventRoutes(router, m_events);
    addAdminRoutes(router);
    addDescriptionRoute(router);
}

} // namespace Clockd::Api
