#!/usr/bin/env bash
# A small demo site of emulated terminals for trying clocktool without
# hardware, with the site's service clockd collecting and watching them.
# Everything listens on loopback only.
#
#   scripts/demo-site.sh start <bin-dir> <config-ini-path>
#   scripts/demo-site.sh stop
#   scripts/demo-site.sh status
#
# start runs <bin-dir>/clocksim in the background with
#   127.0.0.1:8000  terminals 01, 02, 03
#   127.0.0.2:8000  terminal 04
#   COM7 (a pseudo-terminal linked in the port mapping directory, 9600 baud)
#                   terminal 05
# some stored records in each, and each terminal swiping by itself about
# once in 25 seconds (a swipe every 5 seconds on the site).
# Its state (records, cards, settings) is kept in
# $HOME/.local/share/clocktool/demo-state/ across restarts, with its pid file
# and log. The control socket listens on 127.0.0.1:8099 (CLOCKSIM_DEMO_CONTROL
# to change it); try: printf 'help\n' | nc -q1 127.0.0.1 8099
#
# Then, when <bin-dir> has it, <bin-dir>/clockd: the ticked demo terminals
# (01-04; COM7 stays free for the window) collected every second into the
# archive records.sqlite of the same folder, leaving the records on the
# terminals for the window (clear=keep), /healthz and /metrics on
# 127.0.0.1:9464 (CLOCKD_DEMO_LISTEN to change it), and the site console of
# the source's console/ folder at / there. At each start of clockd the
# console's user "admin" (role admin) gets a new random password, printed
# once with the console's address and never written to a file. Its
# configuration, its own device list of the demo terminals, log and pid file
# are in that folder too. A clockd that cannot start is said, and the
# terminals run without it.
#
# The device list entries are written into <config-ini-path> only when that
# file does not exist yet, so a user's own list is never touched.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "$0")/.." && pwd)
STATE_DIR="${HOME}/.local/share/clocktool/demo-state"
PID_FILE="${STATE_DIR}/clocksim.pid"
LOG_FILE="${STATE_DIR}/clocksim.log"
STATE_FILE="${STATE_DIR}/clocksim.state"
CONTROL="${CLOCKSIM_DEMO_CONTROL:-127.0.0.1:8099}"
CLOCKD_PID_FILE="${STATE_DIR}/clockd.pid"
CLOCKD_LOG="${STATE_DIR}/clockd.log"
CLOCKD_CONF="${STATE_DIR}/clockd.conf"
CLOCKD_DEVICES="${STATE_DIR}/clockd-devices.ini"
CLOCKD_ARCHIVE="${STATE_DIR}/records.sqlite"
CLOCKD_LISTEN="${CLOCKD_DEMO_LISTEN:-127.0.0.1:9464}"

usage() {
    echo "usage: $0 start <bin-dir> <config-ini-path> | stop | status" >&2
    exit 2
}

# The pid in a pid file when it is still our program NAME, or nothing.
running_pid() {
    local file="$1" name="$2" pid program
    [ -f "$file" ] || return 0
    pid=$(cat "$file" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] || return 0
    # The number may have been reused since: the program must be ours.
    [ -r "/proc/$pid/cmdline" ] || return 0
    program=$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 1)
    if [ "${program##*/}" = "$name" ]; then
        echo "$pid"
    fi
}

# The demo terminals as device list entries, in the window's order.
demo_entries() {
    echo "[Clock]"
    printf '%s\n' \
        "01,127.0.0.1,8000=1" \
        "02,127.0.0.1,8000=1" \
        "03,127.0.0.1,8000=1" \
        "04,127.0.0.2,8000=1" \
        "05,COM7,9600=0" | LC_ALL=C sort
}

write_config() {
    local ini="$1"
    if [ -e "$ini" ]; then
        echo "demo-site: $ini exists; device list left as it is"
        return
    fi
    mkdir -p "$(dirname "$ini")"
    demo_entries >"$ini"
    echo "demo-site: device list written to $ini"
}

start_sim() {
    local bin_dir="$1" ini="$2"
    local sim="$bin_dir/clocksim"
    [ -x "$sim" ] || { echo "demo-site: no clocksim in $bin_dir" >&2; exit 1; }
    local pid
    pid=$(running_pid "$PID_FILE" clocksim)
    if [ -n "$pid" ]; then
        echo "demo-site: already running (pid $pid)"
        write_config "$ini"
        return
    fi
    "$sim" \
        --tcp 127.0.0.1:8000 --ids 01,02,03 \
        --tcp 127.0.0.2:8000 --ids 04 \
        --pty COM7 --ids 05 --baud 9600 \
        --records 25 --seed 7 \
        --swipe-every 25s \
        --state "$STATE_FILE" \
        --control "$CONTROL" \
        >"$LOG_FILE" 2>&1 </dev/null &
    pid=$!
    echo "$pid" >"$PID_FILE"
    # Ready when the control line is printed (it comes last); bounded wait.
    for _ in $(seq 1 50); do
        if grep -q "ready control" "$LOG_FILE" 2>/dev/null; then
            sed -n 's/^clocksim: ready /demo-site: /p' "$LOG_FILE"
            write_config "$ini"
            return
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "demo-site: clocksim did not start; its log:" >&2
    cat "$LOG_FILE" >&2
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
    fi
    rm -f "$PID_FILE"
    exit 1
}

