// HALVEX_TRACE, read once when the library is loaded.
#include "halvex/lib/WireTrace.h"

#include <cstdlib>

namespace hxlib {
namespace {

hxwire::TraceFile *openFromEnvironment()
{
    const char *path = std::getenv("HALVEX_TRACE");
    if (!path || !*path)
        return nullptr;
    // Kept for the life of the process: a call on another thread may still
    // be writing to it while the library is unloaded.
    return hxwire::TraceFile::open(path).release();
}

} // namespace

hxwire::TraceFile *const g_wireTrace = openFromEnvironment();

} // namespace hxlib
