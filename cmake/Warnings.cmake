# Warnings are errors in every target of ours.
# In a unity build GCC reads every file of a batch as a header of the batch's
# source, and so warns of each class in a .cpp with a member of a file-local
# type (-Wsubobject-linkage, a warning meant for real headers only).
function(clocktool_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
    if(CLOCKTOOL_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()
