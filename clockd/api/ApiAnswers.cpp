// The API's answers and checks of what a request holds; nothing a client
// sends is quoted back in an error, so an answer never echoes an injection.
#include "clockd/api/ApiAnswers.h"

#include "clockd/JsonText.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

namespace Clockd::Api {

namespace {

// The text of bytes that are UTF-8 without control characters; nullopt
// otherwise.
std::optional<QString> cleanText(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of something kept for a next
    // call. The assignment to a QString is what runs the decoder, so hasError() means something
    // only after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // Refuses 0x00 to 0x1f, and 0x7f to 0x9f; tab and line feed are among them.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0))
            return std::nullopt;
    return text;
}

// The moment of a time text: of a query, with a date alone or a time, its
// offset optional (a '+' that came unencoded reads as a blank); of a body, a
// time with its offset.
std::optional<QDateTime> timeOf(const QString &text, bool ofQuery)
{
    static const QRegularExpression queryForm(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:T(\\d{2}:\\d{2}(?::\\d{2})?)(Z|[+ -]\\d{2}:\\d{2})?)?$"));
    static const QRegularExpression bodyForm(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})T(\\d{2}:\\d{2}(?::\\d{2})?)(Z|[+-]\\d{2}:\\d{2})$"));
    // The longest text either form is meant for has 25 characters, as 2027-01-03T08:15:02+08:00.
    // Anything over 32 is not matched at all and takes the same way out as a mismatch.
    const QRegularExpressionMatch match =
        text.size() <= 32 ? (ofQuery ? queryForm : bodyForm).match(text) : QRegularExpressionMatch();
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    // A date alone means the start of that day.
    QTime clock(0, 0);
    if (match.hasCaptured(2))
        clock = QTime::fromString(match.captured(2), match.captured(2).size() == 5 ? "HH:mm" : "HH:mm:ss");
    // The patterns check only the shape: 2027-02-30 or 25:00 match them and are caught here.
    if (!date.isValid() || !clock.isValid())
        return std::nullopt;
    const QString offset = match.captured(3);
    // Reached only by the query form, as the body form demands an offset: the time is then one of
    // this machine's own zone.
    if (offset.isEmpty())
        return QDateTime(date, clock, Qt::LocalTime);
    int seconds = 0;
    if (offset != QLatin1String("Z")) {
        const int hours = offset.mid(1, 2).toInt();
        const int minutes = offset.mid(4, 2).toInt();
        if (hours > 14 || minutes > 59)
            return std::nullopt;
        // Only '-' counts back; '+' and the blank that stands for it count forward. "+08:00" gives
        // 8 * 3600 = 28800, "-03:30" gives -(10800 + 1800) = -12600.
        seconds = (offset.front() == u'-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    }
    // Turned to local time like the branch without an offset, so callers get one kind of
    // QDateTime; the instant stays the same.
    return QDateTime(date, clock, QTimeZone(seconds)).toLocalTime();
}

} // namespace

// The bytes are sent as they are, with no check that they are JSON; that is the caller's part.
HttpResponse jsonAnswer(int status, const QByteArray &json) { return {status, "application/json", json, {}}; }

// The field is left out when empty, else it names the member or parameter at fault: {"error":"no
// such user","field":"name"}.
HttpResponse apiError(int status, const QString &text, const QString &field)
{
    JsonObject json;
    json.add("error", text);
    if (!field.isEmpty())
        json.add("field", field);
    return jsonAnswer(status, json.done());
}

// Reads back what apiError wrote. An answer of another type, or one without an "error" text, gives
// an empty string.
QString errorOf(const HttpResponse &answer)
{
    if (answer.contentType != "application/json")
        return {};
    return QJsonDocument::fromJson(answer.body).object().value(QLatin1String("error")).toString();
}

// Checks in turn the type (415), the JSON (400) and the member names (400). Known members that are
// absent pass; stringMember finds those.
std::optional<QJsonObject> jsonBody(const HttpRequest &request, std::initializer_list<const char *> known,
                                    HttpResponse *refusal)
{
    // A form of another site cannot send this type without the browser
    // asking this one first, which it never allows.
    const auto type = request.headers.find("content-type");
    // Parameters and case do not count: "Application/JSON; charset=utf-8" becomes
    // "application/json". Without the header the type is empty and refused.
    const QByteArray mediaType =
        type == request.headers.end() ? QByteArray() : type->second.split(';').front().trimmed().toLower();
    if (mediaType != "application/json") {
        *refusal = apiError(415, QStringLiteral("the body must be application/json"));
        return std::nullopt;
    }
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject()) {
        *refusal = apiError(400, QStringLiteral("the body is no JSON object"));
        return std::nullopt;
    }
    const QJsonObject body = document.object();
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool isKnown = false;
        for (const char *name : known)
            isKnown = isKnown || it.key() == QLatin1String(name);
        if (!isKnown) {
            // A member's name is the client's text: said only when it is a
            // plain word.
            static const QRegularExpression word(QStringLiteral("^[a-z_]{1,32}$"));
            *refusal = apiError(400, QStringLiteral("unknown member"),
                                word.match(it.key()).hasMatch() ? it.key() : QString());
            return std::nullopt;
        }
    }
    return body;
}

