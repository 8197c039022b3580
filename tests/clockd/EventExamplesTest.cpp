// What integrators get beside the events: the JSON Schema (every kind clockd
// writes is valid, what it never writes is not), the example webhook receiver
// (signature, age, batches, repeats; also against clockd's own sender) and the
// example MQTT subscriber (repeats, a persistent session, a password) against
// a private broker. The programs run under Debian's python3 with its packages.
#include "clockd/EventJson.h"
#include "clockd/WebhookSender.h"
#include "tests/cli/ChildProcess.h"
#include "tests/clockd/EventSamples.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/support/FreePort.h"
#include "tests/support/MqttTestBroker.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Clockd;
using namespace eventsamples;
using namespace std::chrono_literals;

namespace {

// The first setting keeps python3 from leaving bytecode files beside the scripts. The second makes
// their output UTF-8 whatever the locale, so that it can be compared with the texts here.
const std::vector<std::string> kPythonEnv = {"PYTHONDONTWRITEBYTECODE=1", "PYTHONIOENCODING=utf-8"};

// The file is closed when the function returns, so a program started afterwards finds the bytes in
// it. A file that was there before is replaced.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The file's lines; none for a file that does not exist.
std::vector<std::string> fileLines(const QString &path)
{
    QFile file(path);
    std::vector<std::string> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // A file that ends with a line end gives one empty piece after the last split; it is no line
    // and is left out.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.push_back(line.toStdString());
    return lines;
}

// Takes one valid event apart, lets the caller change it and writes it again. It works on a single
// object only: a batch is an array and would come out as an object with nothing but the change.
QByteArray withChange(const QByteArray &json, const std::function<void(QJsonObject &)> &change)
{
    QJsonObject object = QJsonDocument::fromJson(json).object();
    change(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// --- the schema ---------------------------------------------------------------------

struct SchemaCase {
    const char *name;
    // A function, not the finished text: the JSON is made inside the test once the time zone is
    // set, not while the table is built.
    std::function<QByteArray()> make;
    bool valid;
};

void PrintTo(const SchemaCase &c, std::ostream *os) { *os << c.name; }

// These three are plain functions so that tables can name them directly and withChange can start
// from them. Each call makes the text anew.
QByteArray swipeJson() { return eventJson(readAllSwipe(), kSite, emitted()); }
QByteArray offlineJson() { return eventJson(terminalEvent(offlineRow(), "offline"), kSite, emitted()); }
QByteArray liveSwipeJson() { return liveJson(liveSwipe(), kSite, emitted()); }

// The valid rows come straight from clockd's own writers. Each invalid row starts from such a text
// and changes one member, so that the schema can refuse it for one reason only.
const SchemaCase kSchemaCases[] = {
    {"read_all_swipe", swipeJson, true},
    {"batch_swipe", [] { return eventJson(batchSwipe(), kSite, emitted()); }, true},
    {"swipe_time_that_is_no_time", [] { return eventJson(readAllSwipe("20271399250000"), kSite, emitted()); },
     true},
    {"chinese_card", [] { return eventJson(cardSwipe(QStringLiteral("张三001")), kSite, emitted()); }, true},
    {"swipe_whose_record_was_deleted", [] { return eventJson(deletedSwipe(), kSite, emitted()); }, true},
    {"replayed_swipe", [] { return eventJson(replayOf(readAllSwipe(), 1001), kSite, emitted()); }, true},
    {"terminal_offline", offlineJson, true},
    {"terminal_never_seen",
     [] { return eventJson(terminalEvent(neverSeenRow(), "offline"), kSite, emitted()); }, true},
    {"terminal_drift", [] { return eventJson(terminalEvent(driftRow(), "drift"), kSite, emitted()); }, true},
    {"replayed_terminal_event",
     [] { return eventJson(replayOf(terminalEvent(offlineRow(), "online"), 1002), kSite, emitted()); }, true},
    {"live_swipe", liveSwipeJson, true},
    {"live_swipe_time_that_is_no_time", [] { return liveJson(liveSwipe("2027010308"), kSite, emitted()); },
     true},
    {"batch_of_every_kind",
     [] {
         // The three kinds side by side: a swipe of the archive, a live swipe and a terminal's
         // state.
         return eventBatchJson({swipeJson(), liveSwipeJson(), offlineJson()});
     },
     true},
    // What clockd never writes must not pass, or the schema checks nothing.
    {"member_of_its_own", [] { return withChange(swipeJson(), [](QJsonObject &o) { o["colour"] = "red"; }); },
     false},
    {"no_key", [] { return withChange(offlineJson(), [](QJsonObject &o) { o.remove("key"); }); }, false},
    {"unknown_kind", [] { return withChange(liveSwipeJson(), [](QJsonObject &o) { o["kind"] = "door"; }); },
     false},
    {"time_without_offset",
     [] { return withChange(swipeJson(), [](QJsonObject &o) { o["swiped_at"] = "2027-01-03T08:15:02"; }); },
     false},
    {"time_in_the_archives_form",
     [] { return withChange(offlineJson(), [](QJsonObject &o) { o["since"] = "2027-01-03 08:20:00"; }); },
     false},
    {"replayed_live_swipe",
     [] { return withChange(liveSwipeJson(), [](QJsonObject &o) { o["replay"] = true; }); }, false},
    {"record_without_position",
     [] { return withChange(swipeJson(), [](QJsonObject &o) { o["position"] = QJsonValue::Null; }); }, false},
    {"deleted_record_with_a_card",
     [] {
         return withChange(eventJson(deletedSwipe(), kSite, emitted()),
                           [](QJsonObject &o) { o["card"] = "80000001"; });
     },
     false},
    {"unknown_state", [] { return withChange(offlineJson(), [](QJsonObject &o) { o["state"] = "asleep"; }); },
     false},
    {"amount_as_text", [] { return withChange(swipeJson(), [](QJsonObject &o) { o["amount"] = "15.0"; }); },
     false},
    {"batch_with_one_bad_event",
     [] {
         // The good event comes first on purpose: a schema that looked only at the first element
         // of the array would let this batch pass.
         return eventBatchJson(
             {swipeJson(), withChange(liveSwipeJson(), [](QJsonObject &o) { o.remove("swiped_at"); })});
     },
     false},
};

class EventSchema : public testing::TestWithParam<SchemaCase> {};

TEST_P(EventSchema, TellsWhatClockdWrites)
{
    // In a POSIX zone text the sign counts westward, so CST-8 is eight hours ahead of UTC, and
    // local times are written with +08:00. It must stand before make() is called, as the times are
    // written then.
    const LocalZone zone("CST-8");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("event.json"));
    ASSERT_TRUE(writeFile(file, GetParam().make()));
    Process check(PYTHON3_PROGRAM, {CHECK_EVENT_SCHEMA, EVENTS_SCHEMA, file.toStdString()}, kPythonEnv);
    const int code = check.finish(60s);
    // The checker's exit code is its verdict: 0 for a valid text, 1 for one that is not. What it
    // printed is shown when the verdict is not the expected one.
    EXPECT_EQ(code, GetParam().valid ? 0 : 1) << check.outText << check.errText;
}

INSTANTIATE_TEST_SUITE_P(Events, EventSchema, testing::ValuesIn(kSchemaCases),
                         [](const testing::TestParamInfo<SchemaCase> &info) {
                             // The name becomes part of the test's name, so a row needs a name of
                             // its own made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// --- the webhook receiver -----------------------------------------------------------

const QByteArray kSecret = "hook secret with blanks ";

// webhook_receiver.py on a free loopback port, its secret in a file (with a
// line end, as an editor leaves it) and the keys it takes in another.
class ExampleReceiver {
public:
    // May be called again after stop(): the directory stays, so the new process gets the same
    // secret and the same file of keys. The port is chosen anew, so port() has to be asked again
    // after each start. On failure `error` holds what the last attempt wrote to standard error.
    bool start(std::string *error)
    {
        // The secret itself ends in a blank and the file adds a line end. The receiver may drop
        // the line end only: if it trimmed the blank too, no signature made with kSecret would
        // match.
        if (!m_dir.isValid() || !writeFile(m_dir.filePath(QStringLiteral("secret")), kSecret + "\n")) {
            *error = "cannot write the secret file";
            return false;
        }
        // Another program may take the port between its choice and the
        // receiver's start: the receiver then ends, and another is chosen.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = testsupport::freeLoopbackPort();
            // A process left over from a failed attempt is destroyed by this assignment.
            m_process = std::make_unique<Process>(
                PYTHON3_PROGRAM,
                std::vector<std::string>{WEBHOOK_RECEIVER, "--port", std::to_string(m_port), "--secret-file",
                                         m_dir.filePath(QStringLiteral("secret")).toStdString(), "--out",
                                         outPath().toStdString()},
                kPythonEnv);
            // The line is the sign that the port is open; a POST sent before it could be turned
            // away.
            if (m_process->readUntil("listening on", 60s))
                return true;
            *error = m_process->errText;
        }
        return false;
    }
    // Ends the hold on the process but leaves the directory. Until the next start() there is no
    // process, and process() must not be called.
    void stop() { m_process.reset(); }

    unsigned short port() const { return static_cast<unsigned short>(m_port); }
    QString outPath() const { return m_dir.filePath(QStringLiteral("keys")); }
    // Read from the file at each call, so it shows what the receiver has written up to now.
    std::vector<std::string> keys() const { return fileLines(outPath()); }
    Process &process() { return *m_process; }

private:
    // Declared before the process, so destroyed after it: the receiver is gone before its secret
    // and its keys are removed.
    QTemporaryDir m_dir;
    int m_port = 0;
    std::unique_ptr<Process> m_process;
};

// One POST with clockd's headers, signed with `secret` at `signedAt` (unix
// seconds) over `signedBody`; `body` is what is sent.
std::optional<clockdtest::ParsedResponse> post(unsigned short port, const QByteArray &body,
                                               const QByteArray &secret, qint64 signedAt,
                                               const QByteArray &signedBody, bool sign = true)
{
    // The event header says swipe for any body, batches too. The timestamp sent is the one that is
    // signed, so an old one gets past the signature and has to be refused for its age.
    std::string headers = "Content-Type: application/json\r\nX-Clocktool-Event: swipe\r\n"
                          "X-Clocktool-Timestamp: " +
                          std::to_string(signedAt) + "\r\n";
    // The signature covers signedBody, not body. When the two differ, the receiver sees a text
    // altered on its way.
    if (sign)
        headers +=
            "X-Clocktool-Signature: " + webhookSignature(secret, signedAt, signedBody).toStdString() + "\r\n";
    return clockdtest::exchange(port, clockdtest::httpRequest("POST", "/hook", headers, body.toStdString()));
}

// For a single event. A batch is an array and gives an empty text here, so callers with a batch go
// through its elements.
std::string keyOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().value(QLatin1String("key")).toString().toStdString();
}

// The defaults describe a good request that is answered 204 and kept, so a row names only what it
// changes. Rows use designated initialisers, which must follow the order of these fields.
struct ReceiverCase {
    const char *name;
    std::function<QByteArray()> body;
    QByteArray secret = kSecret;
    // Negative for a time still to come: -360 signs six minutes ahead of now.
    qint64 signedSecondsAgo = 0;
    bool sign = true;
    // The card's number is changed in what is sent, while the signature stays that of the first
    // text.
    bool changedAfterSigning = false;
    // The same request this many times, with the same timestamp and signature.
    int posts = 1;
    int status = 204;
    bool kept = true; // the body's keys end up in the receiver's file, each once
};

void PrintTo(const ReceiverCase &c, std::ostream *os) { *os << c.name; }

// The ages 240 and 360 seconds lie on both sides of the receiver's limit with room to spare, so a
// few slow seconds in the test don't change the answer. A bad signature or age is answered 401,
// and a signed body that is no event 400.
const ReceiverCase kReceiverCases[] = {
    {.name = "one_event", .body = swipeJson},
    {.name = "batch_of_every_kind",
     .body =
         [] {
             return eventBatchJson({swipeJson(), liveSwipeJson(), offlineJson()});
         }},
    {.name = "repeat_taken_once", .body = swipeJson, .posts = 2},
    {.name = "signed_four_minutes_ago", .body = swipeJson, .signedSecondsAgo = 240},
    {.name = "wrong_secret", .body = swipeJson, .secret = "another secret", .status = 401, .kept = false},
    {.name = "body_changed_after_signing",
     .body = swipeJson,
     .changedAfterSigning = true,
     .status = 401,
     .kept = false},
    {.name = "signed_six_minutes_ago",
     .body = swipeJson,
     .signedSecondsAgo = 360,
     .status = 401,
     .kept = false},
    {.name = "signed_six_minutes_ahead",
     .body = swipeJson,
     .signedSecondsAgo = -360,
     .status = 401,
     .kept = false},
    {.name = "no_signature", .body = swipeJson, .sign = false, .status = 401, .kept = false},
    {.name = "not_json", .body = [] { return QByteArray("swipe 80000001"); }, .status = 400, .kept = false},
    {.name = "array_of_numbers", .body = [] { return QByteArray("[1,2]"); }, .status = 400, .kept = false},
};

class WebhookReceiverExample : public testing::TestWithParam<ReceiverCase> {};

TEST_P(WebhookReceiverExample, AnswersAsDocumented)
{
    const ReceiverCase &c = GetParam();
    const LocalZone zone("CST-8");
    ExampleReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(&error)) << error;
    const QByteArray body = c.body();
    // The copy is needed because replace() changes the array it is called on, and `body` must stay
    // as it was signed.
    const QByteArray sent = c.changedAfterSigning ? QByteArray(body).replace("80000001", "80000002") : body;
    // Taken once the receiver is up, so that its start doesn't add to the age. With 240 the
    // signature is four minutes old, with -360 it lies six minutes ahead.
    const qint64 signedAt = QDateTime::currentSecsSinceEpoch() - c.signedSecondsAgo;
    for (int i = 0; i < c.posts; ++i) {
        const auto answer = post(receiver.port(), sent, c.secret, signedAt, body, c.sign);
        ASSERT_TRUE(answer) << receiver.process().errText;
        // Holds for each post: a repeat gets 204 like the first one, since a sender that got an
        // error would go on trying.
        EXPECT_EQ(answer->status, c.status) << receiver.process().errText;
    }
    // Stays empty for a refused request, which matches a file without lines as well as one that
    // was never made. For two posts of one event it still holds one key.
    std::vector<std::string> expected;
    if (c.kept) {
        const QJsonDocument document = QJsonDocument::fromJson(body);
        // A batch must leave its keys in the order of its events, as the two lists are compared in
        // order.
        if (document.isArray())
            for (const QJsonValue &event : document.array())
                expected.push_back(event.toObject().value(QLatin1String("key")).toString().toStdString());
        else
            expected.push_back(keyOf(body));
    }
    EXPECT_EQ(receiver.keys(), expected);
}

INSTANTIATE_TEST_SUITE_P(Events, WebhookReceiverExample, testing::ValuesIn(kReceiverCases),
                         [](const testing::TestParamInfo<ReceiverCase> &info) {
                             return std::string(info.param.name);
                         });

// clockd's own sender and the example agree: a right secret is delivered, a
// wrong one is refused and so parked (until the secret is put right and the
// events replayed).
TEST(WebhookReceiverExampleWithSender, DeliveredOrParked)
{
    const LocalZone zone("CST-8");
    ExampleReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(&error)) << error;
    WebhookSettings settings;
    settings.name = QStringLiteral("example");
    // Another path than the /hook used by post(): the receiver answers 204 on both.
    settings.url = QStringLiteral("http://127.0.0.1:%1/clockd").arg(receiver.port());
    settings.secret = kSecret;
    settings.timeout = 30s;
    WebhookSender sender;
    const QByteArray body = swipeJson();
    const WebhookAnswer delivered = sender.post(settings, "swipe", eventKey(readAllSwipe()).toUtf8(), body);
    EXPECT_EQ(delivered.verdict, WebhookAnswer::Verdict::Delivered) << delivered.why.toStdString();
    EXPECT_EQ(delivered.status, 204);
    // The same connection again, as clockd keeps it: a repeat.
    const WebhookAnswer repeat = sender.post(settings, "swipe", eventKey(readAllSwipe()).toUtf8(), body);
    EXPECT_EQ(repeat.verdict, WebhookAnswer::Verdict::Delivered) << repeat.why.toStdString();
    // The line comes through the process's output, apart from the HTTP answer, so the case waits
    // for it and doesn't expect it to be there already.
    EXPECT_TRUE(receiver.process().readUntil("repeat " + keyOf(body), 30s)) << receiver.process().outText;

