// How often a read-all download lets input in and shows its progress. The
// page uses one frame (16 ms); end-to-end tests set 0 to act at an exact record.
#pragma once

#include <cstdint>

namespace RecordTiming {
int64_t frameMs();
void setFrameMs(int64_t ms);
} // namespace RecordTiming
