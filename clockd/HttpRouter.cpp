// The listener's routing: a path split into its segments as sent, each
// decoded on its own (so an encoded '/' stays inside its segment), and the
// most specific pattern that takes them.
#include "clockd/HttpRouter.h"

#include <stdexcept>

namespace Clockd {
namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path's segments, decoded; nullopt for a path that is none ("*", an
// absolute URI) or holds a bad escape.
std::optional<QByteArrayList> decodedSegments(const QByteArray &rawPath)
{
    // After this check there is at least one segment: "/" gives a single empty one, and "/a/"
    // gives "a" and an empty one, so a trailing slash makes a different path. A '?' has no special
    // meaning here; it would stay in its segment.
    if (!rawPath.startsWith('/'))
        return std::nullopt;
    QByteArrayList segments;
    for (const QByteArray &raw : rawPath.mid(1).split('/')) {
        auto decoded = percentDecoded(raw);
        if (!decoded)
            return std::nullopt;
        segments << *decoded;
    }
    return segments;
}

} // namespace

// Decodes "%2F" as 2 * 16 + 15 = 47, the '/'. Bytes above 127 are passed on as they are, with no
// check that they form UTF-8, and '+' stays '+'. A '%' without two hex digits after it makes the
// whole text invalid.
std::optional<QByteArray> percentDecoded(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // The bounds are checked here for both digits; low is read only if high was valid, which
        // implies that check.
        const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // The loop's own step skips the third character of the escape.
        i += 2;
    }
    return out;
}

// Registers a method for a pattern. Routes are numbered from the order of successful calls, and
// find() returns that number. Each refusal throws before anything is changed, so a refused route
// takes no number.
void HttpRouter::add(const QByteArray &method, const QByteArray &pattern)
{
    // Always throws, so the code after a call to it relies on the condition having been false.
    const auto refuse = [&](const char *why) {
        throw std::invalid_argument("route " + method.toStdString() + ' ' + pattern.toStdString() + ": " +
                                    why);
    };
    if (!pattern.startsWith('/'))
        refuse("a pattern starts with '/'");
    Pattern parsed{pattern, {}, {}};
    const QByteArrayList parts = pattern.mid(1).split('/');
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        if (part == "*") {
            // matches() and claimed() count on this: a Rest segment can only be the last, so
            // whatever stands before another segment is a literal or a parameter.
            if (i != parts.size() - 1)
                refuse("'*' is the last segment only");
            parsed.segments.push_back({Segment::Rest, {}});
        } else if (part.startsWith('{') && part.endsWith('}')) {
            const QByteArray name = part.mid(1, part.size() - 2);
            if (name.isEmpty() || name.contains('{') || name.contains('}'))
                refuse("a parameter is {name}");
            for (const Segment &s : parsed.segments)
                if (s.kind == Segment::Param && s.text == name)
                    refuse("a parameter's name is given twice");
            parsed.segments.push_back({Segment::Param, name});
        } else {
            // Literals are compared with decoded segments, so an escape in a pattern would not
            // match the character it stands for; it is refused instead.
            if (part.contains('{') || part.contains('}') || part.contains('*') || part.contains('%'))
                refuse("a literal segment holds no '{', '}', '*' or '%'");
            parsed.segments.push_back({Segment::Literal, part});
        }
    }
    // Whether two patterns take the same paths: parameter names do not count, so "/a/{x}" and
    // "/a/{y}" have the same shape.
    const auto sameShape = [&](const Pattern &other) {
        if (other.segments.size() != parsed.segments.size())
            return false;
        for (size_t i = 0; i < other.segments.size(); ++i) {
            const Segment &a = other.segments[i];
            const Segment &b = parsed.segments[i];
            if (a.kind != b.kind || (a.kind == Segment::Literal && a.text != b.text))
                return false;
        }
        return true;
    };
    for (Pattern &existing : m_patterns) {
        if (!sameShape(existing))
            continue;
        // Each pattern has one set of parameter names, so the methods of one shape must share its
        // text; otherwise a handler would look for a name that is not filled in.
        if (existing.text != pattern)
            refuse("the same paths as another pattern under other names");
        for (const auto &[m, index] : existing.methods)
            if (m == method)
                refuse("added twice");
        existing.methods.emplace_back(method, m_routes++);
        return;
    }
    parsed.methods.emplace_back(method, m_routes++);
    m_patterns.push_back(std::move(parsed));
}