# clockd's files are the demo's own, written at every start: its device list
# never holds the user's terminals, so it reaches nothing beyond loopback.
write_clockd_config() {
    demo_entries >"$CLOCKD_DEVICES"
    cat >"$CLOCKD_CONF" <<EOF
; clockd on the demo site (scripts/demo-site.sh writes this file at every start)
[site]
name=demo
devices=$CLOCKD_DEVICES
ticked=true
archive=$CLOCKD_ARCHIVE

[collect]
interval=1s
clear=keep

[http]
listen=$CLOCKD_LISTEN
console=$SOURCE_DIR/console
EOF
}

# The console's admin of the demo with a new random password (144 bits from
# the kernel's generator), handed over on standard input so that it is in no
# command line; the archive must exist, which clockd makes at its first
# start. Prints the password, or nothing when the command failed (it says why).
demo_admin() {
    local clockd="$1" password
    password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
    if "$clockd" user list --config "$CLOCKD_CONF" 2>/dev/null |
        awk 'NR > 1 && $1 == "admin" { found = 1 } END { exit !found }'; then
        printf '%s\n' "$password" | "$clockd" user passwd admin --config "$CLOCKD_CONF" >/dev/null || return 0
    else
        printf '%s\n' "$password" | "$clockd" user add admin --role admin --config "$CLOCKD_CONF" >/dev/null ||
            return 0
    fi
    echo "$password"
}

start_clockd() {
    local clockd="$1/clockd"
    if [ ! -x "$clockd" ]; then
        echo "demo-site: no clockd in $1; the terminals run without it"
        return
    fi
    local pid
    pid=$(running_pid "$CLOCKD_PID_FILE" clockd)
    if [ -n "$pid" ]; then
        echo "demo-site: clockd already running (pid $pid); its console's admin password was printed when it started (stop and start for a new one)"
        return
    fi
    write_clockd_config
    "$clockd" --config "$CLOCKD_CONF" >/dev/null 2>"$CLOCKD_LOG" </dev/null &
    pid=$!
    echo "$pid" >"$CLOCKD_PID_FILE"
    # Ready once it says it started (the library loaded, the listener open).
    for _ in $(seq 1 50); do
        if grep -q "^<5>clockd .* started: " "$CLOCKD_LOG" 2>/dev/null; then
            echo "demo-site: clockd (pid $pid) on http://$CLOCKD_LISTEN, archive $CLOCKD_ARCHIVE, log $CLOCKD_LOG"
            local password
            password=$(demo_admin "$clockd")
            if [ -n "$password" ]; then
                echo "demo-site: the site console: http://$CLOCKD_LISTEN/  user admin  password $password"
            else
                echo "demo-site: the console's admin could not be set; the console is there without a user" >&2
            fi
            return
        fi
        if ! kill -0 "$pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "demo-site: clockd did not start; the terminals run without it. Its log:" >&2
    cat "$CLOCKD_LOG" >&2
    if grep -q "cannot listen" "$CLOCKD_LOG"; then
        echo "demo-site: CLOCKD_DEMO_LISTEN=127.0.0.1:PORT gives clockd another port" >&2
    fi
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
    fi
    rm -f "$CLOCKD_PID_FILE"
}

# Stops our program NAME by SIGTERM, waiting at most SECONDS; says whether it ran.
stop_one() {
    local file="$1" name="$2" seconds="$3" pid
    pid=$(running_pid "$file" "$name")
    if [ -z "$pid" ]; then
        rm -f "$file"
        return 1
    fi
    kill -TERM "$pid"
    for _ in $(seq 1 $((seconds * 10))); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "demo-site: $name (pid $pid) did not stop within $seconds s" >&2
        exit 1
    fi
    rm -f "$file"
}

stop() {
    # clockd first: it ends after the terminals in hand, while they still answer.
    if stop_one "$CLOCKD_PID_FILE" clockd 10; then
        echo "demo-site: clockd stopped"
    fi
    # clocksim saves its state and exits on SIGTERM.
    if stop_one "$PID_FILE" clocksim 5; then
        echo "demo-site: stopped"
    else
        echo "demo-site: not running"
    fi
}

status() {
    local pid
    pid=$(running_pid "$PID_FILE" clocksim)
    if [ -n "$pid" ]; then echo "demo-site: running (pid $pid)"; else echo "demo-site: not running"; fi
    pid=$(running_pid "$CLOCKD_PID_FILE" clockd)
    if [ -n "$pid" ]; then
        echo "demo-site: clockd running (pid $pid) on http://$(sed -n 's/^listen=//p' "$CLOCKD_CONF"), archive $CLOCKD_ARCHIVE"
    else
        echo "demo-site: clockd not running"
    fi
}

case "${1:-}" in
start)
    [ $# -eq 3 ] || usage
    mkdir -p "$STATE_DIR"
    start_sim "$2" "$3"
    start_clockd "$2"
    ;;
stop)
    [ $# -eq 1 ] || usage
    stop
    ;;
status)
    [ $# -eq 1 ] || usage
    status
    ;;
*)
    usage
    ;;
esac
