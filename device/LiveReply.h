// The device library's text for one live swipe (RealReadRecordEx), read once
// for every reader of the live queue: the window's page, clockctl live and
// clockd's polls.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

struct LiveReply {
    enum class Kind {
        None,       // "0", or an empty text: nothing queued
        Swipe,      // a swipe, every field read
        Unreadable, // a swipe was handed over, but its text has not the library's form
    };
    Kind kind = Kind::None;
    QString text; // the whole text, as the library wrote it
    int32_t clockId = 0;
    QString card;
    QString time; // yyyymmddhhnnss as the terminal's clock read it
    int32_t flag = 0;
    int32_t amount = 0;  // tenths
    int32_t balance = 0; // tenths
};

// Reads the zero-terminated text in buffer (size bytes at most):
// "1,<device number, hexadecimal>,<card>,<yyyymmddhhnnss>,<flag>,<amount>,<balance>".
// A card may itself hold commas: the fields around it are counted from both
// ends.
LiveReply readLiveReply(const char *buffer, std::size_t size);
