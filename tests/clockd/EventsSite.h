// clockd's events against the real programs: the site of ClockdSite (clockd,
// clocksim, an SQLite archive) with a private Mosquitto broker, the example
// subscriber (docs/examples/events_subscriber.py) and a webhook receiver (the
// example, or tests/clockd/scripted_receiver.py, the example answering as the
// case tells it) as children of their own, and the archive's swipes as the
// keys their events must have. Every wait is for a condition, bounded.
#pragma once

#include "tests/clockd/ClockdSite.h"
#include "tests/clockd/DrainedChild.h"
#include "tests/support/MqttTestBroker.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

namespace eventstest {

using namespace clockdtest;

const std::vector<std::string> kPythonEnv = {"PYTHONDONTWRITEBYTECODE=1", "PYTHONIOENCODING=utf-8"};
constexpr const char *kPrefix = "clocktool/e2e"; // the default topic prefix of site e2e
// The broker's accounts: clockd's, and the subscriber's of its own.
constexpr const char *kClockdUser = "clockd";
constexpr const char *kClockdPassword = "pass word";
constexpr const char *kSubscriberUser = "payroll";
constexpr const char *kSubscriberPassword = "payroll's own";

// A file's lines; none for a file that does not exist.
inline std::vector<std::string> fileLines(const std::string &file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The keys of swipes among `keys`, in their order.
inline std::vector<std::string> swipeKeys(const std::vector<std::string> &keys)
{
    std::vector<std::string> swipes;
    for (const std::string &key : keys)
        if (key.starts_with("swipe:"))
            swipes.push_back(key);
    return swipes;
}

inline std::string swipeKey(const std::string &terminal, int64_t position)
{
    return "swipe:" + terminal + ":" + std::to_string(position);
}

// The keys of `of` that `in` lacks, in the order of `of`.
inline std::vector<std::string> lacking(const std::vector<std::string> &of, const std::set<std::string> &in)
{
    std::vector<std::string> out;
    for (const std::string &key : of)
        if (!in.count(key))
            out.push_back(key);
    return out;
}

// Where a terminal's swipe arrived before one of its earlier positions:
// "swipe:T:5 after swipe:T:7". Keys are swipe:<terminal>:<position>, the
// terminal possibly holding ':' itself.
inline std::vector<std::string> outOfOrder(const std::vector<std::string> &arrived)
{
    std::map<std::string, std::pair<int64_t, std::string>> last; // by terminal
    std::vector<std::string> wrong;
    for (const std::string &key : arrived) {
        const size_t colon = key.rfind(':');
        const std::string terminal = key.substr(6, colon - 6);
        const int64_t position = std::stoll(key.substr(colon + 1));
        const auto seen = last.find(terminal);
        if (seen != last.end() && seen->second.first >= position)
            wrong.push_back(key + " after " + seen->second.second);
        last[terminal] = {position, key};
    }
    return wrong;
}

// A number of /proc/PID/status ("Threads", "VmRSS" in kB); -1 when unread.
inline long procStatus(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The descriptors a process holds open; -1 when unread.
inline long openDescriptors(pid_t pid)
{
    DIR *dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    long n = 0;
    while (const dirent *e = ::readdir(dir))
        n += e->d_name[0] != '.' ? 1 : 0;
    ::closedir(dir);
    return n;
}

class EventsSite : public ClockdSite {
protected:
    explicit EventsSite(const std::string &name) : ClockdSite(name) {}

    const std::vector<int> ids{1, 2, 3, 4}; // the device list's terminals
    std::unique_ptr<MqttTest::Broker> broker;
    std::unique_ptr<DrainedChild> subscriber;
    std::unique_ptr<DrainedChild> receiver;
    int receiverPort = 0;

    void TearDown() override
    {
        if (HasFailure()) {
            if (subscriber)
                std::cout << "the subscriber's output:\n"
                          << tail(subscriber->out()) << tail(subscriber->err());
            if (receiver)
                std::cout << "the receiver's output:\n" << tail(receiver->out()) << tail(receiver->err());
            if (broker)
                std::cout << "the broker's log:\n" << tail(broker->logText());
        }
        subscriber.reset();
        receiver.reset();
        ClockdSite::TearDown();
        broker.reset();
    }
    // A password or secret file, readable by its owner only (as clockd's
    // configuration check asks); the secret goes into the test run's ledger.
    static void writeSecret(const std::string &file, const std::string &line)
    {
        testledger::keepSecret(line);
        write(file, line + "\n");
        ::chmod(file.c_str(), 0600);
    }
    static std::string tail(const std::string &text)
    {
        return text.size() <= 4000 ? text : "...\n" + text.substr(text.size() - 4000);
    }

    // --- the broker and the subscriber ----------------------------------------------

    std::string brokerPasswordFile() const { return path("mqtt.password"); }
    std::string subscriberKeysFile() const { return path("subscriber.keys"); }

    // A broker that asks for a password and keeps its sessions over a stop
    // and a start; clockd's password file holds `password`.
    void startBroker(const std::string &password = kClockdPassword)
    {
        MqttTest::BrokerOptions options;
        options.user = kClockdUser;
        options.password = kClockdPassword;
        options.persistence = true;
        broker = std::make_unique<MqttTest::Broker>(options);
        std::string error;
        ASSERT_TRUE(broker->setPassword(kSubscriberUser, kSubscriberPassword, &error)) << error;
        ASSERT_TRUE(broker->start(&error)) << error;
        writeSecret(brokerPasswordFile(), password);
        moreSections += "\n[mqtt]\nbroker=mqtt://127.0.0.1:" + std::to_string(broker->port()) +
                        "\nusername=" + kClockdUser + "\npassword_file=" + brokerPasswordFile() + "\n";
        writeConfig(configText());
    }

    // The example subscriber with a session of its own, once subscribed.
    void startSubscriber()
    {
        writeSecret(path("subscriber.password"), kSubscriberPassword);
        subscriber = std::make_unique<DrainedChild>(
            PYTHON3_PROGRAM,
            std::vector<std::string>{EVENTS_SUBSCRIBER, "--host", "127.0.0.1", "--port",
                                     std::to_string(broker->port()), "--prefix", kPrefix, "--client-id",
                                     "payroll", "--username", kSubscriberUser, "--password-file",
                                     path("subscriber.password"), "--out", subscriberKeysFile()},
            kPythonEnv);
        ASSERT_TRUE(subscriber->waitOut("subscribed to", kPatience)) << subscriber->err();
    }
    std::vector<std::string> subscriberKeys() const { return swipeKeys(fileLines(subscriberKeysFile())); }

    // --- the webhook receiver ---------------------------------------------------------

    std::string hookSecretFile() const { return path("hook.secret"); }
    std::string receiverKeysFile() const { return path("receiver.keys"); }
    std::string answersFile() const { return path("answers.json"); }

    // The example receiver, or with `scripted` the one that answers as
    // answers.json says (setAnswers), on a free loopback port.
    void startReceiver(bool scripted = false)
    {
        writeSecret(hookSecretFile(), "hook secret with blanks ");
        for (int attempt = 0; attempt < 5; ++attempt) {
            receiverPort = freePort();
            std::vector<std::string> args{scripted ? SCRIPTED_RECEIVER : WEBHOOK_RECEIVER,
                                          "--port",
                                          std::to_string(receiverPort),
                                          "--secret-file",
                                          hookSecretFile(),
                                          "--out",
                                          receiverKeysFile()};
            if (scripted)
                args.insert(args.end(), {"--answers", answersFile()});
            receiver = std::make_unique<DrainedChild>(PYTHON3_PROGRAM, args, kPythonEnv);
            // Another program may take the port first: the receiver then
            // ends, and another port is chosen.
            if (receiver->waitFor(
                    [](const std::string &out, const std::string &err) {
                        return out.find("listening on") != out.npos || err.find("Error") != err.npos;
                    },
                    kPatience) &&
                receiver->out().find("listening on") != std::string::npos)
                return;
        }
        FAIL() << "the receiver did not start: " << receiver->err();
    }
    // What the scripted receiver answers from its next request on: a JSON
    // object, written whole at once.
    void setAnswers(const std::string &json) const
    {
        write(answersFile() + ".new", json);
        ASSERT_EQ(std::rename((answersFile() + ".new").c_str(), answersFile().c_str()), 0);
    }
    // A [webhook.NAME] section posting to the receiver at /NAME.
    void addHook(const std::string &name, const std::string &moreLines = {})
    {
        moreSections += "\n[webhook." + name + "]\nurl=http://127.0.0.1:" + std::to_string(receiverPort) +
                        "/" + name + "\nsecret_file=" + hookSecretFile() + "\n" + moreLines;
        writeConfig(configText());
    }
    std::vector<std::string> receiverKeys() const { return swipeKeys(fileLines(receiverKeysFile())); }

    // --- swipes and the archive -------------------------------------------------------

    // Every terminal of the emulator swipes by itself, about once in `mean`.
    void swipesEvery(const std::string &mean) const
    {
        ASSERT_TRUE(ctl("swipe-every " + mean + "\n").ends_with("ok\n"));
    }
    // No more swipes; once the terminals are collected, the archive holds
    // every swipe there will be.
    void lastSwipes()
    {
        swipesEvery("off");
        ASSERT_TRUE(waitUntil([&] { return heldOn(ids) == 0; }, kPatience)) << "held " << heldOn(ids);
    }

    // The keys of every stored record, terminal and position, by position.
    std::vector<std::string> storedKeys() const
    {
        std::vector<std::pair<std::string, int64_t>> records;
        QString error;
        const auto archive = Archive::RecordArchive::open(QString::fromStdString(archivePath()), &error);
        if (!archive) {
            ADD_FAILURE() << error.toStdString();
            return {};
        }
        Archive::Query q;
        q.from = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
        q.to = QDateTime(QDate(9999, 1, 1), QTime(0, 0));
        if (!archive->query(
                q,
                [&](const Archive::StoredRecord &r) {
                    records.emplace_back(r.terminal.toStdString(), r.position);
                    return true;
                },
                &error))
            ADD_FAILURE() << error.toStdString();
        std::sort(records.begin(), records.end());
        std::vector<std::string> keys;
        for (const auto &[terminal, position] : records)
            keys.push_back(swipeKey(terminal, position));
        return keys;
    }

    // --- waiting ------------------------------------------------------------------------

    // Until done() holds, reading clockd's log meanwhile; false when it
    // never did within `patience`.
    template <class Done>
    bool waitUntil(Done done, std::chrono::milliseconds patience)
    {
        if (clockd && clockd->pid > 0)
            return clockd->readUntilDone(done, patience);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            ::poll(nullptr, 0, 50);
        }
        return true;
    }
    // A fault that lasts `duration`: the case goes on reading clockd's log
    // meanwhile, and asserts nothing on the time.
    void lastFor(std::chrono::milliseconds duration)
    {
        const auto until = std::chrono::steady_clock::now() + duration;
        waitUntil([&] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
    }

    // Until the keys file holds every one of `keys`; the missing ones when not.
    std::vector<std::string> awaitKeys(const std::function<std::vector<std::string>()> &arrived,
                                       const std::vector<std::string> &keys,
                                       std::chrono::milliseconds patience)
    {
        std::vector<std::string> missing;
        waitUntil(
            [&] {
                const auto got = arrived();
                missing = lacking(keys, std::set<std::string>(got.begin(), got.end()));
                return missing.empty();
            },
            patience);
        return missing;
    }

    // --- clockctl -------------------------------------------------------------------------

    std::unique_ptr<Process> clockctl(std::vector<std::string> args) const
    {
        return std::make_unique<Process>(CLOCKCTL_PATH, std::move(args));
    }
    // `clockctl status --json`'s object of one destination of events; empty
    // when it has none (yet).
    QJsonObject destinationStatus(const std::string &destination) const
    {
        auto p = clockctlStatus();
        p->finish();
        const QJsonObject status = QJsonDocument::fromJson(QByteArray::fromStdString(p->outText)).object();
        for (const auto d : status["events"].toArray())
            if (d.toObject()["destination"].toString().toStdString() == destination)
                return d.toObject();
        return {};
    }
    // Until clockd has started every destination it is configured with.
    bool destinationsKnown(const std::vector<std::string> &destinations)
    {
        return waitUntil(
            [&] {
                return std::all_of(destinations.begin(), destinations.end(),
                                   [&](const std::string &d) { return !destinationStatus(d).isEmpty(); });
            },
            kPatience);
    }

    // The serial number terminal `id` answered with, from clockd's line
    // "<5>ENTRY (SERIAL): online"; empty before it.
    std::string serialOf(int id) const
    {
        const std::string start = "<5>" + entry(id) + " (";
        const size_t at = clockd->errText.find(start);
        if (at == std::string::npos)
            return {};
        const size_t end = clockd->errText.find("): online", at);
        return end == std::string::npos ? std::string()
                                        : clockd->errText.substr(at + start.size(), end - at - start.size());
    }
};

} // namespace eventstest
