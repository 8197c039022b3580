// For tests: records every beep (frequency, milliseconds) instead of sounding
// it; the previous sink comes back on destruction.
#pragma once

#include "platform/Beep.h"

#include <utility>
#include <vector>

class BeepRecorder {
public:
    BeepRecorder()
        : m_previous(Sound::setBeeper([this](int hz, int ms) { beeps.emplace_back(hz, ms); }))
    {
    }
    ~BeepRecorder() { Sound::setBeeper(m_previous); }
    BeepRecorder(const BeepRecorder &) = delete;
    BeepRecorder &operator=(const BeepRecorder &) = delete;

    std::vector<std::pair<int, int>> beeps;

private:
    Sound::Beeper m_previous;
};
