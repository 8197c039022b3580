#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test -
# unit, GUI (offscreen), end to end against the emulator, the console in
# Chromium over SQLite and PostgreSQL, the search tests and the record
# page's tests under ThreadSanitizer, the sanitizer build and short fuzz runs
# - and ends with ctest's summary of the sanitizer build. Each ctest run ends
# with its search of every log it kept for the secrets its tests made.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

JOBS=$(nproc)
# With a compiler cache a later run (or a run after a small change)
# recompiles only what changed; paths are hashed relative to the checkout, so
# every clone on the machine shares the cache.
# The sloppiness lets ccache cache the sources built with the tests'
# precompiled headers.
if command -v ccache >/dev/null; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi
export QT_QPA_PLATFORM=offscreen

echo "== release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$JOBS"
# The release tests mostly wait (on the emulator, the PostgreSQL server, child
# programs): two per core keep the cores busy. The sanitizer build's tests
# keep the cores busy already and run about one per core (below).
ctest --test-dir build/release -j "$((JOBS * 2))" --output-on-failure

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzz targets (bounded runs)"
    bash scripts/fuzz.sh
fi

echo "== ThreadSanitizer build of the search tests and the record page's (their worker threads)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLOCKTOOL_TSAN=ON >/dev/null
TSAN_TESTS=(search_rules_tests search_dialog_tests search_e2e_tests records_unit_tests record_pages_tests)
cmake --build build/tsan -j "$JOBS" --target halvex "${TSAN_TESTS[@]}"
# Debian's Qt is not built with ThreadSanitizer: its own thread pool (image
# work of Qt Gui) would be reported through the allocations it makes, so calls
# made from uninstrumented libraries are ignored. Our code, the library and the
# emulator are all instrumented.
for t in "${TSAN_TESTS[@]}"; do
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" \
        "build/tsan/bin/$t"
done

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
# Each GoogleTest program runs once with all its cases (a sanitizer process is
# slow to start); the release stage above runs them case by case.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCLOCKTOOL_SANITIZE=ON \
    -DCLOCKTOOL_TEST_PER_PROGRAM=ON >/dev/null
cmake --build build/asan -j "$JOBS"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Two more than the cores: the events' fault cases (started first, by their
# cost) spend minutes waiting on what they must show lasts (a hook failing for
# two minutes, a broker away for one); the cores meanwhile go to the others.
ctest --test-dir build/asan -j "$((JOBS + 2))" --output-on-failure
