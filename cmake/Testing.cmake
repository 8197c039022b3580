include(GoogleTest)

# Test programs' own code needs no speed: in optimised builds it is compiled
# at -O0 with line tables only (-O1 cost a cold release build 31 s more of
# compiling, with no test faster for it), while the program, the library and
# the emulator keep the build type's flags.
# Debug builds (the sanitizer build) keep theirs. -fPIC on every test program
# (Qt asks it of those that link Qt) keeps the precompiled headers below usable
# by all of them.
set(CLOCKTOOL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O0 -g1> -fPIC)

# The headers nearly every test includes are parsed once per build: one
# precompiled header for the GoogleTest programs and one for the Qt Test
# programs, each made by a small holder target and reused by every program of
# its kind (the holders are compiled with the same flags as the programs; a
# header that cannot be used stops the build, since -Winvalid-pch is an error).
function(clocktool_test_pch kind)
    set(holder clocktool_${kind}_pch)
    if(TARGET ${holder})
        return()
    endif()
    set(source ${CMAKE_BINARY_DIR}/${holder}.cpp)
    if(kind STREQUAL "gtest")
        file(WRITE ${source} "int main() { return 0; }\n")
        add_executable(${holder} ${source})
        set_target_properties(${holder} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
        # GoogleTest and the standard library only: the library's and the
        # emulator's tests have no Qt.
        target_link_libraries(${holder} PRIVATE GTest::gtest Threads::Threads)
        target_precompile_headers(${holder} PRIVATE
            <gtest/gtest.h> <algorithm> <chrono> <cstdint> <cstring> <functional> <map> <memory>
            <optional> <string> <thread> <vector>)
    else()
        file(WRITE ${source} "int main() { return 0; }\n")
        add_executable(${holder} ${source})
        set_target_properties(${holder} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
        # Without Qt Test: its definitions (the test's own folders) differ
        # from program to program and are read by none of these headers.
        target_link_libraries(${holder} PRIVATE clocktool_ui Qt6::Widgets)
        target_precompile_headers(${holder} PRIVATE
            <QApplication> <QCheckBox> <QComboBox> <QLabel> <QLineEdit> <QPushButton>
            <QRadioButton> <QWidget> <QString> <QStringList>
            <algorithm> <memory> <string> <vector>)
    endif()
    target_include_directories(${holder} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${holder} PRIVATE ${CLOCKTOOL_TEST_COMPILE_OPTIONS})
    clocktool_warnings(${holder})
endfunction()

# Every test program keeps the archive's default location in a temporary
# folder of its own (tests/support/PrivateDataHome.cpp), so that no test, nor
# a clockctl it starts, writes into the user's archive. An object library: its
# one object is linked into each program whether or not anything refers to it.
function(clocktool_test_data_home)
    if(TARGET clocktool_test_data_home)
        return()
    endif()
    add_library(clocktool_test_data_home OBJECT ${CMAKE_SOURCE_DIR}/tests/support/PrivateDataHome.cpp)
    set_target_properties(clocktool_test_data_home PROPERTIES AUTOMOC OFF AUTOUIC OFF)
    target_compile_options(clocktool_test_data_home PRIVATE ${CLOCKTOOL_TEST_COMPILE_OPTIONS})
    clocktool_warnings(clocktool_test_data_home)
endfunction()

# GoogleTest programs list their cases one by one; each case carries the
# labels "unit" and those given, and the fixtures its program requires.
# gtest_discover_tests cannot carry a list through its PROPERTIES (the list
# is split into separate words), so these are set by a script ctest reads
# right after the list of cases.
function(clocktool_gtest_labels name)
    cmake_parse_arguments(T "" "" "LABELS;FIXTURES" ${ARGN})
    set(labels unit ${T_LABELS})
    list(REMOVE_DUPLICATES labels)
    set(more)
    if(T_FIXTURES)
        set(more " FIXTURES_REQUIRED \"${T_FIXTURES}\"")
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script}
        "if(DEFINED ${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"${more})\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# The PostgreSQL cluster that the cases of the programs linking pg_test_server
# copy instead of each running initdb (tests/support/PgTestServer.h): one per
# build folder, under /tmp where the postgres account can reach it when the
# tests run as root; the fixture pg_template (tests/support) removes it before
# and after each ctest run.
string(MD5 CLOCKTOOL_BUILD_HASH "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${CLOCKTOOL_BUILD_HASH}" 0 12 CLOCKTOOL_BUILD_HASH)
set(CLOCKTOOL_PG_TEMPLATE /tmp/clocktool-pg-template-${CLOCKTOOL_BUILD_HASH})

