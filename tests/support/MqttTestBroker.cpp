/*
 * Runs a private Mosquitto process for a test, makes its certificates with openssl, and records
 * messages through a libmosquitto client. Broker::start() writes the configuration into the
 * broker's own folder, spawns the process and polls /proc until that very process listens.
 * Afterwards the broker is driven by signals and observed through its log, its session file and
 * /proc/net/tcp. A pid above 0 marks a running broker: the helpers that collect its exit set the
 * pid to -1, so nothing signals it afterwards. Subscriber's callbacks run on the library's thread
 * and hand messages to the test under one mutex and condition variable.
 */
#include "tests/support/MqttTestBroker.h"
#include "tests/support/FreePort.h"

#include "tests/cli/ChildProcess.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mosquitto.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace MqttTest {

namespace {

using Clock = std::chrono::steady_clock;

// A new folder under the temporary one, removed by its holder.
std::string makeTempDir(const char *stem)
{
    // An empty TMPDIR counts as unset. mkdtemp() writes the chosen name over the X's in pattern
    // itself, so pattern is the result; an empty string means failure, and the holders test for
    // that.
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

// Waits up to 60 s for the tool to finish. Any result but 0 is a failure, and *error is written
// only then, with the tool's own error text.
bool runTool(const char *program, const std::vector<std::string> &args, std::string *error)
{
    Process tool(program, args);
    if (tool.pid <= 0) {
        *error = std::string("cannot start ") + program;
        return false;
    }
    if (tool.finish(std::chrono::seconds(60)) != 0) {
        *error = std::string(program) + " failed: " + tool.errText;
        return false;
    }
    return true;
}

bool writeFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Flushed before the stream is tested, since a write error (a full disk) may show only when
    // the buffer goes out.
    return bool(out.flush());
}

// Each TCP socket of this network namespace bound to the local port: its
// state ("01" established, "0A" listening), the bytes received and not read,
// and its inode (/proc/net/tcp: "sl local_address rem_address st
// tx_queue:rx_queue tr:when retrnsmt uid timeout inode", addresses as
// hexadecimal address:port).
template <class Each>
void forEachTcpSocket(int port, Each each)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // Drops the heading line, which names the columns.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // The two queues are one field, as >> splits only at blanks. A line that lacks a field is
        // passed over.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        const auto colon = local.find(':');
        const auto queueColon = queues.find(':');
        // The port is the hexadecimal part after the colon: local "0100007F:4E20" gives 4E20,
        // which is port 20000.
        if (colon == std::string::npos || queueColon == std::string::npos ||
            std::stoi(local.substr(colon + 1), nullptr, 16) != port)
            continue;
        // The half after the colon is the receive queue, also hexadecimal: "00000000:0000001A"
        // gives 26 bytes.
        each(state, std::stol(queues.substr(queueColon + 1), nullptr, 16), inode);
    }
}

// Whether the process holds a socket listening on the port. A connect alone
// could also reach another test's server, given the same port in the moment
// between its check and its start: the broker then fails to listen there.
bool listensOn(pid_t pid, int port)
{
    // The kernel shows a process's socket as a link such as /proc/PID/fd/7 -> "socket:[12345]",
    // with the same inode as in /proc/net/tcp. So the listeners' link texts are collected first
    // and then looked for among the process's descriptors.
    std::vector<std::string> listeners;
    forEachTcpSocket(port, [&](const std::string &state, long, unsigned long inode) {
        if (state == "0A")
            listeners.push_back("socket:[" + std::to_string(inode) + "]");
    });
    if (listeners.empty())
        return false;
    std::error_code error;
    // With the error code, a folder that cannot be opened (the process has ended) gives an empty
    // walk instead of an exception, and the answer is false.
    for (const auto &fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // A descriptor closed between the listing and this read gives an empty target, which
        // matches no listener.
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(fd.path(), unreadable).string();
        if (std::find(listeners.begin(), listeners.end(), target) != listeners.end())
            return true;
    }
    return false;
}

