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
    : m_core(settings, std::move(log), std::move(now), std::move(sessionClock)), m_events(events)
{
}

void Api::addRoutes(HttpServer &server)
{
    server.addWorkers(kPasswordWorkers, kPasswordThreads, kPasswordQueue);
    ApiRouter router(server, m_core);
    addSessionRoutes(router);
    addTerminalRoutes(router);
    addRecordRoutes(router);
    addEventRoutes(router, m_events);
    addAdminRoutes(router);
    addDescriptionRoute(router);
}

} // namespace Clockd::Api
