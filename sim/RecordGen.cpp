/*
 * Makes up swipe records, one for a given card or a batch for a terminal, with times shifted by
 * the terminal's clock offset and written as local-time text. Every random value of a RecordGen
 * comes from its one seeded stream, so the order of calls decides the results and an added draw
 * shifts all later ones.
 */
#include "sim/RecordGen.h"

#include <chrono>
#include <cstdio>

namespace sim {

std::string swipeTimeText(std::time_t when)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// The terminal's clock at the PC's time when.
static std::time_t terminalTime(const TerminalState &t, std::chrono::system_clock::time_point when)
{
    return std::chrono::system_clock::to_time_t(when) + static_cast<std::time_t>(t.clockOffsetSeconds);
}

SwipeRecord RecordGen::swipe(const TerminalState &t, const std::string &cardNo,
                             std::chrono::system_clock::time_point when)
{
    SwipeRecord r;
    r.cardNo = cardNo;
    r.swipeTime = swipeTimeText(terminalTime(t, when));
    r.flag = 1;
    r.extraValue = static_cast<uint32_t>(rng_() % 100);
    return r;
}

std::string RecordGen::cardNumber()
{
    char card[16];
    // Draws 10000 to 99999 and pads with zeros: 12345 becomes 0000012345.
    std::snprintf(card, sizeof card, "%010u", static_cast<unsigned>(10000 + rng_() % 90000));
    return card;
}

void RecordGen::fill(TerminalState &t, int n)
{
    if (n <= 0)
        return;
    const std::time_t now = terminalTime(t, std::chrono::system_clock::now());
    // Spread over about a minute per record, so large fills still end now.
    std::time_t when = now - static_cast<std::time_t>(n) * 60;
    for (int i = 0; i < n; ++i) {
        when += 1 + static_cast<std::time_t>(rng_() % 119);
        // Steps average 60 seconds but may overshoot: with n = 3, starting 180 seconds back, two
        // steps of 100 pass now and are clamped to it. The last record is put at now even when the
        // steps fall short.
        if (when > now || i == n - 1)
            when = now;
        SwipeRecord r;
        r.cardNo = cardNumber();
        r.swipeTime = swipeTimeText(when);
        if (rng_() % 3 == 0) {
            r.amount = static_cast<int32_t>(10 + rng_() % 490);
            r.balance = static_cast<int32_t>(rng_() % 20000);
            r.rechargeCount = static_cast<int32_t>(rng_() % 20);
            r.tradeType = rng_() % 4 == 0 ? 4 : 2;
            r.flag = 0;
            r.version = "V1";
        } else {
            // Flag may be 0 here too, so it alone does not mark consumption.
            r.flag = static_cast<int32_t>(rng_() % 4);
            r.extraValue = static_cast<uint32_t>(rng_() % 100);
        }
        t.addRecord(std::move(r), false);
    }
}

}  // namespace sim
