#!/usr/bin/env bash
# The SDK archive as a Windows developer gets it, for one width:
#
#   - it holds exactly the SDK's files;
#   - unpacked, its example builds with the MinGW compiler against its
#     contents only: once with the MinGW import library, once with the MSVC
#     one (which shows that a linker takes it as an import library of
#     Korvane.dll);
#   - both builds of the example read every family from korvane-sim through
#     the archive's Korvane.dll under Wine;
#   - the archive's korvane.exe: status, get and set against korvane-sim (a
#     table: arguments, exit status, a line its output must hold), its JSON
#     status as a parser reads it, and watch printing the simulator's events
#     in order and ending on Ctrl-C.
#
#   sdk_test.sh ARCHIVE ARCH TRIPLE LOADER RUN-DIR KORVANE-SIM WORK-DIR
#
# ARCH is x64 or x86, TRIPLE the cross compiler's, LOADER and RUN-DIR the
# Wine loader and the prefix's run directory (wine_prefix.sh). COM6 points at
# korvane-sim while the test runs and back at the peer's board afterwards.
# (The archive's directories are entries of their own; its files are
# compared.)
set -euo pipefail
archive="$1" arch="$2" triple="$3" loader="$4" run="$5" sim="$6" work="$7"
here="$(dirname "${BASH_SOURCE[0]}")"
source "$here/wine_env.sh"
wine=("$here/wine_run.sh" "$loader" "$run")

# The files of the archive, as they are named in it.
sdk_files() {
    local a
    echo include/Korvane.h
    for a in x64 x86; do
        printf '%s\n' "$a/Korvane.dll" "$a/libKorvane.dll.a" "$a/Korvane.def" "$a/Korvane.lib" "$a/korvane.exe"
    done
    printf '%s\n' examples/read_all.c README.txt LICENSE
}

if [ ! -f "$archive" ]; then
    echo "no $archive: make it with cpack in the x86-64 build (tools/windows does)" >&2
    exit 1
fi
listed="$(cmake -E tar tf "$archive" | grep -v '/$' | sort)"
expected="$(sdk_files | sort)"
if [ "$listed" != "$expected" ]; then
    echo "the archive does not hold exactly the SDK's files (< missing, > extra):" >&2
    diff <(echo "$expected") <(echo "$listed") >&2 || true
    exit 1
fi
rm -rf "$work"
mkdir -p "$work/sdk" "$work/bin"
(cd "$work/sdk" && cmake -E tar xf "$archive")
cp "$work/sdk/$arch/Korvane.dll" "$work/sdk/$arch/korvane.exe" "$work/bin/"
for library in libKorvane.dll.a Korvane.lib; do
    "$triple-gcc" -O2 -Wall -Werror -I"$work/sdk/include" "$work/sdk/examples/read_all.c" \
        "$work/sdk/$arch/$library" -o "$work/bin/read_all_${library%%.*}.exe"
done
echo "-- the archive holds its $(echo "$expected" | wc -l) files; read_all.exe built from it with either import library"

out_dir="$work/out"
mkdir -p "$out_dir"
sim_pid=""
board_link="$run/prefix/dosdevices/com6"
peer_board="$(readlink "$board_link" 2>/dev/null || true)"
end() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
    if [ -n "$peer_board" ]; then ln -sfn "$peer_board" "$board_link"; fi
}
trap end EXIT

# run_read_all EXE: the example reads every family from korvane-sim through
# the Korvane.dll beside it.
run_read_all() {
    local example="$1" out
    out="$out_dir/$(basename "$example" .exe).out"
    if ! timeout 120 "${wine[@]}" "$example" 1 >"$out.raw" 2>&1; then
        cat "$out.raw"
        echo "$example failed" >&2
        return 1
    fi
    # A Windows program's text output ends its lines with CR LF.
    tr -d '\r' <"$out.raw" >"$out"
    grep -E '^  (MCU version|PSE firmware version) ' "$out" || true
    if ! grep -qE '^  MCU version +[0-9]+$' "$out"; then
        cat "$out"
        echo "$example did not read the MCU version" >&2
        return 1
    fi
    echo "-- $example read the board through Korvane.dll"
}

