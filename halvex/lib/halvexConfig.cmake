# find_package(halvex): the device library libhalvex.so.1 and its header
# <halvex.h> as the imported target halvex::halvex.
include("${CMAKE_CURRENT_LIST_DIR}/halvexTargets.cmake")
