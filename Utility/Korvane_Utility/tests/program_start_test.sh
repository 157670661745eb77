#!/usr/bin/env bash
# Korvane_Utility started as a Linux program: --help and --version without a
# display, and one clear line with status 1 when no display can be opened.
#   program_start_test.sh KORVANE_UTILITY
set -uo pipefail
utility="$1"
failures=0
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect NAME STATUS OUT-PATTERN ERR-PATTERN -- ENV... -- ARGS...: a run with
# only ENV set; its exit status, and standard output and error matching the
# (extended) patterns, where an empty pattern wants nothing at all.
expect() {
    local name="$1" status="$2" out="$3" err="$4"
    shift 5
    local environment=()
    while [ "$1" != -- ]; do
        environment+=("$1")
        shift
    done
    shift
    local got=0
    env -i PATH="$PATH" HOME="$work" "${environment[@]}" timeout 20 "$utility" "$@" \
        >"$work/out" 2>"$work/err" </dev/null || got=$?
    [ "$got" -eq "$status" ] || fail "$name: exit status $got, not $status ($(head -c 300 "$work/err"))"
    if [ -z "$out" ]; then
        [ ! -s "$work/out" ] || fail "$name: standard output: $(head -c 300 "$work/out")"
    else
        grep -Eq "$out" "$work/out" || fail "$name: standard output lacks /$out/: $(head -c 300 "$work/out")"
    fi
    if [ -z "$err" ]; then
        [ ! -s "$work/err" ] || fail "$name: standard error: $(head -c 300 "$work/err")"
    else
        [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$name: not one line on standard error: $(cat "$work/err")"
        grep -Eq "$err" "$work/err" || fail "$name: standard error lacks /$err/: $(cat "$work/err")"
    fi
}

expect "--help" 0 '^Usage: Korvane_Utility \[--help\] \[--version\]' "" -- -- --help
expect "--version" 0 '^Korvane_Utility [0-9]+\.[0-9]+\.[0-9]+$' "" -- -- --version
expect "--version with a display that is gone" 0 '^Korvane_Utility ' "" -- DISPLAY=:9876 -- --version
expect "no display" 1 "" '^Korvane_Utility: no display to show the window on \(neither DISPLAY nor WAYLAND_DISPLAY is set\)$' -- --
expect "a display nobody serves" 1 "" '^Korvane_Utility: cannot open the display :9876$' -- DISPLAY=:9876 --
expect "-platform xcb without a display" 1 "" '^Korvane_Utility: no display' -- -- -platform xcb

[ "$failures" -eq 0 ] || exit 1
echo "Korvane_Utility starts as a Linux program should"
