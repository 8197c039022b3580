// The terminals: the list, and one of them by its name (TerminalList).
#include "clockd/api/Routes.h"

#include "clockd/api/ApiAnswers.h"

namespace Clockd::Api {

void addTerminalRoutes(ApiRouter &router, std::shared_ptr<TerminalList> list)
{
    router.add({"GET", "/api/v1/terminals", Archive::Role::Viewer, [list](ApiCall &call) {
                    QueryReader query(call.request, {});
                    if (query.failed())
                        return query.refusal();
                    QByteArray body;
                    HttpResponse refusal;
                    if (!list->current(&body, &refusal))
                        return refusal;
                    return jsonAnswer(200, body);
                }});
    router.add({"GET", "/api/v1/terminals/{terminal}", Archive::Role::Viewer, [list](ApiCall &call) {
                    QueryReader query(call.request, {});
                    if (query.failed())
                        return query.refusal();
                    HttpResponse refusal;
                    const QString wanted = QString::fromUtf8(call.request.params.at("terminal"));
                    const auto terminal = list->find(wanted, false, "terminal", &refusal);
                    return terminal ? jsonAnswer(200, terminal->json) : refusal;
                }});
}

} // namespace Clockd::Api
