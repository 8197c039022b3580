#!/bin/sh
# Makes the manual page of a program from its --help (dist/man/help2roff.awk),
# so that the page says what the program says. With --commands, also each
# command's own help ("PROGRAM COMMAND --help"), for every command that the
# help's "commands:" table lists; a command without help of its own fails.
# The version in the page's title line is the one "PROGRAM --version" prints
# ("NAME VERSION"); a program that does not say it fails.
#   make-manpage.sh [--commands] PROGRAM OUT.1 "summary" [EXTRA.roff]
# Writes OUT.1 and OUT.1.gz. The date is that of SOURCE_DATE_EPOCH, else today.
set -eu
commands=no
if [ "$1" = --commands ]; then
    commands=yes
    shift
fi
program=$1 out=$2 summary=$3 extra=${4:-}
here=$(dirname "$0")
name=$(basename "$program")
export LC_ALL=C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" --help >"$work/help" || {
    echo "make-manpage: $name --help failed" >&2
    exit 1
}
said=$("$program" --version) || {
    echo "make-manpage: $name --version failed" >&2
    exit 1
}
version=${said#"$name "}
if [ "$version" = "$said" ] || [ -z "$version" ] || [ -n "$(printf %s "$version" | tr -d 0-9.)" ]; then
    echo "make-manpage: $name --version says \"$said\", not \"$name VERSION\"" >&2
    exit 1
fi
if [ $commands = yes ]; then
    : >"$work/commands.roff"
    for command in $(awk '/^[A-Za-z ]*commands:$/ { on = 1; next }
                          /^ *$/ { on = 0 }
                          on && /^  [a-z]/ { print $1 }' "$work/help" | awk '!seen[$0]++'); do
        "$program" "$command" --help >"$work/command" || {
            echo "make-manpage: $name $command --help failed" >&2
            exit 1
        }
        if cmp -s "$work/command" "$work/help"; then
            echo "make-manpage: $name $command has no help of its own" >&2
            exit 1
        fi
        echo ".SS \"$name $command\"" >>"$work/commands.roff"
        awk -v mode=command -f "$here/help2roff.awk" "$work/command" >>"$work/commands.roff"
    done
fi

date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%Y-%m-%d)
upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
{
    echo ".\\\" Made from \"$name --help\" by dist/man/make-manpage.sh; do not edit."
    echo ".TH $upper 1 \"$date\" \"clocktool $version\" \"User Commands\""
    # Ragged right, no hyphenation: option names and paths stay whole.
    echo ".ad l"
    echo ".nh"
    echo ".SH NAME"
    echo "$name \\- $summary"
    if [ $commands = yes ]; then
        awk -v mode=main -v commands="$work/commands.roff" -f "$here/help2roff.awk" "$work/help"
    else
        awk -v mode=main -f "$here/help2roff.awk" "$work/help"
    fi
    if [ -n "$extra" ]; then
        cat "$extra"
    fi
} >"$work/page"
mv "$work/page" "$out"
gzip -9nfk "$out"
