// Which route of the listener a request's path and method reach: patterns of
// literal segments, {name} segments and a last "*" that takes the rest, each
// segment percent-decoded on its own.
#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <map>
#include <optional>
#include <vector>

namespace Clockd {

// The text of one path segment with its %XX escapes decoded; nullopt when an
// escape is not two hexadecimal digits. A '+' stays a '+' (only a query
// turns it into a blank).
std::optional<QByteArray> percentDecoded(const QByteArray &text);

struct RouteMatch {
    int route = -1;                          // the index of the route as added; -1: none
    std::map<QByteArray, QByteArray> params; // its {name} segments, decoded
    QByteArrayList rest;                     // what its "*" took, segment by segment, decoded
    int status = 0;                          // no route: 404, or 405 with the path's methods in allow
    QByteArray allow;
};

class HttpRouter {
public:
    // A pattern is "/" and segments split by '/': a literal ("healthz"), a
    // parameter ("{terminal}", one segment of any text but none) or, as the
    // last one, "*" (what is left of the path, even nothing). Throws
    // std::invalid_argument for anything else, a name given twice or a
    // method and pattern added before; routes are added by the program, so
    // that is its fault.
    void add(const QByteArray &method, const QByteArray &pattern);

    // The route of the method and of the path as sent (percent-encoded,
    // without the query). Of the patterns that match, the most specific
    // decides, segment by segment from the left: a literal before a
    // parameter before "*". A "*" pattern does not take a path whose next
    // segment another pattern names as a literal there, so "/*" serves what
    // is not under "/healthz" or "/api/...". A GET route answers HEAD too.
    RouteMatch find(const QByteArray &method, const QByteArray &rawPath) const;

private:
    struct Segment {
        enum Kind { Rest, Param, Literal } kind; // in order of specificity
        QByteArray text;                         // the literal, or the parameter's name
    };
    struct Pattern {
        QByteArray text;
        std::vector<Segment> segments;
        std::vector<std::pair<QByteArray, int>> methods; // and the route's index
    };

    // Whether the pattern takes the path; its parameters and rest into *match.
    bool matches(const Pattern &pattern, const QByteArrayList &path, RouteMatch *match) const;
    // Whether a pattern other than `except` names path[index] as a literal
    // at that place, its segments before matching the path's.
    bool claimed(const QByteArrayList &path, size_t index, const Pattern *except) const;

    std::vector<Pattern> m_patterns;
    int m_routes = 0;
};

} // namespace Clockd
