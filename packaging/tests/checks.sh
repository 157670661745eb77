# shellcheck shell=bash
# What the packaging tests share. A failed check is counted and the test
# goes on, so that one run shows every broken check; report_failures ends
# the test when any failed. Source it from bash.

failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

section() {
    printf '\n--- %s\n' "$*"
}

# report_failures [WHERE]: exits non-zero when any check failed.
report_failures() {
    if [ "$failures" -ne 0 ]; then
        printf '\n%d check(s) failed%s\n' "$failures" "${1:+ $1}" >&2
        exit 1
    fi
}

# expect_output DESCRIPTION PATTERN COMMAND...: COMMAND exits 0 and prints
# a line matching PATTERN (an extended regular expression); shows the match.
expect_output() {
    local description="$1" pattern="$2" status=0 log="${TMPDIR:-/tmp}/expect_output.log"
    shift 2
    "$@" >"$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ] || ! grep -Eq "$pattern" "$log"; then
        fail "$description (exit status $status):"
        cat "$log" >&2
        return 0
    fi
    echo "$description: $(grep -Eo "$pattern.*" "$log" | head -1)"
}
