#!/usr/bin/env bash
# A monitoring loop as a fleet's scraper runs it: `korvane --json get` of
# the checked values, a new process each time, until killed. One line per
# read: T0 T1 EXIT-STATUS {the tool's JSON on one line}.
#
#   metrics_loop.sh KORVANE NAME...
set -uo pipefail
korvane="$1"
shift
while :; do
    t0="$(date +%s.%N)"
    out="$("$korvane" --json get "$@" 2>/dev/null)"
    status=$?
    t1="$(date +%s.%N)"
    printf '%s %s %s %s\n' "$t0" "$t1" "$status" "$(printf '%s' "$out" | tr -d '\n')"
    sleep 0.5
done
