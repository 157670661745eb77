#!/usr/bin/env bash
# The SDK archive as a Windows developer gets it, for one width:
#
#   - it holds exactly the SDK's files;
#   - unpacked, its example builds with the MinGW compiler against its
#     contents only: once with the MinGW import library, once with the MSVC
#     one (which shows that a linker takes it as an import library of
#     Korvane.dll), and with CMake through the archive's KorvaneConfig.cmake;
#   - a host program built as Microsoft's tools build one (clang-cl, and
#     lld-link with /safeseh on x86) links against its Korvane.lib;
#   - every build of the example, and that host program, read the board
#     from korvane-sim through the archive's Korvane.dll under Wine;
#   - the archive's korvane.exe: status, get and set against korvane-sim (a
#     table: arguments, exit status, a line its output must hold), its JSON
#     status as a parser reads it, watch printing the simulator's events in
#     order, refusing a second program meanwhile and ending on Ctrl-C,
#     KORVANE_PORT naming the board's port, and every command README.txt
#     shows.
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
root="$(cd "$here/../../.." && pwd)"
source "$here/wine_env.sh"
wine=("$here/wine_run.sh" "$loader" "$run")
version="$(basename "$archive" | sed -n 's/^korvane-sdk-\(.*\)-windows\.zip$/\1/p')"

# The files of the archive, as they are named in it.
sdk_files() {
    local a
    echo include/Korvane.h
    for a in x64 x86; do
        printf '%s\n' "$a/Korvane.dll" "$a/libKorvane.dll.a" "$a/Korvane.def" "$a/Korvane.lib" "$a/korvane.exe"
    done
    printf '%s\n' examples/read_all.c examples/CMakeLists.txt cmake/KorvaneConfig.cmake \
        cmake/KorvaneConfigVersion.cmake README.txt exports.txt LICENSE
    echo "python/korvane-$version-py3-none-any.whl"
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
# The example's CMakeLists.txt finds the archive's CMake package, with
# MinGW through its toolchain file.
cmake -S "$work/sdk/examples" -B "$work/cmake" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-${triple%%-*}.cmake" \
    -DKorvane_DIR="$work/sdk/cmake" >/dev/null
cmake --build "$work/cmake" >/dev/null

# msvc_link_check: tests/wine/msvc_link_check.c compiled by clang-cl and
# linked by lld-link against the archive's Korvane.lib, on x86 with
# /safeseh, into bin/link_check_msvc.exe. It needs no C runtime; the three
# functions of kernel32 it calls come from an import library made here.
msvc_link_check() {
    local target=x86_64-pc-windows-msvc machine=i386:x86-64 safeseh=""
    local kernel32=$'GetStdHandle\nWriteFile\nExitProcess'
    if [ "$arch" = x86 ]; then
        target=i686-pc-windows-msvc machine=i386 safeseh=/safeseh
        kernel32=$'GetStdHandle@4\nWriteFile@20\nExitProcess@4'
    fi
    # Korvane.h's <wchar.h> from MinGW's headers; nothing else of them.
    # "--" ends clang-cl's options: a path that starts with / would be one.
    clang --driver-mode=cl --target="$target" /nologo /c /O2 /W4 /WX /GS- -imsvc "/usr/$triple/include" \
        -I"$work/sdk/include" /Fo"$work/link_check_msvc.obj" -- "$root/tests/wine/msvc_link_check.c"
    printf 'LIBRARY kernel32.dll\nEXPORTS\n%s\n' "$kernel32" >"$work/kernel32.def"
    llvm-dlltool -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
    # shellcheck disable=SC2086 # no /safeseh on x64
    lld-link /nologo $safeseh /entry:start /subsystem:console /nodefaultlib /out:"$work/bin/link_check_msvc.exe" \
        "$work/link_check_msvc.obj" "$work/sdk/$arch/Korvane.lib" "$work/kernel32.lib"
}
msvc_link_check
safeseh_note=""
if [ "$arch" = x86 ]; then safeseh_note=" with /safeseh"; fi
echo "-- the archive holds its $(echo "$expected" | wc -l) files; read_all.exe built from it with either import" \
    "library and with CMake through KorvaneConfig.cmake; link_check_msvc.exe by clang-cl and lld-link$safeseh_note"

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
    # A second program in the prefix is refused while watch holds COM6.
    timeout 120 "${wine[@]}" "$tool" get wwan2 >"$out.second" 2>&1 || status=$?
    if [ "$status" -ne 3 ] || ! tr -d '\r' <"$out.second" | grep -qx 'korvane: COM6 is in use by another program (-1)'; then
        cat "$out.second"
        echo "korvane get beside korvane watch: exit status $status, not refused as in use" >&2
        kill "$pid"
        return 1
    fi
    status=0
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
    echo "-- $tool: watch printed the events in order, refused a second program and ended on Ctrl-C"
}

