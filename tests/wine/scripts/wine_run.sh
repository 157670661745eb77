#!/usr/bin/env bash
# The emulator of a Windows build's tests (CMAKE_CROSSCOMPILING_EMULATOR):
# runs a Windows program in the Wine prefix of the build, which the
# wine_prefix fixture made (wine_prefix.sh), with no standard input.
#
#   wine_run.sh LOADER RUN-DIR PROGRAM [ARGUMENT...]
#
# LOADER is the Wine loader of the build's width, RUN-DIR holds the prefix
# and the DMI description. When the fixture could give Wine a DMI
# description of our own, the program runs in a private mount namespace
# where it is /sys/class/dmi/id, and KORVANE_WINE_BIOS_VERSION says its BIOS
# version. KORVANE_WINE_TEST_ARGS adds arguments to a test program's command
# line (--gtest_filter=..., --gtest_repeat=...).
set -euo pipefail
loader="$1" run="$2"
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/wine_env.sh"
wine_env "$run"

extra=()
if [[ "$1" == *_tests.exe ]] && [ -n "${KORVANE_WINE_TEST_ARGS:-}" ]; then
    # shellcheck disable=SC2206 # the extra arguments are words
    extra=(${KORVANE_WINE_TEST_ARGS})
fi
if [ -z "${KORVANE_WINE_BIOS_VERSION:-}" ]; then
    exec "$loader" "$@" "${extra[@]}" </dev/null
fi
# shellcheck disable=SC2016 # expanded by the inner shell
exec unshare --mount --propagation private bash -c "$(declare -f mount_dmi_description)"'
    mount_dmi_description "$0" && exec "$@"' "$run/dmi" "$loader" "$@" "${extra[@]}" </dev/null
