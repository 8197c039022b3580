#!/usr/bin/env bash
# Pictures of the program against the emulated demo site: the device page and
# the four mode pages after the first device of the list has been read.
#
#   scripts/screenshot-demo.sh [output-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-build/screenshots}
BUILD=${BUILD:-build/release}
mkdir -p "$OUT"

bash scripts/deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j 2 --target clocktool halvex clocksim

CONFIG=$(mktemp -d)/Config.ini
bash scripts/demo-site.sh start "$(pwd)/$BUILD/bin" "$CONFIG" >/dev/null
trap 'bash scripts/demo-site.sh stop >/dev/null' EXIT
for page in 0 1 2 3 4; do
    CLOCKTOOL_SCREENSHOT_CONFIG=$CONFIG CLOCKTOOL_SCREENSHOT_SELECT_FIRST=1 BUILD=$BUILD \
        bash scripts/screenshot.sh "$page" "$OUT/demo-page-$page.png"
done
