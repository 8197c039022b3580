// The card jobs' routes: a CSV of one kind read and checked whole by the rules
// of clockctl cards (rights/CardList) before anything is sent, the terminals
// chosen (all of the device list unless named), the job started (202, its
// Location), and a job's state.
#include "clockd/api/Routes.h"

#include "clockd/Credentials.h"
#include "clockd/api/ApiAnswers.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace Clockd::Api {

namespace {

// A card list of a terminal's size: tens of thousands of lines.
constexpr size_t kMostCsvBytes = 4 * 1024 * 1024;

// The list's problem as the answer says it: where and why, with a text of an
// API token's form (pasted into the wrong file) never said or audited.
QString problemText(QString problem)
{
    static const QRegularExpression tokenish(QStringLiteral("ctk_[A-Za-z0-9_-]+"));
    for (QRegularExpressionMatchIterator it = tokenish.globalMatch(problem); it.hasNext();) {
        const QString word = it.next().captured();
        if (Credentials::hasTokenForm(word.toUtf8()))
            problem.replace(word, auditText(word));
    }
    return problem;
}

bool isCsv(const HttpRequest &r)
{
    const auto type = r.headers.find("content-type");
    return type != r.headers.end() && type->second.split(';').front().trimmed().toLower() == "text/csv";
}

// The terminals named (each once, in order), or every one of the device list.
std::optional<std::vector<ListedTerminal>>
chosenTerminals(TerminalList &list, const std::vector<QString> &names, HttpResponse *refusal)
{
    std::vector<ListedTerminal> chosen;
    const auto add = [&](const ListedTerminal &t) {
        if (std::none_of(chosen.begin(), chosen.end(), [&](const auto &c) { return c.entry == t.entry; }))
            chosen.push_back(t);
    };
    if (names.empty()) {
        const auto all = list.current(nullptr, refusal);
        if (!all)
            return std::nullopt;
        for (const ListedTerminal &t : **all)
            if (t.listed)
                add(t);
        if (chosen.empty()) {
            *refusal = apiError(400, QStringLiteral("no terminal is on the device list"),
                                QStringLiteral("terminal"));
            return std::nullopt;
        }
        return chosen;
    }
    for (const QString &name : names) {
        const auto t = list.find(name, true, "terminal", refusal);
        if (!t)
            return std::nullopt;
        add(*t);
    }
    return chosen;
}

HttpResponse startCards(ApiCore &core, TerminalList &list, CardJobs &jobs, ApiCall &call, bool push)
{
    QueryReader query = push ? QueryReader(call.request, {"kind", "terminal", "replace", "allow_empty"})
                             : QueryReader(call.request, {"kind", "terminal"});
    const auto kindName = query.text("kind", 32);
    const std::vector<QString> names = query.texts("terminal", 256);
    const bool replace = push && query.flag("replace").value_or(false);
    const bool allowEmpty = push && query.flag("allow_empty").value_or(false);
    if (query.failed())
        return query.refusal();
    if (!kindName)
        return apiError(400, QStringLiteral("missing"), QStringLiteral("kind"));
    const auto kind = CardList::kindNamed(*kindName);
    if (!kind)
        return apiError(400, QStringLiteral("not one of ") + CardList::kindNames().join(QStringLiteral(", ")),
                        QStringLiteral("kind"));
    call.audit.insert(QStringLiteral("kind"), *kindName);
    QJsonArray audited;
    for (const QString &name : names)
        audited.append(auditText(name));
    if (!names.empty())
        call.audit.insert(QStringLiteral("terminal"), audited);
    if (push) {
        call.audit.insert(QStringLiteral("replace"), replace);
        call.audit.insert(QStringLiteral("allow_empty"), allowEmpty);
    }
    if (!isCsv(call.request))
        return apiError(415, QStringLiteral("the body must be text/csv"));
    CardOrder order;
    order.push = push;
    order.kind = *kind;
    order.replace = replace;
    order.list = CardList::readCsv(call.request.body, *kind);
    if (!order.list.problem.isEmpty())
        return apiError(400, problemText(order.list.problem), QStringLiteral("body"));
    call.audit.insert(QStringLiteral("entries"), static_cast<qint64>(order.list.entries.size()));
    if (replace && order.list.entries.empty() && !allowEmpty)
        return apiError(400,
                        QStringLiteral("the list is empty: replace would empty the terminals' %1 list; add "
                                       "allow_empty=true to mean that")
                            .arg(*kindName),
                        QStringLiteral("allow_empty"));
    HttpResponse refusal;
    auto terminals = chosenTerminals(list, names, &refusal);
    if (!terminals)
        return refusal;
    if (!core.lines())
        return apiError(503, QStringLiteral("this clockd does not collect the terminals now"));
    order.terminals = std::move(*terminals);
    order.by = call.caller.actor;
    const auto started = jobs.start(std::move(order), core.lines(), &refusal);
    if (!started)
        return refusal;
    call.audit.insert(QStringLiteral("job"), started->id);
    HttpResponse answer = jsonAnswer(202, started->json);
    answer.headers.emplace_back("Location", "/api/v1/jobs/" + started->id.toLatin1());
    return answer;
}

} // namespace

void addCardRoutes(ApiRouter &router, std::shared_ptr<TerminalList> list, std::shared_ptr<CardJobs> jobs)
{
    ApiCore &core = router.core();
    using Archive::Role;
    for (const bool push : {false, true})
        router.add(
            {"POST", push ? "/api/v1/cards/push" : "/api/v1/cards/diff", Role::Operator,
             [&core, list, jobs, push](ApiCall &call) { return startCards(core, *list, *jobs, call, push); },
             kMostCsvBytes, kTerminalWorkers});
    router.add({"GET", "/api/v1/jobs/{id}", Role::Operator, [jobs](ApiCall &call) {
                    QueryReader query(call.request, {});
                    if (query.failed())
                        return query.refusal();
                    const auto json = jobs->json(QString::fromUtf8(call.request.params.at("id")));
                    return json ? jsonAnswer(200, *json)
                                : apiError(404, QStringLiteral("no such job"), QStringLiteral("id"));
                }});
}

} // namespace Clockd::Api
