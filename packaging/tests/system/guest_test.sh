#!/usr/bin/env bash
# Runs in the booted guest that tools/system makes, with systemd as PID 1
# and the built packages installed: /dev/ttyS5 is a 16550A UART of the
# guest, whose other end is korvane-sim on the host. Each check is a
# check_NAME function and a name in CHECKS; its output is the stage's log.
#
#   guest_test.sh DIR
#
# DIR holds this script and checks.sh. Lines starting "korvane-system:" are
# for tools/system, which watches the console: "guest up", "raise the sleep
# key" (it does, through korvane-sim ctl, and wakes the guest once it is
# suspended) and "checks done".
set -uo pipefail

in="$1"
source "$in/checks.sh"
export DEBIAN_FRONTEND=noninteractive

# The check users: one in dialout, as the packages ask of a technician, and
# one outside it. The image made both.
TECHNICIAN=technician
VISITOR=visitor
PORT=/dev/ttyS5
EVENTS=korvane-events.service
DAEMON=korvaned.service
SOCKET=/run/korvane/board.sock

# tell_host TEXT: a line for tools/system.
tell_host() {
    echo "korvane-system: $*"
}

# as USER COMMAND...: COMMAND as USER with the user's groups.
as() {
    local user="$1"
    shift
    HOME="/home/$user" setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"
}

# wait_for SECONDS COMMAND...: until COMMAND succeeds; false when it never did.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.5
    done
}

# journal_since CURSOR ARG...: journal entries after CURSOR.
journal_since() {
    local cursor="$1"
    shift
    journalctl --no-pager -q --after-cursor="$cursor" "$@"
}

# logged CURSOR PATTERN ARG...: an entry after CURSOR (of the journalctl
# selection ARG..., such as -u UNIT or -k) matches PATTERN.
logged() {
    local cursor="$1" pattern="$2" entries
    shift 2
    entries="$(journal_since "$cursor" -o cat "$@")" || return 1
    grep -Eq "$pattern" <<<"$entries"
}

journal_cursor() {
    journalctl -n 0 --show-cursor -q | sed -n 's/^-- cursor: //p'
}

# --- The checks ------------------------------------------------------------

# The daemon's socket listens from boot, and the daemon itself starts only
# when the first client connects.
check_socket_activation() {
    section "korvaned.socket starts the daemon on the first client"
    systemctl is-active --quiet korvaned.socket || fail "korvaned.socket is $(systemctl is-active korvaned.socket) after boot"
    ls -l "$SOCKET" || fail "no socket $SOCKET"
    local state cursor
    state="$(systemctl is-active "$DAEMON")"
    echo "after boot: korvaned.socket $(systemctl is-active korvaned.socket), $DAEMON $state"
    [ "$state" = inactive ] || fail "$DAEMON is $state before any client"
    cursor="$(journal_cursor)"
    expect_output "korvane status, the first client" 'mcu\.version +[0-9]+' as "$TECHNICIAN" korvane status
    echo "after the first client: $DAEMON $(systemctl is-active "$DAEMON")"
    systemctl is-active --quiet "$DAEMON" || fail "the first client did not start $DAEMON"
    journal_since "$cursor" -o cat -u "$DAEMON" | sed 's/^/  /'
    logged "$cursor" 'client [0-9]+ connected: korvane \(pid [0-9]+, uid '"$(id -u "$TECHNICIAN")"'\)' -u "$DAEMON" ||
        fail "the daemon did not log korvane status as its client"
}

