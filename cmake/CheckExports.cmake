# Run after libhalvex is linked: the library's exported symbols must be
# exactly those of its symbols file (halvex/lib/libhalvex1.symbols, the list
# the Debian package ships), so that an accidental export, or a documented
# function gone missing, fails the build. A library that fails is removed, so
# that the next build links and checks it again.
#   cmake -DNM=nm -DLIBRARY=libhalvex.so.1.0.0 -DSYMBOLS=libhalvex1.symbols -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
                OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
    file(REMOVE ${LIBRARY})
    message(FATAL_ERROR "${NM} could not read ${LIBRARY}")
endif()
string(REGEX MATCHALL "(^|\n)[^ \n]+ [A-Z]" exported "${nm_out}")
list(TRANSFORM exported REPLACE "^\n?([^ ]+) [A-Z]$" "\\1")

file(STRINGS ${SYMBOLS} listed REGEX "^ [^ ]+@Base ")
list(TRANSFORM listed REPLACE "^ ([^ @]+)@Base .*$" "\\1")

list(SORT exported)
list(SORT listed)
if(NOT exported STREQUAL listed)
    set(extra ${exported})
    set(missing ${listed})
    if(listed)
        list(REMOVE_ITEM extra ${listed})
    endif()
    if(exported)
        list(REMOVE_ITEM missing ${exported})
    endif()
    file(REMOVE ${LIBRARY})
    message(FATAL_ERROR "${LIBRARY} does not export exactly the functions of ${SYMBOLS}.\n"
                        "  exported but not listed: ${extra}\n"
                        "  listed but not exported: ${missing}\n"
                        "A new function of halvex.h goes into halvex.map and the symbols file too.")
endif()
