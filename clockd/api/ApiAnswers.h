// The API's answers and what it reads from a request: JSON answers, errors
// as {"error": "...", "field": "..."}, a request body read as a JSON object
// of known members, and a query parameter's value checked before it reaches
// the archive (valid UTF-8, no control character, within its length, of its
// form). See docs/openapi.json.
#pragma once

#include "clockd/HttpServer.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

namespace Clockd::Api {

// A JSON answer of the body given (JSON already).
HttpResponse jsonAnswer(int status, const QByteArray &json);
// {"error": text} or {"error": text, "field": field}.
HttpResponse apiError(int status, const QString &text, const QString &field = {});
// The "error" of an answer apiError made; empty for any other.
QString errorOf(const HttpResponse &answer);

// The request's body as a JSON object whose members are all among `known`
// (Content-Type application/json); nullopt and *refusal (400, or 415 for
// another type) when it is none.
std::optional<QJsonObject> jsonBody(const HttpRequest &request, std::initializer_list<const char *> known,
                                    HttpResponse *refusal);
// A member of such a body that must be a string; nullopt and *refusal (400
// naming it) when it is missing or no string.
std::optional<QString> stringMember(const QJsonObject &body, const char *name, HttpResponse *refusal);

// A time a body gives, with its offset: "2027-01-03T08:15", "2027-01-03T08:15:02",
// each with "Z" or "+08:00": the local time it is; nullopt for any other text.
std::optional<QDateTime> timeWithOffset(const QString &text);

// The query parameters of a request read one by one, each checked; the first
// problem is kept as a 400 naming its parameter. A parameter of another name
// than `known` is a problem too.
class QueryReader {
public:
    QueryReader(const HttpRequest &request, std::initializer_list<const char *> known);

    // Text of at most mostBytes bytes of UTF-8, not empty, without control
    // characters; nullopt when absent or refused.
    std::optional<QString> text(const char *name, int mostBytes);
    // A whole number in [least, most], decimal digits only.
    std::optional<int64_t> integer(const char *name, int64_t least, int64_t most);
    // "2027-01-03", "2027-01-03T08:15", "2027-01-03T08:15:02", each with an
    // optional "Z" or "+08:00" (a '+' that came unencoded reads as a blank,
    // taken as '+'): the local time it is; without an offset, as read.
    std::optional<QDateTime> time(const char *name);
    // Every value of a name that may be repeated, each as text() takes it;
    // empty when there is none.
    std::vector<QString> texts(const char *name, int mostBytes);
    // "true" or "false".
    std::optional<bool> flag(const char *name);

    bool failed() const { return m_refusal.has_value(); }
    const HttpResponse &refusal() const { return *m_refusal; }

private:
    const QByteArray *raw(const char *name);
    std::optional<QString> checkedText(const char *name, const QByteArray &value, int mostBytes);
    void refuse(const char *name, const QString &why);

    const HttpRequest &m_request;
    std::optional<HttpResponse> m_refusal;
};

} // namespace Clockd::Api
