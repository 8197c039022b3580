// clockd run as a process against the clocksim program and an SQLite archive
// (or another the case names): a site of five terminals on three loopback
// endpoints (01 and 02 share 127.0.0.1, 03 is alone on 127.0.0.2, 04 and 05
// share 127.0.0.3), clockd's configuration and device list, its log lines
// waited for, its HTTP answers, and what the archive and the terminals hold.
// Every wait is for a condition, bounded by kPatience. Each clockd's log is
// kept in the test run's ledger (tests/support/TestLedger.h) when it goes.
#pragma once

#include "tests/cli/ChildProcess.h"
#include "tests/clockd/PrometheusText.h"
#include "tests/clockd/RawHttpClient.h"
#include "tests/sim/ControlClient.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestLedger.h"

#include "archive/RecordArchive.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace clockdtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for any machine; each wait ends as soon as its condition holds.
constexpr std::chrono::milliseconds kPatience = 60s;

// The seed of the moments at which a case kills clockd: CLOCKD_KILL_SEED
// repeats a run's moments; the case prints the seed either way.
inline unsigned killSeed()
{
    const char *given = std::getenv("CLOCKD_KILL_SEED");
    return given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : 20270103u;
}

// A free TCP port on 127.0.0.1; another program may take it before clockd
// does, so clockd's start tries again on that.
inline int freePort() { return testsupport::freeLoopbackPort(); }

class ClockdSite : public ::testing::Test {
protected:
    explicit ClockdSite(const std::string &name)
        : dir(fs::temp_directory_path() / ("clockd-" + name + "-" + std::to_string(::getpid())))
    {
    }

    fs::path dir;
    std::unique_ptr<Process> sim;
    std::unique_ptr<Process> clockd;
    int controlPort = -1;
    int httpPort = -1;
    // [collect] lines of every configuration this site writes: short
    // intervals keep a run short; no case counts on how short.
    std::string collectLines = "interval=100ms\noffline_after=3s\ntimeout=500ms\nworkers=4\n";
    // More [http] lines of every configuration this site writes (console=).
    std::string httpLines;
    // Sections after [http] in every configuration this site writes ([mqtt],
    // [webhook.NAME]): a port changed for the listener keeps them.
    std::string moreSections;
    // The archive of every configuration this site writes and of the
    // archive's reads below: a PostgreSQL URI, or empty for the SQLite file
    // archivePath().
    std::string archiveUri;
    // More of clocksim's arguments (another --tcp and its --ids), set before
    // SetUp; the endpoint's port is in its ready line (simReady()).
    std::vector<std::string> moreSimArgs;

    void SetUp() override
    {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<std::string> simArgs{"--tcp", "127.0.0.1:0", "--ids", "01,02",
                                         "--tcp", "127.0.0.2:0", "--ids", "03",
                                         "--tcp", "127.0.0.3:0", "--ids", "04,05"};
        simArgs.insert(simArgs.end(), moreSimArgs.begin(), moreSimArgs.end());
        simArgs.insert(simArgs.end(), {"--control", "127.0.0.1:0", "--trace", tracePath()});
        sim = std::make_unique<Process>(CLOCKSIM_PATH, simArgs);
        ASSERT_TRUE(sim->readUntilAny("ready control"));
        const std::string ready = simReady();
        for (int line = 1; line <= 3; ++line) {
            m_ports[line] = numberAfter(ready, "ready tcp 127.0.0." + std::to_string(line) + ":");
            ASSERT_GT(m_ports[line], 0) << ready;
        }
        controlPort = numberAfter(ready, "ready control 127.0.0.1:");
        ASSERT_GT(controlPort, 0) << ready;
        httpPort = freePort();
        writeDevices({1, 2, 3, 4});
        writeConfig(configText());
    }
    void TearDown() override
    {
        keepClockdLog();
        if (HasFailure() && clockd)
            std::cout << "clockd's log:\n" << clockd->errText;
        clockd.reset();
        sim.reset();
        fs::remove_all(dir);
    }