// Until the broker listens on the port, it has ended or the wait is over.
bool takesConnections(int port, Process &broker, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        // WNOHANG makes waitpid() return 0 while the broker runs. Once it returns the pid the exit
        // is collected and the system may reuse the number, so pid becomes -1. An early exit, as
        // when the port is taken, thus ends the wait at once.
        if (::waitpid(broker.pid, nullptr, WNOHANG) == broker.pid) {
            broker.pid = -1;
            return false;
        }
        if (listensOn(broker.pid, port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Waits for the ended process, bounded; false when it has not ended.
bool reap(Process &process, std::chrono::milliseconds wait)
{
    const auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        // As in takesConnections(), the collected pid is forgotten so that no later signal can
        // reach a stranger.
        if (::waitpid(process.pid, nullptr, WNOHANG) == process.pid) {
            process.pid = -1;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The folder with every certificate and key, made in the constructor and removed in the
// destructor. ok turns true only when all four pairs were made; otherwise error tells of the first
// step that failed.
struct TlsFolder {
    std::string dir;
    TlsFiles files;
    std::string error;
    bool ok = false;

    TlsFolder()
    {
        dir = makeTempDir("clocktool-mqtt-tls");
        if (dir.empty()) {
            error = "no temporary folder";
            return;
        }
        const std::string p = dir + "/";
        // Filled in the order TlsFiles declares its members; a member moved there must move here
        // too.
        files = {p + "ca.pem",         p + "broker.pem",     p + "broker.key",
                 p + "other-host.pem", p + "other-host.key", p + "other-ca.pem"};
        // The first CA comes before the certificates, because makeCert() signs with ca.pem and
        // ca.key. The chain stops at the first failure, which keeps its text in error. The serials
        // 1 and 2 differ because one issuer may not give the same number twice.
        ok = makeCa(p + "ca", "clocktool test CA") && makeCa(p + "other-ca", "unrelated test CA") &&
             makeCert(p + "broker", "127.0.0.1", "IP:127.0.0.1", 1) &&
             makeCert(p + "other-host", "other.example", "DNS:other.example", 2);
    }
    ~TlsFolder()
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    // A self-signed certificate in stem.pem and its key in stem.key. With -nodes the key is not
    // encrypted, so openssl asks for no passphrase and nothing blocks the test.
    bool makeCa(const std::string &stem, const std::string &name)
    {
        return runTool(OPENSSL_PROGRAM,
                       {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-days", "2", "-subj", "/CN=" + name, "-keyout", stem + ".key", "-out",
                        stem + ".pem"},
                       &error);
    }

    // A certificate of the first CA (not a CA itself) for name.
    bool makeCert(const std::string &stem, const std::string &name, const std::string &altName, int serial)
    {
        const std::string ext = stem + ".ext";
        if (!writeFile(ext, "basicConstraints=CA:FALSE\nsubjectAltName=" + altName + "\n")) {
            error = "cannot write " + ext;
            return false;
        }
        // Two steps: req makes the key and a signing request, then x509 signs that request with
        // the first CA's key. The second runs only if the first succeeded.
        return runTool(OPENSSL_PROGRAM,
                       {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-subj", "/CN=" + name, "-keyout", stem + ".key", "-out", stem + ".csr"},
                       &error) &&
               runTool(OPENSSL_PROGRAM,
                       {"x509", "-req", "-in", stem + ".csr", "-CA", dir + "/ca.pem", "-CAkey",
                        dir + "/ca.key", "-set_serial", std::to_string(serial), "-days", "2", "-extfile", ext,
                        "-out", stem + ".pem"},
                       &error);
    }
};

} // namespace

const TlsFiles *tlsFiles(std::string *error)
{
    // Made at the first call and removed at the program's end, so the returned pointer holds until
    // then. A failure is kept as well: later calls report the same error and do not run openssl
    // again.
    static const TlsFolder folder;
    if (!folder.ok) {
        *error = folder.error;
        return nullptr;
    }
    return &folder.files;
}

int freePort() { return testsupport::freeLoopbackPort(); }

Broker::Broker(BrokerOptions options) : m_options(std::move(options)), m_dir(makeTempDir("clocktool-mqtt"))
{
    if (!m_options.user.empty())
        m_users[m_options.user] = m_options.password;
}

Broker::~Broker()
{
    // The process ends before its folder goes, as it keeps its log and, with persistence, its
    // sessions there.
    kill();
    if (!m_dir.empty())
        std::filesystem::remove_all(m_dir);
}

bool Broker::writeConfig(std::string *error)
{
    // As root the broker would change to the mosquitto account, which cannot
    // read this folder: it stays the test's own user.
    const passwd *me = ::getpwuid(::geteuid());
    std::ostringstream config;
    config << "listener " << m_port << " 127.0.0.1\n"
           << (m_options.persistence ? "" : "persistence false\n") << "log_dest file " << m_dir
           << "/broker.log\n"
           << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
           << "user " << (me ? me->pw_name : "root")
           << "\n"
           // A subscriber that falls behind a burst loses nothing.
           << "max_queued_messages 0\n";
    if (m_options.tcpNoDelay)
        config << "set_tcp_nodelay true\n";
    if (m_options.persistence)
        config << "persistence true\npersistence_location " << m_dir << "/\n";
    // Without users the broker takes anyone. With one or more, the password file must exist before
    // the configuration that names it is used, so it is written first.
    if (m_users.empty()) {
        config << "allow_anonymous true\n";
    } else {
        if (!writePasswords(error))
            return false;
        config << "allow_anonymous false\npassword_file " << m_dir << "/passwords\n";
    }
    // These lines belong to the listener opened at the top of the configuration, so that one port
    // speaks TLS.
    if (!m_options.certFile.empty())
        config << "certfile " << m_options.certFile << "\nkeyfile " << m_options.keyFile << "\n";
    if (!writeFile(m_dir + "/mosquitto.conf", config.str())) {
        *error = "cannot write the broker's configuration";
        return false;
    }
    return true;
}

bool Broker::writePasswords(std::string *error) const
{
    const std::string passwords = m_dir + "/passwords";
    bool first = true;
    for (const auto &[user, password] : m_users) {
        std::vector<std::string> args{"-b", passwords, user, password};
        // -c makes the file anew and would wipe earlier entries, so only the first user gets it.
        // With users a and b the calls are "-c -b passwords a ..." and then "-b passwords b ...".
        // The file therefore always starts again from m_users.
        if (std::exchange(first, false))
            args.insert(args.begin(), "-c");
        if (!runTool(MOSQUITTO_PASSWD_PROGRAM, args, error))
            return false;
    }
    return true;
}

bool Broker::setPassword(const std::string &user, const std::string &password, std::string *error)
{
    // Kept in the map too, so that writeConfig() puts it into the file at the next start.
    m_users[user] = password;
    if (!m_process || m_process->pid <= 0)
        return true; // written at the start
    // The notices are counted, not just looked for, because an earlier setPassword() may have left
    // one in the log.
    const auto reloads = [&] {
        const std::string log = logText();
        int n = 0;
        for (size_t at = log.find("Reloading config"); at != std::string::npos;
             at = log.find("Reloading config", at + 1))
            ++n;
        return n;
    };
    // Counted before the signal; a quick broker could otherwise log its reload before the count,
    // and the wait would run out.
    const int before = reloads();
    if (!writePasswords(error))
        return false;
    ::kill(m_process->pid, SIGHUP);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (reloads() == before) {
        if (Clock::now() >= deadline) {
            *error = "the broker did not read its passwords again:\n" + logText();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool Broker::start(std::string *error)
{
    if (m_dir.empty()) {
        *error = "no temporary folder";
        return false;
    }
    // A port left from an earlier start is kept, since the clients know it, and then only one
    // attempt is made.
    const bool samePort = m_port != 0;
    // A free port can be taken by another program before the broker binds
    // it: then another one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!samePort) {
            // The new reservation is made before the assignment drops the old one, so the port
            // that just failed is still held and cannot be drawn again.
            m_reserved = std::make_unique<testsupport::ReservedLoopbackPort>();
            m_port = m_reserved->port();
            if (m_port == 0) {
                *error = "no free loopback port";
                return false;
            }
        }
        // Written again on each attempt, as the listener line carries the port.
        if (!writeConfig(error))
            return false;
        m_process = std::make_unique<Process>(MOSQUITTO_PROGRAM,
                                              std::vector<std::string>{"-c", m_dir + "/mosquitto.conf"});
        if (m_process->pid <= 0) {
            *error = "cannot start " MOSQUITTO_PROGRAM;
            return false;
        }
        if (takesConnections(m_port, *m_process, std::chrono::seconds(30)))
            return true;
        m_process.reset();
        if (samePort)
            break;
    }
    *error = "the broker did not take connections on port " + std::to_string(m_port) + ":\n" + logText();
    return false;
}

// SIGCONT goes first, because a broker held by pause() would not act on SIGTERM. Nothing running
// counts as success. If the broker outlasts the 30 s, m_process stays, so kill() can still end it.
// m_port and its reservation remain for the next start().
bool Broker::stop(std::string *error)
{
    if (!m_process || m_process->pid <= 0)
        return true;
    ::kill(m_process->pid, SIGCONT);
    ::kill(m_process->pid, SIGTERM);
    if (!reap(*m_process, std::chrono::seconds(30))) {
        *error = "the broker did not stop";
        return false;
    }
    m_process.reset();
    return true;
}

// SIGKILL also ends a broker held by pause(), so no SIGCONT is needed. The port and its
// reservation stay, and start() can follow.
void Broker::kill()
{
    if (!m_process || m_process->pid <= 0)
        return;
    ::kill(m_process->pid, SIGKILL);
    reap(*m_process, std::chrono::seconds(30));
    m_process.reset();
}

void Broker::pause()
{
    if (m_process && m_process->pid > 0)
        ::kill(m_process->pid, SIGSTOP);
}

void Broker::resume()
{
    if (m_process && m_process->pid > 0)
        ::kill(m_process->pid, SIGCONT);
}

bool Broker::saveSessions(std::string *error)
{
    if (!m_options.persistence || !m_process || m_process->pid <= 0) {
        *error = "no running broker with persistence";
        return false;
    }
    // The broker writes a new file and renames it over the old one.
    const std::string file = m_dir + "/mosquitto.db";
    // 0 stands for a file that is not there yet.
    const auto inode = [&]() -> ino_t {
        struct stat st = {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t before = inode();
    ::kill(m_process->pid, SIGUSR1);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        const ino_t now = inode();
        // The old file still exists while the new one is written, so the two have different inodes
        // and a change shows the finished rename. At the first save before is 0, and any file will
        // do.
        if (now != 0 && now != before)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *error = "the broker wrote no sessions:\n" + logText();
    return false;
}

// The filter is on the local port, so this sees the broker's ends of the connections, not the
// clients' ends. Only established sockets count: for a listening one the kernel shows connections
// waiting to be accepted in that field, not bytes.
long Broker::unreadBytes() const
{
    long unread = 0;
    forEachTcpSocket(m_port, [&](const std::string &state, long received, unsigned long) {
        if (state == "01")
            unread += received;
    });
    return unread;
}

// Empty when there is no log yet.
std::string Broker::logText() const
{
    std::ifstream in(m_dir + "/broker.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Subscriber::Subscriber(int port, const std::string &topicFilter, const std::string &caFile)
    : Subscriber(port, topicFilter, [&] {
          SubscriberOptions options;
          options.caFile = caFile;
          return options;
      }())
{
}

Subscriber::Subscriber(int port, const std::string &topicFilter, const SubscriberOptions &options)
    : m_filter(topicFilter), m_qos(options.qos)
{
    mosquitto_lib_init();
    const bool session = !options.sessionId.empty();
    // Without a session id the library makes up a client id, which it allows only with a clean
    // session. The pointer to this object comes back in each callback, so the object must stay
    // where it is.
    m_client = mosquitto_new(session ? options.sessionId.c_str() : nullptr, !session, this);
    if (!m_client)
        return;
    // The callbacks, TLS and the login are all set before the network thread starts, so the first
    // connection already uses them.
    mosquitto_connect_callback_set(
        m_client, [](mosquitto *, void *self, int rc) { static_cast<Subscriber *>(self)->connected(rc); });
    mosquitto_subscribe_callback_set(m_client, [](mosquitto *, void *self, int, int, const int *) {
        static_cast<Subscriber *>(self)->subscribed();
    });
    mosquitto_message_callback_set(m_client, [](mosquitto *, void *self, const mosquitto_message *m) {
        static_cast<Subscriber *>(self)->received(m->topic, m->payload, m->payloadlen, m->retain);
    });
    if (!options.caFile.empty())
        mosquitto_tls_set(m_client, options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (!options.user.empty())
        mosquitto_username_pw_set(m_client, options.user.c_str(), options.password.c_str());
    // Only prepares the connection; the thread started next carries it out and renews it when it
    // is lost. A failure to connect therefore shows as ready() returning false.
    mosquitto_connect_async(m_client, "127.0.0.1", port, 30);
    mosquitto_loop_start(m_client);
}

Subscriber::~Subscriber()
{
    if (!m_client)
        return;
    // The disconnect comes first: loop_stop() without force joins the thread, which ends only once
    // the client has disconnected. After the join no callback can touch the members.
    mosquitto_disconnect(m_client);
    mosquitto_loop_stop(m_client, false);
    mosquitto_destroy(m_client);
}

void Subscriber::connected(int rc)
{
    // Subscribes from the callback, so each new connection gets its subscription again, even if
    // the broker kept no session.
    if (rc == 0)
        mosquitto_subscribe(m_client, nullptr, m_filter.c_str(), m_qos);
}

void Subscriber::subscribed()
{
    std::lock_guard lock(m_mutex);
    // Never set back, so ready() tells of the first answer and not of a later reconnection.
    m_subscribed = true;
    m_changed.notify_all();
}

void Subscriber::received(const char *topic, const void *payload, int length, bool retained)
{
    std::lock_guard lock(m_mutex);
    // Copied, because the library frees the message when the callback returns.
    m_messages.push_back(
        {topic, std::string(static_cast<const char *>(payload), static_cast<size_t>(length)), retained});
    m_changed.notify_all();
}

bool Subscriber::ready(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return m_subscribed; });
}

// Tests at once and again after each change, so messages that came earlier count. done runs with
// the mutex held: it must look only at its argument, as messages() or payloads() would lock the
// same mutex again and hang.
bool Subscriber::waitFor(const std::function<bool(const std::vector<Message> &)> &done,
                         std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return done(m_messages); });
}

std::vector<Subscriber::Message> Subscriber::messages() const
{
    // A copy taken under the lock, as the library's thread may be adding to the vector.
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<std::string> Subscriber::payloads() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const Message &m : m_messages)
        out.push_back(m.payload);
    return out;
}

} // namespace MqttTest
