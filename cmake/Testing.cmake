include(GoogleTest)

# clocktool_gtest(NAME SOURCES a.cpp b.cpp LIBS x y): a GoogleTest program whose
# cases ctest lists one by one.
function(clocktool_gtest name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    clocktool_warnings(${name})
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "unit;${T_LABELS}" TIMEOUT 120)
endfunction()

# clocktool_qtest(NAME SOURCES a.cpp LIBS x): a Qt Test program run on the
# offscreen platform.
function(clocktool_qtest name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test Qt6::Widgets)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    clocktool_warnings(${name})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=*.debug=false"
        LABELS "gui;${T_LABELS}" TIMEOUT 300)
endfunction()
