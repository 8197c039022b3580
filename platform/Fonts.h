// The Song-style CJK face that stands in for "宋体" on Linux.
#pragma once

#include <QFont>

namespace Fonts {
// "宋体" at the given pixel size, mapped to a Song-style face with fallbacks
// (SimSun, Noto Serif CJK SC, AR PL UMing, serif).
QFont songFont(int pixelSize = 12);
} // namespace Fonts
