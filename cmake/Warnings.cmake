# Warnings are errors in every target of ours.
function(clocktool_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
