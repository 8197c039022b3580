// The archive's two back ends as a test's parameter: one word for each, in
// the cases' names and wherever GoogleTest prints the parameter.
#pragma once

#include "archive/ArchiveConnection.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace Archive {

inline std::string backendName(Backend backend)
{
    return backend == Backend::Sqlite ? "sqlite" : "postgresql";
}

inline void PrintTo(Backend backend, std::ostream *os) { *os << backendName(backend); }

// A name generator for a suite whose parameter is the back end.
inline std::string backendCaseName(const testing::TestParamInfo<Backend> &info)
{
    return backendName(info.param);
}

} // namespace Archive
