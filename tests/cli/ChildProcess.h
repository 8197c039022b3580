// A child program run by a test, its standard output and error read apart,
// every wait bounded; killed when the test lets go of it.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// A child process with its standard output and error read apart.
struct Process {
    using Clock = std::chrono::steady_clock;

    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::string outText;
    std::string errText;

    // extraEnv ("NAME=value") comes before the test's own environment, of
    // which the variables named in leaveOut are not passed on. input, when
    // given, is the child's standard input (the test closes its own copy).
    Process(const char *program, std::vector<std::string> args, const std::vector<std::string> &extraEnv = {},
            const std::vector<std::string> &leaveOut = {}, int input = -1)
    {
        args.insert(args.begin(), program);
        int o[2], e[2];
        if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (input >= 0)
            posix_spawn_file_actions_adddup2(&fa, input, 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText(extraEnv);
        for (char **v = environ; *v; ++v) {
            const std::string variable(*v);
            const std::string name = variable.substr(0, variable.find('='));
            if (std::find(leaveOut.begin(), leaveOut.end(), name) == leaveOut.end())
                envText.push_back(variable);
        }
        std::vector<char *> envp;
        for (auto &v : envText)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        out = o[0];
        err = e[0];
    }

    ~Process()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : {out, err})
            if (fd >= 0)
                ::close(fd);
    }

    // Reads both outputs until stdout holds `what` (empty: until both are
    // closed) or the wait is over.
    bool readUntil(const std::string &what, std::chrono::milliseconds wait)
    {
        const auto deadline = Clock::now() + wait;
        while ((what.empty() || outText.find(what) == std::string::npos) && (m_outOpen || m_errOpen))
            if (!readFor(deadline, std::chrono::milliseconds::max()))
                return false;
        return what.empty() || outText.find(what) != std::string::npos;
    }

    // Reads both outputs until either holds `what` (the simulator reports on
    // standard error) or ten seconds have passed.
    bool readUntilAny(const std::string &what)
    {
        return readUntilDone([&] { return (outText + errText).find(what) != std::string::npos; },
                             std::chrono::seconds(10));
    }

    // Reads both outputs until done() holds or the wait is over. done() may
    // look at outText and errText or at anything else: it is asked again at
    // least every 100 ms, also once the program has closed its outputs.
    template <class Done>
    bool readUntilDone(Done done, std::chrono::milliseconds wait)
    {
        const auto deadline = Clock::now() + wait;
        while (!done())
            if (!readFor(deadline, std::chrono::milliseconds(100)) && Clock::now() >= deadline)
                return false;
        return true;
    }

    // Reads what either output holds now, without waiting for more.
    void readAvailable()
    {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (int round = 0; round < 100'000 && (m_outOpen || m_errOpen); ++round)
            if (!readFor(deadline, std::chrono::milliseconds(0)))
                return;
    }

    // The exit code once the program has ended (its output read), -1 when it
    // does not end within the wait or ends by a signal (how: in ending).
    int finish(std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        readUntil({}, wait);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                if (WIFSIGNALED(status))
                    ending = "ended by signal " + std::to_string(WTERMSIG(status));
                else
                    ending = "exited with " + std::to_string(WEXITSTATUS(status));
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(20'000);
        }
        ending = "still running after the wait";
        return -1;
    }

    // How finish() found the program: "exited with 0", "ended by signal 11",
    // "still running after the wait".
    std::string ending;

private:
    // One wait for output, until the deadline or at most `most`: what came is
    // appended and a closed output noted. False when the deadline passed with
    // nothing read, or the wait failed.
    bool readFor(Clock::time_point deadline, std::chrono::milliseconds most)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p[2] = {{m_outOpen ? out : -1, POLLIN, 0}, {m_errOpen ? err : -1, POLLIN, 0}};
        const int ready = ::poll(p, 2, static_cast<int>(std::min(left, most).count()));
        if (ready <= 0)
            return false;
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n <= 0)
                (i == 0 ? m_outOpen : m_errOpen) = false;
            else
                (i == 0 ? outText : errText).append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    bool m_outOpen = true;
    bool m_errOpen = true;
};
