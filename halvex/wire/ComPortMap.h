// Serial port numbers (COMn) to device files; the one rule that the library,
// the emulator and the program's search share.
//
// A user mapping comes first: a directory of links named COM1, COM2, ...
// pointing at any device. Its place is $HALVEX_COM_DIR, by default
// $HOME/.config/clocktool/com. A port without a link there maps to
// /dev/ttyS(n-1) for COM1-COM32, /dev/ttyUSB(n-33) for COM33-COM64 and
// /dev/ttyACM(n-65) from COM65 on.
#pragma once

#include <string>

namespace hxwire {

// The mapping directory (may not exist).
std::string comMapDir();
// The device file for port n (1 is COM1); empty for n < 1.
std::string comPortDevice(int port);

} // namespace hxwire
