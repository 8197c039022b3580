// The binding to the device library libhalvex.so.1, loaded by name at run time.
//
// Every device call of the program goes through the table that api() returns.
// When the library or one of its functions cannot be found, the missing entries
// are stand-ins that fail like a device that cannot be opened, so the program
// still starts and no command crashes. Tests install a table of their own.
#pragma once

#include "device/HalvexFunctions.h"

#include <string>

struct HalvexApi {
#define HALVEX_TABLE_ENTRY(ret, name, params, args, fail) ret(*name) params = nullptr;
    HALVEX_FUNCTIONS(HALVEX_TABLE_ENTRY)
#undef HALVEX_TABLE_ENTRY
};

namespace Halvex {

// The runtime file of the library (its SONAME), not the development link
// libhalvex.so: the program runs with only the runtime package installed.
inline constexpr const char *kLibraryName = "libhalvex.so.1";

// The table in use.
const HalvexApi &api();

// Loads the library: beside the program (programDir) first, then the system's
// search path. Returns an empty text when every function was found, else one
// message naming the library or the functions that are missing. The table in
// use is complete either way.
std::string load(const std::string &programDir);

// Replaces the table in use and returns the one it replaces. Entries left null
// are filled with the failing stand-ins.
HalvexApi install(HalvexApi table);

// A complete table of stand-ins that all fail.
HalvexApi failingTable();

} // namespace Halvex

// Short form for call sites: hx().CallClock(handle, id).
inline const HalvexApi &hx() { return Halvex::api(); }