# The port is a real UART of the 8250 driver, of the group the packages
# expect, and Connect leaves it at 115200 8N1, no flow control, raw.
check_line_settings() {
    section "/dev/ttyS5: the UART, and its line settings after Connect"
    grep -E '^5: uart:16550A ' /proc/tty/driver/serial || fail "ttyS5 is no 16550A: $(grep '^5:' /proc/tty/driver/serial)"
    local owner
    owner="$(stat -c '%U:%G %a' "$PORT")"
    echo "$PORT: $owner"
    [ "$owner" = "root:dialout 660" ] || fail "$PORT is $owner, not root:dialout 660"
    # The driver's settings are read while a program is connected: korvane
    # watch keeps the daemon's line open (the daemon opened it as the library
    # does). (root opens it despite the exclusive mode.)
    # (Not through "as": in the background a function runs in a subshell of
    # its own, and a kill of $! would leave korvane running.)
    HOME="/home/$TECHNICIAN" setpriv --reuid="$TECHNICIAN" --regid="$TECHNICIAN" --init-groups -- \
        korvane watch >/tmp/watch.log 2>&1 &
    local watcher=$!
    if ! wait_for 20 grep -q 'watching the board' /tmp/watch.log; then
        fail "korvane watch did not connect:"
        cat /tmp/watch.log >&2
    else
        local settings
        settings="$(stty -F "$PORT" -a)"
        echo "$settings"
        # Each word as stty prints it: speed, 8 data bits, no parity, one
        # stop bit, no hardware or software flow control, and what "stty
        # raw" switches off (no line editing, signals, translation or output
        # processing).
        local word
        for word in "speed 115200 baud" cs8 -parenb -cstopb -crtscts -ixon -ixoff \
            -icanon -isig -iexten -echo -opost -icrnl -inlcr -igncr -istrip; do
            grep -Eq "(^|[ ;])$word([ ;]|$)" <<<"$settings" || fail "stty -a after Connect lacks '$word'"
        done
    fi
    # The port is free again once korvane has ended.
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
}

# A technician in dialout runs korvane status, the Python package and
# read_all all at once, while the event service is connected too: without
# the daemon only one of them would get the line.
check_clients_at_once() {
    section "At once through the daemon: $EVENTS, korvane status, the Python package, read_all"
    id "$TECHNICIAN"
    local cursor
    cursor="$(journal_cursor)"
    systemctl start "$EVENTS" 2>&1
    wait_for 20 logged "$cursor" 'watching the board' -u "$EVENTS" || fail "$EVENTS did not connect"
    rm -rf /tmp/at-once && mkdir -p /tmp/at-once
    # (Each through setpriv itself: "as" in the background is a subshell.)
    local run=(setpriv --reuid="$TECHNICIAN" --regid="$TECHNICIAN" --init-groups --)
    local pids=() pid
    HOME="/home/$TECHNICIAN" "${run[@]}" korvane status >/tmp/at-once/status 2>&1 &
    pids+=($!)
    HOME="/home/$TECHNICIAN" "${run[@]}" python3 -c '
import korvane
with korvane.connect() as board:
    print("MCU version", board.mcu_version())
' >/tmp/at-once/python 2>&1 &
    pids+=($!)
    HOME="/home/$TECHNICIAN" "${run[@]}" python3 /usr/share/doc/python3-korvane/examples/read_all.py 1 \
        >/tmp/at-once/read_all 2>&1 &
    pids+=($!)
    local statuses=()
    for pid in "${pids[@]}"; do
        local status=0
        wait "$pid" || status=$?
        statuses+=("$status")
    done
    expect_output "korvane status" 'mcu\.version +[0-9]+' sh -c "cat /tmp/at-once/status; exit ${statuses[0]}"
    expect_output "python3-korvane" 'MCU version [0-9]+' sh -c "cat /tmp/at-once/python; exit ${statuses[1]}"
    expect_output "read_all.py" 'versions +Versions\(mcu=[0-9]+' sh -c "cat /tmp/at-once/read_all; exit ${statuses[2]}"
    systemctl is-active --quiet "$EVENTS" || fail "$EVENTS is not running after the other clients"
    echo "the daemon's clients:"
    journal_since "$cursor" -o cat -u "$DAEMON" | grep -E 'client [0-9]+ (connected|disconnected)' | sed 's/^/  /'
    local connected
    connected="$(journal_since "$cursor" -o cat -u "$DAEMON" | grep -Ec 'client [0-9]+ connected')"
    [ "$connected" -ge 4 ] || fail "the daemon logged $connected clients, not the 4 of this check"
    systemctl stop "$EVENTS" 2>&1
}

