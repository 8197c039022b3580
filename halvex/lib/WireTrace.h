// The library's wire trace: opened once when the library is loaded, from the
// file named by the environment variable HALVEX_TRACE; null when it is unset.
#pragma once

#include "halvex/wire/Trace.h"

namespace hxlib {

// Read without a lock: set before any call can run and never changed.
extern hxwire::TraceFile *const g_wireTrace;

} // namespace hxlib
