// clockd's configuration: the defaults, every check with the line it names,
// the device list's entries and warnings, the destinations of events, and
// passwords and secrets kept out of every message.
#include "clockd/ClockdConfig.h"

#include "archive/ArchiveLocation.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const char *const kPassword = "S3cr3t-Pw";

// A folder with the files a configuration names: a device list, a password
// file (also a hook's secret), a TLS certificate and key, a CA list, a FIFO.
// "@DIR@" in a text stands for it.
class ClockdConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        write("Config.ini", "[Clock]\n01,127.0.0.1,8000=1\n02,COM3,9600=0\n");
        write("password", QByteArray(kPassword) + "\n");
        write("empty-password", "\n");
        write("cert.pem", "certificate\n");
        write("key.pem", "key\n");
        write("ca.pem", "certificates\n");
        // A first line too long to be a secret, made of the secret.
        write("long-password", QByteArray(kPassword).repeated(500) + "\n");
        write("longest-password", QByteArray(4096, 'p') + "\r\n");
        ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    QString write(const QString &name, const QByteArray &text, mode_t mode = 0600)
    {
        const QString file = path(name);
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(text), text.size());
        f.close();
        EXPECT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0);
        return file;
    }

    QByteArray expand(const char *text) const
    {
        return QByteArray(text).replace("@DIR@", QFile::encodeName(dir.path()));
    }

    // The configuration text (with @DIR@) as clockd.conf, read.
    Clockd::LoadedConfig read(const char *text, mode_t mode = 0600)
    {
        configPath = write(QStringLiteral("clockd.conf"), expand(text), mode);
        return Clockd::readConfig(configPath);
    }

    static std::vector<Clockd::ConfigProblem> errors(const Clockd::LoadedConfig &loaded)
    {
        std::vector<Clockd::ConfigProblem> found;
        for (const Clockd::ConfigProblem &p : loaded.problems)
            if (!p.warning)
                found.push_back(p);
        return found;
    }

    QString allText(const Clockd::LoadedConfig &loaded) const
    {
        QString text;
        for (const Clockd::ConfigProblem &p : loaded.problems)
            text += Clockd::problemText(configPath, p) + '\n';
        return text;
    }

    // The defaults, with the fixture's device list.
    Clockd::Config defaults() const
    {
        Clockd::Config config;
        config.devices = path("Config.ini");
        return config;
    }

    QTemporaryDir dir;
    QString configPath;
};

// --- a configuration refused -------------------------------------------------------