    // --- the site ---------------------------------------------------------------

    static int lineOf(int id) { return id <= 2 ? 1 : id == 3 ? 2 : 3; }
    static std::string idText(int id) { return "0" + std::to_string(id); }
    std::string endpoint(int id) const
    {
        return "127.0.0." + std::to_string(lineOf(id)) + ":" + std::to_string(m_ports.at(lineOf(id)));
    }
    std::string entry(int id) const
    {
        return idText(id) + ",127.0.0." + std::to_string(lineOf(id)) + "," +
               std::to_string(m_ports.at(lineOf(id)));
    }

    std::string path(const std::string &name) const { return (dir / name).string(); }
    std::string devicesPath() const { return path("Config.ini"); }
    std::string archivePath() const { return path("records.sqlite"); }
    std::string archiveLocation() const { return archiveUri.empty() ? archivePath() : archiveUri; }
    std::string configPath() const { return path("clockd.conf"); }
    std::string tracePath() const { return path("sim.trace"); }

    // The device list in the window's format, every entry ticked.
    void writeDevices(const std::vector<int> &ids, const std::string &moreLines = {}) const
    {
        std::string text = "[Clock]\n";
        for (int id : ids)
            text += entry(id) + "=1\n";
        write(devicesPath(), text + moreLines);
    }
    std::string configText(const std::string &moreCollectLines = {}) const
    {
        return "[site]\nname=e2e\ndevices=" + devicesPath() + "\narchive=" + archiveLocation() +
               "\n\n[collect]\n" + collectLines + moreCollectLines +
               "\n[http]\nlisten=127.0.0.1:" + std::to_string(httpPort) + "\n" + httpLines + moreSections;
    }
    void writeConfig(const std::string &text) const { write(configPath(), text); }
    static void write(const std::string &file, const std::string &text)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }

    // Whether any terminal was contacted (the emulator traces every frame).
    bool anyTerminalContacted() const
    {
        std::error_code ec;
        return fs::exists(tracePath()) && fs::file_size(tracePath(), ec) > 0;
    }

    // --- clockd -------------------------------------------------------------------

    std::unique_ptr<Process> runClockd(std::vector<std::string> args) const
    {
        return std::make_unique<Process>(CLOCKD_PATH, std::move(args));
    }

    // clockd on the site's configuration; with fileSizeLimit, no file it
    // writes may grow past that many bytes until liftFileSizeLimit.
    void spawnClockd(std::optional<rlim_t> fileSizeLimit = std::nullopt)
    {
        keepClockdLog();
        if (!fileSizeLimit) {
            clockd = runClockd({"--config", configPath()});
            return;
        }
        // A limit is inherited from the start: set on this process around the
        // spawn and given back at once. With SIGXFSZ ignored (inherited too) a
        // write past the limit fails with EFBIG, as a write to a full disk
        // fails, instead of ending the program.
        rlimit before{};
        ::getrlimit(RLIMIT_FSIZE, &before);
        const rlimit limited{*fileSizeLimit, before.rlim_max};
        struct sigaction ignore {
        }, was{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &was);
        ::setrlimit(RLIMIT_FSIZE, &limited);
        clockd = runClockd({"--config", configPath()});
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::sigaction(SIGXFSZ, &was, nullptr);
    }
    bool liftFileSizeLimit() const
    {
        rlimit now{};
        ::getrlimit(RLIMIT_FSIZE, &now);
        const rlimit lifted{now.rlim_max, now.rlim_max};
        return ::prlimit(clockd->pid, RLIMIT_FSIZE, &lifted, nullptr) == 0;
    }

    // What clockd logged (its standard error) since the last time, once its
    // output is read, into the test run's ledger, which the run's last check
    // searches for secrets.
    void keepClockdLog()
    {
        if (!clockd)
            return;
        if (m_keptLogOf != clockd.get()) {
            m_keptLogOf = clockd.get();
            m_keptBytes = 0;
        }
        clockd->readAvailable();
        testledger::keepLog("clockd", clockd->errText.substr(std::min(m_keptBytes, clockd->errText.size())));
        m_keptBytes = clockd->errText.size();
    }

    // Starts clockd and waits for its start line. Another program that took
    // the listener's port meanwhile costs a new port and a new try.
    ::testing::AssertionResult startClockd(std::optional<rlim_t> fileSizeLimit = std::nullopt)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            spawnClockd(fileSizeLimit);
            const std::string started = "listening on 127.0.0.1:" + std::to_string(httpPort) + "\n";
            clockd->readUntilDone(
                [&] {
                    return clockd->errText.find(started) != std::string::npos ||
                           clockd->errText.find("not started") != std::string::npos;
                },
                kPatience);
            if (clockd->errText.find(started) != std::string::npos)
                return ::testing::AssertionSuccess();
            if (clockd->errText.find("cannot listen on") == std::string::npos)
                break;
            clockd->finish();
            httpPort = freePort();
            writeConfig(configText());
        }
        return ::testing::AssertionFailure() << "clockd did not start:\n" << clockd->errText;
    }

    // Waits until done() holds, reading clockd's log meanwhile (so it never
    // waits on a full pipe); false when it never did.
    template <class Done>
    bool eventually(Done done)
    {
        if (clockd)
            return clockd->readUntilDone(done, kPatience);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ::poll(nullptr, 0, 50);
        }
        return true;
    }

    // The lines of clockd's log for which match holds.
    template <class Match>
    int logLines(Match match) const
    {
        std::istringstream in(clockd->errText);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += match(line) ? 1 : 0;
        return n;
    }
    int logged(const std::string &text) const
    {
        return logLines([&](const std::string &line) { return line.find(text) != std::string::npos; });
    }
    bool waitLogged(const std::string &text, int times = 1)
    {
        return eventually([&] { return logged(text) >= times; });
    }
    // "<5>01,127.0.0.1,PORT (HX...): online", "<4>01,127.0.0.1,PORT (HX...): offline (...)".
    int onlineLines(int id) const
    {
        const std::string start = "<5>" + entry(id) + " (";
        return logLines(
            [&](const std::string &l) { return l.starts_with(start) && l.ends_with("): online"); });
    }
    int offlineLines(int id) const
    {
        const std::string start = "<4>" + entry(id) + " (";
        return logLines([&](const std::string &l) {
            return l.starts_with(start) && l.find("): offline (") != std::string::npos;
        });
    }

    // --- HTTP -----------------------------------------------------------------------

    std::optional<ParsedResponse> get(const std::string &target) const
    {
        return exchange(static_cast<unsigned short>(httpPort), httpRequest("GET", target));
    }
    // /metrics read by the format's rules; a failure of form fails the case.
    std::optional<Exposition> metrics() const
    {
        const auto r = get("/metrics");
        if (!r || r->status != 200) {
            ADD_FAILURE() << "/metrics did not answer 200";
            return std::nullopt;
        }
        std::string error;
        auto e = parseExposition(r->body, &error);
        if (!e)
            ADD_FAILURE() << "/metrics is not in the Prometheus text format: " << error << "\n" << r->body;
        return e;
    }
    // One sample's value; NaN when /metrics does not answer, `missing` when
    // it lacks the sample (a labelled series is shown once it counted).
    double metric(const std::string &name, const std::map<std::string, std::string> &labels = {},
                  double missing = NAN) const
    {
        const auto e = metrics();
        if (!e)
            return NAN;
        const auto v = e->value(name, labels);
        return v ? *v : missing;
    }

    // --- the terminals --------------------------------------------------------------

    std::string ctl(const std::string &lines) const { return control(controlPort, lines); }
    bool swipe(int id, const std::string &card) const
    {
        return ctl("swipe " + idText(id) + " " + card + "\n").starts_with("ok\n");
    }
    // A silent line: requests are taken, no reply goes out.
    bool silence(int id) const { return ctl("fault " + endpoint(id) + " noanswer\n").starts_with("ok\n"); }
    bool speakAgain(int id) const { return ctl("fault " + endpoint(id) + " none\n").starts_with("ok\n"); }

    // The cards of the records a terminal holds, front first.
    std::vector<std::string> heldCards(int id) const
    {
        std::istringstream in(ctl("get " + idText(id) + " records\n"));
        std::vector<std::string> cards;
        for (std::string uid, card, rest; in >> uid && uid != "ok" && in >> card && std::getline(in, rest);)
            cards.push_back(card);
        return cards;
    }
    // The record count a terminal tells ("records N live-queue M"); -1 when
    // the control socket does not say.
    int held(int id) const { return numberAfter(ctl("get " + idText(id) + " state\n"), "\nrecords "); }
    int heldOn(const std::vector<int> &ids) const
    {
        int n = 0;
        for (int id : ids)
            n += held(id);
        return n;
    }

    // --- the archive -------------------------------------------------------------

    // Every stored swipe, counted by card.
    std::map<std::string, int> archived() const
    {
        std::map<std::string, int> counts;
        QString error;
        const auto archive = Archive::RecordArchive::open(QString::fromStdString(archiveLocation()), &error);
        if (!archive) {
            ADD_FAILURE() << error.toStdString();
            return counts;
        }
        Archive::Query q;
        q.from = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
        q.to = QDateTime(QDate(9999, 1, 1), QTime(0, 0));
        if (!archive->query(
                q,
                [&](const Archive::StoredRecord &r) { return ++counts[r.record.card.toStdString()], true; },
                &error))
            ADD_FAILURE() << error.toStdString();
        return counts;
    }
    int archivedTotal() const
    {
        int n = 0;
        for (const auto &[card, count] : archived())
            n += count;
        return n;
    }

    std::unique_ptr<Process> clockctlStatus() const
    {
        return std::make_unique<Process>(
            CLOCKCTL_PATH, std::vector<std::string>{"status", "--db", archiveLocation(), "--json"});
    }

    // What clocksim said up to its control socket's ready line.
    std::string simReady() const { return sim->errText + sim->outText; }