# korvane_cases TOOL CONTROL: the archive's korvane.exe against korvane-sim
# (its control socket CONTROL), as a table: the arguments, the exit status
# and a line its output (standard output, then standard error) must hold.
# The status shows what the simulator was told to report, every query
# answered; a set is read back by a program of its own, so it reached the
# board; a bad value is refused before anything is sent.
korvane_cases() {
    local tool="$1" control="$2" failed=0 expected pattern args status out="$out_dir/korvane.out"
    "$sim" ctl --control "$control" supply 13.4 >/dev/null
    "$sim" ctl --control "$control" ignition off >/dev/null
    while IFS='|' read -r args expected pattern; do
        status=0
        # shellcheck disable=SC2086 # the arguments are words
        timeout 120 "${wine[@]}" "$tool" $args >"$out.raw" 2>&1 || status=$?
        tr -d '\r' <"$out.raw" >"$out"
        if [ "$status" != "$expected" ] || ! grep -qE -- "$pattern" "$out"; then
            cat "$out"
            echo "korvane $args: exit status $status (expected $expected), output without /$pattern/" >&2
            failed=1
        fi
    done <<'END'
status|0|^  supply\.voltage +13\.4 V$
status|0|^  ignition +off$
set wwan2=off gps=off|0|^wwan2 +off$
get wwan2 gps|0|^gps +off$
--json get wwan2|0|"wwan2": 0
set wwan2=on gps=on|0|^wwan2 +on$
get wwan2|0|^wwan2 +on$
set wwan2=sideways|2|^korvane: 'wwan2=sideways' is not allowed: wwan2 takes "off" \(0\), "on" \(1\)$
END
    # The whole status as a JSON parser reads it.
    if ! timeout 120 "${wine[@]}" "$tool" --json status >"$out.json" 2>"$out.err" ||
        ! python3 -c 'import json, sys
status = json.load(open(sys.argv[1]))
values = status["values"]
assert not status["failed"], status["failed"]
assert values["supply.voltage"] == 13.4 and values["ignition"] == 0, values
assert values["mcu.version"] > 0, values' "$out.json"; then
        cat "$out.json" "$out.err"
        echo "korvane --json status: not every value, or not the simulator's" >&2
        failed=1
    fi
    if [ "$failed" -eq 0 ]; then echo "-- $tool: status, get and set through Korvane.dll"; fi
    return "$failed"
}

# korvane_watch TOOL CONTROL: `korvane --json watch` prints the events the
# simulator raises, in order, one object a line, and Ctrl-C (which Wine
# makes of SIGINT) ends it cleanly.
korvane_watch() {
    local tool="$1" control="$2" out="$out_dir/watch.out" pid status=0 events
    "${wine[@]}" "$tool" --json watch >"$out.raw" 2>"$out.err" &
    pid=$!
    wait_for_line "$out.err" 'watching the board' "$pid" >/dev/null || return 1
    # Each event goes to a callback thread of its own, so events raised
    # together may be printed in either order: the next is raised once the
    # one before it is printed.
    local command event
    for command in "sleep-key:sleep-key" "alarm 5:system-alarm" "port-change 3:poe-port-change"; do
        event="${command#*:}"
        # shellcheck disable=SC2086 # the command's words
        "$sim" ctl --control "$control" ${command%%:*} >/dev/null
        wait_for_line "$out.raw" "\"$event\"" "$pid" >/dev/null || { kill "$pid"; return 1; }
    done
    kill -INT "$pid"
    wait "$pid" || status=$?
    events="$(tr -d '\r' <"$out.raw" | python3 -c 'import json, sys
for line in sys.stdin:
    event = json.loads(line)
    print(event["event"], event.get("value", ""), ",".join(event.get("alarms", [])))')"
    if [ "$status" -ne 0 ] || [ "$events" != $'sleep-key  \nsystem-alarm 5 over voltage,over temperature\npoe-port-change 3 ' ]; then
        cat "$out.raw" "$out.err"
        echo "korvane watch: exit status $status, events: $events" >&2
        return 1
    fi
    echo "-- $tool: watch printed the events in order and ended on Ctrl-C"
}

"$sim" >"$out_dir/korvane-sim.log" 2>&1 </dev/null &
sim_pid=$!
line="$(wait_for_line "$out_dir/korvane-sim.log" '^board on /dev/' "$sim_pid")"
pty="$(echo "$line" | sed -E 's/^board on ([^ ]+).*/\1/')"
# The simulated board holds its line raw from the start.
ln -sfn "$pty" "$board_link"
failed=0
for example in "$work/bin/read_all_libKorvane.exe" "$work/bin/read_all_Korvane.exe"; do
    run_read_all "$example" || failed=1
done
control="$(sed -nE 's/^control socket ([^ ]+).*/\1/p' "$out_dir/korvane-sim.log")"
korvane_cases "$work/bin/korvane.exe" "$control" || failed=1
korvane_watch "$work/bin/korvane.exe" "$control" || failed=1
exit "$failed"
