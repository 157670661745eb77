#!/usr/bin/env bash
# The fixtures of the Windows tests under Wine (CTest runs them):
#
#   wine_prefix.sh start LOADER RUN-DIR BITS   a fresh prefix of that width
#                                              in RUN-DIR/prefix, Wine's server
#                                              and services started
#   wine_prefix.sh stop RUN-DIR                Wine's server ended, RUN-DIR gone
#   wine_prefix.sh peer-start PEER RUN-DIR     korvane-wine-peer on COM6 (the
#                                              simulated board) and COM7 (its
#                                              control line), until ctest ends
#   wine_prefix.sh peer-stop RUN-DIR
#
# None of Wine's processes keeps the caller's standard streams: whoever
# reads them (ctest, a CI runner) would wait for them. (Closing the streams
# outright makes wineboot hang.)
set -euo pipefail
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/wine_env.sh"

case "$1" in
start)
    loader="$2" run="$3" bits="$4"
    if [ -d "$run/prefix" ]; then
        WINEPREFIX="$run/prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    rm -rf "$run"
    mkdir -p "$run/prefix"
    write_dmi_description "$run/dmi"
    if unshare --mount --propagation private true 2>/dev/null; then
        touch "$run/dmi-mounted"
        echo "Wine's DMI description: BIOS version \"$INJECTED_BIOS_VERSION\""
    else
        echo "no private mount namespace here: Wine sees this machine's DMI description, if any"
    fi
    wine_env "$run"
    export WINEARCH="win$bits"
    wineserver -p </dev/null >/dev/null 2>&1
    "$here/wine_run.sh" "$loader" "$run" wineboot -i >/dev/null 2>&1
    [ -d "$WINEPREFIX/dosdevices" ] || { echo "wineboot made no prefix in $WINEPREFIX" >&2; exit 1; }
    echo "a fresh $bits-bit prefix: $WINEPREFIX"
    ;;
stop)
    run="$2"
    if [ -d "$run/prefix" ]; then
        WINEPREFIX="$run/prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    rm -rf "$run"
    ;;
peer-start)
    peer="$2" run="$3"
    [ -x "$peer" ] || { echo "no $peer: build korvane-wine-peer in the native build" >&2; exit 1; }
    # The peer ends with ctest (this script's parent), should the stop
    # fixture never run.
    "$peer" --board-link "$run/prefix/dosdevices/com6" --control-link "$run/prefix/dosdevices/com7" \
        --until-exit-of "$PPID" >"$run/peer.log" 2>&1 </dev/null &
    echo $! >"$run/peer.pid"
    wait_for_line "$run/peer.log" '^ready$' "$!"
    ;;
peer-stop)
    run="$2"
    if [ -f "$run/peer.pid" ]; then
        kill "$(cat "$run/peer.pid")" 2>/dev/null || true
        rm -f "$run/peer.pid"
    fi
    ;;
*)
    echo "usage: wine_prefix.sh start LOADER RUN-DIR BITS | stop RUN-DIR | peer-start PEER RUN-DIR | peer-stop RUN-DIR" >&2
    exit 2
    ;;
esac
