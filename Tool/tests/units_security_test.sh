#!/usr/bin/env bash
# The tool's services keep what they may do small: systemd-analyze's
# exposure of each is at most its limit.
#   units_security_test.sh UNIT:LIMIT...   (LIMIT in tenths, as --threshold takes it)
set -uo pipefail
if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is not installed" >&2
    exit 77
fi
failures=0
for entry in "$@"; do
    unit="${entry%:*}" limit="${entry##*:}"
    if ! output="$(systemd-analyze security --offline=yes --threshold="$limit" "$unit" 2>&1)"; then
        echo "FAIL: $(basename "$unit") is above $limit/10: $(echo "$output" | tail -1)" >&2
        failures=$((failures + 1))
    else
        echo "$(basename "$unit"): $(echo "$output" | tail -1)"
    fi
done
[ "$failures" -eq 0 ]