    settings.secret = "the old secret";
    // Another event than the one delivered above: had it been taken, its key would be a second
    // line in the file checked below.
    const WebhookAnswer refused = sender.post(settings, "swipe", "swipe:T:1", offlineJson());
    EXPECT_EQ(refused.verdict, WebhookAnswer::Verdict::Park) << refused.why.toStdString();
    EXPECT_EQ(refused.status, 401);
    // One line after two deliveries and a refusal: the repeat was not written again and the
    // refused event not at all.
    EXPECT_EQ(receiver.keys(), std::vector<std::string>{keyOf(body)});
}

// The keys of its file are known after a restart: a repeat that comes then is
// still one.
TEST(WebhookReceiverExampleRestarted, KnowsTheKeysOfItsFile)
{
    const LocalZone zone("CST-8");
    ExampleReceiver receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(&error)) << error;
    const QByteArray body = swipeJson();
    // Signed with the time of this moment, as is the one after the restart, so that neither can be
    // refused for its age.
    auto answer = post(receiver.port(), body, kSecret, QDateTime::currentSecsSinceEpoch(), body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204);
    receiver.stop();
    // The new process has nothing but the file to know the first event by. The port may be another
    // one now, which is why the post below asks for it again.
    ASSERT_TRUE(receiver.start(&error)) << error;
    answer = post(receiver.port(), body, kSecret, QDateTime::currentSecsSinceEpoch(), body);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204);
    // The status can't show this, as a new event is answered 204 too; only the printed line tells
    // a repeat from a first arrival.
    EXPECT_TRUE(receiver.process().readUntil("repeat " + keyOf(body), 30s)) << receiver.process().outText;
    EXPECT_EQ(receiver.keys(), std::vector<std::string>{keyOf(body)});
}

