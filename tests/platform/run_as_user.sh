#!/bin/sh
# Runs a test program as an ordinary user: file modes do not stop root, so the
# read-only cases of the settings file are only real without administrator
# rights. Exit code 77 (skipped) when no ordinary user can run the program.
program="$1"
shift
if [ "$(id -u)" != 0 ]; then
    exec "$program" "$@"
fi
as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
if ! command -v setpriv >/dev/null || ! $as_user test -x "$program" || ! $as_user test -w /tmp; then
    echo "no ordinary user can run $program here"
    exit 77
fi
# TMPDIR and HOME of root are closed to that user.
TMPDIR=/tmp HOME=/tmp exec $as_user "$program" "$@"
