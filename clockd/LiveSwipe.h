// A swipe read from a terminal's live queue: a hint for the security desk,
// sent before the record is collected; not the record (that is the swipe
// event from the outbox), so it is kept only in memory and may be skipped.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace Clockd {

struct LiveSwipe {
    QString terminal; // the identity the terminal's records are kept under
    QString entry;    // the device entry it was read through
    int32_t clockId = 0;
    QString card;       // as the terminal sent it
    QString swipeTime;  // yyyymmddhhnnss as sent
    QDateTime swipedAt; // the same as a date-time (invalid when the text is no time)
    int32_t flag = 0;
    int32_t amount = 0;  // tenths
    int32_t balance = 0; // tenths
    QDateTime readAt;    // when clockd read it
};

} // namespace Clockd