// --- the programs as events.md shows them -----------------------------------------

struct ShownCase {
    const char *name;
    // Comes from the build as a macro, the same one the other tests start the program with, so
    // what is compared is what is run.
    const char *path;
};

void PrintTo(const ShownCase &c, std::ostream *os) { *os << c.name; }

const ShownCase kShownCases[] = {
    {"subscriber", EVENTS_SUBSCRIBER},
    {"webhook_receiver", WEBHOOK_RECEIVER},
};

class ExamplesShown : public testing::TestWithParam<ShownCase> {};

// An integrator copies the program from the page: it must be the one tested.
TEST_P(ExamplesShown, AsTheFileIs)
{
    QFile doc(QStringLiteral(EVENTS_DOC));
    QFile program(QString::fromUtf8(GetParam().path));
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    // Compared byte for byte, with the fences directly around the program. The file must therefore
    // end with a line end, and any change to it, even to a blank, has to be made on the page too.
    EXPECT_TRUE(doc.readAll().contains("```python\n" + program.readAll() + "```\n"))
        << "docs/events.md does not show " << GetParam().path << " as it is";
}

INSTANTIATE_TEST_SUITE_P(Events, ExamplesShown, testing::ValuesIn(kShownCases),
                         [](const testing::TestParamInfo<ShownCase> &info) {
                             return std::string(info.param.name);
                         });

