#!/usr/bin/env bash
# A small demo site of emulated terminals for trying clocktool without
# hardware. Everything listens on loopback only.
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
# The device list entries are written into <config-ini-path> only when that
# file does not exist yet, so a user's own list is never touched.
set -euo pipefail

STATE_DIR="${HOME}/.local/share/clocktool/demo-state"
PID_FILE="${STATE_DIR}/clocksim.pid"
LOG_FILE="${STATE_DIR}/clocksim.log"
STATE_FILE="${STATE_DIR}/clocksim.state"
CONTROL="${CLOCKSIM_DEMO_CONTROL:-127.0.0.1:8099}"

usage() {
    echo "usage: $0 start <bin-dir> <config-ini-path> | stop | status" >&2
    exit 2
}

# The pid of the running demo emulator, or nothing.
running_pid() {
    [ -f "$PID_FILE" ] || return 0
    local pid
    pid=$(cat "$PID_FILE" 2>/dev/null || true)
    [[ "$pid" =~ ^[0-9]+$ ]] || return 0
    # Only a process that is our clocksim counts: the number may have been
    # reused since.
    if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q "clocksim"; then
        echo "$pid"
    fi
}

write_config() {
    local ini="$1"
    if [ -e "$ini" ]; then
        echo "demo-site: $ini exists; device list left as it is"
        return
    fi
    mkdir -p "$(dirname "$ini")"
    {
        echo "[Clock]"
        printf '%s\n' \
            "01,127.0.0.1,8000=1" \
            "02,127.0.0.1,8000=1" \
            "03,127.0.0.1,8000=1" \
            "04,127.0.0.2,8000=1" \
            "05,COM7,9600=0" | LC_ALL=C sort
    } >"$ini"
    echo "demo-site: device list written to $ini"
}

start() {
    local bin_dir="$1" ini="$2"
    local sim="$bin_dir/clocksim"
    [ -x "$sim" ] || { echo "demo-site: no clocksim in $bin_dir" >&2; exit 1; }
    mkdir -p "$STATE_DIR"
    local pid
    pid=$(running_pid)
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

stop() {
    local pid
    pid=$(running_pid)
    if [ -z "$pid" ]; then
        echo "demo-site: not running"
        rm -f "$PID_FILE"
        return
    fi
    kill -TERM "$pid"
    # clocksim saves its state and exits on SIGTERM; bounded wait.
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "demo-site: clocksim (pid $pid) did not stop within 5 s" >&2
        exit 1
    fi
    rm -f "$PID_FILE"
    echo "demo-site: stopped"
}

case "${1:-}" in
start)
    [ $# -eq 3 ] || usage
    start "$2" "$3"
    ;;
stop)
    [ $# -eq 1 ] || usage
    stop
    ;;
status)
    pid=$(running_pid)
    if [ -n "$pid" ]; then echo "demo-site: running (pid $pid)"; else echo "demo-site: not running"; fi
    ;;
*)
    usage
    ;;
esac
