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
