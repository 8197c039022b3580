// The binary interface of libhalvex.so: it exports exactly the 38 functions
// of the list in device/HalvexFunctions.h, each with the signature halvex.h
// declares, and nothing else.
#include "device/HalvexFunctions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The list's signatures are the header's: a changed parameter or result in
// either fails the build here.
#define HX_SAME_SIGNATURE(result, name, params, args, failed)                                      \
    static_assert(std::is_same_v<decltype(&::name), result(*) params>, #name);
HALVEX_FUNCTIONS(HX_SAME_SIGNATURE)
#undef HX_SAME_SIGNATURE

std::set<std::string> listedNames()
{
    std::set<std::string> names;
#define HX_NAME(result, name, params, args, failed) names.insert(#name);
    HALVEX_FUNCTIONS(HX_NAME)
#undef HX_NAME
    return names;
}

// The defined global and weak symbols of an ELF64 shared object's dynamic
// symbol table; empty when the file cannot be read as one.
std::set<std::string> exportedNames(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::set<std::string> names;
    Elf64_Ehdr eh;
    if (file.size() < sizeof eh)
        return names;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_shoff + std::size_t{eh.e_shnum} * sizeof(Elf64_Shdr) > file.size())
        return names;
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    std::memcpy(sections.data(), file.data() + eh.e_shoff, eh.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &sh : sections) {
        if (sh.sh_type != SHT_DYNSYM || sh.sh_link >= sections.size())
            continue;
        const Elf64_Shdr &strtab = sections[sh.sh_link];
        if (sh.sh_offset + sh.sh_size > file.size() ||
            strtab.sh_offset + strtab.sh_size > file.size())
            return names;
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= sh.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, file.data() + sh.sh_offset + at, sizeof sym);
            const int bind = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK) ||
                sym.st_name >= strtab.sh_size)
                continue;
            const char *name = file.data() + strtab.sh_offset + sym.st_name;
            names.insert(std::string(name, strnlen(name, strtab.sh_size - sym.st_name)));
        }
    }
    return names;
}

TEST(Exports, ExactlyTheListedFunctions)
{
    const std::set<std::string> listed = listedNames();
    ASSERT_EQ(listed.size(), 38u);
    EXPECT_EQ(exportedNames(HALVEX_LIBRARY_PATH), listed);
}

TEST(Exports, EveryListedFunctionIsFoundByName)
{
    void *lib = ::dlopen(HALVEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    for (const std::string &name : listedNames())
        EXPECT_NE(::dlsym(lib, name.c_str()), nullptr) << name;
    ::dlclose(lib);
}

} // namespace
