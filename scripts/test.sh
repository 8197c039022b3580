#!/usr/bin/env bash
# The test command: installs what is missing, builds, and runs every test -
# unit, GUI (offscreen), end to end against the emulator, the sanitizer build
# and short fuzz runs - and ends with ctest's summary of the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

JOBS=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release -j "$JOBS" --output-on-failure

if [ -x scripts/fuzz.sh ]; then
    echo "== fuzz targets (bounded runs)"
    bash scripts/fuzz.sh
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCLOCKTOOL_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$JOBS"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/asan -j "$JOBS" --output-on-failure
