// StateFile.h - the emulator's state file: every terminal of every endpoint
// in a line-based text of our own, so that a demo site keeps its records,
// cards and settings across restarts.
//
//   clocksim-state 1
//   endpoint 127.0.0.1:8000
//   terminal 1
//   <field> <value>...            one line per field, texts %-escaped
//   end
//
// Texts are %XX-escaped for every byte outside '!'..'~' and for '%' and '~';
// the empty text is "~". Reading checks everything before handing anything
// back: a malformed file yields nothing.
#pragma once

#include "sim/TerminalState.h"

#include <optional>
#include <string>
#include <vector>

namespace sim {

struct EndpointState {
    std::string name;
    std::vector<TerminalState> terminals;
};

std::string formatState(const std::vector<EndpointState> &endpoints);
std::optional<std::vector<EndpointState>> parseState(const std::string &text,
                                                     std::string *error = nullptr);

// Writes to file.tmp and renames it over file.
bool writeStateFile(const std::string &file, const std::vector<EndpointState> &endpoints);
std::optional<std::vector<EndpointState>> readStateFile(const std::string &file,
                                                        std::string *error = nullptr);

std::string escapeText(const std::string &text);
std::optional<std::string> unescapeText(const std::string &token);

}  // namespace sim
