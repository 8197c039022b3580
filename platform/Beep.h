// The PC speaker beep. The program routes it to the desktop's bell; tests
// install a recorder.
#pragma once

#include <functional>

namespace Sound {
using Beeper = std::function<void(int frequencyHz, int milliseconds)>;
void Beep(int frequencyHz, int milliseconds);
// The one beep that confirms a finished command (batch commands, device
// selection, change of device number, mode setters): 2500 Hz for 100 ms.
inline void confirmBeep() { Beep(2500, 100); }
// The beep of an input refused as it is left (the search dialog's device
// number fields): the desktop's own bell, which has no pitch or length (0, 0).
inline void refusalBeep() { Beep(0, 0); }
// Replaces the sink and returns the previous one.
Beeper setBeeper(Beeper beeper);
} // namespace Sound