bool HttpRouter::matches(const Pattern &pattern, const QByteArrayList &path, RouteMatch *match) const
{
    const std::vector<Segment> &segments = pattern.segments;
    const bool rest = !segments.empty() && segments.back().kind == Segment::Rest;
    const size_t fixed = segments.size() - (rest ? 1 : 0);
    const auto count = static_cast<size_t>(path.size());
    if (rest ? count < fixed : count != fixed)
        return false;
    RouteMatch found;
    for (size_t i = 0; i < fixed; ++i) {
        const QByteArray &segment = path[static_cast<qsizetype>(i)];
        if (segments[i].kind == Segment::Literal ? segment != segments[i].text : segment.isEmpty())
            return false;
        if (segments[i].kind == Segment::Param)
            found.params[segments[i].text] = segment;
    }
    if (rest) {
        if (count > fixed && claimed(path, fixed, &pattern))
            return false;
        found.rest = path.mid(static_cast<qsizetype>(fixed));
    }
    *match = std::move(found);
    return true;
}

// Whether another pattern has a literal at index that equals the path's segment there and also
// agrees with the segments before it. What follows index is not compared, so the claim holds even
// if that pattern does not match the whole path.
bool HttpRouter::claimed(const QByteArrayList &path, size_t index, const Pattern *except) const
{
    for (const Pattern &other : m_patterns) {
        if (&other == except || other.segments.size() <= index ||
            other.segments[index].kind != Segment::Literal ||
            other.segments[index].text != path[static_cast<qsizetype>(index)])
            continue;
        bool before = true;
        for (size_t i = 0; i < index && before; ++i) {
            const Segment &s = other.segments[i];
            const QByteArray &segment = path[static_cast<qsizetype>(i)];
            before = s.kind == Segment::Literal ? segment == s.text : !segment.isEmpty();
        }
        if (before)
            return true;
    }
    return false;
}

// Picks the pattern first and looks at the method afterwards. With GET on "/a/b" and DELETE on
// "/a/{x}", a DELETE of "/a/b" gets 405 and does not fall back to the parameter.
RouteMatch HttpRouter::find(const QByteArray &method, const QByteArray &rawPath) const
{
    RouteMatch none;
    none.status = 404;
    const auto path = decodedSegments(rawPath);
    if (!path)
        return none;

    // The rank of a pattern's segment: where one pattern ends and the other
    // goes on with "*", the one that ends is the more specific.
    const auto rank = [](const Pattern &p, size_t i) {
        return i < p.segments.size() ? static_cast<int>(p.segments[i].kind) : Segment::Literal + 1;
    };
    // The first segment that differs in rank decides, from the left. Two patterns that match one
    // path with equal ranks throughout would have the same shape, which add() keeps as one entry,
    // so the order of registration does not matter.
    const auto moreSpecific = [&](const Pattern &a, const Pattern &b) {
        for (size_t i = 0; i < std::max(a.segments.size(), b.segments.size()); ++i)
            if (rank(a, i) != rank(b, i))
                return rank(a, i) > rank(b, i);
        return false;
    };
    const Pattern *best = nullptr;
    RouteMatch match;
    for (const Pattern &pattern : m_patterns) {
        RouteMatch candidate;
        if (matches(pattern, *path, &candidate) && (!best || moreSpecific(pattern, *best))) {
            best = &pattern;
            match = std::move(candidate);
        }
    }
    if (!best)
        return none;

    int getRoute = -1;
    QByteArrayList methods;
    for (const auto &[m, index] : best->methods) {
        if (m == method) {
            match.route = index;
            return match;
        }
        if (m == "GET")
            getRoute = index;
        methods << m;
    }
    // Reached only when no HEAD route was added for the pattern, since the loop returns an exact
    // match first. The caller gets the GET route's number and has to leave out the body itself.
    if (method == "HEAD" && getRoute >= 0) {
        match.route = getRoute;
        return match;
    }
    // HEAD is answered through GET, so Allow must list it as well: a pattern with GET and POST
    // gives "GET, POST, HEAD".
    if (getRoute >= 0 && !methods.contains("HEAD"))
        methods << "HEAD";
    RouteMatch refused;
    refused.status = 405;
    refused.allow = methods.join(", ");
    return refused;
}

} // namespace Clockd
