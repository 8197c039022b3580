# The sanitizers' reports need line tables only (-g1); full debug information
# only makes the objects larger and costs compile and link time.
if(CLOCKTOOL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer -g1)
    add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer: the test command builds only the search tests and the
# record page's with it (the parts of the program with threads of their own:
# the search's scans, the record page's store).
option(CLOCKTOOL_TSAN "Build with ThreadSanitizer" OFF)
if(CLOCKTOOL_TSAN)
    if(CLOCKTOOL_SANITIZE)
        message(FATAL_ERROR "CLOCKTOOL_TSAN and CLOCKTOOL_SANITIZE exclude each other")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
