#!/usr/bin/env bash
# The run command: installs what is missing, builds the program into
# build/release and starts it. When scripts/demo-site.sh exists, its emulated
# terminals and clockd collecting them run (on loopback) for as long as the
# program does.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "clocktool needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
    echo "Start it from a desktop session, set DISPLAY (for example DISPLAY=:0)," >&2
    echo "or run it on a virtual display:  xvfb-run -a scripts/run.sh" >&2
    exit 2
fi

bash scripts/deps.sh

BUILD=build/release
JOBS=${JOBS:-2}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# The program, the device library it loads from its own folder and, for the
# demo site, the terminal emulator, the site's service and the command line
# that shows what the service sees; each only when the tree has it.
available=$(cmake --build "$BUILD" --target help)
targets=(clocktool)
for t in halvex clocksim clockd clockctl; do
    grep -q "^$t:" <<<"$available" && targets+=("$t")
done
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

BIN="$(pwd)/$BUILD/bin"
if [ -f scripts/demo-site.sh ]; then
    bash scripts/demo-site.sh start "$BIN" "$BIN/Config.ini"
    trap 'bash scripts/demo-site.sh stop' EXIT
fi

status=0
"$BIN/clocktool" "$@" || status=$?
exit "$status"
