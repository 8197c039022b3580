# Installation and the Debian packages. One install() COMPONENT per package;
# CPack builds the six packages into build/<dir>/packages:
#   cmake --build build/release --target package
#
#   clocktool      the window, its desktop entry, icon and AppStream metainfo
#   clockctl       the command line, its bash completion, the collector's
#                  systemd service and timer (not enabled), an example device list
#   clockd         the site's service, its systemd service (not enabled), its
#                  configuration /etc/clocktool/clockd.conf (a conffile) and
#                  the site console's files in /usr/share/clocktool/console
#   clocksim       the terminal emulator
#   libhalvex1     libhalvex.so.1, the device library the programs load
#   libhalvex-dev  halvex.h, libhalvex.so, pkg-config and the CMake package
#
# Every package has its manual pages (made from the programs' --help at build
# time, dist/man/), copyright and changelog.gz. `cmake --install` installs the
# same files under its prefix.
set(CLOCKTOOL_PACKAGE_MAINTAINER "clocktool developers <clocktool@example.org>"
    CACHE STRING "Maintainer field of the Debian packages")

# The library in the multiarch folder Debian uses (/usr/lib/x86_64-linux-gnu).
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(CLOCKTOOL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
    set(CLOCKTOOL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(CLOCKTOOL_DIST_OUT ${CMAKE_BINARY_DIR}/dist)
get_target_property(HALVEX_VERSION halvex VERSION)

# --- what is made at build time ----------------------------------------------

# The icon's PNG sizes, rendered from its one drawing.
find_program(CLOCKTOOL_RSVG_CONVERT rsvg-convert)
if(NOT CLOCKTOOL_RSVG_CONVERT)
    message(FATAL_ERROR "rsvg-convert (Debian package librsvg2-bin, see scripts/deps.sh) "
                        "renders the program's icon")
endif()
set(CLOCKTOOL_ICON_SIZES 16 22 24 32 48 64 128 256)
set(dist_outputs)
foreach(size IN LISTS CLOCKTOOL_ICON_SIZES)
    set(png ${CLOCKTOOL_DIST_OUT}/icons/${size}x${size}/clocktool.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CLOCKTOOL_DIST_OUT}/icons/${size}x${size}
        COMMAND ${CLOCKTOOL_RSVG_CONVERT} -w ${size} -h ${size}
                -o ${png} ${CMAKE_SOURCE_DIR}/dist/icons/clocktool.svg
        DEPENDS ${CMAKE_SOURCE_DIR}/dist/icons/clocktool.svg
        VERBATIM)
    list(APPEND dist_outputs ${png})
endforeach()

# The manual pages, from each program's --help (dist/man/make-manpage.sh);
# clockctl's also from each command's help. Their version is the one the
# program's --version prints.
function(clocktool_manpage target summary)
    cmake_parse_arguments(M "COMMANDS" "" "" ${ARGN})
    set(page ${CLOCKTOOL_DIST_OUT}/man/${target}.1)
    set(extra ${CMAKE_SOURCE_DIR}/dist/man/${target}.roff)
    if(M_COMMANDS)
        set(commands --commands)
    endif()
    add_custom_command(OUTPUT ${page} ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CLOCKTOOL_DIST_OUT}/man
        COMMAND sh ${CMAKE_SOURCE_DIR}/dist/man/make-manpage.sh ${commands}
                $<TARGET_FILE:${target}> ${page} ${summary} ${extra}
        DEPENDS ${target} ${extra}
                ${CMAKE_SOURCE_DIR}/dist/man/make-manpage.sh
                ${CMAKE_SOURCE_DIR}/dist/man/help2roff.awk
        VERBATIM)
    set(dist_outputs ${dist_outputs} ${page}.gz PARENT_SCOPE)
endfunction()
clocktool_manpage(clocktool "test and set up card-swipe terminals")
clocktool_manpage(clockctl "the card-swipe terminals from the command line" COMMANDS)
clocktool_manpage(clocksim "an emulator of card-swipe terminals")
clocktool_manpage(clockd "collect and watch the site's card-swipe terminals")

