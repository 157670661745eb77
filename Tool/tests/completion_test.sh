#!/usr/bin/env bash
# The bash completion of korvane: what a Tab offers after a few command lines.
#
#   completion_test.sh COMPLETION-FILE KORVANE
set -uo pipefail

if [ ! -f /usr/share/bash-completion/bash_completion ]; then
    echo "no bash-completion here"
    exit 77
fi
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$1"
PATH="$(dirname "$2"):$PATH"
failures=0

# offers LINE EXPECTED: the words a Tab at the end of LINE offers.
offers() {
    local line="$1" expected="$2" got
    read -ra COMP_WORDS <<<"$line"
    [ "${line: -1}" = " " ] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$line"
    COMP_POINT=${#line}
    COMPREPLY=()
    _korvane korvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got="${COMPREPLY[*]}"
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line<Tab>' offers '$got', not '$expected'"
        failures=$((failures + 1))
    fi
}

offers "korvane " "status get set list gsensor rtc alarm watch publish bios version"
offers "korvane g" "get gsensor"
offers "korvane get wwan" "wwan1 wwan1.wakeup wwan2"
offers "korvane --json get poe.port1.p" "poe.port1.power"
offers "korvane set gp" "gps="
offers "korvane status --o" "--openmetrics"
offers "korvane watch --s" "--suspend-on-sleep-key"
offers "korvane gsensor " "read write axes"
offers "korvane p" "publish"
offers "korvane publish --q" "--queue-dir --queue-limit"
offers "korvane publish --allow-p" "--allow-plain-commands"
offers "korvane publish --allow-set delay.off.e" "delay.off.enable"
offers "korvane publish --allow-set gps,wifi1." "gps,wifi1.power"
offers "korvane --json publish --broker mqtt://b --pa" "--password-file"
offers "korvane publish --broker mqtts" "mqtts://"
# Files after the options that take one, directories after --queue-dir.
files="$(mktemp -d)"
trap 'rm -rf "$files"' EXIT
touch "$files/ca.pem"
mkdir "$files/queue"
offers "korvane publish --cafile $files/c" "$files/ca.pem"
offers "korvane publish --key $files/c" "$files/ca.pem"
offers "korvane publish --interval 5 --queue-dir $files/" "$files/queue"
offers "korvane rtc " "sync"
# After set only what a set takes, and after = the values.
offers "korvane set wwan" "wwan1= wwan1.wakeup= wwan2="
offers "korvane set mdi" ""
offers "korvane set sim.wwan2=" 'sim.wwan2=SIM\ Card\ 2 sim.wwan2=SIM\ Card\ 3'
offers "korvane set gps=o" "gps=off gps=on"
offers "korvane set watchdog.timeout=" ""
offers "korvane --json set pack.delay=4" "pack.delay=45\ Mins"

# Without the bash-completion package: commands still, and not a word on
# standard error.
quiet="$(bash --norc --noprofile -c '
    source "$1"
    PATH="$2:$PATH"
    COMP_WORDS=(korvane st); COMP_CWORD=1
    _korvane korvane st korvane
    echo "${COMPREPLY[*]}"' bash "$1" "$(dirname "$2")" 2>&1)"
if [ "$quiet" != "status" ]; then
    echo "FAIL: without bash-completion 'korvane st<Tab>' gives '$quiet', not 'status'"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "completion offers what it should"
