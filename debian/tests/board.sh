# shellcheck shell=bash
# Sourced by the tests: korvane-sim serves the simulated board on a
# pseudo-terminal for as long as the test runs, and KORVANE_PORT names it,
# so that the library opens it instead of /dev/ttyS5.
set -euo pipefail

work="${AUTOPKGTEST_TMP:-$(mktemp -d)}"
korvane-sim --control "$work/board.sock" --log "$work/board.log" </dev/null >"$work/board.out" 2>&1 &
board_pid=$!
trap 'kill "$board_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q '^board on /dev/pts/' "$work/board.log" 2>/dev/null && break
    sleep 0.1
done
KORVANE_PORT="$(sed -n 's|^board on \(/dev/pts/[0-9]*\).*|\1|p' "$work/board.log" | head -1)"
if [ -z "$KORVANE_PORT" ]; then
    cat "$work/board.log"
    echo "FAIL: korvane-sim gave no pseudo-terminal"
    exit 1
fi
export KORVANE_PORT

# fail, expect_output and report_failures.
source "$(dirname "${BASH_SOURCE[0]}")/../../packaging/tests/checks.sh"