# ctest runs each GoogleTest case in a process of its own, so a crash names
# its case and ctest -R/-L pick cases. Under the sanitizers a process costs
# about 0.1 s to start, which over some 900 cases is minutes of the test
# command: there (CLOCKTOOL_TEST_PER_PROGRAM=ON) ctest runs each program once,
# every case in it, and a failure is read from the program's own output.
option(CLOCKTOOL_TEST_PER_PROGRAM "ctest runs each GoogleTest program once rather than case by case" OFF)

# clocktool_gtest(NAME SOURCES a.cpp b.cpp LIBS x y LABELS l [OWN_MAIN]
# [TIMEOUT s] [CASES_BY_HAND]): a GoogleTest program whose cases ctest lists
# one by one. OWN_MAIN: the program has its own main() (one that needs a
# QCoreApplication, for Qt SQL's drivers). TIMEOUT: each case's bound (120 s
# unless given). CASES_BY_HAND: its cases are given to ctest by
# clocktool_gtest_case, each with its own time-out and cost.
function(clocktool_gtest name)
    cmake_parse_arguments(T "OWN_MAIN;CASES_BY_HAND" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    # No GoogleTest program declares a QObject: no moc step for them.
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
    clocktool_test_data_home()
    target_link_libraries(${name} PRIVATE ${T_LIBS} clocktool_test_data_home GTest::gtest Threads::Threads)
    if(NOT T_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${CLOCKTOOL_TEST_COMPILE_OPTIONS})
    clocktool_warnings(${name})
    clocktool_test_pch(gtest)
    target_precompile_headers(${name} REUSE_FROM clocktool_gtest_pch)
    # The fixtures of what the program links: the PostgreSQL cluster template
    # (tests/support) and the test run's ledger (tests/support/TestLedger.h).
    set(fixtures)
    set(environment)
    if(pg_test_server IN_LIST T_LIBS)
        list(APPEND fixtures pg_template)
        set(environment CLOCKTOOL_PG_TEMPLATE=${CLOCKTOOL_PG_TEMPLATE})
    endif()
    if(test_ledger IN_LIST T_LIBS)
        list(APPEND fixtures test_ledger)
    endif()
    set_target_properties(${name} PROPERTIES CLOCKTOOL_TEST_FIXTURES "${fixtures}"
                                             CLOCKTOOL_TEST_ENVIRONMENT "${environment}")
    set(properties)
    if(environment)
        list(APPEND properties ENVIRONMENT ${environment})
    endif()
    if(T_CASES_BY_HAND)
        return()
    elseif(CLOCKTOOL_TEST_PER_PROGRAM)
        set(labels unit ${T_LABELS})
        list(REMOVE_DUPLICATES labels)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 900 ${properties})
        if(fixtures)
            set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
        endif()
    else()
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                             PROPERTIES TIMEOUT ${T_TIMEOUT} ${properties})
        clocktool_gtest_labels(${name} LABELS ${T_LABELS} FIXTURES ${fixtures})
    endif()
endfunction()

# clocktool_gtest_case(PROGRAM CASE TIMEOUT seconds [COST c] LABELS l): one
# case (its full name, Suite.Case or Prefix/Suite.Case/Row) of a
# CASES_BY_HAND program as a ctest of its own, so named, in both kinds of test
# run: cases that each take minutes run side by side. A higher COST is started
# first, so that the longest do not come last.
function(clocktool_gtest_case program case)
    cmake_parse_arguments(T "" "TIMEOUT;COST" "LABELS" ${ARGN})
    add_test(NAME ${case} COMMAND ${program} --gtest_filter=${case})
    set(labels unit ${T_LABELS})
    list(REMOVE_DUPLICATES labels)
    if(NOT T_COST)
        set(T_COST 0)
    endif()
    set_tests_properties(${case} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} COST ${T_COST})
    get_target_property(fixtures ${program} CLOCKTOOL_TEST_FIXTURES)
    get_target_property(environment ${program} CLOCKTOOL_TEST_ENVIRONMENT)
    if(fixtures)
        set_tests_properties(${case} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
    endif()
    if(environment)
        set_tests_properties(${case} PROPERTIES ENVIRONMENT "${environment}")
    endif()
endfunction()

# clocktool_qtest(NAME SOURCES a.cpp LIBS x): a Qt Test program run on the
# offscreen platform.
function(clocktool_qtest name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOUIC OFF)
    # Each test includes its own moc output; the generated collection is
    # empty and not worth loading the precompiled header for.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    clocktool_test_data_home()
    target_link_libraries(${name} PRIVATE ${T_LIBS} clocktool_test_data_home Qt6::Test Qt6::Widgets)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${CLOCKTOOL_TEST_COMPILE_OPTIONS})
    clocktool_warnings(${name})
    clocktool_test_pch(qtest)
    target_precompile_headers(${name} REUSE_FROM clocktool_qtest_pch)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false"
        LABELS "gui;${T_LABELS}" TIMEOUT 300)
endfunction()