# The changelog every package carries, compressed as Debian wants it.
add_custom_command(OUTPUT ${CLOCKTOOL_DIST_OUT}/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/dist/changelog ${CLOCKTOOL_DIST_OUT}/changelog
    COMMAND gzip -9nf ${CLOCKTOOL_DIST_OUT}/changelog
    DEPENDS ${CMAKE_SOURCE_DIR}/dist/changelog
    VERBATIM)
list(APPEND dist_outputs ${CLOCKTOOL_DIST_OUT}/changelog.gz)

add_custom_target(clocktool_dist ALL DEPENDS ${dist_outputs})

# --- install rules, one component per package ---------------------------------

foreach(component IN ITEMS clocktool clockctl clockd clocksim libhalvex libhalvex_dev)
    set(package ${component})
    if(component STREQUAL "libhalvex")
        set(package libhalvex1)
    elseif(component STREQUAL "libhalvex_dev")
        set(package libhalvex-dev)
    endif()
    install(FILES ${CMAKE_SOURCE_DIR}/dist/copyright ${CLOCKTOOL_DIST_OUT}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

foreach(program IN ITEMS clocktool clockctl clockd clocksim)
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${program})
    install(FILES ${CLOCKTOOL_DIST_OUT}/man/${program}.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${program})
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/dist/clocktool.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT clocktool)
install(FILES ${CMAKE_SOURCE_DIR}/dist/clocktool.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT clocktool)
install(FILES ${CMAKE_SOURCE_DIR}/dist/icons/clocktool.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT clocktool)
foreach(size IN LISTS CLOCKTOOL_ICON_SIZES)
    install(FILES ${CLOCKTOOL_DIST_OUT}/icons/${size}x${size}/clocktool.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT clocktool)
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/dist/clockctl.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME clockctl COMPONENT clockctl)
install(FILES ${CMAKE_SOURCE_DIR}/dist/systemd/clockctl-collect.service
              ${CMAKE_SOURCE_DIR}/dist/systemd/clockctl-collect.timer
        DESTINATION lib/systemd/system COMPONENT clockctl)
install(FILES ${CMAKE_SOURCE_DIR}/dist/examples/Config.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/clockctl/examples COMPONENT clockctl)

install(FILES ${CMAKE_SOURCE_DIR}/dist/systemd/clockd.service
        DESTINATION lib/systemd/system COMPONENT clockd)
# The API's description for integrators beside the service's page; clockd
# serves its own copy, compiled in, at /api/v1/openapi.json.
install(FILES ${CMAKE_SOURCE_DIR}/docs/clockd.md ${CMAKE_SOURCE_DIR}/docs/events.md
              ${CMAKE_SOURCE_DIR}/docs/events.schema.json ${CMAKE_SOURCE_DIR}/docs/openapi.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/clockd COMPONENT clockd)
# What an integrator starts from: a subscriber and a receiver that checks the
# signature, as docs/events.md shows them.
install(PROGRAMS ${CMAKE_SOURCE_DIR}/docs/examples/events_subscriber.py
                 ${CMAKE_SOURCE_DIR}/docs/examples/webhook_receiver.py
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/clockd/examples COMPONENT clockd)

# The site console's files, in the folder clockd serves by default
# ([http] console=); only the types clockd serves (clockd/StaticFiles.cpp).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/console/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/clocktool/console COMPONENT clockd
        FILES_MATCHING PATTERN "*.html" PATTERN "*.css" PATTERN "*.js" PATTERN "*.mjs" PATTERN "*.json"
                       PATTERN "*.svg" PATTERN "*.png" PATTERN "*.ico" PATTERN "*.woff2")