# connect_socket USER: USER connects to the daemon's socket and prints the
# daemon's first line, or the error of the connection.
connect_socket() {
    as "$1" python3 -c '
import socket, sys
with socket.socket(socket.AF_UNIX) as s:
    s.settimeout(10)
    try:
        s.connect(sys.argv[1])
    except OSError as error:
        print("connect:", error)
        sys.exit(1)
    print(s.makefile("rb").readline().decode().strip())
' "$SOCKET"
}

# The port's mode keeps everyone else out, and so does the daemon's socket;
# the daemon checks each client's credentials on top of that.
check_outsider_refused() {
    section "A user outside dialout is refused, by the port and by the daemon"
    id "$VISITOR"
    local status=0 answer
    # The kernel's answer to opening the port, and the tool's.
    if as "$VISITOR" sh -c ": <$PORT" 2>/tmp/open.log; then
        fail "$VISITOR can open $PORT"
    else
        echo "open($PORT) as $VISITOR: $(cat /tmp/open.log)"
        grep -q 'Permission denied' /tmp/open.log || fail "opening $PORT as $VISITOR failed for another reason"
    fi
    answer="$(connect_socket "$VISITOR")"
    echo "$SOCKET as $VISITOR: $answer"
    [[ "$answer" == *"Permission denied"* ]] || fail "the socket did not refuse $VISITOR"
    answer="$(connect_socket "$TECHNICIAN")"
    echo "$SOCKET as $TECHNICIAN: $answer"
    [ "$answer" = "KORVANED 2 READY" ] || fail "the daemon did not serve $TECHNICIAN"
    # With the socket's mode opened up for a moment, the daemon's own check
    # of the peer's groups refuses the visitor.
    local cursor
    cursor="$(journal_cursor)"
    chmod 0666 "$SOCKET"
    answer="$(connect_socket "$VISITOR")"
    chmod 0660 "$SOCKET"
    echo "$SOCKET opened to everyone, as $VISITOR: $answer"
    [ "$answer" = "KORVANED 2 ERROR 13" ] || fail "the daemon did not refuse $VISITOR itself"
    wait_for 5 logged "$cursor" 'refused python3 .*uid '"$(id -u "$VISITOR")"'\): not root and not in the line' -u "$DAEMON" ||
        fail "the daemon did not log the refusal"
    journal_since "$cursor" -o cat -u "$DAEMON" | grep refused | sed 's/^/  /'
    as "$VISITOR" korvane status >/tmp/visitor.log 2>&1 || status=$?
    echo "korvane status as $VISITOR, exit status $status: $(cat /tmp/visitor.log)"
    if [ "$status" -eq 0 ] || grep -Eq 'mcu\.version' /tmp/visitor.log; then
        fail "korvane status as $VISITOR read the board"
    fi
}

# lost_clients ACTION: with the event service and a Python client connected,
# systemctl ACTION korvaned; both see the line vanish (the client's request
# fails with its code, the service says the board is lost), a client started
# afterwards reads the board, and the service is back on it by itself.
lost_clients() {
    local action="$1" cursor client restarts
    cursor="$(journal_cursor)"
    systemctl start "$EVENTS" 2>&1
    wait_for 20 logged "$cursor" 'watching the board' -u "$EVENTS" || fail "$EVENTS did not connect"
    HOME="/home/$TECHNICIAN" setpriv --reuid="$TECHNICIAN" --regid="$TECHNICIAN" --init-groups -- \
        python3 "$in/client_until_lost.py" 60 >/tmp/lost.log 2>&1 &
    client=$!
    wait_for 20 grep -q '^connected' /tmp/lost.log || fail "the Python client did not connect: $(cat /tmp/lost.log)"
    cursor="$(journal_cursor)"
    restarts="$(systemctl show -P NRestarts "$EVENTS")"
    echo "systemctl $action $DAEMON, with $EVENTS and a Python client connected"
    systemctl "$action" "$DAEMON" 2>&1
    echo "$DAEMON: $(systemctl is-active "$DAEMON")"
    local status=0
    wait "$client" || status=$?
    echo "the Python client: $(tr '\n' ' ' </tmp/lost.log)"
    if [ "$status" -ne 0 ] || ! grep -Eq 'lost the line .*code -[0-9]+' /tmp/lost.log; then
        fail "the Python client did not see the line vanish (exit status $status)"
    fi
    # The service says the board is lost and keeps running: the library
    # connects again by itself.
    # (Matched with the selection and form the dump below uses: the line is a
    # warning, and "-o cat -u" alone missed it in a run where this found it.)
    if wait_for 30 logged "$cursor" 'korvane\[[0-9]+\]: .*board lost' -o short-monotonic -u "$EVENTS" -u "$DAEMON"; then
        journal_since "$cursor" -o cat -u "$EVENTS" -u "$DAEMON" | grep -E 'board lost' | sed 's/^/  /'
    else
        fail "$EVENTS did not see the line vanish:"
        journal_since "$cursor" -o short-monotonic -u "$EVENTS" -u "$DAEMON" >&2
    fi
    # A client afterwards: after a stop the socket starts the daemon again.
    expect_output "korvane status after the $action" 'mcu\.version +[0-9]+' as "$TECHNICIAN" korvane status
    systemctl is-active --quiet "$DAEMON" || fail "$DAEMON is not running after the $action and a client"
    # The event service is back on the board without a restart of its own.
    wait_for 30 logged "$cursor" 'board back' -u "$EVENTS" || fail "$EVENTS did not connect again"
    systemctl is-active --quiet "$EVENTS" || fail "$EVENTS did not keep running through the $action"
    if [ "$(systemctl show -P NRestarts "$EVENTS")" -ne "$restarts" ]; then
        fail "$EVENTS was restarted by systemd instead of connecting again by itself"
    fi
    systemctl stop "$EVENTS" 2>&1
}