// --- the MQTT subscriber ------------------------------------------------------------

const std::string kPrefix = "clocktool/north-gate";

// Each case starts a broker of its own, then subscribers and publishers as separate programs. All
// subscribers of a case write to one file of keys, so it shows what they took between them.
class SubscriberExample : public testing::Test {
protected:
    // To be called before subscriber() and publish(), which ask the broker for its port. An ASSERT
    // returns from the function it stands in, so this one and publish() have to be void.
    void startBroker(MqttTest::BrokerOptions options = {})
    {
        // Copied first, because the next line moves the options away and publish() needs the login
        // later.
        m_options = options;
        broker = std::make_unique<MqttTest::Broker>(std::move(options));
        std::string error;
        ASSERT_TRUE(broker->start(&error)) << error;
        ASSERT_TRUE(dir.isValid());
    }

    QString outPath() const { return dir.filePath(QStringLiteral("keys")); }

    // Gives back a program that is started but perhaps not yet subscribed: a caller that publishes
    // next has to wait for its "subscribed to" line. It ends by itself after `count` new events;
    // `extra` goes behind the usual arguments.
    std::unique_ptr<Process> subscriber(int count, const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args = {EVENTS_SUBSCRIBER,
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         std::to_string(broker->port()),
                                         "--prefix",
                                         kPrefix,
                                         "--count",
                                         std::to_string(count),
                                         "--out",
                                         outPath().toStdString()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<Process>(PYTHON3_PROGRAM, args, kPythonEnv);
    }

    // One QoS 1 message by the command-line client, acknowledged by the broker.
    void publish(const std::string &topic, const QByteArray &payload, bool retain = false)
    {
        // With QoS 1 the client ends after the broker's acknowledgement, so exit code 0 below
        // means that the broker has the message. The payload travels as a program argument and
        // can't hold a NUL.
        std::vector<std::string> args = {"-h", "127.0.0.1", "-p", std::to_string(broker->port()), "-q", "1",
                                         "-t", topic,       "-m", payload.toStdString()};
        // The broker keeps a retained message as the topic's last one and hands it to later
        // subscribers too.
        if (retain)
            args.push_back("-r");
        // Where the broker asks for a login the publisher needs it as well; without a user in the
        // options none is sent.
        if (!m_options.user.empty())
            args.insert(args.end(), {"-u", m_options.user, "-P", m_options.password});
        Process pub(MOSQUITTO_PUB_PROGRAM, args);
        ASSERT_EQ(pub.finish(60s), 0) << pub.errText << "\nbroker:\n" << broker->logText();
    }

    std::unique_ptr<MqttTest::Broker> broker;
    QTemporaryDir dir;

private:
    MqttTest::BrokerOptions m_options;
};

// The blank inside the password shows that it is read from its file as a whole line, not as a
// word.
MqttTest::BrokerOptions passwordOptions()
{
    MqttTest::BrokerOptions options;
    options.user = "site";
    options.password = "pass word";
    return options;
}

std::string swipeTopic()
{
    return kPrefix + "/swipe/" + topicLevel(QStringLiteral("HX1234567")).toStdString();
}

TEST_F(SubscriberExample, PrintsEachEventOnceAndEndsAfterItsCount)
{
    const LocalZone zone("CST-8");
    startBroker();
    auto sub = subscriber(2);
    // Without this wait the swipes below could reach the broker before the subscription and, not
    // being retained, would be lost to this subscriber.
    ASSERT_TRUE(sub->readUntil("subscribed to " + kPrefix + "/#", 60s)) << sub->errText;
    // The same swipe at another position: the key ends in the position, so this is
    // swipe:HX1234567:42 and a new event beside 41.
    Archive::OutboxEvent second = readAllSwipe();
    second.record->position = 42;
    const QByteArray first = swipeJson();
    publish(kPrefix + "/clockd", "online", true);
    publish(kPrefix + "/terminal/HX1234567", offlineJson(), true);
    publish(kPrefix + "/live/HX1234567", liveSwipeJson());
    publish(swipeTopic(), first);
    publish(swipeTopic(), first); // a repeat: a lost acknowledgement, a replay
    publish(swipeTopic(), eventJson(second, kSite, emitted()));
    // Six messages are published for a count of 2: the clockd state, the terminal event, the live
    // swipe and the repeat don't count. Had one of them counted, the program would have ended
    // before swipe 42 and the next check would fail.
    EXPECT_EQ(sub->finish(60s), 0) << sub->outText << sub->errText;
    EXPECT_EQ(fileLines(outPath()), (std::vector<std::string>{"swipe:HX1234567:41", "swipe:HX1234567:42"}));
    // Only pieces of lines are looked for, in no fixed order, so the program may print more around
    // them.
    for (const char *line :
         {"clockd online", "terminal terminal:HX1234567:1002 offline",
          "live live:HX1234567:20270103081502:80000001 card 80000001 at 2027-01-03T08:15:02+08:00",
          "swipe swipe:HX1234567:41 card 80000001 at 2027-01-03T08:15:02+08:00", "repeat swipe:HX1234567:41",
          "swipe swipe:HX1234567:42 card"})
        EXPECT_NE(sub->outText.find(line), std::string::npos) << line << " in:\n" << sub->outText;
}

// What comes while the subscriber is away is kept for its session by the
// broker and taken when it is back; the broker asks for a password.
TEST_F(SubscriberExample, PersistentSessionGetsWhatCameMeanwhile)
{
    const LocalZone zone("CST-8");
    startBroker(passwordOptions());
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    ASSERT_TRUE(writeFile(passwordFile, "pass word\n"));
    // The client id names the session at the broker. Both subscribers below use this same login,
    // so the second takes up the session the first one left.
    const std::vector<std::string> login = {
        "--username", "site", "--password-file", passwordFile.toStdString(), "--client-id", "payroll"};
    auto first = subscriber(1, login);
    // The subscription must be in the session before anything is published, or the broker has
    // nobody to keep it for.
    ASSERT_TRUE(first->readUntil("subscribed to", 60s)) << first->errText;
    publish(swipeTopic(), swipeJson());
    // The first one has to be gone before the next swipe is published, or it could receive that
    // one itself. Its count of 1 ends it after swipe 41.
    ASSERT_EQ(first->finish(60s), 0) << first->outText << first->errText;

    Archive::OutboxEvent meanwhile = readAllSwipe();
    meanwhile.record->position = 42;
    // Sent while no subscriber is connected. The broker keeps it because the session is persistent
    // and both sides use QoS 1.
    publish(swipeTopic(), eventJson(meanwhile, kSite, emitted()));
    auto second = subscriber(1, login);
    // There is no publishing after this start, so the one event it needs to end with 0 can only be
    // the one kept for it.
    EXPECT_EQ(second->finish(60s), 0) << second->outText << second->errText;
    // The second run adds to the file of the first and doesn't replace it.
    EXPECT_EQ(fileLines(outPath()), (std::vector<std::string>{"swipe:HX1234567:41", "swipe:HX1234567:42"}));
}

TEST_F(SubscriberExample, RefusedLoginIsSaidAndEnds)
{
    startBroker(passwordOptions());
    const QString passwordFile = dir.filePath(QStringLiteral("password"));
    ASSERT_TRUE(writeFile(passwordFile, "wrong\n"));
    // No event will come, so the count is never reached: the program has to end because of the
    // refusal and not go on trying until the wait is over.
    auto sub = subscriber(1, {"--username", "site", "--password-file", passwordFile.toStdString()});
    EXPECT_EQ(sub->finish(60s), 1) << sub->outText << sub->errText;
    EXPECT_NE(sub->errText.find("refused"), std::string::npos) << sub->errText;
}

} // namespace