# clockd's configuration belongs in /etc, outside the packages' prefix /usr;
# under any other prefix in PREFIX/etc, as GNUInstallDirs places it, so that
# `cmake --install --prefix DIR` keeps to DIR. The package marks it a conffile
# (below): an upgrade keeps the site's edits.
install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
        set(etc /etc)
    else()
        set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    file(INSTALL DESTINATION \"\${etc}/clocktool\" TYPE FILE
         FILES \"${CMAKE_SOURCE_DIR}/dist/clockd.conf\")
    " COMPONENT clockd)

# The library: libhalvex.so.1 in the runtime package, the link libhalvex.so,
# the header, pkg-config and the CMake package in the development package.
install(TARGETS halvex EXPORT halvexTargets
        LIBRARY DESTINATION ${CLOCKTOOL_LIBDIR}
                COMPONENT libhalvex NAMELINK_COMPONENT libhalvex_dev)
install(FILES ${CMAKE_SOURCE_DIR}/halvex/halvex.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT libhalvex_dev)
install(EXPORT halvexTargets NAMESPACE halvex::
        DESTINATION ${CLOCKTOOL_LIBDIR}/cmake/halvex COMPONENT libhalvex_dev)
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CLOCKTOOL_DIST_OUT}/halvexConfigVersion.cmake
    VERSION ${HALVEX_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_SOURCE_DIR}/halvex/lib/halvexConfig.cmake
              ${CLOCKTOOL_DIST_OUT}/halvexConfigVersion.cmake
        DESTINATION ${CLOCKTOOL_LIBDIR}/cmake/halvex COMPONENT libhalvex_dev)