check_daemon_stop_restart() {
    section "systemctl stop and restart of $DAEMON with clients connected"
    lost_clients stop
    lost_clients restart
}

# The event service, enabled, takes the sleep key that the host's simulator
# raises and asks logind to suspend; the guest goes to S3 and the host wakes
# it through QEMU's monitor.
check_sleep_key_suspends() {
    section "korvane-events.service: the sleep key suspends the guest (S3)"
    echo "/sys/power/state: $(cat /sys/power/state); mem_sleep: $(cat /sys/power/mem_sleep)"
    grep -q '\[deep\]' /sys/power/mem_sleep || fail "suspend to memory is not S3 (deep)"
    local cursor
    cursor="$(journal_cursor)"
    systemctl enable --now "$EVENTS" 2>&1
    if ! wait_for 20 logged "$cursor" 'watching the board' -u "$EVENTS"; then
        fail "$EVENTS did not connect:"
        systemctl status --no-pager "$EVENTS" >&2
        return
    fi
    cursor="$(journal_cursor)"
    tell_host "raise the sleep key"
    wait_for 60 logged "$cursor" 'sleep key' -u "$EVENTS" || fail "$EVENTS logged no sleep key"
    # Back from S3: the kernel logs the suspend's exit after the wake-up.
    wait_for 180 logged "$cursor" 'PM: suspend exit' -k || fail "the guest did not come back from a suspend"
    echo "the journal:"
    journal_since "$cursor" -o short-monotonic |
        grep -E 'sleep key|suspend requested|suspend failed|[Ss]uspend|PM: ' | sed 's/^/  /'
    if ! logged "$cursor" 'suspend requested' -u "$EVENTS"; then
        fail "$EVENTS did not ask for the suspend; its log and the system bus's:"
        journal_since "$cursor" -o short -u "$EVENTS" -u dbus.service >&2
    fi
    # Read from the whole journal: a query for logind's entries (-u or -t)
    # after the cursor misses this one, written as the suspend begins.
    logged "$cursor" 'systemd-logind\[[0-9]+\]: The system will suspend now' -o short || {
        fail "logind did not log the suspend:"
        journal_since "$cursor" -o short >&2
    }
    logged "$cursor" 'ACPI: PM: Waking up from system sleep state S3' -k || {
        fail "the kernel did not wake from S3:"
        journal_since "$cursor" -k >&2
    }
    systemctl is-active --quiet "$EVENTS" || fail "$EVENTS is not running after the wake-up"
}

