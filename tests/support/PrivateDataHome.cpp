// Every test program's own place for the record archive's default file, so
// that a test storing records without naming an archive never writes into
// the user's ($XDG_DATA_HOME/clocktool/records.sqlite). Linked into every
// test program by cmake/Testing.cmake; no Qt, so the library's and the
// emulator's tests take it too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>

namespace {

// One step of removing a folder: each entry goes, and the walk goes on
// whatever one of them does.
int removeEntry(const char *path, const struct stat *, int, FTW *)
{
    ::remove(path);
    return 0;
}

// Made before main() and removed after it returns. Windows, stores and the
// clockctl processes a test starts (they inherit the environment) all find
// the default location through XDG_DATA_HOME; a CLOCKTOOL_DB the user has set
// would win over it and is dropped. A test that names an archive itself
// (CLOCKTOOL_DB, Config.ini's [Archive] Location, --db) still gets it, and one
// that checks the default location sets its own HOME and XDG_DATA_HOME.
class PrivateDataHome {
public:
    PrivateDataHome()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/clocktool-test-data-XXXXXX";
        if (!::mkdtemp(folder.data())) {
            // Going on would store into the user's archive.
            std::fprintf(stderr, "cannot make a private data folder %s: %s\n", folder.c_str(),
                         std::strerror(errno));
            std::exit(1);
        }
        m_folder = folder;
        ::setenv("XDG_DATA_HOME", m_folder.c_str(), 1);
        ::unsetenv("CLOCKTOOL_DB");
    }
    ~PrivateDataHome()
    {
        // Deepest first, without following links. Not std::filesystem: mold
        // 1.10 hangs linking it into some of the sanitizer build's programs.
        ::nftw(m_folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    PrivateDataHome(const PrivateDataHome &) = delete;
    PrivateDataHome &operator=(const PrivateDataHome &) = delete;

private:
    std::string m_folder;
};

const PrivateDataHome privateDataHome;

} // namespace
