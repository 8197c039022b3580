// clockd's configuration: the defaults, every check with the line it names,
// the device list's entries and warnings, and passwords kept out of every
// message.
#include "clockd/ClockdConfig.h"

#include "archive/ArchiveLocation.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const char *const kPassword = "S3cr3t-Pw";

// A folder with the files a configuration names: a device list, a password
// file, a TLS certificate and key, a FIFO. "@DIR@" in a text stands for it.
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
    const char *text; // @DIR@: the fixture's folder
    int line;         // the line the one error names; 0: none
    const char *phrase;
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
    EXPECT_TRUE(found[0].text.contains(QString::fromUtf8(GetParam().phrase))) << found[0].text.toStdString();
}

#define SITE "[site]\ndevices=@DIR@/Config.ini\n" // lines 1 and 2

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
    {"password_file_relative", SITE "archive=postgresql://clockd@db/records\narchive_password_file=password\n", 4, "wants an absolute path"},
    // [collect]
    {"interval_too_short", SITE "[collect]\ninterval=50ms\n", 4, "interval=50ms: wants a duration from 100ms to 1h"},
    {"interval_too_long", SITE "[collect]\ninterval=2h\noffline_after=24h\n", 4, "from 100ms to 1h"},
    {"interval_no_duration", SITE "[collect]\ninterval=soon\n", 4, "wants a duration: a number and ms, s, m or h"},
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
    {"console_relative", SITE "[http]\nconsole=console\n", 4, "console=console: wants an absolute path"},
};
// clang-format on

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
                                             "archive_password_file=@DIR@/unreadable-password\n");
    const auto found = errors(loaded);
    ASSERT_EQ(found.size(), 2u) << allText(loaded).toStdString();
    EXPECT_EQ(found[0].line, 2);
    EXPECT_TRUE(found[0].text.contains("unreadable.ini: cannot be read by this user"));
    EXPECT_EQ(found[1].line, 4);
    EXPECT_TRUE(found[1].text.contains("unreadable-password: cannot be read by this user"));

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
};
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
    mode_t secretMode; // of the password file and the TLS key
    int line;          // of the one warning about a mode; -1: none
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
    EXPECT_TRUE(modeWarnings[0].text.contains(GetParam().phrase)) << modeWarnings[0].text.toStdString();
}

#define SITE "[site]\ndevices=@DIR@/Config.ini\n"
#define URI_PASSWORD SITE "archive=postgresql://clockd:pw@db/records\n"
#define PASSWORD_FILE SITE "archive=postgresql://clockd@db/records\narchive_password_file=@DIR@/password\n"
#define TLS SITE "[http]\ntls_cert=@DIR@/cert.pem\ntls_key=@DIR@/key.pem\n"

// clang-format off
const ModeCase kModeCases[] = {
    {"config_with_password_read_by_others", URI_PASSWORD, 0644, 0600, 0, "chmod o-r"},
    {"config_with_password_read_by_its_group", URI_PASSWORD, 0640, 0600, -1, ""},
    {"config_without_password_read_by_others", SITE, 0644, 0600, -1, ""},
    {"password_file_read_by_others", PASSWORD_FILE, 0600, 0604, 4, "archive_password_file="},
    {"password_file_read_by_its_group", PASSWORD_FILE, 0644, 0640, -1, ""},
    {"tls_key_read_by_others", TLS, 0644, 0644, 5, "tls_key="},
    {"tls_key_read_by_its_group", TLS, 0644, 0640, -1, ""},
};
// clang-format on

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

TEST_F(ClockdConfigTest, APasswordFileGoneSinceTheCheckIsAnErrorNamingIt)
{
    Clockd::Config config;
    config.archive = "postgresql://clockd@db/records";
    config.archivePasswordFile = path("gone");
    QString error;
    EXPECT_EQ(config.archiveLocationWithPassword(&error), std::nullopt);
    EXPECT_EQ(error, "archive_password_file=" + path("gone") + ": no such file");
}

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
