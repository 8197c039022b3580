// The operator's commands to one terminal of the device list: its clock set,
// a lock set, a collection now. Each runs on the terminal's line between its
// polls (LineCall) on the workers of the terminals' commands, and answers
// with what the terminal did: 502 when it did not answer, 422 when it
// refused, 504 when the line stayed busy.
#include "clockd/api/Routes.h"

#include "clockd/JsonText.h"
#include "clockd/api/ApiAnswers.h"
#include "clockd/api/CalledTerminal.h"
#include "clockd/api/LineCall.h"
#include "device/Halvex.h"
#include "device/OleDate.h"
#include "rights/CardSync.h"

#include <QRegularExpression>

namespace Clockd::Api {

namespace {

constexpr size_t kOperatorBodyBytes = 4 * 1024;

HttpResponse notAnswering() { return apiError(502, QStringLiteral("the terminal does not answer")); }

// A result code of a command the terminal was sent.
HttpResponse refusedOrLost(int32_t result)
{
    if (CardSync::lineLost(result))
        return apiError(502, QStringLiteral("the terminal stopped answering (result %1)").arg(result));
    return apiError(422, QStringLiteral("the terminal refused it (result %1)").arg(result));
}

// The route's terminal, which must be on the device list.
std::optional<ListedTerminal> pathTerminal(TerminalList &list, const ApiCall &call, HttpResponse *refusal)
{
    return list.find(QString::fromUtf8(call.request.params.at("terminal")), true, "terminal", refusal);
}

// A body that may be left out: none at all, or a JSON object of the known members.
std::optional<QJsonObject> optionalBody(const HttpRequest &r, std::initializer_list<const char *> known,
                                        HttpResponse *refusal)
{
    if (r.body.isEmpty())
        return QJsonObject();
    return jsonBody(r, known, refusal);
}

HttpResponse setTime(ApiCore &core, TerminalList &list, ApiCall &call)
{
    HttpResponse refusal;
    const auto terminal = pathTerminal(list, call, &refusal);
    if (!terminal)
        return refusal;
    const auto body = optionalBody(call.request, {"time"}, &refusal);
    if (!body)
        return refusal;
    std::optional<QDateTime> to;
    if (body->contains(QLatin1String("time"))) {
        const auto text = stringMember(*body, "time", &refusal);
        if (!text)
            return refusal;
        to = timeWithOffset(*text);
        // The years the terminal's clock holds.
        if (!to || !to->isValid() || to->date().year() < 1900 || to->date().year() > 9999)
            return apiError(400,
                            QStringLiteral("not a time with its offset such as 2027-01-03T08:15:02+08:00"),
                            QStringLiteral("time"));
        call.audit.insert(QStringLiteral("time"), *text);
    }
    LineWork work;
    work.readClock = true; // the poll after it shows the new drift
    work.run = [t = *terminal, to](const std::atomic<bool> &) {
        CalledTerminal called(t.entry);
        if (!called.ok())
            return notAnswering();
        // This machine's time as the command runs, not as it was asked; whole seconds, as the clock keeps
        // them.
        QDateTime when = to.value_or(QDateTime::currentDateTime());
        when = when.addMSecs(-when.time().msec());
        if (!hx().SetClockTime(called.handle(), OleDate::fromDateTime(when)))
            return apiError(502, QStringLiteral("the terminal did not confirm the time"));
        JsonObject json;
        json.add("terminal", t.terminal).add("entry", t.entry);
        return jsonAnswer(200, json.add("time", momentText(when)).done());
    };
    return answerOnLine(core, terminal->entry, std::move(work));
}

HttpResponse setLock(ApiCore &core, TerminalList &list, ApiCall &call)
{
    HttpResponse refusal;
    const auto terminal = pathTerminal(list, call, &refusal);
    if (!terminal)
        return refusal;
    const auto body = jsonBody(call.request, {"lock", "mode"}, &refusal);
    if (!body)
        return refusal;
    const auto lock = stringMember(*body, "lock", &refusal);
    if (!lock)
        return refusal;
    static const QRegularExpression twoDigits(QStringLiteral("^[0-9]{2}$"));
    if (!twoDigits.match(*lock).hasMatch())
        return apiError(400, QStringLiteral("not a two-digit lock number such as 01"),
                        QStringLiteral("lock"));
    const QJsonValue modeValue = body->value(QLatin1String("mode"));
    if (modeValue.isUndefined())
        return apiError(400, QStringLiteral("missing"), QStringLiteral("mode"));
    const double number = modeValue.toDouble(-1);
    if (!modeValue.isDouble() || (number != 0 && number != 1 && number != 2))
        return apiError(400, QStringLiteral("not 0, 1 or 2"), QStringLiteral("mode"));
    const int mode = static_cast<int>(number);
    call.audit.insert(QStringLiteral("lock"), *lock);
    call.audit.insert(QStringLiteral("mode"), mode);
    LineWork work;
    work.run = [t = *terminal, lock = *lock, mode](const std::atomic<bool> &) {
        CalledTerminal called(t.entry);
        if (!called.ok())
            return notAnswering();
        const int32_t r =
            hx().RealSetClockState(called.handle(), called.id(), mode, lock.toLatin1().constData());
        if (r != 0)
            return refusedOrLost(r);
        JsonObject json;
        json.add("terminal", t.terminal).add("entry", t.entry);
        return jsonAnswer(200, json.add("lock", lock).add("mode", int64_t{mode}).done());
    };
    return answerOnLine(core, terminal->entry, std::move(work));
}

const char *clearName(Archive::ClearOutcome outcome)
{
    switch (outcome) {
    case Archive::ClearOutcome::Confirmed: return "confirmed";
    case Archive::ClearOutcome::Unconfirmed: return "unconfirmed";
    case Archive::ClearOutcome::Refused: return "refused";
    case Archive::ClearOutcome::NotSent: break;
    }
    return "not_sent";
}

// What a poll brought forward stored, or why it stored nothing.
HttpResponse collectionAnswer(const ListedTerminal &t, const PollOutcome &o)
{
    if (!o.watch.answered)
        return notAnswering();
    if (o.busy)
        return apiError(409, QStringLiteral("another clockd collects this terminal now"));
    using Archive::Collected;
    if (o.collected &&
        (o.collect.result == Collected::ArchiveFailed || o.collect.result == Collected::StoreFailed))
        return apiError(503, QStringLiteral("the archive does not answer"));
    const bool ran = o.collected;
    JsonObject json;
    json.add("terminal", o.watch.terminal.isEmpty() ? t.terminal : o.watch.terminal).add("entry", t.entry);
    json.add("taken", ran ? o.collect.taken : int64_t{0});
    json.add("stored_new", ran ? o.collect.storedNew : int64_t{0});
    json.add("already_stored", ran ? o.collect.alreadyStored : int64_t{0});
    json.add("cleared", clearName(ran ? o.collect.clear : Archive::ClearOutcome::NotSent));
    json.add("records_held", o.total).add("complete", o.watch.error.isEmpty());
    return jsonAnswer(200, json.add("error", o.watch.error).done());
}

HttpResponse collectNow(ApiCore &core, TerminalList &list, ApiCall &call)
{
    HttpResponse refusal;
    const auto terminal = pathTerminal(list, call, &refusal);
    if (!terminal)
        return refusal;
    if (!optionalBody(call.request, {}, &refusal))
        return refusal;
    LineWork work;
    work.polled = [t = *terminal](const PollOutcome &outcome) { return collectionAnswer(t, outcome); };
    return answerOnLine(core, terminal->entry, std::move(work));
}

} // namespace

void addOperatorRoutes(ApiRouter &router, std::shared_ptr<TerminalList> list)
{
    ApiCore &core = router.core();
    const auto with = [&core, list](HttpResponse (*handler)(ApiCore &, TerminalList &, ApiCall &)) {
        return [&core, list, handler](ApiCall &call) { return handler(core, *list, call); };
    };
    using Archive::Role;
    router.add({"POST", "/api/v1/terminals/{terminal}/time", Role::Operator, with(setTime),
                kOperatorBodyBytes, kTerminalWorkers});
    router.add({"POST", "/api/v1/terminals/{terminal}/lock", Role::Operator, with(setLock),
                kOperatorBodyBytes, kTerminalWorkers});
    router.add({"POST", "/api/v1/terminals/{terminal}/collect", Role::Operator, with(collectNow),
                kOperatorBodyBytes, kTerminalWorkers});
}

} // namespace Clockd::Api