private:
    std::map<int, int> m_ports; // by line (127.0.0.N)
    // The clockd whose log was kept last (replaced while it still lives, so
    // never one at the same address) and how much of it.
    const Process *m_keptLogOf = nullptr;
    size_t m_keptBytes = 0;
};

// Swipes of cards never used before ("7" and seven digits, counted up) on
// the given terminals in turn, from a thread of its own, until stopped or
// most are made. A swipe counts as made once the emulator answered ok.
class SwipeFlow {
public:
    SwipeFlow(int controlPort, std::vector<int> ids, int most)
        : m_port(controlPort), m_ids(std::move(ids)), m_most(most), m_thread([this] { run(); })
    {
    }
    ~SwipeFlow() { stop(); }
    SwipeFlow(const SwipeFlow &) = delete;
    SwipeFlow &operator=(const SwipeFlow &) = delete;

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int count() const { return m_count; }
    // After stop: every card swiped, and the first answer that was not ok.
    const std::vector<std::string> &made() const { return m_made; }
    const std::string &failure() const { return m_failure; }

private:
    void run()
    {
        for (int n = 0; !m_stop && n < m_most; ++n) {
            const int id = m_ids[static_cast<size_t>(n) % m_ids.size()];
            const std::string card = std::to_string(70000000 + n);
            const std::string reply = control(m_port, "swipe 0" + std::to_string(id) + " " + card + "\n");
            if (!reply.starts_with("ok\n")) {
                m_failure = "swipe " + card + " on 0" + std::to_string(id) + ": " + reply;
                return;
            }
            m_made.push_back(card);
            ++m_count;
            // Spreads the swipes over the run, so that they keep coming
            // whatever the case does meanwhile; nothing waits on it.
            std::this_thread::sleep_for(2ms);
        }
    }

    int m_port;
    std::vector<int> m_ids;
    int m_most;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::vector<std::string> m_made;
    std::string m_failure;
    std::thread m_thread; // last: it starts once the rest is made
};

} // namespace clockdtest