# The pkg-config file names the prefix the files are installed under, known
# only when installing (/usr for the packages).
install(CODE "
    set(PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(LIBDIR \"${CLOCKTOOL_LIBDIR}\")
    set(INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(VERSION \"${HALVEX_VERSION}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/halvex/lib/halvex.pc.in\"
                   \"${CLOCKTOOL_DIST_OUT}/halvex.pc\" @ONLY)
    " COMPONENT libhalvex_dev)
install(FILES ${CLOCKTOOL_DIST_OUT}/halvex.pc
        DESTINATION ${CLOCKTOOL_LIBDIR}/pkgconfig COMPONENT libhalvex_dev)

# --- the packages ------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME clocktool)
set(CPACK_PACKAGE_VENDOR "The clocktool developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL clocktool clockctl clockd clocksim libhalvex libhalvex_dev)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CLOCKTOOL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE clocktool)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Dependencies on the libraries the binaries link (Qt's among them), found by
# dpkg-shlibdeps; those loaded at run time are named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(halvex_runtime "libhalvex1 (>= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_CLOCKTOOL_PACKAGE_NAME clocktool)
set(CPACK_DEBIAN_CLOCKTOOL_PACKAGE_SECTION electronics)
# The device library and Qt's platform and SQLite plugins are loaded at run time.
set(CPACK_DEBIAN_CLOCKTOOL_PACKAGE_DEPENDS "${halvex_runtime}, qt6-qpa-plugins, libqt6sql6-sqlite")
set(CPACK_DEBIAN_CLOCKTOOL_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_CLOCKTOOL_PACKAGE_SUGGESTS "clockctl, clocksim, libqt6sql6-psql")
set(CPACK_COMPONENT_CLOCKTOOL_DESCRIPTION "test and set up card-swipe terminals
A window for the technician who installs and services card-swipe terminals
(time attendance, door access, canteen payment) on RS-232/RS-485 lines or
TCP/IP. Its pages read and set the terminals' clocks, device numbers, cards,
time segments, mode bytes, locks and parameters, download their records into
an archive or a CSV file, show swipes as they arrive and search a serial port
or a network for terminals.")

set(CPACK_DEBIAN_CLOCKCTL_PACKAGE_NAME clockctl)
set(CPACK_DEBIAN_CLOCKCTL_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_CLOCKCTL_PACKAGE_DEPENDS "${halvex_runtime}, libqt6sql6-sqlite")
set(CPACK_DEBIAN_CLOCKCTL_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_COMPONENT_CLOCKCTL_DESCRIPTION "card-swipe terminals from the command line
Reads and sets the clocks of card-swipe terminals, shows their state, sets
locks, downloads records into a CSV file or collects them into a record
archive (SQLite or PostgreSQL) and clears exactly what was stored, and
searches serial ports and networks for terminals.
.
Includes a systemd service and timer that collect every ten minutes (not
enabled on install) and the bash completion.")

set(CPACK_DEBIAN_CLOCKD_PACKAGE_NAME clockd)
set(CPACK_DEBIAN_CLOCKD_PACKAGE_SECTION electronics)
# The device library and Qt's SQLite plugin are loaded at run time.
set(CPACK_DEBIAN_CLOCKD_PACKAGE_DEPENDS "${halvex_runtime}, libqt6sql6-sqlite")
# The examples in /usr/share/doc/clockd/examples run with python3 (the
# subscriber with paho-mqtt).
set(CPACK_DEBIAN_CLOCKD_PACKAGE_SUGGESTS "clockctl, libqt6sql6-psql, python3, python3-paho-mqtt")
# No maintainer scripts: nothing is enabled or started on install.
file(WRITE ${CLOCKTOOL_DIST_OUT}/clockd/conffiles "/etc/clocktool/clockd.conf\n")
set(CPACK_DEBIAN_CLOCKD_PACKAGE_CONTROL_EXTRA ${CLOCKTOOL_DIST_OUT}/clockd/conffiles)
set(CPACK_COMPONENT_CLOCKD_DESCRIPTION "service that collects and watches card-swipe terminals
clockd runs on the site's server: it collects the records of every terminal
of the site's device list continuously into the record archive (SQLite or
PostgreSQL), clearing on a terminal only what was stored, watches each
terminal (online or offline since when, clock drift, records held) for
clockctl status, and answers /healthz and /metrics (Prometheus) over HTTP,
beside the site console, a web page in Chinese and English.
.
Includes a systemd service of Type=notify under a dynamic user, with its
watchdog and reload (not enabled on install), and its configuration in
/etc/clocktool/clockd.conf.")

set(CPACK_DEBIAN_CLOCKSIM_PACKAGE_NAME clocksim)
set(CPACK_DEBIAN_CLOCKSIM_PACKAGE_SECTION electronics)
set(CPACK_COMPONENT_CLOCKSIM_DESCRIPTION "emulator of card-swipe terminals
Plays any number of card-swipe terminals on loopback TCP ports and
pseudo-terminals, with records, cards and settings kept in a state file and
faults to inject, so that sites can train and test clocktool and clockctl
without terminals.")

set(CPACK_DEBIAN_LIBHALVEX_PACKAGE_NAME libhalvex1)
set(CPACK_DEBIAN_LIBHALVEX_PACKAGE_SECTION libs)
# The control files of the library package: shlibs (CPack writes it for every
# package with a shared library; only libhalvex1 has one), the symbols file
# (the list the link checks the exports against, by the name dpkg wants) and
# the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
configure_file(${CMAKE_SOURCE_DIR}/halvex/lib/libhalvex1.symbols
               ${CLOCKTOOL_DIST_OUT}/libhalvex1/symbols COPYONLY)
file(WRITE ${CLOCKTOOL_DIST_OUT}/libhalvex1/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIBHALVEX_PACKAGE_CONTROL_EXTRA
    ${CLOCKTOOL_DIST_OUT}/libhalvex1/symbols ${CLOCKTOOL_DIST_OUT}/libhalvex1/triggers)
set(CPACK_COMPONENT_LIBHALVEX_DESCRIPTION "device library of card-swipe terminals
libhalvex speaks the wire protocol of card-swipe terminals (time attendance,
door access, canteen payment) over serial lines and TCP/IP: clocks, device
data, parameters, locks, cards, time segments and records, through 38 C
functions.
.
This package holds the shared library, used by clocktool, clockctl and
clockd.")

set(CPACK_DEBIAN_LIBHALVEX_DEV_PACKAGE_NAME libhalvex-dev)
set(CPACK_DEBIAN_LIBHALVEX_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBHALVEX_DEV_PACKAGE_DEPENDS "libhalvex1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_LIBHALVEX_DEV_DESCRIPTION "device library of card-swipe terminals - development files
libhalvex speaks the wire protocol of card-swipe terminals (time attendance,
door access, canteen payment) over serial lines and TCP/IP: clocks, device
data, parameters, locks, cards, time segments and records, through 38 C
functions.
.
This package holds what a program built against the library needs: the
header halvex.h, the link libhalvex.so, a pkg-config file (halvex) and a
CMake package (find_package(halvex), target halvex::halvex).")

include(CPack)
