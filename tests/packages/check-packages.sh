#!/usr/bin/env bash
# The Debian packages as a user and an integrator meet them: builds the six
# packages of a release build with CPack, unpacks them into a scratch root
# (dpkg -x) and checks that the programs run from there (clockctl through the
# runtime library alone, against clocksim on loopback), that each says its
# package's version without a display, that clocktool starts and stays up,
# that clockd checks a configuration, collects clocksim's terminal and
# answers /healthz and serves the console's files installed with it, that
# its configuration is a conffile and nothing is
# enabled on install, that systemd-analyze finds nothing to say of the
# systemd units and rates clockd's sandbox,
# that the manual pages render and show the version, that the completion completes,
# that a C program builds against the installed header and library with
# pkg-config and with find_package(halvex) and reads a clock, that the
# library exports exactly the functions of its header, that every package's
# copyright file carries the licence of LICENSE, and what lintian,
# desktop-file-validate and appstreamcli say: no errors, and no warning but
# those README.md lists under "Installing".
#   check-packages.sh BUILD-DIR
set -euo pipefail

BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
SOURCE=$(cd "$HERE/../.." && pwd)
ARCH=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -dumpmachine)

# The warnings README.md lists, with its reasons; any other fails.
LINTIAN_WARNINGS_ALLOWED="maintscript-calls-ldconfig"
APPSTREAM_WARNINGS_ALLOWED="cid-desktopapp-is-not-rdns"
# clockd.service's exposure (systemd-analyze security, 0 best to 10) times ten,
# as README.md gives it: a unit that gives up part of its sandbox fails.
CLOCKD_EXPOSURE_MAX=15

WORK=$(mktemp -d)
ROOT=$WORK/root
SIM_PID=
CLOCKD_PID=
cleanup() {
    [ -n "$CLOCKD_PID" ] && kill "$CLOCKD_PID" 2>/dev/null && wait "$CLOCKD_PID" 2>/dev/null
    [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null && wait "$SIM_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
pass() { echo "ok   - $*"; }
fail() {
    echo "FAIL - $*"
    failures=$((failures + 1))
}
check() { # check "what" command...: the command's success is the check
    local what=$1
    shift
    if "$@" >"$WORK/out" 2>&1; then pass "$what"; else
        fail "$what"
        sed 's/^/       /' "$WORK/out" | tail -20
    fi
}

# --- build the packages ------------------------------------------------------
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/debs" >"$WORK/cpack.log" 2>&1 || {
    cat "$WORK/cpack.log"
    exit 1
}
DEBS=$WORK/debs
for p in clocktool clockctl clockd clocksim libhalvex1 libhalvex-dev; do
    [ -f "$(echo "$DEBS/${p}"_*.deb)" ] || fail "package $p built"
done

# The runtime packages only: the programs must run without libhalvex-dev.
mkdir -p "$ROOT" "$WORK/home"
for p in clocktool clockctl clockd clocksim libhalvex1; do
    dpkg -x "$DEBS/${p}"_*.deb "$ROOT"
done
export LD_LIBRARY_PATH=$ROOT/usr/lib/$ARCH PATH=$ROOT/usr/bin:$PATH HOME=$WORK/home
export XDG_CONFIG_HOME=$WORK/home/.config XDG_DATA_HOME=$WORK/home/.local/share
check "no libhalvex.so without the development package" test ! -e "$ROOT/usr/lib/$ARCH/libhalvex.so"

check "clockctl --help runs from the scratch root" clockctl --help
check "clocksim --help runs from the scratch root" clocksim --help

# The version of each program's own package.
package_version() { dpkg-deb -f "$(echo "$DEBS/$1"_*.deb)" Version; }
for program in clocktool clockctl clockd clocksim; do
    expected="$program $(package_version "$program")"
    if said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>&1) &&
        [ "$said" = "$expected" ]; then
        pass "$program --version says \"$expected\" without a display"
    else
        fail "$program --version says \"$expected\" without a display; it says \"$said\""
    fi
done