# An upgrade of korvane-tools, whose unit is enabled and running, leaves it
# running (restarted with the new program). The newer build is this one
# with a higher version.
check_upgrade_keeps_events() {
    section "An upgrade of korvane-tools keeps the enabled event service running"
    systemctl enable --now "$EVENTS" 2>&1
    wait_for 20 systemctl is-active --quiet "$EVENTS" || fail "$EVENTS does not run before the upgrade"
    local version newer pid_before pid_after
    version="$(dpkg-query -W -f='${Version}' korvane-tools)"
    newer="$version+upgrade1"
    pid_before="$(systemctl show -P MainPID "$EVENTS")"
    local cursor
    cursor="$(journal_cursor)"
    rm -rf /tmp/upgrade && mkdir -p /tmp/upgrade
    dpkg-deb -R /root/korvane-debs/korvane-tools_"$version"_*.deb /tmp/upgrade/tree
    sed -i "s/^Version: .*/Version: $newer/" /tmp/upgrade/tree/DEBIAN/control
    dpkg-deb -b /tmp/upgrade/tree /tmp/upgrade/korvane-tools.deb >/dev/null
    if ! apt-get install -y -q --no-install-recommends /tmp/upgrade/korvane-tools.deb >/tmp/upgrade.log 2>&1; then
        cat /tmp/upgrade.log >&2
        fail "apt-get install of korvane-tools $newer"
        return
    fi
    grep -E '^(Preparing|Unpacking|Setting up) ' /tmp/upgrade.log | sed 's/^/  /'
    echo "korvane-tools $version -> $(dpkg-query -W -f='${Version}' korvane-tools)"
    systemctl is-enabled --quiet "$EVENTS" || fail "$EVENTS is no longer enabled after the upgrade"
    if wait_for 10 systemctl is-active --quiet "$EVENTS"; then
        pid_after="$(systemctl show -P MainPID "$EVENTS")"
        echo "$EVENTS: active, main PID $pid_before before, $pid_after after"
        [ "$pid_after" != "$pid_before" ] || fail "$EVENTS was not restarted with the new program"
        wait_for 20 logged "$cursor" 'watching the board' -u "$EVENTS" ||
            fail "$EVENTS did not connect to the board again after the upgrade"
    else
        fail "$EVENTS is not running after the upgrade: $(systemctl is-active "$EVENTS")"
    fi
    systemctl disable --now "$EVENTS" 2>&1
}

# systemd's own review of every unit the packages install.
check_unit_security() {
    section "systemd-analyze security of every unit of the packages"
    local units=() unit exposure
    mapfile -t units < <(dpkg -L libkorvane1 korvane-tools korvaned python3-korvane |
        grep -E '^/(usr/)?lib/systemd/system/[^/]+\.service$' | xargs -rn1 basename | sort -u)
    [ "${#units[@]}" -gt 0 ] || fail "the packages install no service"
    for unit in "${units[@]}"; do
        if exposure="$(systemd-analyze security --no-pager "$unit" 2>&1 | grep 'Overall exposure level')"; then
            echo "$exposure"
        else
            fail "systemd-analyze security $unit"
        fi
    done
}

# The installed packages' own checks (debian/tests), as a Debian testbed
# runs them, here with the packages the image has.
check_autopkgtest() {
    section "autopkgtest (debian/tests) of the installed packages, null runner"
    local status=0
    # -B: the packages installed, not binaries built from the tree.
    autopkgtest -B --summary-file /tmp/autopkgtest.summary "$in/src" -- null >/tmp/autopkgtest.log 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        cat /tmp/autopkgtest.log
    else
        sed -n '/: test [^:]*: \[-\{23\}$/,/: test [^:]*: -\{23\}\]$/p' /tmp/autopkgtest.log
    fi
    cat /tmp/autopkgtest.summary 2>/dev/null
    [ "$status" -eq 0 ] || fail "autopkgtest (exit status $status)"
}

# The checks in the order they run: the socket activation first, while the
# daemon has had no client yet.
CHECKS=(socket_activation line_settings clients_at_once outsider_refused daemon_stop_restart sleep_key_suspends
    upgrade_keeps_events unit_security autopkgtest)

tell_host "guest up: $(uname -r), systemd $(systemctl --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p'), $(systemctl is-system-running)"
for check in "${CHECKS[@]}"; do
    "check_$check"
done
tell_host "checks done, $failures failed"
