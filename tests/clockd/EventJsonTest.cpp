// The events' JSON byte for byte (fields in their documented order, times
// with the offset of their moment, nulls, UTF-8 and escapes), the keys a
// repeat and a replay keep, what cannot be written, MQTT topic levels and
// webhook batches.
#include "clockd/EventJson.h"
#include "tests/clockd/EventSamples.h"
#include "tests/support/QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace Clockd;
using namespace eventsamples;

namespace {

// A POSIX zone string gives the hours to add to local time to reach UTC, so its sign is the
// reverse of the one in the JSON: "CST-8" is written as +08:00, "EST5" as -05:00. It has no summer
// rule, so the offset is the same all year.
constexpr const char *kChinaTime = "CST-8";

// One event and the exact text expected for it in one time zone. The name becomes part of the
// test's name, so it must be unique in the table and made of letters, digits and underscores only.
struct JsonCase {
    const char *name;
    const char *tz;
    // A function rather than finished bytes: the table is built when the program starts, before
    // any test has set its zone. The test calls it once the zone of the row is in place, so the
    // offsets come out in that zone.
    std::function<QByteArray()> make;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// JsonCase. A failure then shows the case's name instead of a dump of the struct's bytes.
void PrintTo(const JsonCase &c, std::ostream *os) { *os << c.name; }

// A swipe with a record is keyed by terminal and position, "swipe:HX1234567:41"; one whose record
// is gone is keyed by its event id, "swipe:HX1234567:event-1001". A replay writes the id of the
// first event, so the key is unchanged while "replay" and "emitted_at" differ. A value that is not
// known is written as null and its member stays: "20271399250000" has month 13 and hour 25, so
// "swiped_at" is null. The live key keeps the clock's own digits even when they are no time, as
// with "2027010308".
const JsonCase kJsonCases[] = {
    {"read_all_swipe", kChinaTime, [] { return eventJson(readAllSwipe(), kSite, emitted()); },
     R"({"kind":"swipe","key":"swipe:HX1234567:41","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("card":"80000001","swiped_at":"2027-01-03T08:15:02+08:00","flag":3,"recharge_count":2,"amount":150,)"
     R"("balance":9850,"trade_type":1,"serial_no":77,"extra_value":4000000000,"version":"V3.2","position":41,)"
     R"("collected_at":"2027-01-03T08:15:04+08:00"})"},
    {"batch_swipe_has_nulls", kChinaTime, [] { return eventJson(batchSwipe(), kSite, emitted()); },
     R"({"kind":"swipe","key":"swipe:HX1234567:41","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("card":"80000001","swiped_at":"2027-01-03T08:15:02+08:00","flag":-1,"recharge_count":2,"amount":150,)"
     R"("balance":9850,"trade_type":null,"serial_no":null,"extra_value":null,"version":null,"position":41,)"
     R"("collected_at":"2027-01-03T08:15:04+08:00"})"},
    {"swipe_time_that_is_no_time", kChinaTime,
     [] { return eventJson(readAllSwipe("20271399250000"), kSite, emitted()); },
     R"({"kind":"swipe","key":"swipe:HX1234567:41","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("card":"80000001","swiped_at":null,"flag":3,"recharge_count":2,"amount":150,)"
     R"("balance":9850,"trade_type":1,"serial_no":77,"extra_value":4000000000,"version":"V3.2","position":41,)"
     R"("collected_at":"2027-01-03T08:15:04+08:00"})"},
    {"chinese_card_in_utf8", kChinaTime,
     [] { return eventJson(cardSwipe(QStringLiteral("张三001")), kSite, emitted()); },
     R"({"kind":"swipe","key":"swipe:HX1234567:41","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("card":"张三001","swiped_at":"2027-01-03T08:15:02+08:00","flag":3,"recharge_count":2,"amount":150,)"
     R"("balance":9850,"trade_type":1,"serial_no":77,"extra_value":4000000000,"version":"V3.2","position":41,)"
     R"("collected_at":"2027-01-03T08:15:04+08:00"})"},
    {"card_with_quote_backslash_and_control_characters", kChinaTime,
     [] { return eventJson(cardSwipe(QStringLiteral("8\"0\\0\t1\x01\x1f")), kSite, emitted()); },
     R"({"kind":"swipe","key":"swipe:HX1234567:41","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("card":"8\"0\\0\t1\u0001\u001f","swiped_at":"2027-01-03T08:15:02+08:00","flag":3,"recharge_count":2,)"
     R"("amount":150,"balance":9850,"trade_type":1,"serial_no":77,"extra_value":4000000000,"version":"V3.2",)"
     R"("position":41,"collected_at":"2027-01-03T08:15:04+08:00"})"},
    {"swipe_whose_record_was_deleted", kChinaTime, [] { return eventJson(deletedSwipe(), kSite, emitted()); },
     R"({"kind":"swipe","key":"swipe:HX1234567:event-1001","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":null,"clock_id":null,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("card":null,"swiped_at":null,"flag":null,"recharge_count":null,"amount":null,"balance":null,)"
     R"("trade_type":null,"serial_no":null,"extra_value":null,"version":null,"position":null,)"
     R"("collected_at":"2027-01-03T08:15:04+08:00"})"},
    {"replayed_swipe_keeps_its_key", kChinaTime,
     [] { return eventJson(replayOf(readAllSwipe(), 1001), kSite, emitted("2027-01-05T02:00:00Z")); },
     R"({"kind":"swipe","key":"swipe:HX1234567:41","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-05T10:00:00+08:00","replay":true,)"
     R"("card":"80000001","swiped_at":"2027-01-03T08:15:02+08:00","flag":3,"recharge_count":2,"amount":150,)"
     R"("balance":9850,"trade_type":1,"serial_no":77,"extra_value":4000000000,"version":"V3.2","position":41,)"
     R"("collected_at":"2027-01-03T08:15:04+08:00"})"},
    {"replayed_deleted_swipe_keys_by_the_original", kChinaTime,
     [] { return eventJson(replayOf(deletedSwipe(), 1001), kSite, emitted()); },
     R"({"kind":"swipe","key":"swipe:HX1234567:event-1001","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":null,"clock_id":null,"emitted_at":"2027-01-03T08:15:05+08:00","replay":true,)"
     R"("card":null,"swiped_at":null,"flag":null,"recharge_count":null,"amount":null,"balance":null,)"
     R"("trade_type":null,"serial_no":null,"extra_value":null,"version":null,"position":null,)"
     R"("collected_at":"2027-01-03T08:15:04+08:00"})"},
    {"terminal_offline", kChinaTime,
     [] { return eventJson(terminalEvent(offlineRow(), "offline"), kSite, emitted()); },
     R"({"kind":"terminal","key":"terminal:HX1234567:1002","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("state":"offline","online":false,"since":"2027-01-03T08:20:00+08:00",)"
     R"("last_seen":"2027-01-03T08:19:30+08:00","last_error":"不能打开设备","clock_drift_s":1,"records_held":12,)"
     R"("version":"V3.2"})"},
    {"terminal_never_seen_on_a_serial_line", kChinaTime,
     [] { return eventJson(terminalEvent(neverSeenRow(), "offline"), kSite, emitted()); },
     R"({"kind":"terminal","key":"terminal:1A,COM3,9600:1002","site":"north-gate","terminal":"1A,COM3,9600",)"
     R"("entry":"1A,COM3,9600","clock_id":26,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("state":"offline","online":false,"since":"2027-01-03T08:20:00+08:00","last_seen":null,)"
     R"("last_error":"cannot \"open\"\nCOM3","clock_drift_s":null,"records_held":null,"version":""})"},
    {"terminal_drift_keeps_its_fraction", kChinaTime,
     [] { return eventJson(terminalEvent(driftRow(), "drift"), kSite, emitted()); },
     R"({"kind":"terminal","key":"terminal:HX1234567:1002","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("state":"drift","online":true,"since":"2027-01-03T07:00:00+08:00",)"
     R"("last_seen":"2027-01-03T08:30:00+08:00","last_error":"","clock_drift_s":-92.5,"records_held":12,)"
     R"("version":"V3.2"})"},
    {"replayed_terminal_event_keys_by_the_original", kChinaTime,
     [] { return eventJson(replayOf(terminalEvent(offlineRow(), "offline"), 1002), kSite, emitted()); },
     R"({"kind":"terminal","key":"terminal:HX1234567:1002","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":true,)"
     R"("state":"offline","online":false,"since":"2027-01-03T08:20:00+08:00",)"
     R"("last_seen":"2027-01-03T08:19:30+08:00","last_error":"不能打开设备","clock_drift_s":1,"records_held":12,)"
     R"("version":"V3.2"})"},
    {"live_swipe", kChinaTime, [] { return liveJson(liveSwipe(), kSite, emitted()); },
     R"({"kind":"live","key":"live:HX1234567:20270103081502:80000001","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("card":"80000001","swiped_at":"2027-01-03T08:15:02+08:00","flag":3,"amount":150,"balance":9850})"},
    {"live_swipe_time_that_is_no_time", kChinaTime,
     [] { return liveJson(liveSwipe("2027010308"), kSite, emitted()); },
     R"({"kind":"live","key":"live:HX1234567:2027010308:80000001","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+08:00","replay":false,)"
     R"("card":"80000001","swiped_at":null,"flag":3,"amount":150,"balance":9850})"},
    // Each time has the offset of its own moment: a summer swipe sent again in winter.
    {"summer_swipe_replayed_in_winter", "CET-1CEST,M3.5.0,M10.5.0/3",
     [] {
         // The swipe and collection times are local and the emission is in UTC. The zone's summer
         // time runs from the last Sunday of March to the last Sunday of October, so 12:00:00 on
         // 15 July is written with +02:00, while 09:00:00Z on 10 January becomes 10:00:00+01:00.
         // One offset taken for the whole object would get one of the two wrong.
         return eventJson(replayOf(readAllSwipe("20270715120000", "2027-07-15 12:00:03"), 1001), kSite,
                          emitted("2027-01-10T09:00:00Z"));
     },
     R"({"kind":"swipe","key":"swipe:HX1234567:41","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-10T10:00:00+01:00","replay":true,)"
     R"("card":"80000001","swiped_at":"2027-07-15T12:00:00+02:00","flag":3,"recharge_count":2,"amount":150,)"
     R"("balance":9850,"trade_type":1,"serial_no":77,"extra_value":4000000000,"version":"V3.2","position":41,)"
     R"("collected_at":"2027-07-15T12:00:03+02:00"})"},
    {"offset_west_of_greenwich", "EST5",
     [] { return liveJson(liveSwipe(), kSite, emitted("2027-01-03T13:15:05Z")); },
     R"({"kind":"live","key":"live:HX1234567:20270103081502:80000001","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05-05:00","replay":false,)"
     R"("card":"80000001","swiped_at":"2027-01-03T08:15:02-05:00","flag":3,"amount":150,"balance":9850})"},
    {"offset_of_half_an_hour", "IST-5:30",
     [] { return liveJson(liveSwipe(), kSite, emitted("2027-01-03T02:45:05Z")); },
     R"({"kind":"live","key":"live:HX1234567:20270103081502:80000001","site":"north-gate","terminal":"HX1234567",)"
     R"("entry":"01,192.168.1.20,8000","clock_id":1,"emitted_at":"2027-01-03T08:15:05+05:30","replay":false,)"
     R"("card":"80000001","swiped_at":"2027-01-03T08:15:02+05:30","flag":3,"amount":150,"balance":9850})"},
};

// Empty because the cases need no shared set-up. The class exists to give this table a suite of
// its own with JsonCase as the parameter type.
class EventJsonForms : public testing::TestWithParam<JsonCase> {};

TEST_P(EventJsonForms, WritesTheDocumentedObject)
{
    // Must come before make() and needs a name: an unnamed object would be destroyed at the end of
    // its statement, before the event is written.
    const LocalZone zone(GetParam().tz);
    const QByteArray json = GetParam().make();
    // Compared as bytes, because a parsed QJsonObject sorts its members and resolves escapes, so a
    // changed field order or escape form would go unnoticed. The Chinese texts match only if the
    // compiler reads and keeps this source as UTF-8.
    EXPECT_EQ(json, QByteArray(GetParam().expected));
    // The same text is one JSON object for any reader.
    QJsonParseError error;
    // Qt returns a null document when parsing fails, so the check for an object below fails as
    // well, and the error text tells why.
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_TRUE(document.isObject());
}

// A new row in the table is a new test; nothing has to be added here. The prefix may be the same
// for each suite in this file, since the full name also holds the suite, as in
// EventJson/EventJsonForms.WritesTheDocumentedObject/live_swipe.
INSTANTIATE_TEST_SUITE_P(EventJson, EventJsonForms, testing::ValuesIn(kJsonCases),
                         [](const testing::TestParamInfo<JsonCase> &info) {
                             // Without this function GoogleTest would number the cases, and
                             // inserting a row would shift the names of those after it.
                             return std::string(info.param.name);
                         });

// A receiver pairs a live swipe with the swipe event of its record by these
// three fields, which must therefore read alike in both.
TEST(EventJson, LiveSwipePairsWithItsRecordsEvent)
{
    const LocalZone zone(kChinaTime);
    // Parsed here, unlike in the byte tests, because the two kinds have different members and just
    // three of them are compared.
    const QJsonObject live = QJsonDocument::fromJson(liveJson(liveSwipe(), kSite, emitted())).object();
    const QJsonObject swipe = QJsonDocument::fromJson(eventJson(readAllSwipe(), kSite, emitted())).object();
    for (const char *field : {"terminal", "card", "swiped_at"}) {
        SCOPED_TRACE(field);
        // A missing or null member reads as an empty string. Without this check, a field absent
        // from both objects would count as equal and the test would pass with nothing to pair by.
        EXPECT_FALSE(live.value(QLatin1String(field)).toString().isEmpty());
        EXPECT_EQ(live.value(QLatin1String(field)), swipe.value(QLatin1String(field)));
    }
}

// The payload is what the outbox keeps, written at the event: its times carry
// the offset of then, whatever zone the event is later sent in.
TEST(EventJson, TerminalPayloadKeepsTheOffsetOfItsMoment)
{
    // Declared outside the block so that the event outlives the zone it was made in.
    Archive::OutboxEvent event;
    {
        const LocalZone zone(kChinaTime);
        // The payload's times are turned into text here, under +08:00. Moving this call out of the
        // block would give them another zone's offset and defeat the test.
        event = terminalEvent(offlineRow(), "offline");
    }
    // The payload holds what was true of the terminal at the event. The members kind, key, site,
    // terminal, emitted_at and replay are not in it; eventJson adds them when the event is written
    // out.
    EXPECT_EQ(event.payload,
              QStringLiteral(
                  R"({"entry":"01,192.168.1.20,8000","clock_id":1,"state":"offline","online":false,)"
                  R"("since":"2027-01-03T08:20:00+08:00","last_seen":"2027-01-03T08:19:30+08:00",)"
                  R"("last_error":"不能打开设备","clock_drift_s":1,"records_held":12,"version":"V3.2"})"));
    // A zone 13 hours behind the first, so a time converted again at sending could not come out
    // the same by chance.
    const LocalZone later("EST5");
    const QJsonObject json = QJsonDocument::fromJson(eventJson(event, kSite, emitted())).object();
    // Still +08:00 under the new zone: the text is taken over from the payload and not converted a
    // second time.
    EXPECT_EQ(json.value(QLatin1String("since")).toString(), QStringLiteral("2027-01-03T08:20:00+08:00"));
    // This time is made at sending and follows the zone of then: 00:15:05Z on 3 January less five
    // hours is 19:15:05 on the 2nd, so even the date differs from the one in China.
    EXPECT_EQ(json.value(QLatin1String("emitted_at")).toString(),
              QStringLiteral("2027-01-02T19:15:05-05:00"));
}

// An event that eventJson must refuse. Only the kind and the payload vary; the test sets the id
// and the terminal alike for each case.
struct UnreadableCase {
    const char *name;
    const char *kind;
    const char *payload;
};

void PrintTo(const UnreadableCase &c, std::ostream *os) { *os << c.name; }

// The refusals range from the kind, through text that is no JSON object, to single members of a
// well-formed object. A member that may be null must still be present: "member_missing" lacks
// records_held and is refused, while a null there is accepted. For "since" a null is refused too,
// and "online" must be a boolean, not the text "no".
const UnreadableCase kUnreadableCases[] = {
    {"unknown_kind", "door", ""},
    {"payload_not_json", "terminal", "state=offline"},
    {"payload_an_array", "terminal", "[1,2]"},
    {"payload_empty", "terminal", ""},
    {"state_unknown", "terminal",
     R"({"entry":"01,COM1,9600","clock_id":1,"state":"asleep","online":false,"since":"2027-01-03T08:20:00+08:00",)"
     R"("last_seen":null,"last_error":"","clock_drift_s":null,"records_held":null,"version":""})"},
    {"member_missing", "terminal",
     R"({"entry":"01,COM1,9600","clock_id":1,"state":"offline","online":false,"since":"2027-01-03T08:20:00+08:00",)"
     R"("last_seen":null,"last_error":"","clock_drift_s":null,"version":""})"},
    {"member_of_another_type", "terminal",
     R"({"entry":"01,COM1,9600","clock_id":1,"state":"offline","online":"no","since":"2027-01-03T08:20:00+08:00",)"
     R"("last_seen":null,"last_error":"","clock_drift_s":null,"records_held":null,"version":""})"},
    {"null_where_a_value_is_needed", "terminal",
     R"({"entry":"01,COM1,9600","clock_id":1,"state":"offline","online":false,"since":null,)"
     R"("last_seen":null,"last_error":"","clock_drift_s":null,"records_held":null,"version":""})"},
    {"no_entry", "terminal",
     R"({"clock_id":1,"state":"offline","online":false,"since":"2027-01-03T08:20:00+08:00",)"
     R"("last_seen":null,"last_error":"","clock_drift_s":null,"records_held":null,"version":""})"},
};

class EventJsonUnreadable : public testing::TestWithParam<UnreadableCase> {};

// What no receiver could read is not written at all: the delivery parks it.
TEST_P(EventJsonUnreadable, IsEmpty)
{
    Archive::OutboxEvent event;
    event.id = 7;
    event.kind = QString::fromLatin1(GetParam().kind);
    event.terminal = QStringLiteral("T1");
    event.payload = QString::fromUtf8(GetParam().payload);
    // An empty result is the sign of refusal, so a caller has to check for it before sending. No
    // zone is set because no time is compared.
    EXPECT_TRUE(eventJson(event, kSite, emitted()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(EventJson, EventJsonUnreadable, testing::ValuesIn(kUnreadableCases),
                         [](const testing::TestParamInfo<UnreadableCase> &info) {
                             return std::string(info.param.name);
                         });

// The unreadable payloads above differ from this one in one member each.
TEST(EventJson, ReadablePayloadOfTheSameShapeIsWritten)
{
    Archive::OutboxEvent event;
    event.id = 7;
    event.kind = QStringLiteral("terminal");
    event.terminal = QStringLiteral("T1");
    // Keep this in step with the table of unreadable payloads. If the payload gains a required
    // member, add it in both places, or the cases there would be refused for lacking it and no
    // longer for the fault they name.
    event.payload = QStringLiteral(
        R"({"entry":"01,COM1,9600","clock_id":1,"state":"offline","online":false,"since":"2027-01-03T08:20:00+08:00",)"
        R"("last_seen":null,"last_error":"","clock_drift_s":null,"records_held":null,"version":""})");
    // The counterpart to the refusals: an eventJson that returned nothing for every payload would
    // pass all of those and fail here.
    EXPECT_FALSE(eventJson(event, kSite, emitted()).isEmpty());
}

// A terminal's name and the single MQTT topic level made from it, as UTF-8 bytes.
struct TopicCase {
    const char *name;
    QString terminal;
    QByteArray level;
};

void PrintTo(const TopicCase &c, std::ostream *os) { *os << c.name; }

// Each slash, wildcard or control character becomes one underscore, and neighbours are not merged:
// a, newline, b, 0x7F, c, U+0085, U+0000 gives "a_b_c__". The literal is split before "c" because
// a hex escape takes in every hex digit that follows and would read \x7fc. An empty name gives
// "_", the same as "#", so a terminal cannot be told from its level alone.
const TopicCase kTopicCases[] = {
    {"serial_number_as_it_is", QStringLiteral("HX1234567"), "HX1234567"},
    {"entry_keeps_commas_and_dots", QStringLiteral("01,192.168.1.20,8000"), "01,192.168.1.20,8000"},
    {"slash_would_be_a_level", QStringLiteral("gate/1"), "gate_1"},
    {"wildcards", QStringLiteral("a+b#c"), "a_b_c"},
    {"control_characters",
     QStringLiteral("a\nb\x7f"
                    "c") +
         QChar(0x85) + QChar(0),
     "a_b_c__"},
    {"chinese_in_utf8", QStringLiteral("北门1"), QByteArray("北门1")},
    {"empty_is_one_level", QString(), "_"},
    {"only_wildcards", QStringLiteral("#"), "_"},
};

class TopicLevels : public testing::TestWithParam<TopicCase> {};

TEST_P(TopicLevels, NeitherWildcardNorLevelOfItsOwn)
{
    EXPECT_EQ(topicLevel(GetParam().terminal), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(EventJson, TopicLevels, testing::ValuesIn(kTopicCases),
                         [](const testing::TestParamInfo<TopicCase> &info) {
                             return std::string(info.param.name);
                         });

// Events already written as JSON and the webhook body expected for them.
struct BatchCase {
    const char *name;
    std::vector<QByteArray> events;
    QByteArray expected;
};

void PrintTo(const BatchCase &c, std::ostream *os) { *os << c.name; }

// No events still give a valid array, "[]", not an empty text. The keys run c, a, b so that
// sorting them, or reversing the order, would show.
const BatchCase kBatchCases[] = {
    {"none", {}, "[]"},
    {"one", {R"({"key":"a"})"}, R"([{"key":"a"}])"},
    {"three_in_order",
     {R"({"key":"c"})", R"({"key":"a"})", R"({"key":"b"})"},
     R"([{"key":"c"},{"key":"a"},{"key":"b"}])"},
};

class EventBatches : public testing::TestWithParam<BatchCase> {};

TEST_P(EventBatches, ObjectsJoinedAsTheyAre)
{
    // Compared as bytes: the objects are joined by commas without spaces, so each keeps the text
    // it was written with.
    EXPECT_EQ(eventBatchJson(GetParam().events), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EventJson, EventBatches, testing::ValuesIn(kBatchCases),
                         [](const testing::TestParamInfo<BatchCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(EventJson, BatchOfEveryKindIsOneArray)
{
    const LocalZone zone(kChinaTime);
    // One event of each kind, two from eventJson and one from liveJson, since a batch may mix the
    // output of both.
    const std::vector<QByteArray> events = {
        eventJson(readAllSwipe(), kSite, emitted()), liveJson(liveSwipe(), kSite, emitted()),
        eventJson(terminalEvent(offlineRow(), "offline"), kSite, emitted())};
    const QByteArray batch = eventBatchJson(events);
    QJsonParseError error;
    const QJsonArray array = QJsonDocument::fromJson(batch, &error).array();
    // These two checks are fatal because the lines below index into the array. After a parse error
    // it would be empty.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_EQ(array.size(), 3);
    // The first and the last element are looked at, which also shows that the order of the events
    // was kept.
    EXPECT_EQ(array[0].toObject(), QJsonDocument::fromJson(events[0]).object());
    EXPECT_EQ(array[2].toObject().value(QLatin1String("kind")).toString(), QStringLiteral("terminal"));
}

// Holds a function so that the event is made inside the test, after its zone is set.
struct RecordCase {
    const char *name;
    std::function<Archive::OutboxEvent()> event;
};

void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

// Each event here must carry a record, because the test dereferences it. Each must also be of
// terminal HX1234567 at position 41, since the test expects that key for every case.
const RecordCase kRecordCases[] = {
    {"read_all", [] { return readAllSwipe(); }},
    {"batch", [] { return batchSwipe(); }},
    {"time_that_is_no_time", [] { return readAllSwipe("20271399250000"); }},
    {"chinese_card", [] { return cardSwipe(QStringLiteral("张三001")); }},
};

class StoredRecords : public testing::TestWithParam<RecordCase> {};

// The API lists a stored record with its swipe event's members, each as the
// event writes it: a reader of both takes the same fields alike.
TEST_P(StoredRecords, AreTheirSwipeEventsWithoutTheDeliverysMembers)
{
    const LocalZone zone(kChinaTime);
    const Archive::OutboxEvent event = GetParam().event();
    QJsonObject swipe = QJsonDocument::fromJson(eventJson(event, kSite, emitted())).object();
    // These four belong to the sending and not to the record. What remains, key, terminal, entry
    // and clock_id included, must be the same in both, so a member added to the swipe event has to
    // be added to the stored record as well, or to this list.
    for (const char *delivery : {"kind", "site", "emitted_at", "replay"})
        swipe.remove(QLatin1String(delivery));
    const QByteArray record = storedRecordJson(*event.record);
    // Equality of QJsonObject ignores the order of members, so the next check looks at the raw
    // text for the two that must come first.
    EXPECT_EQ(QJsonDocument::fromJson(record).object(), swipe) << record.toStdString();
    EXPECT_TRUE(record.startsWith(R"({"key":"swipe:HX1234567:41","terminal":"HX1234567",)"))
        << record.toStdString();
}

INSTANTIATE_TEST_SUITE_P(EventJson, StoredRecords, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase> &info) {
                             return std::string(info.param.name);
                         });

// A key's text and what it should read as; an empty optional means the text must be refused.
struct KeyCase {
    const char *name;
    QString text;
    std::optional<Archive::RecordKey> key;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

const KeyCase kKeyCases[] = {
    {"serial_number", QStringLiteral("swipe:HX1234567:41"), Archive::RecordKey{"HX1234567", 41}},
    {"entry_with_colons", QStringLiteral("swipe:01,127.0.0.1:8000:0"),
     Archive::RecordKey{"01,127.0.0.1:8000", 0}},
    {"chinese_terminal", QStringLiteral("swipe:门口:7"), Archive::RecordKey{QStringLiteral("门口"), 7}},
    {"no_terminal", QStringLiteral("swipe::5"), std::nullopt},
    {"no_position", QStringLiteral("swipe:HX1:"), std::nullopt},
    {"negative_position", QStringLiteral("swipe:HX1:-1"), std::nullopt},
    {"position_with_letters", QStringLiteral("swipe:HX1:1x"), std::nullopt},
    {"position_beyond_64_bits", QStringLiteral("swipe:HX1:99999999999999999999"), std::nullopt},
    {"terminal_event_key", QStringLiteral("terminal:HX1:5"), std::nullopt},
    {"deleted_records_key", QStringLiteral("swipe:HX1:event-5"), std::nullopt},
    {"no_colon", QStringLiteral("swipe"), std::nullopt},
};

class SwipeKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(SwipeKeys, ReadBackAsWrittenOrRefused)
{
    const auto key = parseSwipeKey(GetParam().text);
    // Fatal, because the lines below dereference both optionals. Once the two agree, testing one
    // of them is enough to end a refused case early.
    ASSERT_EQ(key.has_value(), GetParam().key.has_value());
    if (!key)
        return;
    EXPECT_EQ(key->terminal, GetParam().key->terminal);
    EXPECT_EQ(key->position, GetParam().key->position);
    // Writing the key again must give the very text that was read, so that a receiver can use a
    // key from an event to ask for the record and find the same key in the answer.
    EXPECT_EQ(swipeKey(*key), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(EventJson, SwipeKeys, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
