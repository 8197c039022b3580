// AccessLists.h - a terminal's card lists and time-segment tables: what the
// card and segment commands store, find and delete. Plain logic on the
// terminal state; the wire side is in LineSession.
#pragma once

#include "halvex/wire/ResultCodes.h"
#include "sim/TerminalState.h"

#include <string>

namespace sim {

struct TextAnswer {
    hxwire::Result status = hxwire::Result::Ok;
    std::string text;
};

// Most single entries plus ranges a terminal stores over all its lists;
// beyond that a registration is refused (storage full).
inline constexpr size_t kMaxCardEntries = 100000;

hxwire::Result registerCard(TerminalState &t, int type, const std::string &text);
// Kind 0 door access (types 0 and 3), 1 attendance (1, 4), 2 black list
// (2, 5), 3 super users (6).
hxwire::Result deleteCards(TerminalState &t, int kind);
// Type 0..2: the card's registration text or the range holding it; 3: a
// super user by number; 4: counts by key "0".."3".
TextAnswer queryCards(const TerminalState &t, int type, const std::string &key);

// The key a segment table is stored under, from the head of its text.
std::string segmentKey(int kind, const std::string &head);
hxwire::Result setSegments(TerminalState &t, int kind, const std::string &text);
TextAnswer readSegments(const TerminalState &t, int kind, const std::string &key);
hxwire::Result deleteSegments(TerminalState &t, int kind, const std::string &key);

}  // namespace sim
