#!/usr/bin/env bash
# Pictures the program on a virtual display: builds it, starts it under Xvfb,
# waits for its window and saves a PNG of the screen.
#
#   scripts/screenshot.sh [page-index] [output.png]
#
# page-index (0-11) chooses the tab shown (through CLOCKTOOL_START_PAGE, which
# exists only for this); the default output is build/screenshots/page-<n>.png.
# Config.ini is taken from CLOCKTOOL_SCREENSHOT_CONFIG when set, so a picture
# can show a filled device list without touching the build's own file.
set -euo pipefail
cd "$(dirname "$0")/.."

PAGE=${1:-0}
OUT=${2:-build/screenshots/page-$PAGE.png}
case "$PAGE" in
    ''|*[!0-9]*) echo "page index must be a number 0-11" >&2; exit 2 ;;
esac

if [ "${_CLOCKTOOL_IN_XVFB:-}" != 1 ]; then
    bash scripts/deps.sh
    BUILD=${BUILD:-build/release}
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD" -j 2 --target clocktool
    mkdir -p "$(dirname "$OUT")"
    export _CLOCKTOOL_IN_XVFB=1 BUILD
    exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$PAGE" "$OUT"
fi

# Inside the virtual display from here on.
BIN="$(pwd)/$BUILD/bin"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# The program reads Config.ini beside itself: run a copy from a scratch folder
# so that the picture never changes the build's own list.
cp "$BIN/clocktool" "$WORK/"
[ -f "$BIN/libhalvex.so.1" ] && cp -L "$BIN/libhalvex.so.1" "$WORK/"
if [ -n "${CLOCKTOOL_SCREENSHOT_CONFIG:-}" ]; then
    cp "$CLOCKTOOL_SCREENSHOT_CONFIG" "$WORK/Config.ini"
elif [ -f "$BIN/Config.ini" ]; then
    cp "$BIN/Config.ini" "$WORK/Config.ini"
fi

CLOCKTOOL_START_PAGE=$PAGE "$WORK/clocktool" &
PID=$!
# At most 30 s for the window; --sync waits, timeout bounds the wait.
if ! timeout 30 xdotool search --sync --onlyvisible --name "623功能测试" >/dev/null; then
    echo "the window did not appear" >&2
    kill "$PID" 2>/dev/null || true
    exit 1
fi
sleep 1 # let the first paint finish
# CLOCKTOOL_SCREENSHOT_SELECT_FIRST=1 clicks the first entry of the device list
# (the panel on the window's right), so the picture shows a device read.
if [ "${CLOCKTOOL_SCREENSHOT_SELECT_FIRST:-}" = 1 ]; then
    WID=$(xdotool search --onlyvisible --name "623功能测试" | head -1)
    eval "$(xdotool getwindowgeometry --shell "$WID")"
    xdotool mousemove $((X + WIDTH - 100)) $((Y + 62)) click 1
    sleep 2
fi
import -window root "$OUT"
kill "$PID"
wait "$PID" 2>/dev/null || true
echo "$OUT"
