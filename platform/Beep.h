// The PC speaker beep. The program routes it to the desktop's bell; tests
// install a recorder.
#pragma once

#include <functional>

namespace Sound {
using Beeper = std::function<void(int frequencyHz, int milliseconds)>;
void Beep(int frequencyHz, int milliseconds);
// Replaces the sink and returns the previous one.
Beeper setBeeper(Beeper beeper);
} // namespace Sound