# korvane_ports TOOL PTY: KORVANE_PORT names the board's port in place of
# COM6 (below COM10 and above), and a missing or unnamed port is said in
# Windows' words.
korvane_ports() {
    local tool="$1" pty="$2" failed=0 port expected pattern status out="$out_dir/ports.out"
    local devices="$run/prefix/dosdevices"
    ln -sfn "$pty" "$devices/com3"
    ln -sfn "$pty" "$devices/com12"
    while IFS='|' read -r port expected pattern; do
        status=0
        KORVANE_PORT="$port" timeout 120 "${wine[@]}" "$tool" get wwan2 >"$out" 2>&1 || status=$?
        if [ "$status" != "$expected" ] || ! tr -d '\r' <"$out" | grep -qE -- "$pattern"; then
            cat "$out"
            echo "KORVANE_PORT=$port korvane get wwan2: exit status $status (expected $expected), output without /$pattern/" >&2
            failed=1
        fi
    done <<'END'
COM3|0|^wwan2 +(on|off)$
\\.\COM12|0|^wwan2 +(on|off)$
COM9|3|^korvane: there is no COM9 on this PC \(-1\)$
ttyS5|3|^korvane: KORVANE_PORT="ttyS5" is not a port name: it takes COMn or
END
    rm -f "$devices/com3" "$devices/com12"
    if [ "$failed" -eq 0 ]; then echo "-- $tool: KORVANE_PORT=COM3 and \\\\.\\COM12 reach the board"; fi
    return "$failed"
}

# korvane_readme TOOL: every korvane.exe command the archive's README.txt
# shows, as it is written there, ends with status 0 (watch, which runs
# until Ctrl-C, is korvane_watch's).
korvane_readme() {
    local tool="$1" failed=0 args status out="$out_dir/readme.out" count=0
    while read -r args; do
        [ "$args" = watch ] && continue
        status=0
        # shellcheck disable=SC2086 # the arguments are words
        timeout 120 "${wine[@]}" "$tool" $args >"$out" 2>&1 || status=$?
        if [ "$status" -ne 0 ]; then
            cat "$out"
            echo "README.txt's \"korvane.exe $args\": exit status $status" >&2
            failed=1
        fi
        count=$((count + 1))
    done < <(sed -nE 's/^    x64\\korvane\.exe (([^ ]+ ?)+)( {2,}.*)?$/\1/p' "$work/sdk/README.txt" | sed 's/ *$//')
    if [ "$count" -lt 6 ]; then
        echo "README.txt: only $count korvane.exe commands found" >&2
        failed=1
    fi
    if [ "$failed" -eq 0 ]; then echo "-- $tool: README.txt's $count commands ran"; fi
    return "$failed"
}

"$sim" >"$out_dir/korvane-sim.log" 2>&1 </dev/null &
sim_pid=$!
line="$(wait_for_line "$out_dir/korvane-sim.log" '^board on /dev/' "$sim_pid")"
pty="$(echo "$line" | sed -E 's/^board on ([^ ]+).*/\1/')"
# The simulated board holds its line raw from the start.
ln -sfn "$pty" "$board_link"
failed=0
for example in "$work/bin/read_all_libKorvane.exe" "$work/bin/read_all_Korvane.exe" "$work/cmake/read_all.exe"; do
    run_read_all "$example" || failed=1
done
if ! timeout 120 "${wine[@]}" "$work/bin/link_check_msvc.exe"; then
    echo "link_check_msvc.exe (clang-cl, lld-link) did not read the board" >&2
    failed=1
fi
control="$(sed -nE 's/^control socket ([^ ]+).*/\1/p' "$out_dir/korvane-sim.log")"
korvane_cases "$work/bin/korvane.exe" "$control" || failed=1
korvane_watch "$work/bin/korvane.exe" "$control" || failed=1
korvane_ports "$work/bin/korvane.exe" "$pty" || failed=1
korvane_readme "$work/bin/korvane.exe" || failed=1
exit "$failed"
