// The operations docs/openapi.json describes, read from the file at the start
// of a test program (so that a table of cases can be made of them), and a
// request of each that the test site answers (a target's "{job}" is the
// site's card job): a new operation in the file without a request here fails
// the tests that go over them.
#pragma once

#include "archive/Accounts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace apitest {

struct Operation {
    std::string id;                    // operationId
    std::string method;                // "GET"
    std::string route;                 // "/api/v1/users/{name}"
    std::optional<Archive::Role> role; // x-role; none for the login
    std::vector<int> statuses;         // the answers it describes
};

inline void PrintTo(const Operation &o, std::ostream *os) { *os << o.method << ' ' << o.route; }

inline QJsonObject openApiFile()
{
    QFile file(QStringLiteral(OPENAPI_FILE));
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

inline std::vector<Operation> describedOperations()
{
    std::vector<Operation> operations;
    const QJsonObject paths = openApiFile().value("paths").toObject();
    for (auto path = paths.begin(); path != paths.end(); ++path) {
        const QJsonObject item = path->toObject();
        for (auto op = item.begin(); op != item.end(); ++op) {
            const QJsonObject o = op->toObject();
            Operation operation{o.value("operationId").toString().toStdString(),
                                op.key().toUpper().toStdString(),
                                path.key().toStdString(),
                                std::nullopt,
                                {}};
            if (o.contains("x-role"))
                operation.role = Archive::roleFromName(o.value("x-role").toString());
            const QJsonObject responses = o.value("responses").toObject();
            for (auto r = responses.begin(); r != responses.end(); ++r)
                operation.statuses.push_back(r.key().toInt());
            operations.push_back(operation);
        }
    }
    return operations;
}

inline std::vector<Operation> operationsWhere(bool (*keep)(const Operation &))
{
    std::vector<Operation> kept;
    for (const Operation &o : describedOperations())
        if (keep(o))
            kept.push_back(o);
    return kept;
}

inline bool needsLogin(const Operation &o) { return o.role.has_value(); }
inline bool changes(const Operation &o) { return o.role && (o.method == "POST" || o.method == "DELETE"); }

// "GET_api_v1_users_name" for a case's name.
inline std::string caseName(const Operation &o)
{
    std::string name = o.method + o.route;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    std::string squeezed;
    for (char c : name)
        if (c != '_' || squeezed.empty() || squeezed.back() != '_')
            squeezed += c;
    while (!squeezed.empty() && squeezed.back() == '_')
        squeezed.pop_back();
    return squeezed;
}

struct SampleRequest {
    std::string target;
    std::string body;
    std::string headers = {}; // a Content-Type other than JSON's
};

inline const std::string kCsvType = "Content-Type: text/csv\r\n";

// A request of the operation that the test site answers with success.
inline std::optional<SampleRequest> sampleOf(const Operation &o)
{
    const std::vector<std::pair<std::string, SampleRequest>> samples = {
        {"login", {"/api/v1/session", R"({"user":"vera","password":"correct horse battery staple"})"}},
        {"whoAmI", {"/api/v1/session", ""}},
        {"logout", {"/api/v1/session", ""}},
        {"listTerminals", {"/api/v1/terminals", ""}},
        {"getTerminal", {"/api/v1/terminals/SN-1", ""}},
        {"setTerminalTime", {"/api/v1/terminals/SN-3/time", "{}"}},
        {"setTerminalLock", {"/api/v1/terminals/SN-3/lock", R"({"lock":"01","mode":1})"}},
        {"collectTerminal", {"/api/v1/terminals/SN-3/collect", "{}"}},
        {"diffCards",
         {"/api/v1/cards/diff?kind=door&terminal=SN-3", "card,pwd6,pwd4,right2,readers\n1001,,,01,01\n",
          kCsvType}},
        {"pushCards",
         {"/api/v1/cards/push?kind=door&terminal=SN-3", "card,pwd6,pwd4,right2,readers\n1001,,,01,01\n",
          kCsvType}},
        {"getJob", {"/api/v1/jobs/{job}", ""}},
        {"listRecords", {"/api/v1/records?limit=3", ""}},
        {"exportRecords", {"/api/v1/records.csv", ""}},
        {"countRecordsHourly", {"/api/v1/records/hourly?from=2027-01-03&to=2027-01-05", ""}},
        {"streamEvents", {"/api/v1/events", ""}},
        {"readAudit", {"/api/v1/audit", ""}},
        {"listUsers", {"/api/v1/users", ""}},
        {"addUser",
         {"/api/v1/users", R"({"name":"newbie","role":"viewer","password":"a long pass phrase"})"}},
        {"removeUser", {"/api/v1/users/spare", ""}},
        {"unlockUser", {"/api/v1/users/vera/unlock", ""}},
        {"listTokens", {"/api/v1/tokens", ""}},
        {"addToken", {"/api/v1/tokens", R"({"name":"ci","role":"viewer"})"}},
        {"removeToken", {"/api/v1/tokens/vera-token", ""}},
        {"describe", {"/api/v1/openapi.json", ""}},
    };
    for (const auto &[id, sample] : samples)
        if (id == o.id)
            return sample;
    return std::nullopt;
}

} // namespace apitest
