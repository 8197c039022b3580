// The listener's routing on a table of the console's and API's kind of
// routes: which route a method and a path as sent reach, with what
// parameters, and 404 or 405 for the others; the patterns refused.
#include "clockd/HttpRouter.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Clockd;

namespace {

// The tables drive HttpRouter with methods and raw paths, with patterns it must refuse, and with
// texts to percent-decode; one plain case covers a star route below a folder. A match names its
// route by the index in the order of add(), so this table, added from top to bottom, leads from
// the index back to method and pattern. That order shows in the Allow list too. The summary
// literal stands after the {terminal} route, so when it wins, it is not for having been added
// first.
const std::pair<QByteArray, QByteArray> kRoutes[] = {
    {"GET", "/healthz"},
    {"GET", "/metrics"},
    {"GET", "/api/v1/terminals"},
    {"GET", "/api/v1/terminals/{terminal}"},
    {"GET", "/api/v1/terminals/summary"},
    {"PUT", "/api/v1/terminals/{terminal}/time"},
    {"GET", "/api/v1/terminals/{terminal}/time"},
    {"POST", "/api/v1/cards"},
    {"GET", "/api/v1/lines/{line}/terminals/{terminal}"},
    {"GET", "/*"},
};

// Filled by position: a refused case passes {} for route, params and rest to get to its status,
// while a matched one leaves status and allow at their defaults.
struct RouteCase {
    std::string name;
    QByteArray method;
    QByteArray path;
    QByteArray route; // "GET /healthz"; empty: none
    std::map<QByteArray, QByteArray> params = {};
    // The decoded segments a star route took. The path "/" gives one empty segment, not none.
    QByteArrayList rest = {};
    int status = 0; // when no route
    // For a 405, the methods the path does have, in the order their routes were added, with HEAD
    // after GET. DELETE on /api/v1/terminals/01/time gives "PUT, GET, HEAD", as PUT was added
    // first. Empty for a 404.
    QByteArray allow = {};
};

// Found by GoogleTest through the argument's type; a failure then shows the case's name instead of
// the struct's bytes.
void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

const RouteCase kRouteCases[] = {
    {"exact", "GET", "/healthz", "GET /healthz"},
    {"head_of_a_get_route", "HEAD", "/metrics", "GET /metrics"},
    {"escaped_literal", "GET", "/healt%68z", "GET /healthz"},
    {"parameter",
     "GET",
     "/api/v1/terminals/SN-00123",
     "GET /api/v1/terminals/{terminal}",
     {{"terminal", "SN-00123"}}},
    {"parameter_decoded",
     "GET",
     "/api/v1/terminals/01%2C127.0.0.1%2C8000/time",
     "GET /api/v1/terminals/{terminal}/time",
     {{"terminal", "01,127.0.0.1,8000"}}},
    {"encoded_slash_stays_in_its_parameter",
     "GET",
     "/api/v1/terminals/a%2Fb/time",
     "GET /api/v1/terminals/{terminal}/time",
     {{"terminal", "a/b"}}},
    {"plus_is_no_blank_in_a_path",
     "GET",
     "/api/v1/terminals/a+b",
     "GET /api/v1/terminals/{terminal}",
     {{"terminal", "a+b"}}},
    {"utf8_parameter",
     "GET",
     "/api/v1/terminals/%E5%8C%97%E9%97%A8",
     "GET /api/v1/terminals/{terminal}",
     {{"terminal", QByteArray("\xe5\x8c\x97\xe9\x97\xa8")}}},
    {"nul_in_a_parameter",
     "GET",
     "/api/v1/terminals/a%00b",
     "GET /api/v1/terminals/{terminal}",
     {{"terminal", QByteArray("a\0b", 3)}}},
    {"two_parameters",
     "GET",
     "/api/v1/lines/COM3/terminals/01",
     "GET /api/v1/lines/{line}/terminals/{terminal}",
     {{"line", "COM3"}, {"terminal", "01"}}},
    {"literal_before_parameter", "GET", "/api/v1/terminals/summary", "GET /api/v1/terminals/summary"},
    {"other_method_of_the_literal", "PUT", "/api/v1/terminals/summary", {}, {}, {}, 405, "GET, HEAD"},
    {"method_of_a_parameter_route",
     "PUT",
     "/api/v1/terminals/01/time",
     "PUT /api/v1/terminals/{terminal}/time",
     {{"terminal", "01"}}},
    {"method_of_neither", "DELETE", "/api/v1/terminals/01/time", {}, {}, {}, 405, "PUT, GET, HEAD"},
    {"post_only_route", "GET", "/api/v1/cards", {}, {}, {}, 405, "POST"},
    {"empty_parameter", "GET", "/api/v1/terminals//time", {}, {}, {}, 404},
    {"trailing_slash", "GET", "/api/v1/terminals/", {}, {}, {}, 404},
    {"longer_than_any_route", "GET", "/api/v1/terminals/01/time/zone", {}, {}, {}, 404},
    {"unknown_under_api", "GET", "/api/v2/terminals", {}, {}, {}, 404},
    {"api_alone", "GET", "/api", {}, {}, {}, 404},
    {"under_healthz", "GET", "/healthz/more", {}, {}, {}, 404},
    {"root_to_the_files", "GET", "/", "GET /*", {}, {""}},
    {"file", "GET", "/app/main.js", "GET /*", {}, {"app", "main.js"}},
    {"file_head", "HEAD", "/index.html", "GET /*", {}, {"index.html"}},
    {"encoded_slash_in_a_file", "GET", "/a%2Fb.js", "GET /*", {}, {"a/b.js"}},
    {"dot_segments_left_to_the_route", "GET", "/%2e%2e/etc/passwd", "GET /*", {}, {"..", "etc", "passwd"}},
    {"letter_case_matters", "GET", "/HEALTHZ", "GET /*", {}, {"HEALTHZ"}},
    {"nul_makes_another_name", "GET", "/healthz%00", "GET /*", {}, {QByteArray("healthz\0", 8)}},
    {"post_to_the_files", "POST", "/", {}, {}, {}, 405, "GET, HEAD"},
    {"bad_escape", "GET", "/%zz", {}, {}, {}, 404},
    {"escape_cut_short", "GET", "/healthz%4", {}, {}, {}, 404},
    {"percent_at_the_end", "GET", "/healthz%", {}, {}, {}, 404},
    {"asterisk_target", "OPTIONS", "*", {}, {}, {}, 404},
    {"absolute_target", "GET", "http://127.0.0.1/healthz", {}, {}, {}, 404},
};

class Routing : public testing::TestWithParam<RouteCase> {};

TEST_P(Routing, ReachesItsRouteOrRefuses)
{
    HttpRouter router;
    for (const auto &[method, pattern] : kRoutes)
        router.add(method, pattern);
    const RouteCase &c = GetParam();
    const RouteMatch m = router.find(c.method, c.path);
    // A refusal must have the exact Allow list too, so a 404 that named methods would fail.
    if (c.route.isEmpty()) {
        EXPECT_EQ(m.route, -1);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.allow, c.allow);
        return;
    }
    ASSERT_GE(m.route, 0) << "status " << m.status;
    const auto &[method, pattern] = kRoutes[m.route];
    EXPECT_EQ(method + ' ' + pattern, c.route);
    // Compared even when the case names none, so stray parameters or segments fail it.
    EXPECT_EQ(m.params, c.params);
    EXPECT_EQ(m.rest, c.rest);
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique
// within its table.
INSTANTIATE_TEST_SUITE_P(HttpRouter, Routing, testing::ValuesIn(kRouteCases),
                         [](const auto &info) { return info.param.name; });

TEST(HttpRouter, StarRouteBelowAFolderTakesItAndWhatIsUnder)
{
    HttpRouter router;
    router.add("GET", "/files/*");
    router.add("GET", "/files/index");
    EXPECT_EQ(router.find("GET", "/files").rest, QByteArrayList{});
    EXPECT_EQ(router.find("GET", "/files/").rest, QByteArrayList{""});
    EXPECT_EQ(router.find("GET", "/files/a/b").rest, (QByteArrayList{"a", "b"}));
    // Index 1 is the second route added: the literal wins over the star although it came later.
    EXPECT_EQ(router.find("GET", "/files/index").route, 1);
    EXPECT_EQ(router.find("GET", "/files/index/more").status, 404);
    EXPECT_EQ(router.find("GET", "/other").status, 404);
}

struct PatternCase {
    std::string name;
    QByteArray pattern;
};

void PrintTo(const PatternCase &c, std::ostream *os) { *os << c.name; }

// The last two are well formed and clash only with the routes the test adds first: {id} and
// {terminal} match the same paths, whatever the name. A name used twice would leave two values for
// one key in the parameters.
const PatternCase kBadPatterns[] = {
    {"no_leading_slash", "healthz"},       {"star_not_last", "/*/x"},
    {"star_in_a_word", "/files*"},         {"empty_name", "/api/{}"},
    {"brace_in_a_name", "/api/{a{b}"},     {"brace_in_a_literal", "/api/a{b}"},
    {"escape_in_a_literal", "/healt%68z"}, {"name_twice", "/{a}/x/{a}"},
    {"added_before", "/healthz"},          {"same_paths_other_names", "/api/v1/terminals/{id}"},
};

class BadPattern : public testing::TestWithParam<PatternCase> {};

TEST_P(BadPattern, IsRefusedWhenAdded)
{
    HttpRouter router;
    router.add("GET", "/healthz");
    router.add("GET", "/api/v1/terminals/{terminal}");
    // The clash depends on the method, so the pattern is added as GET, like the two routes before
    // it.
    EXPECT_THROW(router.add("GET", GetParam().pattern), std::invalid_argument);
    // Another method of a pattern that exists is a route of its own.
    EXPECT_NO_THROW(router.add("POST", "/healthz"));
}

INSTANTIATE_TEST_SUITE_P(HttpRouter, BadPattern, testing::ValuesIn(kBadPatterns),
                         [](const auto &info) { return info.param.name; });

struct DecodeCase {
    std::string name;
    QByteArray text;
    // No value means the whole text is refused, which is not the same as decoding to an empty
    // array.
    std::optional<QByteArray> decoded;
};

void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

// Decoding yields raw bytes: %ff becomes the single byte 0xff, although that is not valid UTF-8.
// '+' stays as it is, since it stands for a blank only in form data, not in a path. An escape
// needs two hex digits, in either case.
const DecodeCase kDecodeCases[] = {
    {"plain", "abc", QByteArray("abc")},      {"upper_and_lower_hex", "%2f%2F", QByteArray("//")},
    {"nul", "a%00", QByteArray("a\0", 2)},    {"plus_stays", "a+b", QByteArray("a+b")},
    {"high_byte", "%ff", QByteArray("\xff")}, {"not_hex", "%g0", std::nullopt},
    {"one_digit", "%4", std::nullopt},        {"percent_alone", "%", std::nullopt},
};

class PercentDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecoding, DecodesOrRefuses) { EXPECT_EQ(percentDecoded(GetParam().text), GetParam().decoded); }

INSTANTIATE_TEST_SUITE_P(HttpRouter, PercentDecoding, testing::ValuesIn(kDecodeCases),
                         [](const auto &info) { return info.param.name; });

} // namespace