// An absent member is "missing", while null or a number is "not a string". An empty string passes,
// so its form is for the caller to check.
std::optional<QString> stringMember(const QJsonObject &body, const char *name, HttpResponse *refusal)
{
    const QJsonValue value = body.value(QLatin1String(name));
    if (!value.isString()) {
        *refusal =
            apiError(400, value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("not a string"),
                     QString::fromLatin1(name));
        return std::nullopt;
    }
    return value.toString();
}

QueryReader::QueryReader(const HttpRequest &request, std::initializer_list<const char *> known)
    : m_request(request)
{
    // Runs before any value is read, so an unknown parameter is reported ahead of a bad value of a
    // known one.
    for (const auto &[name, value] : request.query) {
        bool isKnown = false;
        for (const char *k : known)
            isKnown = isKnown || name == k;
        if (!isKnown) {
            static const QRegularExpression word(QStringLiteral("^[a-z_]{1,32}$"));
            const QString text = QString::fromLatin1(name);
            refuse(word.match(text).hasMatch() ? name.constData() : "", QStringLiteral("unknown parameter"));
            return;
        }
    }
}

// A pointer into the request's own query, null when the parameter is absent, so an absent one and
// an empty one can be told apart.
const QByteArray *QueryReader::raw(const char *name)
{
    const auto it = m_request.query.find(name);
    return it == m_request.query.end() ? nullptr : &it->second;
}

void QueryReader::refuse(const char *name, const QString &why)
{
    // The first refusal stays and later ones are dropped; this lets a route read all its
    // parameters and ask failed() once.
    if (!m_refusal)
        m_refusal = apiError(400, why, QString::fromLatin1(name));
}

// nullopt can mean absent, which is no error, or refused; failed() tells the two apart.
std::optional<QString> QueryReader::text(const char *name, int mostBytes)
{
    const QByteArray *value = raw(name);
    return value ? checkedText(name, *value, mostBytes) : std::nullopt;
}

// The limit counts bytes before decoding, so a letter such as 'é' counts as two.
std::optional<QString> QueryReader::checkedText(const char *name, const QByteArray &value, int mostBytes)
{
    if (value.isEmpty()) {
        refuse(name, QStringLiteral("empty"));
        return std::nullopt;
    }
    if (value.size() > mostBytes) {
        refuse(name, QStringLiteral("longer than %1 bytes").arg(mostBytes));
        return std::nullopt;
    }
    auto text = cleanText(value);
    if (!text)
        refuse(name, QStringLiteral("no UTF-8 text, or it holds a control character"));
    return text;
}

std::optional<int64_t> QueryReader::integer(const char *name, int64_t least, int64_t most)
{
    const QByteArray *value = raw(name);
    if (!value)
        return std::nullopt;
    // Eighteen digits always fit an int64_t, whose greatest value has nineteen, so toLongLong
    // cannot overflow. Signs and blanks are no digits and are refused.
    bool digits = !value->isEmpty() && value->size() <= 18;
    for (const char c : *value)
        digits = digits && c >= '0' && c <= '9';
    const int64_t number = digits ? value->toLongLong() : 0;
    if (!digits || number < least || number > most) {
        refuse(name, QStringLiteral("not a whole number from %1 to %2").arg(least).arg(most));
        return std::nullopt;
    }
    return number;
}

std::optional<QDateTime> QueryReader::time(const char *name)
{
    const QByteArray *value = raw(name);
    if (!value)
        return std::nullopt;
    // Latin-1 decoding cannot fail, and bytes outside ASCII then simply do not match the form.
    auto moment = timeOf(QString::fromLatin1(*value), true);
    if (!moment)
        refuse(name, QStringLiteral("not a time such as 2027-01-03 or 2027-01-03T08:15:02+08:00"));
    return moment;
}

// Goes through queryItems instead of raw(), so that a repeated parameter gives all its values, in
// their order there. A bad value is left out and recorded as the refusal, so the list counts only
// when failed() is false.
std::vector<QString> QueryReader::texts(const char *name, int mostBytes)
{
    std::vector<QString> values;
    for (const auto &[key, value] : m_request.queryItems)
        if (key == name)
            if (auto text = checkedText(name, value, mostBytes))
                values.push_back(std::move(*text));
    return values;
}

std::optional<bool> QueryReader::flag(const char *name)
{
    const QByteArray *value = raw(name);
    if (!value)
        return std::nullopt;
    // Only these exact spellings pass; "1" or "TRUE" is refused rather than read as false.
    if (*value == "true" || *value == "false")
        return *value == "true";
    refuse(name, QStringLiteral("not true or false"));
    return std::nullopt;
}

std::optional<QDateTime> timeWithOffset(const QString &text) { return timeOf(text, false); }

} // namespace Clockd::Api
