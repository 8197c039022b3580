// A new password for a clockd command, never from its arguments: the first
// line of standard input when that is no terminal (a script's pipe), else
// asked twice on the terminal with its echo off.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace Clockd {

// A secret held for a moment: wiped when it goes.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : m_text(std::move(text)) {}
    Secret(Secret &&other) noexcept : m_text(std::move(other.m_text)) { other.wipe(); }
    Secret &operator=(Secret &&) = delete;
    Secret(const Secret &) = delete;
    ~Secret() { wipe(); }

    const std::string &text() const { return m_text; }

private:
    void wipe();

    std::string m_text;
};

// The password; nullopt and *error (which never holds what was typed) when
// standard input ends before a line, the line is longer than a password may
// be, or the two typed on a terminal differ. prompt names whose password it
// is ("new password for alice").
std::optional<Secret> readNewPassword(const QString &prompt, QString *error);

} // namespace Clockd
