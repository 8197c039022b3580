// What a test run keeps for its last check, that no secret shows in any log
// or audit row (the ctest no_secret_in_any_log, tests/support/CMakeLists.txt):
// every password and token a test makes or uses, a line each, and the logs
// of the services it ran and the audit rows of the archives it leaves, in
// files of the build folder's test-ledger/ (CLOCKTOOL_TEST_LEDGER, given by
// the library test_ledger; the ctest test_ledger_clear empties it first).
// Each file is named for the case and process that wrote it, so that tests
// running side by side never write into the same one.
#pragma once

#ifndef CLOCKTOOL_TEST_LEDGER
#error "link test_ledger (tests/support/CMakeLists.txt), which names the ledger's folder"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace testledger {

inline std::filesystem::path folder() { return CLOCKTOOL_TEST_LEDGER; }

// "Suite.Case-Row-PID" of the running case (the program's name outside a
// case), fit for a file name.
inline std::string writerName()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "program";
    for (char &c : name)
        if (c == '/' || c == ' ')
            c = '-';
    return name + "-" + std::to_string(::getpid());
}

// The file `kind` (secrets, logs, audit) of the running case, NAME.EXTENSION.
inline std::filesystem::path fileOf(const std::string &kind, const std::string &extension,
                                    const std::string &suffix = {})
{
    const std::filesystem::path dir = folder() / kind;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir / (writerName() + suffix + "." + extension);
}

inline void append(const std::filesystem::path &file, const std::string &text)
{
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << text;
    if (!out)
        ADD_FAILURE() << "cannot write the test ledger's " << file;
}

// A password, token, session id or CSRF token that no log may hold; a
// secret of several lines is kept a line at a time.
inline void keepSecret(const std::string &secret)
{
    std::string lines;
    size_t start = 0;
    while (start < secret.size()) {
        size_t end = secret.find('\n', start);
        if (end == std::string::npos)
            end = secret.size();
        if (end > start)
            lines += secret.substr(start, end - start) + "\n";
        start = end + 1;
    }
    if (!lines.empty())
        append(fileOf("secrets", "txt"), lines);
}

// What a service or a program under test logged; `what` tells several of
// one case apart ("clockd", "postgres").
inline void keepLog(const std::string &what, const std::string &text)
{
    if (!text.empty())
        append(fileOf("logs", "log", "-" + what), text.back() == '\n' ? text : text + "\n");
}

// An archive's audit rows, a line each.
inline void keepAudit(const std::string &what, const std::string &rows)
{
    append(fileOf("audit", "txt", "-" + what), rows);
}

} // namespace testledger
