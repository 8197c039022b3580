#include "device/Halvex.h"

#include <dlfcn.h>

#include <vector>

namespace {

// Failing stand-ins: results as if no device could be opened.
#define HALVEX_STAND_IN(ret, name, params, args, fail)                                             \
    ret name##StandIn params                                                                       \
    {                                                                                              \
        return fail;                                                                               \
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
HALVEX_FUNCTIONS(HALVEX_STAND_IN)
#pragma GCC diagnostic pop
#undef HALVEX_STAND_IN

HalvexApi makeFailingTable()
{
    HalvexApi t;
#define HALVEX_FILL(ret, name, params, args, fail) t.name = &name##StandIn;
    HALVEX_FUNCTIONS(HALVEX_FILL)
#undef HALVEX_FILL
    return t;
}

HalvexApi &current()
{
    // Built on the first call, so the table is complete whenever it is first asked for, even
    // during static initialisation.
    static HalvexApi table = makeFailingTable();
    return table;
}

// Only null entries are replaced, so a table that sets just a few functions keeps those and fails
// in the rest.
void fillGaps(HalvexApi &t)
{
    const HalvexApi failing = makeFailingTable();
#define HALVEX_GAP(ret, name, params, args, fail)                                                  \
    if (!t.name)                                                                                   \
        t.name = failing.name;
    HALVEX_FUNCTIONS(HALVEX_GAP)
#undef HALVEX_GAP
}

} // namespace

namespace Halvex {

// install() assigns into this same object, so a reference kept by a caller sees the new table; a
// function pointer copied out of it does not.
const HalvexApi &api() { return current(); }

HalvexApi failingTable() { return makeFailingTable(); }

HalvexApi install(HalvexApi table)
{
    fillGaps(table);
    // This must be a copy taken before the assignment: a reference would show the new table.
    // Passing the returned table to install() again restores the earlier state.
    HalvexApi previous = current();
    current() = table;
    return previous;
}

std::string load(const std::string &programDir)
{
    void *lib = nullptr;
    if (!programDir.empty()) {
        const std::string beside = programDir + "/" + kLibraryName;
        lib = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Reached when programDir is empty or the first attempt failed. The bare name has no slash,
    // which makes dlopen search the system's library path.
    if (!lib)
        lib = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        install(failingTable());
        // dlerror() describes the latest failure, so after two attempts the text is about the
        // system search, not the copy beside the program.
        const char *why = dlerror();
        return std::string("The device library ") + kLibraryName +
               " could not be loaded; no device can be reached." + (why ? std::string(" (") + why + ")" : "");
    }
    // The library stays loaded for the life of the program.
    HalvexApi t;
    std::vector<std::string> missing;
#define HALVEX_RESOLVE(ret, name, params, args, fail)                                              \
    t.name = reinterpret_cast<ret(*) params>(dlsym(lib, #name));                                   \
    if (!t.name)                                                                                   \
        missing.push_back(#name);
    HALVEX_FUNCTIONS(HALVEX_RESOLVE)
#undef HALVEX_RESOLVE
    install(t);
    if (missing.empty())
        return {};
    std::string message = std::string("The device library ") + kLibraryName +
                          " lacks these functions, which will fail:";
    for (const auto &name : missing)
        message += " " + name;
    return message;
}

} // namespace Halvex
