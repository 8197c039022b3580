#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time (FUZZ_SECONDS, default 20). Exits non-zero when a target
# crashes or reports a sanitizer error.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${FUZZ_SECONDS:-20}
BUILD=build/fuzz
JOBS=${FUZZ_JOBS:-2}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLOCKTOOL_FUZZ=ON \
    -DCLOCKTOOL_GUI=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target fuzz_reply_decoder fuzz_request_decoder

status=0
for target in fuzz_reply_decoder fuzz_request_decoder; do
    corpus="$BUILD/corpus/$target"
    mkdir -p "$corpus"
    echo "== $target (${SECONDS_EACH}s)"
    if ! ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$BUILD/bin/$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
        -artifact_prefix="$BUILD/" "$corpus" 2>"$BUILD/$target.log"; then
        echo "$target failed; see $BUILD/$target.log" >&2
        tail -n 30 "$BUILD/$target.log" >&2
        status=1
    else
        tail -n 1 "$BUILD/$target.log"
    fi
done
exit $status