struct BadCase {
    const char *name;
    const char *text;   // @DIR@: the fixture's folder
    int line;           // the line the one error names; 0: none
    const char *phrase; // @DIR@ too
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

std::string badCaseName(const testing::TestParamInfo<BadCase> &info) { return info.param.name; }

class ClockdBadConfig : public ClockdConfigTest, public testing::WithParamInterface<BadCase> {};

// Each fault is one error on its line, and nothing else is reported for it.
TEST_P(ClockdBadConfig, NamesTheFaultOnItsLine)
{
    const Clockd::LoadedConfig loaded = read(GetParam().text);
    EXPECT_FALSE(loaded.ok());
    const auto found = errors(loaded);
    ASSERT_EQ(found.size(), 1u) << allText(loaded).toStdString();
    EXPECT_EQ(found[0].line, GetParam().line) << found[0].text.toStdString();
    EXPECT_TRUE(found[0].text.contains(QString::fromUtf8(expand(GetParam().phrase))))
        << found[0].text.toStdString();
}

#define SITE "[site]\ndevices=@DIR@/Config.ini\n" // lines 1 and 2
#define HOOK "[webhook.door]\nurl=https://hooks.example/clocktool\nsecret_file=@DIR@/password\n" // 3 lines

// clang-format off
const BadCase kBadCases[] = {
    // The file's form.
    {"unknown_section_close_to_one", SITE "[colect]\ninterval=2s\n", 3, "unknown section [colect] (did you mean [collect]?)"},
    {"section_in_capitals", SITE "[HTTP]\n", 3, "did you mean [http]?"},
    {"unknown_section", SITE "[database]\nhost=x\n", 3, "unknown section [database]: the sections are"},
    {"unknown_key_close_to_one", SITE "[collect]\nintervall=2s\n", 4, "unknown key intervall in [collect] (did you mean interval?)"},
    {"unknown_key_close_to_one_elsewhere", SITE "[collect]\nlisen=x\n", 4, "(did you mean listen in [http]?)"},
    {"unknown_key", SITE "[http]\nport=80\n", 4, "unknown key port in [http]"},
    {"key_in_another_section", SITE "[collect]\nname=x\n", 4, "name belongs in [site], not [collect]"},
    {"key_before_any_section", "interval=2s\n" SITE, 1, "interval stands before any section: it belongs in [collect]"},
    {"key_given_twice", SITE "name=a\nname=b\n", 4, "name is given twice (first on line 3)"},
    {"line_of_words", SITE "just some words\n", 3, "neither a [section], a key=value nor a comment"},
    {"line_without_key", SITE "=main\n", 3, "neither a [section]"},
    {"section_with_text_after_it", SITE "[collect] extra\n", 3, "neither a [section]"},
    {"section_not_closed", SITE "[collect\n", 3, "neither a [section]"},
    {"hash_comment_after_a_value", SITE "[collect]\ninterval=2s # two\n", 4, "'#' starts a comment only at the start of a line"},
    // [site]
    {"name_empty", "[site]\nname=\ndevices=@DIR@/Config.ini\n", 2, "name=: wants 1 to 64 letters"},
    {"name_with_a_blank", "[site]\nname=main site\ndevices=@DIR@/Config.ini\n", 2, "wants 1 to 64 letters"},
    {"name_too_long", "[site]\nname=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\ndevices=@DIR@/Config.ini\n", 2, "wants 1 to 64"},
    {"ticked_not_a_boolean", SITE "ticked=maybe\n", 3, "ticked=maybe: wants true or false"},
    {"devices_missing", "[site]\ndevices=@DIR@/none.ini\n", 2, "none.ini: no such file"},
    {"devices_a_folder", "[site]\ndevices=@DIR@\n", 2, "not a regular file"},
    {"devices_a_fifo", "[site]\ndevices=@DIR@/fifo\n", 2, "fifo: not a regular file"},
    {"devices_relative", "[site]\ndevices=Config.ini\n", 2, "devices=Config.ini: wants an absolute path"},
    {"devices_empty", "[site]\ndevices=\n", 2, "devices= names no file"},
    {"archive_relative", SITE "archive=records.sqlite\n", 3, "archive=records.sqlite: wants an absolute path"},
    {"archive_empty", SITE "archive=\n", 3, "archive= names no archive"},
    {"archive_another_kind_of_uri", SITE "archive=mysql://db.example.org/records\n", 3, "neither a file path nor a PostgreSQL URI"},
    {"archive_uri_with_a_bad_port", SITE "archive=postgresql://clockd@db.example.org:99999/records\n", 3, "the port is no number from 1 to 65535"},
    {"archive_uri_without_database", SITE "archive=postgresql://clockd@db.example.org\n", 3, "names no database"},
    {"archive_uri_with_unknown_option", SITE "archive=postgresql://clockd@db/records?sslmode=require\n", 3, "unknown option \"sslmode\""},
    {"password_file_missing", SITE "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@/none\n", 4, "none: no such file"},
    {"password_file_a_folder", SITE "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@\n", 4, "not a regular file"},
    {"password_file_first_line_empty", SITE "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@/empty-password\n", 4, "its first line is empty"},
    {"password_file_first_line_too_long", SITE "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@/long-password\n", 4, "its first line is longer than 4096 bytes"},
    {"password_file_relative", SITE "archive=postgresql://clockd@db/records\narchive_password_file=password\n", 4, "wants an absolute path"},
    // [collect]
    {"interval_too_short", SITE "[collect]\ninterval=50ms\n", 4, "interval=50ms: wants a duration from 100ms to 1h"},
    {"interval_too_long", SITE "[collect]\ninterval=2h\noffline_after=24h\n", 4, "from 100ms to 1h"},
    {"interval_no_duration", SITE "[collect]\ninterval=soon\n", 4, "wants a duration: a number and ms, s, m, h or d"},
    {"interval_negative", SITE "[collect]\ninterval=-1s\n", 4, "wants a duration"},
    {"interval_fraction", SITE "[collect]\ninterval=1.5s\n", 4, "wants a duration"},
    {"clear_unknown", SITE "[collect]\nclear=never\n", 4, "clear=never: wants after-store or keep"},
    {"offline_after_shorter_than_interval", SITE "[collect]\ninterval=10s\noffline_after=5s\n", 5, "offline_after (5s) is shorter than interval (10s)"},
    {"offline_after_shorter_than_the_default_interval", SITE "[collect]\noffline_after=500ms\n", 4, "shorter than interval (1s)"},
    {"interval_longer_than_the_default_offline_after", SITE "[collect]\ninterval=1m\n", 4, "offline_after (30s) is shorter than interval (60s)"},
    {"offline_after_too_long", SITE "[collect]\noffline_after=25h\n", 4, "from 100ms to 24h"},
    {"max_drift_negative", SITE "[collect]\nmax_drift=-1\n", 4, "max_drift=-1: wants whole seconds from 0 to 86400"},
    {"max_drift_too_large", SITE "[collect]\nmax_drift=86401\n", 4, "wants whole seconds from 0 to 86400"},
    {"max_drift_not_whole_seconds", SITE "[collect]\nmax_drift=1500ms\n", 4, "wants whole seconds"},
    {"workers_none", SITE "[collect]\nworkers=0\n", 4, "workers=0: wants a number from 1 to 256"},
    {"workers_too_many", SITE "[collect]\nworkers=257\n", 4, "from 1 to 256"},
    {"workers_a_word", SITE "[collect]\nworkers=many\n", 4, "from 1 to 256"},
    {"timeout_too_short", SITE "[collect]\ntimeout=99ms\n", 4, "timeout=99ms: wants a duration from 100ms to 60s"},
    {"timeout_too_long", SITE "[collect]\ntimeout=61s\n", 4, "from 100ms to 60s"},
    // [http]
    {"listen_without_port", SITE "[http]\nlisten=127.0.0.1\n", 4, "wants ADDRESS:PORT"},
    {"listen_port_zero", SITE "[http]\nlisten=127.0.0.1:0\n", 4, "wants ADDRESS:PORT"},
    {"listen_port_too_large", SITE "[http]\nlisten=127.0.0.1:65536\n", 4, "wants ADDRESS:PORT"},
    {"listen_host_name", SITE "[http]\nlisten=example.org:9464\n", 4, "wants ADDRESS:PORT"},
    {"listen_ipv6_without_brackets", SITE "[http]\nlisten=::1:9464\n", 4, "an IPv6 address goes in brackets"},
    {"listen_bad_ipv6", SITE "[http]\nlisten=[::g]:9464\n", 4, "\"::g\" is no IPv6 address"},
    {"listen_ipv6_without_port", SITE "[http]\nlisten=[::1]\n", 4, "wants ADDRESS:PORT"},
    {"listen_beyond_loopback_without_tls", SITE "[http]\nlisten=0.0.0.0:9464\n", 4, "listen=0.0.0.0:9464 is not on loopback and has no TLS"},
    {"listen_ipv6_beyond_loopback_without_tls", SITE "[http]\nlisten=[::]:9464\n", 4, "listen=[::]:9464 is not on loopback"},
    {"allow_plain_http_not_a_boolean", SITE "[http]\nallow_plain_http=on\n", 4, "wants true or false"},
    {"tls_cert_without_key", SITE "[http]\ntls_cert=@DIR@/cert.pem\n", 4, "tls_cert= without tls_key="},
    {"tls_key_without_cert", SITE "[http]\ntls_key=@DIR@/key.pem\n", 4, "tls_key= without tls_cert="},
    {"tls_cert_missing", SITE "[http]\ntls_cert=@DIR@/none.pem\ntls_key=@DIR@/key.pem\n", 4, "none.pem: no such file"},
    {"tls_key_a_fifo", SITE "[http]\ntls_cert=@DIR@/cert.pem\ntls_key=@DIR@/fifo\n", 5, "not a regular file"},
    {"tls_cert_relative", SITE "[http]\ntls_cert=cert.pem\ntls_key=@DIR@/key.pem\n", 4, "wants an absolute path"},
    {"event_clients_none", SITE "[http]\nmax_event_clients=0\n", 4, "max_event_clients=0: wants a number from 1 to 1000"},
    {"event_clients_beyond_the_connections", SITE "[http]\nmax_event_clients=1001\n", 4, "from 1 to 1000"},
    // [events]
    {"retention_under_an_hour", SITE "[events]\nretention=59m\n", 4, "retention=59m: wants a duration from 1h to 365d"},
    {"retention_over_a_year", SITE "[events]\nretention=366d\n", 4, "from 1h to 365d"},
    {"retention_not_whole_seconds", SITE "[events]\nretention=3600500ms\n", 4, "wants whole seconds"},
    {"retention_no_duration", SITE "[events]\nretention=a week\n", 4, "wants a duration: a number and ms, s, m, h or d"},
    {"outbox_alarm_zero", SITE "[events]\noutbox_alarm=0\n", 4, "outbox_alarm=0: wants a number from 1 to 1000000000"},
    {"outbox_alarm_too_large", SITE "[events]\noutbox_alarm=1000000001\n", 4, "from 1 to 1000000000"},
    {"outbox_alarm_a_word", SITE "[events]\noutbox_alarm=many\n", 4, "from 1 to 1000000000"},
    // [mqtt]
    {"mqtt_without_broker", SITE "[mqtt]\nqos=0\n", 3, "[mqtt] names no broker="},
    {"mqtt_section_alone", SITE "[mqtt]\n", 3, "[mqtt] names no broker="},
    {"mqtt_without_broker_on_its_first_header", SITE "[mqtt]\nqos=0\n[collect]\n[mqtt]\nkinds=live\n", 3, "[mqtt] names no broker="},
    {"mqtt_broker_empty", SITE "[mqtt]\nbroker=\n", 4, "broker= names no broker (mqtt://host[:port] or mqtts://host[:port])"},
    {"mqtt_broker_of_another_scheme", SITE "[mqtt]\nbroker=http://broker.example\n", 4, "a broker's address begins with mqtt:// or mqtts://"},
    {"mqtt_broker_port_zero", SITE "[mqtt]\nbroker=mqtt://127.0.0.1:0\n", 4, "the port must be 1 to 65535"},
    {"mqtt_broker_with_a_user", SITE "[mqtt]\nbroker=mqtts://clockd@broker.example\n", 4, "a user name or password does not belong in the address"},
    {"mqtt_broker_with_a_path", SITE "[mqtt]\nbroker=mqtt://127.0.0.1/topic\n", 4, "nothing may follow the host and port"},
    {"mqtt_broker_given_twice", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nbroker=mqtt://127.0.0.2\n", 5, "broker is given twice (first on line 4)"},
    {"mqtt_key_given_twice_in_two_headers", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\n[site]\n[mqtt]\nbroker=mqtt://127.0.0.2\n", 7, "broker is given twice (first on line 4)"},
    {"mqtt_qos_two", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nqos=2\n", 5, "qos=2: wants 0 (at most once) or 1"},
    {"mqtt_qos_negative", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nqos=-1\n", 5, "wants 0 (at most once) or 1"},
    {"mqtt_kinds_none", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds=\n", 5, "kinds= names no kind: give one or more of swipe, live and terminal"},
    {"mqtt_kinds_unknown", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds=swipe,door\n", 5, "kinds=swipe,door: unknown kind \"door\": the kinds are swipe, live and terminal"},
    {"mqtt_kinds_misspelt", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds=swipes\n", 5, "unknown kind \"swipes\" (did you mean swipe?)"},
    {"mqtt_kinds_in_capitals", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds=Live\n", 5, "(did you mean live?)"},
    {"mqtt_kinds_repeated", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds=swipe,live, swipe\n", 5, "swipe is named twice"},
    {"mqtt_kinds_empty_between_commas", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds=swipe,,live\n", 5, "an empty kind between commas"},
    {"mqtt_kinds_separated_by_blanks", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds=swipe live\n", 5, "an unknown kind: the kinds are"},
    {"mqtt_client_id_too_long", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nclient_id=" "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc" "c\n", 5, "wants 1 to 128 printable ASCII characters"},
    {"mqtt_client_id_not_ascii", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nclient_id=clockd-nörd\n", 5, "wants 1 to 128 printable ASCII"},
    {"mqtt_client_id_with_a_tab", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nclient_id=clockd\tnorth\n", 5, "wants 1 to 128 printable ASCII"},
    {"mqtt_topic_prefix_with_plus", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix=site/+/x\n", 5, "'+' and '#' are MQTT's wildcards"},
    {"mqtt_topic_prefix_with_hash", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix=site#1\n", 5, "'+' and '#' are MQTT's wildcards"},
    {"mqtt_topic_prefix_leading_slash", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix=/clocktool\n", 5, "begins or ends with '/'"},
    {"mqtt_topic_prefix_trailing_slash", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix=clocktool/\n", 5, "begins or ends with '/'"},
    {"mqtt_topic_prefix_of_201_bytes", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix=" "tttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttt" "tttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttt" "t\n", 5, "topic_prefix= is longer than 200 bytes"},
    {"mqtt_topic_prefix_of_101_letters_in_201_bytes", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix=" "éééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé" "t\n", 5, "longer than 200 bytes"},
    {"mqtt_ca_file_missing", SITE "[mqtt]\nbroker=mqtts://broker.example\nca_file=@DIR@/none.pem\n", 5, "ca_file=@DIR@/none.pem: no such file"},
    {"mqtt_ca_file_a_folder", SITE "[mqtt]\nbroker=mqtts://broker.example\nca_file=@DIR@\n", 5, "not a regular file"},
    {"mqtt_ca_file_relative", SITE "[mqtt]\nbroker=mqtts://broker.example\nca_file=ca.pem\n", 5, "ca_file=ca.pem: wants an absolute path"},
    {"mqtt_password_file_without_username", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\npassword_file=@DIR@/password\n", 5, "password_file= without username="},
    {"mqtt_password_file_missing", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=@DIR@/none\n", 6, "password_file=@DIR@/none: no such file"},
    {"mqtt_password_file_a_fifo", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=@DIR@/fifo\n", 6, "fifo: not a regular file"},
    {"mqtt_password_file_first_line_empty", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=@DIR@/empty-password\n", 6, "its first line is empty"},
    {"mqtt_password_file_first_line_too_long", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=@DIR@/long-password\n", 6, "its first line is longer than 4096 bytes"},
    {"mqtt_password_file_relative", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=password\n", 6, "wants an absolute path"},
    {"mqtt_section_misspelt", SITE "[mqt]\nbroker=mqtt://127.0.0.1\n", 3, "unknown section [mqt] (did you mean [mqtt]?)"},
    {"events_section_misspelt", SITE "[event]\nretention=1d\n", 3, "(did you mean [events]?)"},
    {"mqtt_key_in_another_section", SITE "[collect]\nbroker=mqtt://127.0.0.1\n", 4, "broker belongs in [mqtt], not [collect]"},
    {"kinds_in_another_section", SITE "[collect]\nkinds=swipe\n", 4, "kinds belongs in [mqtt] or [webhook.NAME], not [collect]"},
    {"timeout_in_mqtt", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\ntimeout=5s\n", 5, "timeout belongs in [collect] or [webhook.NAME], not [mqtt]"},
    {"url_in_mqtt", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nurl=https://hooks.example\n", 5, "url belongs in [webhook.NAME], not [mqtt]"},
    {"secret_file_before_any_section", "secret_file=@DIR@/password\n" SITE, 1, "secret_file stands before any section: it belongs in [webhook.NAME]"},
    {"mqtt_key_misspelt", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusrname=clockd\n", 5, "unknown key usrname in [mqtt] (did you mean username?)"},
    // [webhook.NAME]
    {"webhook_without_name", SITE "[webhook]\nurl=https://hooks.example\n", 3, "[webhook] wants a name: [webhook.NAME]"},
    {"webhook_name_empty", SITE "[webhook.]\nurl=https://hooks.example\n", 3, "the webhook's name wants 1 to 64 letters, digits, '-' or '_'"},
    {"webhook_name_with_a_dot", SITE "[webhook.door.2]\nurl=https://hooks.example\n", 3, "the webhook's name \"door.2\" wants 1 to 64"},
    {"webhook_name_with_a_blank", SITE "[webhook.front door]\nurl=https://hooks.example\n", 3, "the webhook's name wants 1 to 64"},
    {"webhook_name_of_65", SITE "[webhook.hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh]\n", 3, "the webhook's name wants 1 to 64"},
    {"webhook_section_misspelt", SITE "[webhok.door]\nurl=https://hooks.example\n", 3, "unknown section [webhok.door] (did you mean [webhook.door]?)"},
    {"webhook_in_capitals", SITE "[Webhook.door]\nurl=https://hooks.example\n", 3, "(did you mean [webhook.door]?)"},
    {"webhook_without_url", SITE "[webhook.door]\nsecret_file=@DIR@/password\n", 3, "[webhook.door] names no url="},
    {"webhook_without_secret_file", SITE "[webhook.door]\nurl=https://hooks.example/clocktool\n", 3, "[webhook.door] names no secret_file=: each request is signed"},
    {"webhook_without_secret_file_after_another_hook", SITE HOOK "[webhook.gate]\nurl=https://hooks.example/gate\n", 6, "[webhook.gate] names no secret_file="},
    {"webhook_secret_file_empty", SITE "[webhook.door]\nurl=https://hooks.example\nsecret_file=\n", 5, "secret_file= names no file"},
    {"webhook_secret_file_missing", SITE "[webhook.door]\nurl=https://hooks.example\nsecret_file=@DIR@/none\n", 5, "secret_file=@DIR@/none: no such file"},
    {"webhook_secret_file_a_fifo", SITE "[webhook.door]\nurl=https://hooks.example\nsecret_file=@DIR@/fifo\n", 5, "not a regular file"},
    {"webhook_secret_file_first_line_empty", SITE "[webhook.door]\nurl=https://hooks.example\nsecret_file=@DIR@/empty-password\n", 5, "secret_file=@DIR@/empty-password: its first line is empty"},
    {"webhook_secret_file_relative", SITE "[webhook.door]\nurl=https://hooks.example\nsecret_file=secret\n", 5, "wants an absolute path"},
    {"webhook_url_empty", SITE "[webhook.door]\nurl=\nsecret_file=@DIR@/password\n", 4, "url= names no address"},
    {"webhook_url_of_another_scheme", SITE "[webhook.door]\nurl=ftp://hooks.example/x\nsecret_file=@DIR@/password\n", 4, "webhook \"door\": \"ftp://hooks.example/x\": a webhook's URL begins with https:// or http://"},
    {"webhook_url_with_a_user", SITE "[webhook.door]\nurl=https://clockd@hooks.example/x\nsecret_file=@DIR@/password\n", 4, "a user name or password does not belong in the URL"},
    {"webhook_url_port_zero", SITE "[webhook.door]\nurl=https://hooks.example:0/x\nsecret_file=@DIR@/password\n", 4, "the port must be 1 to 65535"},
    {"webhook_url_with_a_fragment", SITE "[webhook.door]\nurl=https://hooks.example/x#part\nsecret_file=@DIR@/password\n", 4, "a fragment (#...) is never sent"},
    {"webhook_url_without_host", SITE "[webhook.door]\nurl=https:///x\nsecret_file=@DIR@/password\n", 4, "webhook \"door\""},
    {"webhook_batch_zero", SITE HOOK "batch=0\n", 6, "batch=0: wants a number from 1 to 1000"},
    {"webhook_batch_too_large", SITE HOOK "batch=1001\n", 6, "from 1 to 1000"},
    {"webhook_concurrency_zero", SITE HOOK "concurrency=0\n", 6, "concurrency=0: wants a number from 1 to 16"},
    {"webhook_concurrency_too_large", SITE HOOK "concurrency=17\n", 6, "from 1 to 16"},
    {"webhook_timeout_under_a_second", SITE HOOK "timeout=999ms\n", 6, "timeout=999ms: wants a duration from 1s to 5m"},
    {"webhook_timeout_over_five_minutes", SITE HOOK "timeout=301s\n", 6, "from 1s to 5m"},
    {"webhook_kinds_unknown", SITE HOOK "kinds=swipe,status\n", 6, "unknown kind \"status\""},
    {"webhook_kinds_none", SITE HOOK "kinds=\n", 6, "kinds= names no kind"},
    {"webhook_ca_file_missing", SITE HOOK "ca_file=@DIR@/none.pem\n", 6, "ca_file=@DIR@/none.pem: no such file"},
    {"webhook_key_misspelt", SITE HOOK "urll=https://hooks.example\n", 6, "unknown key urll in [webhook.door] (did you mean url?)"},
    {"webhook_key_of_collect", SITE HOOK "interval=1s\n", 6, "interval belongs in [collect], not [webhook.door]"},
    {"webhook_key_given_twice", SITE HOOK "url=https://hooks.example/other\n", 6, "url is given twice (first on line 4)"},
    {"webhook_key_given_twice_in_two_headers", SITE HOOK "[collect]\n[webhook.door]\nsecret_file=@DIR@/password\n", 8, "secret_file is given twice (first on line 5)"},
    {"console_relative", SITE "[http]\nconsole=console\n", 4, "console=console: wants an absolute path"},
};
// clang-format on

#undef HOOK
#undef SITE

INSTANTIATE_TEST_SUITE_P(Clockd, ClockdBadConfig, testing::ValuesIn(kBadCases), badCaseName);

TEST_F(ClockdConfigTest, EveryFaultIsFoundInOneReading)
{
    const Clockd::LoadedConfig loaded = read("[site]\n"
                                             "devices=@DIR@/Config.ini\n"
                                             "name=two words\n"
                                             "[collect]\n"
                                             "workers=0\n"
                                             "timeout=1000ms\n"
                                             "[htp]\n");
    const auto found = errors(loaded);
    ASSERT_EQ(found.size(), 3u) << allText(loaded).toStdString();
    EXPECT_EQ(found[0].line, 3);
    EXPECT_TRUE(found[0].text.startsWith("name="));
    EXPECT_EQ(found[1].line, 5);
    EXPECT_TRUE(found[1].text.startsWith("workers="));
    EXPECT_EQ(found[2].line, 7);
    EXPECT_TRUE(found[2].text.contains("[htp]"));
    // The keys that were right are taken, the others keep their defaults.
    Clockd::Config expected = defaults();
    EXPECT_EQ(loaded.config, expected);
}

TEST_F(ClockdConfigTest, AMissingConfigurationIsOneErrorOfNoLine)
{
    const Clockd::LoadedConfig loaded = Clockd::readConfig(path("none.conf"));
    ASSERT_EQ(loaded.problems.size(), 1u);
    EXPECT_FALSE(loaded.ok());
    EXPECT_EQ(Clockd::problemText(path("none.conf"), loaded.problems[0]),
              path("none.conf") + ": no such file");
}

TEST_F(ClockdConfigTest, AConfigurationThatIsAFifoIsRefusedWithoutBlocking)
{
    const Clockd::LoadedConfig loaded = Clockd::readConfig(path("fifo"));
    ASSERT_EQ(loaded.problems.size(), 1u);
    EXPECT_EQ(loaded.problems[0].text, "not a regular file");
}

// File modes do not stop root: run as an ordinary user (tests/clockd/CMakeLists.txt).
TEST_F(ClockdConfigTest, UnreadableFilesAreNamed)
{
    write("unreadable.ini", "[Clock]\n01,COM3,9600=1\n", 0);
    write("unreadable-password", "pw\n", 0);
    if (::access(QFile::encodeName(path("unreadable.ini")).constData(), R_OK) == 0)
        GTEST_SKIP() << "running with administrator rights";
    const Clockd::LoadedConfig loaded = read("[site]\n"
                                             "devices=@DIR@/unreadable.ini\n"
                                             "archive=postgresql://clockd@db/records\n"
                                             "archive_password_file=@DIR@/unreadable-password\n"
                                             "[mqtt]\n"
                                             "broker=mqtts://broker.example\n"
                                             "ca_file=@DIR@/unreadable-password\n"
                                             "username=clockd\n"
                                             "password_file=@DIR@/unreadable-password\n"
                                             "[webhook.door]\n"
                                             "url=https://hooks.example\n"
                                             "secret_file=@DIR@/unreadable-password\n");
    const auto found = errors(loaded);
    ASSERT_EQ(found.size(), 5u) << allText(loaded).toStdString();
    EXPECT_EQ(found[0].line, 2);
    EXPECT_TRUE(found[0].text.contains("unreadable.ini: cannot be read by this user"));
    const int lines[] = {4, 7, 9, 12};
    const char *keys[] = {"archive_password_file=", "ca_file=", "password_file=", "secret_file="};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(found[i + 1].line, lines[i]);
        EXPECT_TRUE(found[i + 1].text.startsWith(keys[i])) << found[i + 1].text.toStdString();
        EXPECT_TRUE(found[i + 1].text.contains("unreadable-password: cannot be read by this user"))
            << found[i + 1].text.toStdString();
    }

    const QString config = write("unreadable.conf", "[site]\n", 0);
    const Clockd::LoadedConfig none = Clockd::readConfig(config);
    ASSERT_EQ(none.problems.size(), 1u);
    EXPECT_EQ(none.problems[0].text, "cannot be read by this user");
}

// --- a configuration taken --------------------------------------------------------

TEST_F(ClockdConfigTest, TheInstalledExampleHoldsTheDefaults)
{
    const QString example = QStringLiteral(CLOCKD_EXAMPLE_CONFIG);
    const Clockd::LoadedConfig loaded = Clockd::readConfig(example);
    EXPECT_EQ(loaded.config, Clockd::Config{});
    // Its device list is the installed one, which this machine need not have.
    for (const Clockd::ConfigProblem &p : loaded.problems)
        EXPECT_TRUE(p.text.startsWith("devices=/etc/clocktool/Config.ini")) << p.text.toStdString();

    // With a device list that exists, it reads without a word.
    QFile file(example);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    text.replace("devices=/etc/clocktool/Config.ini", "devices=@DIR@/Config.ini");
    const Clockd::LoadedConfig own = read(text.constData());
    EXPECT_TRUE(own.problems.empty()) << allText(own).toStdString();
    EXPECT_EQ(own.config, defaults());
}

// The example's sections of events, put to use as it says (the ';' before
// their lines taken away), read without a word and with their defaults.
TEST_F(ClockdConfigTest, TheInstalledExampleOfEventsReads)
{
    QFile file(QStringLiteral(CLOCKD_EXAMPLE_CONFIG));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QRegularExpression(QStringLiteral("^;(?=[\\[a-z])"), QRegularExpression::MultilineOption),
                 QString());
    text.replace(QStringLiteral("devices=/etc/clocktool/Config.ini"),
                 QStringLiteral("devices=@DIR@/Config.ini"));
    text.replace(QStringLiteral("/run/credentials/clockd.service/"), QStringLiteral("@DIR@/"));
    write("webhook-door", "secret\n");
    const Clockd::LoadedConfig loaded = read(text.toUtf8().constData());
    EXPECT_TRUE(loaded.problems.empty()) << allText(loaded).toStdString();
    ASSERT_TRUE(loaded.config.mqtt.has_value()) << text.toStdString();
    EXPECT_EQ(loaded.config.mqtt->qos, Clockd::MqttConfig{}.qos);
    EXPECT_EQ(loaded.config.mqtt->kinds, Clockd::MqttConfig{}.kinds);
    EXPECT_EQ(loaded.config.mqtt->clientId, "clockd-main");
    ASSERT_EQ(loaded.config.webhooks.size(), 1u);
    Clockd::WebhookConfig expected;
    expected.name = "door";
    expected.url = loaded.config.webhooks[0].url;
    expected.secretFile = path("webhook-door");
    EXPECT_EQ(loaded.config.webhooks[0], expected);
}

TEST_F(ClockdConfigTest, AFileOfOnlyTheDeviceListTakesEveryDefault)
{
    const Clockd::LoadedConfig loaded = read("[site]\ndevices=@DIR@/Config.ini\n");
    EXPECT_TRUE(loaded.problems.empty()) << allText(loaded).toStdString();
    const Clockd::Config &c = loaded.config;
    EXPECT_EQ(c, defaults());
    EXPECT_EQ(c.name, "main");
    EXPECT_FALSE(c.ticked);
    EXPECT_EQ(c.archive, "/var/lib/clocktool/records.sqlite");
    EXPECT_EQ(c.archivePasswordFile, "");
    EXPECT_EQ(c.interval, 1s);
    EXPECT_EQ(c.clear, Clockd::ClearMode::AfterStore);
    EXPECT_EQ(c.offlineAfter, 30s);
    EXPECT_EQ(c.maxDrift, 0s);
    EXPECT_EQ(c.workers, 64);
    EXPECT_EQ(c.timeout, 1000ms);
    EXPECT_EQ(c.listenHost, "127.0.0.1");
    EXPECT_EQ(c.listenPort, 9464);
    EXPECT_EQ(c.listenAddress(), "127.0.0.1:9464");
    EXPECT_FALSE(c.tls());
    EXPECT_FALSE(c.allowPlainHttp);
    EXPECT_EQ(c.console, "/usr/share/clocktool/console");
    EXPECT_EQ(c.events.retention, std::chrono::hours(7 * 24));
    EXPECT_EQ(c.events.outboxAlarm, 100000);
    EXPECT_EQ(c.mqtt, std::nullopt);
    EXPECT_TRUE(c.webhooks.empty());
}

// A section of events with only what it needs takes the other keys' defaults.
TEST_F(ClockdConfigTest, DestinationsOfOnlyTheirAddressesTakeEveryDefault)
{
    const Clockd::LoadedConfig loaded =
        read("[site]\ndevices=@DIR@/Config.ini\n"
             "[mqtt]\nbroker=mqtt://127.0.0.1\n"
             "[webhook.door]\nurl=https://hooks.example/c\nsecret_file=@DIR@/password\n");
    EXPECT_TRUE(loaded.problems.empty()) << allText(loaded).toStdString();
    ASSERT_TRUE(loaded.config.mqtt.has_value());
    const Clockd::MqttConfig &m = *loaded.config.mqtt;
    EXPECT_EQ(m.broker, "mqtt://127.0.0.1");
    EXPECT_EQ(m.caFile, "");
    EXPECT_EQ(m.username, "");
    EXPECT_EQ(m.passwordFile, "");
    EXPECT_EQ(m.clientId, "clockd-main");
    EXPECT_EQ(m.topicPrefix, "clocktool/main");
    EXPECT_EQ(m.qos, 1);
    EXPECT_EQ(m.kinds, (Clockd::EventKinds{true, true, true}));
    ASSERT_EQ(loaded.config.webhooks.size(), 1u);
    const Clockd::WebhookConfig &h = loaded.config.webhooks[0];
    EXPECT_EQ(h.name, "door");
    EXPECT_EQ(h.url, "https://hooks.example/c");
    EXPECT_EQ(h.secretFile, path("password"));
    EXPECT_EQ(h.kinds, (Clockd::EventKinds{true, false, true}));
    EXPECT_EQ(h.batch, 1);
    EXPECT_EQ(h.concurrency, 4);
    EXPECT_EQ(h.timeout, 10s);
    EXPECT_EQ(h.caFile, "");
}

struct GoodCase {
    const char *name;
    const char *text; // after "[site]\ndevices=@DIR@/Config.ini\n"
    std::function<void(Clockd::Config &, const QString &dir)> change; // from the defaults
};

void PrintTo(const GoodCase &c, std::ostream *os) { *os << c.name; }

std::string goodCaseName(const testing::TestParamInfo<GoodCase> &info) { return info.param.name; }

class ClockdGoodConfig : public ClockdConfigTest, public testing::WithParamInterface<GoodCase> {};

TEST_P(ClockdGoodConfig, TakesTheValue)
{
    const QByteArray text = QByteArray("[site]\ndevices=@DIR@/Config.ini\n") + GetParam().text;
    const Clockd::LoadedConfig loaded = read(text.constData());
    EXPECT_TRUE(loaded.ok()) << allText(loaded).toStdString();
    Clockd::Config expected = defaults();
    GetParam().change(expected, dir.path());
    EXPECT_EQ(loaded.config, expected);
}

// The [mqtt] of a broker alone, for the site of that name.
Clockd::MqttConfig mqttWith(const QString &broker, const QString &site = QStringLiteral("main"))
{
    Clockd::MqttConfig m;
    m.broker = broker;
    m.clientId = "clockd-" + site;
    m.topicPrefix = "clocktool/" + site;
    return m;
}

// A [webhook.NAME] of its URL and secret file alone.
Clockd::WebhookConfig hookWith(const QString &name, const QString &url, const QString &secretFile)
{
    Clockd::WebhookConfig h;
    h.name = name;
    h.url = url;
    h.secretFile = secretFile;
    return h;
}

#define HOOK "[webhook.door]\nurl=https://hooks.example/clocktool\nsecret_file=@DIR@/password\n"

const Clockd::WebhookConfig &door(Clockd::Config &c, const QString &dir)
{
    c.webhooks.push_back(hookWith("door", "https://hooks.example/clocktool", dir + "/password"));
    return c.webhooks.back();
}

const GoodCase kGoodCases[] = {
    {"name", "name=north-2_b\n", [](Clockd::Config &c, const QString &) { c.name = "north-2_b"; }},
    {"name_of_64", "name=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
     [](Clockd::Config &c, const QString &) { c.name = QString(64, 'a'); }},
    {"trailing_comment", "name=north ; the north gate\n",
     [](Clockd::Config &c, const QString &) { c.name = "north"; }},
    {"trailing_comment_after_a_tab", "name=north\t; the north gate\n",
     [](Clockd::Config &c, const QString &) { c.name = "north"; }},
    {"comment_in_place_of_a_value", "archive_password_file= ; none\n",
     [](Clockd::Config &, const QString &) {}},
    {"blanks_around_the_equals_sign", "  name  =  north  \n",
     [](Clockd::Config &c, const QString &) { c.name = "north"; }},
    {"comment_lines", "; a comment\n# another\n   ; indented\n\n", [](Clockd::Config &, const QString &) {}},
    {"section_with_a_comment", "[collect] ; collection\nworkers=4\n",
     [](Clockd::Config &c, const QString &) { c.workers = 4; }},
    {"section_again", "[collect]\nworkers=4\n[site]\nticked=true\n",
     [](Clockd::Config &c, const QString &) {
         c.workers = 4;
         c.ticked = true;
     }},
    {"ticked_yes", "ticked=yes\n", [](Clockd::Config &c, const QString &) { c.ticked = true; }},
    {"ticked_one", "ticked=1\n", [](Clockd::Config &c, const QString &) { c.ticked = true; }},
    {"ticked_in_capitals", "ticked=TRUE\n", [](Clockd::Config &c, const QString &) { c.ticked = true; }},
    {"ticked_no", "ticked=no\n", [](Clockd::Config &, const QString &) {}},
    {"archive_postgresql", "archive=postgresql://clockd@db.example.org:5433/attendance?schema=site1\n",
     [](Clockd::Config &c, const QString &) {
         c.archive = "postgresql://clockd@db.example.org:5433/attendance?schema=site1";
     }},
    {"archive_with_password_file",
     "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@/password\n",
     [](Clockd::Config &c, const QString &dir) {
         c.archive = "postgresql://clockd@db/records";
         c.archivePasswordFile = dir + "/password";
     }},
    {"archive_file", "archive=/srv/records.sqlite\n",
     [](Clockd::Config &c, const QString &) { c.archive = "/srv/records.sqlite"; }},
    {"interval_in_milliseconds", "[collect]\ninterval=100ms\n",
     [](Clockd::Config &c, const QString &) { c.interval = 100ms; }},
    {"interval_in_plain_seconds", "[collect]\ninterval=5\n",
     [](Clockd::Config &c, const QString &) { c.interval = 5s; }},
    {"interval_of_an_hour", "[collect]\ninterval=1h\noffline_after=1h\n",
     [](Clockd::Config &c, const QString &) { c.interval = c.offlineAfter = 1h; }},
    {"offline_after_a_day", "[collect]\noffline_after=24h\n",
     [](Clockd::Config &c, const QString &) { c.offlineAfter = 24h; }},
    {"clear_keep", "[collect]\nclear=keep\n",
     [](Clockd::Config &c, const QString &) { c.clear = Clockd::ClearMode::Keep; }},
    {"max_drift_in_minutes", "[collect]\nmax_drift=2m\n",
     [](Clockd::Config &c, const QString &) { c.maxDrift = 120s; }},
    {"max_drift_a_day", "[collect]\nmax_drift=86400\n",
     [](Clockd::Config &c, const QString &) { c.maxDrift = 86400s; }},
    {"workers_one", "[collect]\nworkers=1\n", [](Clockd::Config &c, const QString &) { c.workers = 1; }},
    {"workers_most", "[collect]\nworkers=256\n", [](Clockd::Config &c, const QString &) { c.workers = 256; }},
    {"timeout_a_minute", "[collect]\ntimeout=60s\n",
     [](Clockd::Config &c, const QString &) { c.timeout = 60s; }},
    {"listen_ipv6_loopback", "[http]\nlisten=[::1]:8080\n",
     [](Clockd::Config &c, const QString &) {
         c.listenHost = "::1";
         c.listenPort = 8080;
     }},
    {"listen_localhost", "[http]\nlisten=localhost:1\n",
     [](Clockd::Config &c, const QString &) {
         c.listenHost = "localhost";
         c.listenPort = 1;
     }},
    {"listen_other_loopback_address", "[http]\nlisten=127.0.0.2:65535\n",
     [](Clockd::Config &c, const QString &) {
         c.listenHost = "127.0.0.2";
         c.listenPort = 65535;
     }},
    {"listen_beyond_loopback_allowed_plain", "[http]\nlisten=0.0.0.0:9464\nallow_plain_http=true\n",
     [](Clockd::Config &c, const QString &) {
         c.listenHost = "0.0.0.0";
         c.allowPlainHttp = true;
     }},
    {"console_folder", "[http]\nconsole=@DIR@\n",
     [](Clockd::Config &c, const QString &dir) { c.console = dir; }},
    {"console_none", "[http]\nconsole=\n", [](Clockd::Config &c, const QString &) { c.console.clear(); }},
    {"event_clients_most", "[http]\nmax_event_clients=1000\n",
     [](Clockd::Config &c, const QString &) { c.maxEventClients = 1000; }},
    {"console_of_the_package_missing_here", "[http]\nconsole=/usr/share/clocktool/console\n",
     [](Clockd::Config &, const QString &) {}},
    {"listen_beyond_loopback_with_tls",
     "[http]\nlisten=[::]:443\ntls_cert=@DIR@/cert.pem\ntls_key=@DIR@/key.pem\n",
     [](Clockd::Config &c, const QString &dir) {
         c.listenHost = "::";
         c.listenPort = 443;
         c.tlsCert = dir + "/cert.pem";
         c.tlsKey = dir + "/key.pem";
     }},
    // [events]
    {"retention_an_hour", "[events]\nretention=1h\n",
     [](Clockd::Config &c, const QString &) { c.events.retention = 3600s; }},
    {"retention_in_days", "[events]\nretention=30d\n",
     [](Clockd::Config &c, const QString &) { c.events.retention = std::chrono::hours(30 * 24); }},
    {"retention_a_year", "[events]\nretention=365d\n",
     [](Clockd::Config &c, const QString &) { c.events.retention = std::chrono::hours(365 * 24); }},
    {"outbox_alarm_one", "[events]\noutbox_alarm=1\n",
     [](Clockd::Config &c, const QString &) { c.events.outboxAlarm = 1; }},
    {"outbox_alarm_most", "[events]\noutbox_alarm=1000000000\n",
     [](Clockd::Config &c, const QString &) { c.events.outboxAlarm = 1000000000; }},
    // [mqtt]
    {"mqtt_plain", "[mqtt]\nbroker=mqtt://127.0.0.1:1883\n",
     [](Clockd::Config &c, const QString &) { c.mqtt = mqttWith("mqtt://127.0.0.1:1883"); }},
    {"mqtt_every_key",
     "[mqtt]\nbroker=mqtts://broker.example:8883\nca_file=@DIR@/ca.pem\nusername=clockd\n"
     "password_file=@DIR@/password\nclient_id=clockd north 1\ntopic_prefix=acme/attendance\nqos=0\n"
     "kinds=terminal\n",
     [](Clockd::Config &c, const QString &dir) {
         Clockd::MqttConfig m = mqttWith("mqtts://broker.example:8883");
         m.caFile = dir + "/ca.pem";
         m.username = "clockd";
         m.passwordFile = dir + "/password";
         m.clientId = "clockd north 1";
         m.topicPrefix = "acme/attendance";
         m.qos = 0;
         m.kinds = {false, false, true};
         c.mqtt = m;
     }},
    // Some brokers take a client by its name alone.
    {"mqtt_username_without_password_file", "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\n",
     [](Clockd::Config &c, const QString &) {
         c.mqtt = mqttWith("mqtt://127.0.0.1");
         c.mqtt->username = "clockd";
     }},
    {"mqtt_ipv6_broker", "[mqtt]\nbroker=mqtt://[::1]:1884\n",
     [](Clockd::Config &c, const QString &) { c.mqtt = mqttWith("mqtt://[::1]:1884"); }},
    {"mqtt_defaults_of_a_site_named_after_the_section",
     "[mqtt]\nbroker=mqtt://127.0.0.1\n[site]\nname=north-gate\n",
     [](Clockd::Config &c, const QString &) {
         c.name = "north-gate";
         c.mqtt = mqttWith("mqtt://127.0.0.1", "north-gate");
     }},
    {"mqtt_client_id_of_one", "[mqtt]\nbroker=mqtt://127.0.0.1\nclient_id=c\n",
     [](Clockd::Config &c, const QString &) {
         c.mqtt = mqttWith("mqtt://127.0.0.1");
         c.mqtt->clientId = "c";
     }},
    {"mqtt_client_id_of_128",
     "[mqtt]\nbroker=mqtt://127.0.0.1\nclient_id="
     "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
     "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc\n",
     [](Clockd::Config &c, const QString &) {
         c.mqtt = mqttWith("mqtt://127.0.0.1");
         c.mqtt->clientId = QString(128, 'c');
     }},
    {"mqtt_client_id_and_prefix_empty_take_the_defaults",
     "[mqtt]\nbroker=mqtt://127.0.0.1\nclient_id=\ntopic_prefix=\n",
     [](Clockd::Config &c, const QString &) { c.mqtt = mqttWith("mqtt://127.0.0.1"); }},
    {"mqtt_topic_prefix_of_one_level", "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix=t\n",
     [](Clockd::Config &c, const QString &) {
         c.mqtt = mqttWith("mqtt://127.0.0.1");
         c.mqtt->topicPrefix = "t";
     }},
    {"mqtt_topic_prefix_of_200_bytes_in_100_letters",
     "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix="
     "éééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé\n",
     [](Clockd::Config &c, const QString &) {
         c.mqtt = mqttWith("mqtt://127.0.0.1");
         c.mqtt->topicPrefix = QString(100, QChar(0xe9));
     }},
    {"mqtt_kinds_with_blanks", "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds= live , swipe\n",
     [](Clockd::Config &c, const QString &) {
         c.mqtt = mqttWith("mqtt://127.0.0.1");
         c.mqtt->kinds = {true, true, false};
     }},
    {"mqtt_section_in_two_headers", "[mqtt]\nbroker=mqtt://127.0.0.1\n[collect]\n[mqtt]\nqos=0\n",
     [](Clockd::Config &c, const QString &) {
         c.mqtt = mqttWith("mqtt://127.0.0.1");
         c.mqtt->qos = 0;
     }},
    // [webhook.NAME]
    {"webhook", HOOK, [](Clockd::Config &c, const QString &dir) { door(c, dir); }},
    {"webhook_every_key",
     HOOK "kinds=live,swipe,terminal\nbatch=1000\nconcurrency=16\ntimeout=5m\nca_file=@DIR@/ca.pem\n",
     [](Clockd::Config &c, const QString &dir) {
         Clockd::WebhookConfig h = door(c, dir);
         h.kinds = {true, true, true};
         h.batch = 1000;
         h.concurrency = 16;
         h.timeout = 5min;
         h.caFile = dir + "/ca.pem";
         c.webhooks.back() = h;
     }},
    {"webhook_least_batch_concurrency_and_timeout", HOOK "kinds=live\nbatch=1\nconcurrency=1\ntimeout=1s\n",
     [](Clockd::Config &c, const QString &dir) {
         Clockd::WebhookConfig h = door(c, dir);
         h.kinds = {false, true, false};
         h.concurrency = 1;
         h.timeout = 1s;
         c.webhooks.back() = h;
     }},
    {"webhook_on_loopback_over_plain_http",
     "[webhook.local_1]\nurl=http://127.0.0.1:8080/hook\nsecret_file=@DIR@/password\n",
     [](Clockd::Config &c, const QString &dir) {
         c.webhooks.push_back(hookWith("local_1", "http://127.0.0.1:8080/hook", dir + "/password"));
     }},
    {"webhook_name_of_64",
     "[webhook.hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh]\n"
     "url=https://hooks.example/x\nsecret_file=@DIR@/password\n",
     [](Clockd::Config &c, const QString &dir) {
         c.webhooks.push_back(hookWith(QString(64, 'h'), "https://hooks.example/x", dir + "/password"));
     }},
    {"several_webhooks_in_the_order_of_their_sections",
     "[webhook.gate-2]\nurl=https://gate.example/in\nsecret_file=@DIR@/password\nbatch=50\n" HOOK
     "[webhook.Gate-2]\nurl=https://other.example/in\nsecret_file=@DIR@/password\n",
     [](Clockd::Config &c, const QString &dir) {
         c.webhooks.push_back(hookWith("gate-2", "https://gate.example/in", dir + "/password"));
         c.webhooks.back().batch = 50;
         door(c, dir);
         c.webhooks.push_back(hookWith("Gate-2", "https://other.example/in", dir + "/password"));
     }},
    {"webhook_in_two_headers_is_one",
     "[webhook.door]\nurl=https://hooks.example/clocktool\n[mqtt]\nbroker=mqtt://127.0.0.1\n"
     "[webhook.door]\nsecret_file=@DIR@/password\n",
     [](Clockd::Config &c, const QString &dir) {
         c.mqtt = mqttWith("mqtt://127.0.0.1");
         door(c, dir);
     }},
};

#undef HOOK

INSTANTIATE_TEST_SUITE_P(Clockd, ClockdGoodConfig, testing::ValuesIn(kGoodCases), goodCaseName);

TEST_F(ClockdConfigTest, ReadsCrLfLinesAndAByteOrderMark)
{
    const Clockd::LoadedConfig loaded =
        read("\xEF\xBB\xBF[site]\r\ndevices=@DIR@/Config.ini\r\nname=north\r\n[collect]\r\nworkers=oops\r\n");
    const auto found = errors(loaded);
    ASSERT_EQ(found.size(), 1u) << allText(loaded).toStdString();
    EXPECT_EQ(found[0].line, 5);
    EXPECT_EQ(loaded.config.name, "north");
}

// A NUL cannot be written in the tables' texts.
TEST_F(ClockdConfigTest, ATopicPrefixWithANulIsRefused)
{
    configPath = write(QStringLiteral("clockd.conf"),
                       expand("[site]\ndevices=@DIR@/Config.ini\n[mqtt]\nbroker=mqtt://127.0.0.1\n") +
                           QByteArray("topic_prefix=a\0b\n", 17));
    const Clockd::LoadedConfig loaded = Clockd::readConfig(configPath);
    const auto found = errors(loaded);
    ASSERT_EQ(found.size(), 1u) << allText(loaded).toStdString();
    EXPECT_EQ(found[0].line, 5);
    EXPECT_TRUE(found[0].text.contains("topic_prefix= holds a NUL character")) << found[0].text.toStdString();
}

// --- warnings of events --------------------------------------------------------------

struct EventsWarningCase {
    const char *name;
    const char *text; // after "[site]\ndevices=@DIR@/Config.ini\n"
    int line;         // of the one warning; -1: none
    const char *phrase;
};

void PrintTo(const EventsWarningCase &c, std::ostream *os) { *os << c.name; }

std::string eventsWarningCaseName(const testing::TestParamInfo<EventsWarningCase> &info)
{
    return info.param.name;
}

class ClockdEventsWarning : public ClockdConfigTest, public testing::WithParamInterface<EventsWarningCase> {};

// A setting that works but is likely a mistake is said, and clockd runs.
TEST_P(ClockdEventsWarning, IsSaidOnItsLine)
{
    const QByteArray text = QByteArray("[site]\ndevices=@DIR@/Config.ini\n") + GetParam().text;
    const Clockd::LoadedConfig loaded = read(text.constData());
    EXPECT_TRUE(loaded.ok()) << allText(loaded).toStdString();
    if (GetParam().line < 0) {
        EXPECT_TRUE(loaded.problems.empty()) << allText(loaded).toStdString();
        return;
    }
    ASSERT_EQ(loaded.problems.size(), 1u) << allText(loaded).toStdString();
    EXPECT_TRUE(loaded.problems[0].warning);
    EXPECT_EQ(loaded.problems[0].line, GetParam().line);
    EXPECT_TRUE(loaded.problems[0].text.contains(QString::fromUtf8(GetParam().phrase)))
        << loaded.problems[0].text.toStdString();
}

#define SECRET "secret_file=@DIR@/password\n"

// clang-format off
const EventsWarningCase kEventsWarningCases[] = {
    {"mqtt_ca_file_without_tls", "[mqtt]\nbroker=mqtt://broker.example\nca_file=@DIR@/ca.pem\n", 5, "ca_file= has no use with mqtt:// (no TLS): ignored"},
    // Unused, so not looked for.
    {"mqtt_missing_ca_file_without_tls", "[mqtt]\nbroker=mqtt://broker.example\nca_file=@DIR@/none.pem\n", 5, "ca_file= has no use with mqtt://"},
    {"mqtt_ca_file_with_tls", "[mqtt]\nbroker=mqtts://broker.example\nca_file=@DIR@/ca.pem\n", -1, ""},
    {"mqtt_plain_beyond_loopback", "[mqtt]\nbroker=mqtt://broker.example\n", -1, ""},
    {"webhook_plain_http_beyond_loopback", "[webhook.door]\nurl=http://hooks.example/clocktool\n" SECRET, 4, "url= is plain http:// to hooks.example, beyond this machine"},
    {"webhook_plain_http_in_capitals", "[webhook.door]\nurl=HTTP://10.1.2.3:8080/in\n" SECRET, 4, "plain http:// to 10.1.2.3"},
    {"webhook_plain_http_on_ipv6_loopback", "[webhook.door]\nurl=http://[::1]:8080/in\n" SECRET, -1, ""},
    {"webhook_plain_http_on_localhost", "[webhook.door]\nurl=http://localhost:8080/in\n" SECRET, -1, ""},
    {"webhook_plain_http_on_another_loopback_address", "[webhook.door]\nurl=http://127.0.0.2/in\n" SECRET, -1, ""},
    {"webhook_https_beyond_loopback", "[webhook.door]\nurl=https://hooks.example/clocktool\n" SECRET, -1, ""},
    {"webhook_ca_file_without_tls", "[webhook.door]\nurl=http://127.0.0.1/in\n" SECRET "ca_file=@DIR@/none.pem\n", 6, "ca_file= has no use with an http:// URL (no TLS): ignored"},
};
// clang-format on

#undef SECRET

INSTANTIATE_TEST_SUITE_P(Clockd, ClockdEventsWarning, testing::ValuesIn(kEventsWarningCases),
                         eventsWarningCaseName);

// --- the device list ---------------------------------------------------------------

TEST_F(ClockdConfigTest, EntriesThatDoNotParseAreWarningsOnTheirLinesAndTheOthersRun)
{
    const QString list = write("site.ini", "; the site\n"
                                           "[Clock]\n"
                                           "01,127.0.0.1,8000=1\n"
                                           "1,COM3,9600=1\n"
                                           "02,127.0.0.1,8000=0\n"
                                           "03,COM3,4800=1\n"
                                           "04,COM3,9600\n"
                                           "05,10.0.0.256,8000=1\n");
    const Clockd::LoadedConfig loaded = read("[site]\ndevices=@DIR@/site.ini\n");
    EXPECT_TRUE(loaded.ok());
    ASSERT_EQ(loaded.problems.size(), 3u) << allText(loaded).toStdString();
    const int lines[] = {4, 6, 8};
    const char *phrases[] = {"entry 1,COM3,9600 is left out: the device number",
                             "entry 03,COM3,4800 is left out: the baud rate",
                             "entry 05,10.0.0.256,8000 is left out"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Clockd::ConfigProblem &p = loaded.problems[i];
        EXPECT_TRUE(p.warning);
        EXPECT_EQ(p.line, lines[i]);
        EXPECT_EQ(p.file, list);
        EXPECT_TRUE(p.text.contains(phrases[i])) << p.text.toStdString();
        EXPECT_TRUE(Clockd::problemText(configPath, p)
                        .startsWith(list + ':' + QString::number(lines[i]) + ": warning: entry "));
    }
    ASSERT_EQ(loaded.entries.size(), 3u);
    EXPECT_EQ(loaded.entries[0].text, "01,127.0.0.1,8000");
    EXPECT_EQ(loaded.entries[0].line, 3);
    EXPECT_TRUE(loaded.entries[0].ticked);
    EXPECT_EQ(loaded.entries[0].endpoint, "127.0.0.1:8000");
    EXPECT_EQ(loaded.entries[1].text, "02,127.0.0.1,8000");
    EXPECT_EQ(loaded.entries[1].line, 5);
    EXPECT_FALSE(loaded.entries[1].ticked);
    EXPECT_EQ(loaded.entries[1].endpoint, "127.0.0.1:8000");
    EXPECT_EQ(loaded.entries[2].text, "04,COM3,9600");
    EXPECT_EQ(loaded.entries[2].line, 7);
    EXPECT_FALSE(loaded.entries[2].ticked); // a line without "=" is not ticked
    EXPECT_EQ(loaded.entries[2].endpoint, "COM3");
}

TEST_F(ClockdConfigTest, TickedTakesOnlyTheTickedEntries)
{
    write("site.ini", "[Clock]\n01,127.0.0.1,8000=0\n02,127.0.0.2,8000=1\n03,127.0.0.3,8000=7\n");
    const Clockd::LoadedConfig loaded = read("[site]\ndevices=@DIR@/site.ini\nticked=true\n");
    EXPECT_TRUE(loaded.problems.empty()) << allText(loaded).toStdString();
    ASSERT_EQ(loaded.entries.size(), 2u);
    EXPECT_EQ(loaded.entries[0].text, "02,127.0.0.2,8000");
    EXPECT_EQ(loaded.entries[1].text, "03,127.0.0.3,8000");
}

struct EmptyListCase {
    const char *name;
    const char *list;
    const char *ticked;
    const char *phrase;
};

void PrintTo(const EmptyListCase &c, std::ostream *os) { *os << c.name; }

std::string emptyListCaseName(const testing::TestParamInfo<EmptyListCase> &info) { return info.param.name; }

class ClockdEmptyDeviceList : public ClockdConfigTest, public testing::WithParamInterface<EmptyListCase> {};

// Nothing to collect is worth a word, but the service may still start (and
// serve its status) while the list is being filled.
TEST_P(ClockdEmptyDeviceList, IsAWarningOnTheDevicesLine)
{
    write("site.ini", GetParam().list);
    const QByteArray text = QByteArray("[site]\ndevices=@DIR@/site.ini\nticked=") + GetParam().ticked + "\n";
    const Clockd::LoadedConfig loaded = read(text.constData());
    EXPECT_TRUE(loaded.ok());
    ASSERT_FALSE(loaded.problems.empty());
    const Clockd::ConfigProblem &first = loaded.problems.front();
    EXPECT_TRUE(first.warning);
    EXPECT_EQ(first.line, 2);
    EXPECT_TRUE(first.text.contains(GetParam().phrase)) << first.text.toStdString();
}

const EmptyListCase kEmptyListCases[] = {
    {"empty_file", "", "false", "holds no entry to collect (section [Clock])"},
    {"other_section", "[Other]\n01,COM3,9600=1\n", "false", "holds no entry to collect"},
    {"none_ticked", "[Clock]\n01,COM3,9600=0\n", "true", "holds no ticked entry to collect"},
    {"only_bad_entries", "[Clock]\n1,COM3,9600=1\n", "false", "holds no entry to collect"},
};
INSTANTIATE_TEST_SUITE_P(Clockd, ClockdEmptyDeviceList, testing::ValuesIn(kEmptyListCases),
                         emptyListCaseName);

// --- passwords ---------------------------------------------------------------------

struct PasswordCase {
    const char *name;
    const char *text; // @PW@: the password
    mode_t mode;
};

void PrintTo(const PasswordCase &c, std::ostream *os) { *os << c.name; }

std::string passwordCaseName(const testing::TestParamInfo<PasswordCase> &info) { return info.param.name; }

class ClockdPasswordPlace : public ClockdConfigTest, public testing::WithParamInterface<PasswordCase> {};

// Wherever a password is written, right or wrong, no message shows it; and
// each place gives at least one message, so the check is not vacuous.
TEST_P(ClockdPasswordPlace, IsInNoMessage)
{
    const QByteArray text = QByteArray(GetParam().text).replace("@PW@", kPassword);
    const Clockd::LoadedConfig loaded = read(text.constData(), GetParam().mode);
    ASSERT_FALSE(loaded.problems.empty());
    for (const Clockd::ConfigProblem &p : loaded.problems)
        EXPECT_FALSE(Clockd::problemText(configPath, p).contains(kPassword)) << p.text.toStdString();
}

#define SITE "[site]\ndevices=@DIR@/Config.ini\n"

// clang-format off
const PasswordCase kPasswordCases[] = {
    {"in_the_archive_uri", SITE "archive=postgresql://clockd:@PW@@db/records\n", 0600},
    {"in_the_uri_of_a_config_others_read", SITE "archive=postgresql://clockd:@PW@@db/records\n", 0644},
    {"in_a_uri_with_a_bad_port", SITE "archive=postgresql://clockd:@PW@@db:0/records\n", 0600},
    {"in_a_uri_with_an_unknown_option", SITE "archive=postgresql://clockd:@PW@@db/records?ssl=1\n", 0600},
    {"in_a_uri_without_database", SITE "archive=postgresql://clockd:@PW@@db\n", 0600},
    {"raw_slash_in_the_password", SITE "archive=postgresql://clockd:a/@PW@@db/records\n", 0600},
    {"in_a_uri_given_twice", SITE "archive=postgresql://clockd:@PW@@db/records\narchive=postgresql://clockd:@PW@@db/other\n", 0600},
    {"beside_a_password_file", SITE "archive=postgresql://clockd:@PW@@db/records\narchive_password_file=@DIR@/password\n", 0644},
    {"in_another_key", SITE "name=postgresql://clockd:@PW@@db/records\n", 0600},
    {"in_another_section", SITE "[collect]\narchive=postgresql://clockd:@PW@@db/records\n", 0600},
    {"before_any_section", "archive=postgresql://clockd:@PW@@db/records\n" SITE, 0600},
    {"as_a_line_without_key", SITE "postgresql://clockd:@PW@@db/records\n", 0600},
    {"as_a_key", SITE "postgresql://clockd:@PW@@db/records?schema=x\n", 0600},
    {"in_the_listen_address", SITE "[http]\nlisten=postgresql://clockd:@PW@@db/records\n", 0600},
    {"as_an_unknown_section", SITE "[postgresql://clockd:@PW@@db/records]\n", 0600},
    {"in_a_duration", SITE "[collect]\ninterval=postgresql://clockd:@PW@@db/records\n", 0600},
    {"in_the_password_file_only", SITE "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@/password\nname=?\n", 0644},
    {"in_a_password_file_too_long", SITE "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@/long-password\n", 0600},
    {"in_the_broker_address", SITE "[mqtt]\nbroker=mqtts://clockd:@PW@@broker.example\n", 0600},
    {"in_a_broker_address_with_a_bad_port", SITE "[mqtt]\nbroker=mqtt://clockd:@PW@@broker.example:0\n", 0600},
    {"in_a_broker_address_of_another_scheme", SITE "[mqtt]\nbroker=https://clockd:@PW@@broker.example\n", 0600},
    {"in_the_broker_address_given_twice", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nbroker=mqtt://clockd:@PW@@broker.example\n", 0600},
    {"in_a_topic_prefix", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\ntopic_prefix=mqtt://clockd:@PW@@broker.example/\n", 0600},
    {"in_the_kinds", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nkinds=https://clockd:@PW@@hooks.example\n", 0600},
    {"in_the_mqtt_password_file", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=@DIR@/password\nca_file=@DIR@/ca.pem\n", 0600},
    {"in_an_mqtt_password_file_others_read", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=@DIR@/password\nqos=2\n", 0644},
    {"in_an_mqtt_password_file_too_long", SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=@DIR@/long-password\n", 0600},
    {"in_the_hook_url", SITE "[webhook.door]\nurl=https://clockd:@PW@@hooks.example/x\nsecret_file=@DIR@/password\n", 0600},
    {"in_a_hook_url_with_a_bad_port", SITE "[webhook.door]\nurl=https://clockd:@PW@@hooks.example:99999/x\nsecret_file=@DIR@/password\n", 0600},
    {"in_a_hook_url_of_another_scheme", SITE "[webhook.door]\nurl=ftp://clockd:@PW@@hooks.example/x\nsecret_file=@DIR@/password\n", 0600},
    {"in_a_hook_url_without_its_secret_file", SITE "[webhook.door]\nurl=https://clockd:@PW@@hooks.example/x\n", 0600},
    {"in_the_hook_secret_file", SITE "[webhook.door]\nurl=http://hooks.example/x\nsecret_file=@DIR@/password\n", 0600},
    {"in_a_hook_secret_file_too_long", SITE "[webhook.door]\nurl=https://hooks.example/x\nsecret_file=@DIR@/long-password\n", 0600},
    {"as_a_hook_name", SITE "[webhook.https://clockd:@PW@@hooks.example]\n", 0600},
};
// clang-format on

#undef SITE

INSTANTIATE_TEST_SUITE_P(Clockd, ClockdPasswordPlace, testing::ValuesIn(kPasswordCases), passwordCaseName);

TEST_F(ClockdConfigTest, APasswordInTheUriIsTakenWithAWarning)
{
    const Clockd::LoadedConfig loaded = read("[site]\n"
                                             "devices=@DIR@/Config.ini\n"
                                             "archive=postgresql://clockd:pw@db/records\n");
    EXPECT_TRUE(loaded.ok());
    ASSERT_EQ(loaded.problems.size(), 1u) << allText(loaded).toStdString();
    EXPECT_TRUE(loaded.problems[0].warning);
    EXPECT_EQ(loaded.problems[0].line, 3);
    EXPECT_TRUE(loaded.problems[0].text.contains("archive_password_file="));
    EXPECT_EQ(loaded.config.archive, "postgresql://clockd:pw@db/records");
}

struct ModeCase {
    const char *name;
    const char *text;
    mode_t configMode;
    mode_t
        secretMode; // of the password file (also the broker's password and a hook's secret) and the TLS key
    int line;       // of the one warning about a mode; -1: none
    const char *phrase;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

std::string modeCaseName(const testing::TestParamInfo<ModeCase> &info) { return info.param.name; }

class ClockdFileMode : public ClockdConfigTest, public testing::WithParamInterface<ModeCase> {};

// "Readable by every user" is the mode bit for others (0004): a group that
// may read the file (root:clockd 0640) is how a service's secrets are kept.
TEST_P(ClockdFileMode, WarnsOfASecretEveryUserCanRead)
{
    write("password", "pw\n", GetParam().secretMode);
    write("key.pem", "key\n", GetParam().secretMode);
    const Clockd::LoadedConfig loaded = read(GetParam().text, GetParam().configMode);
    EXPECT_TRUE(loaded.ok()) << allText(loaded).toStdString();
    std::vector<Clockd::ConfigProblem> modeWarnings;
    for (const Clockd::ConfigProblem &p : loaded.problems)
        if (p.text.contains("readable by every user"))
            modeWarnings.push_back(p);
    if (GetParam().line < 0) {
        EXPECT_TRUE(modeWarnings.empty()) << allText(loaded).toStdString();
        return;
    }
    ASSERT_EQ(modeWarnings.size(), 1u) << allText(loaded).toStdString();
    EXPECT_TRUE(modeWarnings[0].warning);
    EXPECT_EQ(modeWarnings[0].line, GetParam().line);
    EXPECT_TRUE(modeWarnings[0].text.contains(QString::fromUtf8(expand(GetParam().phrase))))
        << modeWarnings[0].text.toStdString();
}

#define SITE "[site]\ndevices=@DIR@/Config.ini\n"
#define URI_PASSWORD SITE "archive=postgresql://clockd:pw@db/records\n"
#define PASSWORD_FILE SITE "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@/password\n"
#define TLS SITE "[http]\ntls_cert=@DIR@/cert.pem\ntls_key=@DIR@/key.pem\n"
#define MQTT_PASSWORD SITE "[mqtt]\nbroker=mqtt://127.0.0.1\nusername=clockd\npassword_file=@DIR@/password\n"
#define HOOK_SECRET SITE "[webhook.door]\nurl=https://hooks.example\nsecret_file=@DIR@/password\n"

// clang-format off
const ModeCase kModeCases[] = {
    {"config_with_password_read_by_others", URI_PASSWORD, 0644, 0600, 0, "chmod o-r"},
    {"config_with_password_read_by_its_group", URI_PASSWORD, 0640, 0600, -1, ""},
    {"config_without_password_read_by_others", SITE, 0644, 0600, -1, ""},
    {"password_file_read_by_others", PASSWORD_FILE, 0600, 0604, 4, "archive_password_file="},
    {"password_file_read_by_its_group", PASSWORD_FILE, 0644, 0640, -1, ""},
    {"tls_key_read_by_others", TLS, 0644, 0644, 5, "tls_key="},
    {"tls_key_read_by_its_group", TLS, 0644, 0640, -1, ""},
    {"mqtt_password_file_read_by_others", MQTT_PASSWORD, 0644, 0644, 6, "password_file=@DIR@/password is readable by every user: chmod o-r"},
    {"mqtt_password_file_read_by_its_group", MQTT_PASSWORD, 0644, 0640, -1, ""},
    {"hook_secret_file_read_by_others", HOOK_SECRET, 0644, 0604, 5, "secret_file=@DIR@/password is readable by every user: chmod o-r"},
    {"hook_secret_file_read_by_its_group", HOOK_SECRET, 0644, 0640, -1, ""},
};
// clang-format on

#undef HOOK_SECRET
#undef MQTT_PASSWORD
#undef TLS
#undef PASSWORD_FILE
#undef URI_PASSWORD
#undef SITE

INSTANTIATE_TEST_SUITE_P(Clockd, ClockdFileMode, testing::ValuesIn(kModeCases), modeCaseName);

TEST_F(ClockdConfigTest, APasswordFileWithAnSqliteArchiveIsAWarning)
{
    const Clockd::LoadedConfig loaded =
        read("[site]\ndevices=@DIR@/Config.ini\narchive_password_file=@DIR@/password\n");
    EXPECT_TRUE(loaded.ok());
    ASSERT_EQ(loaded.problems.size(), 1u);
    EXPECT_EQ(loaded.problems[0].line, 3);
    EXPECT_TRUE(loaded.problems[0].text.contains("no use with an SQLite archive"));
}

struct ConsoleCase {
    const char *name;
    const char *console; // the value of console=, @DIR@ the fixture's folder
    const char *warning; // the one warning's text; nullptr: none
};

void PrintTo(const ConsoleCase &c, std::ostream *os) { *os << c.name; }

const ConsoleCase kConsoleCases[] = {
    {"missing_folder", "@DIR@/none", "console=@DIR@/none is no folder: no console is served until it is"},
    {"a_file", "@DIR@/Config.ini", "console=@DIR@/Config.ini is no folder"},
    {"a_folder", "@DIR@", nullptr},
    {"none", "", nullptr},
    // The package's own, which a machine without the console need not have.
    {"the_packages_folder", "/usr/share/clocktool/console", nullptr},
};

class ClockdConsoleFolder : public ClockdConfigTest, public testing::WithParamInterface<ConsoleCase> {};

TEST_P(ClockdConsoleFolder, NotThereIsAWarningOnItsLine)
{
    const QByteArray text =
        QByteArray("[site]\ndevices=@DIR@/Config.ini\n[http]\nconsole=") + GetParam().console + '\n';
    const Clockd::LoadedConfig loaded = read(text.constData());
    EXPECT_TRUE(loaded.ok()) << allText(loaded).toStdString();
    if (!GetParam().warning) {
        EXPECT_TRUE(loaded.problems.empty()) << allText(loaded).toStdString();
        return;
    }
    ASSERT_EQ(loaded.problems.size(), 1u) << allText(loaded).toStdString();
    EXPECT_TRUE(loaded.problems[0].warning);
    EXPECT_EQ(loaded.problems[0].line, 4);
    EXPECT_TRUE(loaded.problems[0].text.startsWith(QString::fromUtf8(expand(GetParam().warning))))
        << loaded.problems[0].text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Clockd, ClockdConsoleFolder, testing::ValuesIn(kConsoleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- the location to open ------------------------------------------------------------

struct LocationCase {
    const char *name;
    const char *archive;
    const char *password; // the password file's first line
};

void PrintTo(const LocationCase &c, std::ostream *os) { *os << c.name; }

std::string locationCaseName(const testing::TestParamInfo<LocationCase> &info) { return info.param.name; }

class ClockdArchiveLocation : public ClockdConfigTest, public testing::WithParamInterface<LocationCase> {};

// The password reaches the connection as the location's password, whatever
// it holds, and every other part of the location stays as it was.
TEST_P(ClockdArchiveLocation, TakesThePasswordFilesFirstLine)
{
    Clockd::Config config;
    config.archive = QString::fromUtf8(GetParam().archive);
    config.archivePasswordFile = write("pw", QByteArray(GetParam().password) + "\r\nsecond line\n");
    QString error;
    const std::optional<QString> location = config.archiveLocationWithPassword(&error);
    ASSERT_TRUE(location.has_value()) << error.toStdString();
    const auto merged = Archive::parsePostgresLocation(*location, &error);
    ASSERT_TRUE(merged.has_value()) << error.toStdString();
    const auto original = Archive::parsePostgresLocation(config.archive, &error);
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(merged->password, QString::fromUtf8(GetParam().password));
    EXPECT_EQ(merged->user, original->user);
    EXPECT_EQ(merged->host, original->host);
    EXPECT_EQ(merged->port, original->port);
    EXPECT_EQ(merged->database, original->database);
    EXPECT_EQ(merged->schema, original->schema);
}

const LocationCase kLocationCases[] = {
    {"plain", "postgresql://clockd@db.example.org/records", "secret"},
    {"without_user", "postgresql://db.example.org/records", "secret"},
    {"replacing_the_uris_password", "postgresql://clockd:old@db/records", "new"},
    {"with_port_and_schema", "postgresql://clockd@db:5433/records?schema=site1", "secret"},
    {"ipv6_host", "postgresql://clockd@[::1]:5432/records", "secret"},
    {"short_scheme", "postgres://clockd@db/records", "secret"},
    {"password_of_uri_characters", "postgresql://clockd@db/records", "a@b:c/d?e%f&g=h#i j"},
    {"password_not_ascii", "postgresql://clockd@db/records", "pässwört"},
};
INSTANTIATE_TEST_SUITE_P(Clockd, ClockdArchiveLocation, testing::ValuesIn(kLocationCases), locationCaseName);

TEST_F(ClockdConfigTest, TheLocationWithoutAPasswordFileIsTheArchive)
{
    Clockd::Config config;
    QString error;
    EXPECT_EQ(config.archiveLocationWithPassword(&error), config.archive);
    config.archive = "postgresql://clockd:pw@db/records";
    EXPECT_EQ(config.archiveLocationWithPassword(&error), config.archive);
    config.archivePasswordFile = path("password"); // an SQLite archive has no password
    config.archive = "/srv/records.sqlite";
    EXPECT_EQ(config.archiveLocationWithPassword(&error), config.archive);
}

TEST_F(ClockdConfigTest, ThePasswordOfTheLongestLineIsTakenWhole)
{
    Clockd::Config config;
    config.archive = "postgresql://clockd@db/records";
    config.archivePasswordFile = path("longest-password");
    QString error;
    const std::optional<QString> location = config.archiveLocationWithPassword(&error);
    ASSERT_TRUE(location.has_value()) << error.toStdString();
    const auto parts = Archive::parsePostgresLocation(*location, &error);
    ASSERT_TRUE(parts.has_value()) << error.toStdString();
    EXPECT_EQ(parts->password, QString(4096, 'p'));
}

TEST_F(ClockdConfigTest, APasswordFileGoneSinceTheCheckIsAnErrorNamingIt)
{
    Clockd::Config config;
    config.archive = "postgresql://clockd@db/records";
    config.archivePasswordFile = path("gone");
    QString error;
    EXPECT_EQ(config.archiveLocationWithPassword(&error), std::nullopt);
    EXPECT_EQ(error, "archive_password_file=" + path("gone") + ": no such file");
}

// --- secret files ------------------------------------------------------------------

struct SecretFileCase {
    const char *name;
    QByteArray content;
    std::optional<QByteArray> secret; // nullopt: refused
    const char *phrase;               // of the error
};

void PrintTo(const SecretFileCase &c, std::ostream *os) { *os << c.name; }

std::string secretFileCaseName(const testing::TestParamInfo<SecretFileCase> &info) { return info.param.name; }

class ClockdSecretFile : public ClockdConfigTest, public testing::WithParamInterface<SecretFileCase> {};

// The secret is the first line as written, blanks and all; an error names
// the file and never holds what it read.
TEST_P(ClockdSecretFile, IsTheFirstLine)
{
    const QString file = write("secret", GetParam().content);
    QString error;
    const std::optional<QByteArray> secret = Clockd::readSecretFile(file, &error);
    EXPECT_EQ(secret, GetParam().secret) << error.toStdString();
    if (GetParam().secret)
        return;
    EXPECT_TRUE(error.startsWith(file + ": ")) << error.toStdString();
    EXPECT_TRUE(error.contains(GetParam().phrase)) << error.toStdString();
    EXPECT_FALSE(error.contains(kPassword)) << error.toStdString();
}

const SecretFileCase kSecretFileCases[] = {
    {"line_end", "k3y\nsecond line\n", "k3y", ""},
    {"cr_lf", "k3y\r\nsecond\r\n", "k3y", ""},
    {"no_line_end", "k3y", "k3y", ""},
    {"blanks_kept", " k 3y\t\n", " k 3y\t", ""},
    {"bytes_not_utf8", "\xff\xfe\x01\n", "\xff\xfe\x01", ""},
    {"longest", QByteArray(4096, 'k') + "\n", QByteArray(4096, 'k'), ""},
    {"longest_without_line_end", QByteArray(4096, 'k'), QByteArray(4096, 'k'), ""},
    {"too_long", QByteArray(kPassword).repeated(456) + "\n", std::nullopt, "longer than 4096 bytes"},
    {"empty_first_line", "\n" + QByteArray(kPassword) + "\n", std::nullopt, "its first line is empty"},
    {"empty_file", "", std::nullopt, "its first line is empty"},
    {"only_cr_lf", "\r\n", std::nullopt, "its first line is empty"},
};
INSTANTIATE_TEST_SUITE_P(Clockd, ClockdSecretFile, testing::ValuesIn(kSecretFileCases), secretFileCaseName);

struct SecretPathCase {
    const char *name;
    const char *file; // in the fixture's folder
    const char *phrase;
};

void PrintTo(const SecretPathCase &c, std::ostream *os) { *os << c.name; }

std::string secretPathCaseName(const testing::TestParamInfo<SecretPathCase> &info) { return info.param.name; }

class ClockdSecretPath : public ClockdConfigTest, public testing::WithParamInterface<SecretPathCase> {};

TEST_P(ClockdSecretPath, IsRefusedNamingIt)
{
    QString error;
    EXPECT_EQ(Clockd::readSecretFile(path(GetParam().file), &error), std::nullopt);
    EXPECT_EQ(error, path(GetParam().file) + ": " + GetParam().phrase);
}

const SecretPathCase kSecretPathCases[] = {
    {"missing", "none", "no such file"},
    {"a_folder", ".", "not a regular file"},
    {"a_fifo", "fifo", "not a regular file"},
};
INSTANTIATE_TEST_SUITE_P(Clockd, ClockdSecretPath, testing::ValuesIn(kSecretPathCases), secretPathCaseName);

// --- messages --------------------------------------------------------------------

struct TextCase {
    const char *name;
    Clockd::ConfigProblem problem;
    const char *text;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

std::string textCaseName(const testing::TestParamInfo<TextCase> &info) { return info.param.name; }

class ClockdProblemText : public testing::TestWithParam<TextCase> {};

TEST_P(ClockdProblemText, NamesTheFileAndLine)
{
    EXPECT_EQ(Clockd::problemText("/etc/clocktool/clockd.conf", GetParam().problem), GetParam().text);
}

const TextCase kTextCases[] = {
    {"error_on_a_line", {3, "bad", false, {}}, "/etc/clocktool/clockd.conf:3: bad"},
    {"error_of_no_line", {0, "no such file", false, {}}, "/etc/clocktool/clockd.conf: no such file"},
    {"warning_on_a_line", {7, "note", true, {}}, "/etc/clocktool/clockd.conf:7: warning: note"},
    {"warning_of_no_line", {0, "note", true, {}}, "/etc/clocktool/clockd.conf: warning: note"},
    {"warning_of_the_device_list",
     {4, "entry", true, "/etc/clocktool/Config.ini"},
     "/etc/clocktool/Config.ini:4: warning: entry"},
};
INSTANTIATE_TEST_SUITE_P(Clockd, ClockdProblemText, testing::ValuesIn(kTextCases), textCaseName);

} // namespace
