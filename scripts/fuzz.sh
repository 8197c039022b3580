#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each for a
# bounded time (FUZZ_SECONDS, default 20), starting from the minimized seed
# corpus kept in tests/fuzz/corpus/<target>/ (new finds go to build/fuzz/corpus).
# Exits non-zero when a target crashes or reports a sanitizer error.
#
# scripts/fuzz.sh --update-seeds  merges what the runs found into the seed
# corpus, minimized (keep it small: a few hundred KB), for committing.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${FUZZ_SECONDS:-20}
BUILD=build/fuzz
JOBS=${FUZZ_JOBS:-2}
TARGETS=(fuzz_reply_decoder fuzz_request_decoder)

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLOCKTOOL_FUZZ=ON \
    -DCLOCKTOOL_GUI=OFF -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]}"

export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

if [[ ${1:-} == --update-seeds ]]; then
    for target in "${TARGETS[@]}"; do
        seeds="tests/fuzz/corpus/$target"
        mkdir -p "$seeds" "$BUILD/corpus/$target"
        merged=$(mktemp -d)
        "$BUILD/bin/$target" -merge=1 -rss_limit_mb=2048 "$merged" "$seeds" "$BUILD/corpus/$target" \
            2>"$BUILD/$target.merge.log"
        rm -rf "$seeds" && mkdir -p "$seeds" && cp "$merged"/* "$seeds"/ && rm -rf "$merged"
        echo "$target: $(ls "$seeds" | wc -l) seeds, $(cat "$seeds"/* | wc -c) bytes"
    done
    exit 0
fi

# The targets fuzz side by side, one core each, every one for its full time.
status=0
pids=()
for target in "${TARGETS[@]}"; do
    corpus="$BUILD/corpus/$target"
    seeds="tests/fuzz/corpus/$target"
    mkdir -p "$corpus"
    echo "== $target (${SECONDS_EACH}s)"
    "$BUILD/bin/$target" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 \
        -artifact_prefix="$BUILD/" "$corpus" "$seeds" 2>"$BUILD/$target.log" &
    pids+=($!)
done
for i in "${!TARGETS[@]}"; do
    target=${TARGETS[$i]}
    if ! wait "${pids[$i]}"; then
        echo "$target failed; see $BUILD/$target.log" >&2
        tail -n 30 "$BUILD/$target.log" >&2
        status=1
    else
        echo "$target: $(tail -n 1 "$BUILD/$target.log")"
    fi
done
exit $status
