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
    # watch holds the port open. (root opens it despite the exclusive mode.)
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

# What a technician in dialout runs, one after the other.
check_dialout_user() {
    section "A user in dialout: korvane status, the Python package, read_all"
    id "$TECHNICIAN"
    expect_output "korvane status" 'mcu\.version +[0-9]+' as "$TECHNICIAN" korvane status
    expect_output "python3-korvane" 'MCU version [0-9]+' as "$TECHNICIAN" python3 -c '
import korvane
with korvane.connect() as board:
    print("MCU version", board.mcu_version())
'
    expect_output "read_all.py" 'versions +Versions\(mcu=[0-9]+' \
        as "$TECHNICIAN" python3 /usr/share/doc/python3-korvane/examples/read_all.py 1
}

# The port's mode keeps everyone else out, and the tool says so.
check_outsider_refused() {
    section "A user outside dialout is refused"
    id "$VISITOR"
    local status=0
    # The kernel's answer to opening the port, and the tool's.
    if as "$VISITOR" sh -c ": <$PORT" 2>/tmp/open.log; then
        fail "$VISITOR can open $PORT"
    else
        echo "open($PORT) as $VISITOR: $(cat /tmp/open.log)"
        grep -q 'Permission denied' /tmp/open.log || fail "opening $PORT as $VISITOR failed for another reason"
    fi
    as "$VISITOR" korvane status >/tmp/visitor.log 2>&1 || status=$?
    echo "korvane status as $VISITOR, exit status $status: $(cat /tmp/visitor.log)"
    if [ "$status" -eq 0 ] || grep -Eq 'mcu\.version' /tmp/visitor.log; then
        fail "korvane status as $VISITOR read the board"
    fi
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
    logged "$cursor" 'suspend requested' -u "$EVENTS" || fail "$EVENTS did not ask for the suspend"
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
    mapfile -t units < <(dpkg -L libkorvane1 korvane-tools python3-korvane |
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

# The checks in the order they run. The daemon's (socket activation on the
# first client, clients at once through it, stop and restart with clients
# connected) join this list when the daemon is packaged.
CHECKS=(line_settings dialout_user outsider_refused sleep_key_suspends upgrade_keeps_events unit_security)

tell_host "guest up: $(uname -r), systemd $(systemctl --version | sed -n '1s/^systemd \([0-9]*\).*/\1/p'), $(systemctl is-system-running)"
for check in "${CHECKS[@]}"; do
    "check_$check"
done
tell_host "checks done, $failures failed"