# A terminal on loopback, its port from the emulator's ready line.
clocksim --tcp 127.0.0.1:0 --ids 01 >"$WORK/sim.log" 2>&1 &
SIM_PID=$!
PORT=
for _ in $(seq 100); do
    PORT=$(sed -n 's/.*ready tcp 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$WORK/sim.log")
    [ -n "$PORT" ] && break
    sleep 0.1
done
[ -n "$PORT" ] || {
    cat "$WORK/sim.log"
    fail "clocksim listens"
    exit 1
}
check "clockctl reads a clock through libhalvex.so.1 alone" \
    clockctl time get "01,127.0.0.1,$PORT" --timeout 2000

# --- clockd ---------------------------------------------------------------------
# The installed configuration, pointed at the example device list and a scratch
# archive, is good. (Left as it is it names /etc/clocktool/Config.ini.)
sed -e "s|^devices=[^ ]*|devices=$ROOT/usr/share/doc/clockctl/examples/Config.ini|" \
    -e "s|^archive=[^ ]*|archive=$WORK/example.sqlite|" "$ROOT/etc/clocktool/clockd.conf" >"$WORK/example.conf"
check "clockd --check-config finds the installed configuration good with the example device list" \
    clockd --check-config --config "$WORK/example.conf"

# The configuration is a conffile (an upgrade keeps a site's edits), and no
# maintainer script enables or starts the service.
clockd_deb=$(echo "$DEBS"/clockd_*.deb)
conffiles=$(dpkg-deb --ctrl-tarfile "$clockd_deb" | tar -xO ./conffiles 2>/dev/null || true)
[ "$conffiles" = /etc/clocktool/clockd.conf ] &&
    pass "clockd: /etc/clocktool/clockd.conf is its one conffile" ||
    fail "clockd: /etc/clocktool/clockd.conf is its one conffile; conffiles: $conffiles"
scripts=$(dpkg-deb --ctrl-tarfile "$clockd_deb" | tar -t | grep -E '(pre|post)(inst|rm)$' || true)
[ -z "$scripts" ] && pass "clockd: no maintainer scripts (nothing enabled or started on install)" ||
    fail "clockd: no maintainer scripts (nothing enabled or started on install); it has: $scripts"

# The site console's files, every one of the source's console/ and no other.
check "clockd: the console's files in /usr/share/clocktool/console are those of console/" \
    diff -r "$SOURCE/console" "$ROOT/usr/share/clocktool/console"

# The packaged clockd collects clocksim's terminal (the library through the
# system's search path), says it is online, answers /healthz, serves the
# console from the package's folder and leaves a status row for clockctl
# status; SIGTERM stops it.
mkdir -p "$WORK/clockd"
printf '[Clock]\n01,127.0.0.1,%s=1\n' "$PORT" >"$WORK/clockd/Config.ini"
# The listener's port is a fixed one, so another is tried when it is taken.
HTTP_PORT=
for _ in $(seq 10); do
    HTTP_PORT=$((20000 + RANDOM % 40000))
    printf '%s\n' "[site]" "devices=$WORK/clockd/Config.ini" "archive=$WORK/clockd/records.sqlite" \
        "[collect]" "interval=100ms" "offline_after=1s" "timeout=200ms" "clear=keep" \
        "[http]" "listen=127.0.0.1:$HTTP_PORT" "console=$ROOT/usr/share/clocktool/console" \
        >"$WORK/clockd/clockd.conf"
    clockd --config "$WORK/clockd/clockd.conf" 2>"$WORK/clockd.log" &
    CLOCKD_PID=$!
    for _ in $(seq 100); do
        grep -q ': online$' "$WORK/clockd.log" && break
        kill -0 "$CLOCKD_PID" 2>/dev/null || break
        sleep 0.1
    done
    # Only a port that was taken (clockd said so and ended) is tried again.
    if kill -0 "$CLOCKD_PID" 2>/dev/null || ! grep -q 'cannot listen' "$WORK/clockd.log"; then
        break
    fi
    wait "$CLOCKD_PID" || true
done
if grep -q "^<5>01,127\.0\.0\.1,$PORT .*: online$" "$WORK/clockd.log"; then
    pass "clockd collects clocksim's terminal and says it is online"
else
    fail "clockd collects clocksim's terminal and says it is online"
    sed 's/^/       /' "$WORK/clockd.log"
fi
check "clockd answers /healthz with the terminal online" \
    sh -c "curl -sf --max-time 5 http://127.0.0.1:$HTTP_PORT/healthz | grep -F '\"online\":1,'"
check "clockd serves the packaged console's page" \
    sh -c "curl -sf --max-time 5 http://127.0.0.1:$HTTP_PORT/ | cmp - '$SOURCE/console/index.html'"
status_ok=no
for _ in $(seq 100); do
    if clockctl status --db "$WORK/clockd/records.sqlite" >"$WORK/status.txt" 2>&1 &&
        grep -qx '1 terminal: 1 online, 0 offline' "$WORK/status.txt"; then
        status_ok=yes
        break
    fi
    sleep 0.1
done
[ $status_ok = yes ] && pass "clockctl status shows clockd's row of the terminal" || {
    fail "clockctl status shows clockd's row of the terminal"
    sed 's/^/       /' "$WORK/status.txt"
}
kill -TERM "$CLOCKD_PID" 2>/dev/null || true
clockd_status=0
wait "$CLOCKD_PID" || clockd_status=$?
CLOCKD_PID=
[ $clockd_status -eq 0 ] && grep -qx '<5>stopped' "$WORK/clockd.log" &&
    pass "clockd stops on SIGTERM with exit code 0" ||
    fail "clockd stops on SIGTERM with exit code 0 (it exited with $clockd_status)"

# The window on the offscreen platform: it must start and stay up.
QT_QPA_PLATFORM=offscreen clocktool >"$WORK/clocktool.log" 2>&1 &
TOOL_PID=$!
sleep 3
if kill -0 "$TOOL_PID" 2>/dev/null; then
    pass "clocktool starts on the offscreen platform and stays up"
    kill "$TOOL_PID"
    wait "$TOOL_PID" 2>/dev/null || true
else
    fail "clocktool starts on the offscreen platform and stays up"
    cat "$WORK/clocktool.log"
fi

# --- manual pages --------------------------------------------------------------
for page in clocktool clockctl clockd clocksim; do
    file=$ROOT/usr/share/man/man1/$page.1.gz
    if MANWIDTH=80 MANPAGER=cat man --warnings -l "$file" >"$WORK/$page.txt" 2>"$WORK/$page.err" &&
        [ ! -s "$WORK/$page.err" ] && grep -q "^NAME" "$WORK/$page.txt"; then
        pass "man -l $page.1.gz renders without warnings"
    else
        fail "man -l $page.1.gz renders without warnings"
        cat "$WORK/$page.err"
    fi
done
# Each page's footer (its title line's source) gives the package's version,
# and its options list --version.
for page in clocktool clockctl clockd clocksim; do
    footer=$(grep -v '^ *$' "$WORK/$page.txt" | tail -n 1)
    expected="clocktool $(package_version "$page")"
    if [[ $footer == "$expected "* ]] && grep -q '^ *--version$' "$WORK/$page.txt"; then
        pass "$page.1 shows \"$expected\" and lists --version"
    else
        fail "$page.1 shows \"$expected\" and lists --version; its footer: $footer"
    fi
done
# clockctl's page: every command of its help, and the exit codes.
commands=$(clockctl --help | awk '/^[A-Za-z ]*commands:$/ { on = 1; next } /^ *$/ { on = 0 }
                                  on && /^  [a-z]/ { print $1 }' | sort -u)
missing=
for command in $commands; do
    grep -q "^   clockctl $command\$" "$WORK/clockctl.txt" || missing+=" $command"
done
[ -n "$commands" ] && [ -z "$missing" ] &&
    pass "clockctl.1 has a section for each of the $(wc -w <<<"$commands") commands of clockctl --help" ||
    fail "clockctl.1 has a section for each command of clockctl --help; missing:$missing"
# (the exit codes' sentence, wherever the page breaks its lines)
sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$WORK/clockctl.txt" | tr -s ' \n' '  ' |
    grep -q "2 bad arguments, 3 no answer (terminal not reached; status: a terminal offline), 4 refused by the terminal" &&
    pass "clockctl.1 lists the exit codes" || fail "clockctl.1 lists the exit codes"

# --- the systemd units ------------------------------------------------------------
# systemd-analyze reads the units offline, in a root of their own: this
# machine's units (the targets they name), the programs they start and
# /bin/kill (clockd's reload), and the scratch root's manual pages for their
# man: links. Any message fails: an unknown key or a value that does not
# parse is only warned of.
if command -v systemd-analyze >/dev/null && [ -d /usr/lib/systemd/system ]; then
    UNITS=$WORK/units-root
    mkdir -p "$UNITS/usr/lib/systemd" "$UNITS/usr/bin"
    cp -a /usr/lib/systemd/system "$UNITS/usr/lib/systemd/"
    cp "$ROOT"/usr/lib/systemd/system/* "$UNITS/usr/lib/systemd/system/"
    cp "$ROOT/usr/bin/clockd" "$ROOT/usr/bin/clockctl" "$(type -P kill)" "$UNITS/usr/bin/"
    ln -s usr/bin "$UNITS/bin"
    units=$(cd "$ROOT/usr/lib/systemd/system" && echo *)
    # shellcheck disable=SC2086
    if MANPATH=$ROOT/usr/share/man systemd-analyze verify --root="$UNITS" $units >"$WORK/verify.txt" 2>&1 &&
        [ ! -s "$WORK/verify.txt" ]; then
        pass "systemd-analyze verify has nothing to say of $units"
    else
        fail "systemd-analyze verify has nothing to say of $units"
        sed 's/^/       /' "$WORK/verify.txt"
    fi
    if systemd-analyze security --offline=true --root="$UNITS" --threshold="$CLOCKD_EXPOSURE_MAX" \
        --no-pager clockd.service >"$WORK/security.txt" 2>&1; then
        pass "clockd.service: $(grep -o 'Overall exposure level.*' "$WORK/security.txt")"
    else
        fail "clockd.service: exposure at most $((CLOCKD_EXPOSURE_MAX / 10)).$((CLOCKD_EXPOSURE_MAX % 10)) (systemd-analyze security)"
        grep -E '^✗|Overall' "$WORK/security.txt" | sed 's/^/       /'
    fi
else
    echo "skip - systemd-analyze verify and security: systemd-analyze is not installed here"
fi

# --- bash completion ------------------------------------------------------------
complete_words() { # complete_words WORD...: what completing the last word offers
    bash -c 'source /usr/share/bash-completion/bash_completion
             source "$0"
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
             COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _clockctl clockctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
             printf "%s\n" "${COMPREPLY[@]}"' \
        "$ROOT/usr/share/bash-completion/completions/clockctl" "$@" | sort | tr '\n' ' '
}
if [ -r /usr/share/bash-completion/bash_completion ]; then
    while IFS='|' read -r name words expected; do
        got=$(eval "complete_words $words")
        [ "$got" = "$expected" ] && pass "completion: $name" ||
            fail "completion: $name: '$words' offers '$got', not '$expected'"
    done <<EOF
a command|clockctl co|collect |
the program's options|clockctl --|--help --version |
the time subcommand|clockctl time ''|get set |
a command's options|clockctl collect --c|--clear --config |
a lock mode|clockctl lock --mode ''|0 1 2 |
a device from the device list|clockctl info --config $ROOT/usr/share/doc/clockctl/examples/Config.ini 03|03,192.168.1.21,8000 |
EOF
else
    fail "bash-completion is installed (scripts/deps.sh)"
fi

# --- the development package: exports, pkg-config, CMake -------------------------
dpkg -x "$DEBS"/libhalvex-dev_*.deb "$ROOT"
# The functions halvex.h declares, and what the library exports.
sed -n -E 's/^[A-Za-z_][A-Za-z0-9_ ]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' "$ROOT/usr/include/halvex.h" |
    grep -v '^typedef' | sort >"$WORK/declared"
nm -D --defined-only --format=posix "$ROOT/usr/lib/$ARCH/libhalvex.so.1" | awk '{ print $1 }' |
    sort >"$WORK/exported"
if [ -s "$WORK/declared" ] && cmp -s "$WORK/declared" "$WORK/exported"; then
    pass "libhalvex.so.1 exports exactly the $(wc -l <"$WORK/declared") functions of halvex.h"
else
    fail "libhalvex.so.1 exports exactly the functions of halvex.h"
    diff "$WORK/declared" "$WORK/exported" || true
fi

cp "$HERE/reader/read-clock.c" "$WORK/"
# The packaged files' paths lie under the scratch root: pkg-config's sysroot.
flags=$(PKG_CONFIG_SYSROOT_DIR=$ROOT PKG_CONFIG_LIBDIR=$ROOT/usr/lib/$ARCH/pkgconfig \
    PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 pkg-config --cflags --libs halvex)
# shellcheck disable=SC2086
check "a C program builds with pkg-config halvex ($flags)" \
    cc -Wall -Werror "$WORK/read-clock.c" $flags -o "$WORK/read-clock"
check "that program reads the clock of clocksim" "$WORK/read-clock" "$PORT"

cp -r "$HERE/reader" "$WORK/cmake-project"
check "a CMake project builds with find_package(halvex)" \
    sh -c "cmake -S '$WORK/cmake-project' -B '$WORK/cmake-project/build' -DCMAKE_PREFIX_PATH='$ROOT/usr' &&
           cmake --build '$WORK/cmake-project/build'"
check "that program reads the clock of clocksim" "$WORK/cmake-project/build/read-clock" "$PORT"

# --- the licence ----------------------------------------------------------------
# Each package's copyright file (Debian's machine-readable format) names
# LICENSE's holder and holds its text: the body of the License paragraph, one
# blank in, " ." for an empty line.
holder=$(sed -n 's/^Copyright (c) //p' "$SOURCE/LICENSE")
sed -n '/^Permission is hereby granted/,$p' "$SOURCE/LICENSE" >"$WORK/licence"
for p in clocktool clockctl clockd clocksim libhalvex1 libhalvex-dev; do
    copyright=$ROOT/usr/share/doc/$p/copyright
    awk '/^License: MIT$/ { on = 1; next }
         on && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next }
         { on = 0 }' "$copyright" >"$WORK/licence.$p" 2>/dev/null || true
    if [ -n "$holder" ] && grep -qxF "Copyright: $holder" "$copyright" &&
        grep -qx 'Files: \*' "$copyright" && [ -s "$WORK/licence" ] &&
        cmp -s "$WORK/licence" "$WORK/licence.$p"; then
        pass "$p: copyright names $holder and holds the MIT text of LICENSE"
    else
        fail "$p: copyright names $holder and holds the MIT text of LICENSE"
        diff "$WORK/licence" "$WORK/licence.$p" | sed 's/^/       /' | tail -20 || true
    fi
done

# --- lintian, desktop-file-validate, appstreamcli --------------------------------
lintian --fail-on error "$DEBS"/*.deb >"$WORK/lintian.txt" 2>&1 || fail "lintian finds no errors"
grep -E '^[EW]: ' "$WORK/lintian.txt" | sed 's/^/       /'
unexpected=$(grep -E '^W: ' "$WORK/lintian.txt" | awk '{ print $3 }' | sort -u |
    grep -vxF -f <(tr ' ' '\n' <<<"$LINTIAN_WARNINGS_ALLOWED") || true)
[ -z "$unexpected" ] && pass "lintian: no errors, only the listed warnings" ||
    fail "lintian warnings not listed in README.md: $unexpected"

check "desktop-file-validate" desktop-file-validate "$ROOT/usr/share/applications/clocktool.desktop"
if [ -s "$WORK/out" ]; then sed 's/^/       /' "$WORK/out"; fi

appstreamcli validate --no-net "$ROOT/usr/share/metainfo/clocktool.metainfo.xml" >"$WORK/appstream.txt" 2>&1 || true
sed 's/^/       /' "$WORK/appstream.txt"
if grep -q '^E:' "$WORK/appstream.txt"; then
    fail "appstreamcli validate finds no errors"
else
    unexpected=$(sed -n -E 's/^W: [^ ]+ ([a-z-]+).*/\1/p' "$WORK/appstream.txt" | sort -u |
        grep -vxF -f <(tr ' ' '\n' <<<"$APPSTREAM_WARNINGS_ALLOWED") || true)
    [ -z "$unexpected" ] && pass "appstreamcli: no errors, only the listed warnings" ||
        fail "appstream warnings not listed in README.md: $unexpected"
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
