#!/usr/bin/env bash
# korvane's metrics read by their real consumers, with a BIOS version in a
# /sys/firmware of the test's own: promtool checks the Prometheus format,
# the OpenMetrics parser of Python's Prometheus client the OpenMetrics
# format, and node_exporter's textfile collector scrapes what --textfile
# wrote, on loopback; then once more with no board on the port.
#
#   metrics_consumers_test.sh KORVANE KORVANE-SIM
set -euo pipefail

korvane="$1"
sim="$2"
python=/usr/bin/python3
for program in promtool prometheus-node-exporter unshare "$python"; do
    if ! command -v "$program" >/dev/null; then
        echo "no $program here"
        exit 77
    fi
done
if ! unshare --mount true 2>/dev/null; then
    echo "no private mount namespace here (needs root or unprivileged user namespaces)"
    exit 77
fi

work="$(mktemp -d)"
exporter=""
cleanup() {
    if [ -n "$exporter" ]; then
        kill "$exporter" 2>/dev/null
        wait "$exporter" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A BIOS Information structure whose version (its second string) needs
# escaping in a label, and the end-of-table structure.
bios='V1.2 "rc" \x'
BIOS="$bios" "$python" -c '
import os, sys
strings = b"Korvane test\0" + os.environ["BIOS"].encode() + b"\0" + b"12/20/2026\0\0"
formatted = bytes([0x00, 0x12, 0x00, 0x00, 1, 2, 0x00, 0xF0, 3, 0x00]) + bytes(8)
sys.stdout.buffer.write(formatted + strings + bytes([0x7F, 0x04, 0xFF, 0xFF, 0x00, 0x00]))' >"$work/DMI"
bios_sample='korvane_bios_info{version="V1.2 \"rc\" \\x"} 1'

# in_sandbox COMMAND...: COMMAND with the table above as this PC's SMBIOS table.
in_sandbox() {
    unshare --mount --propagation private sh -c \
        'mount -t tmpfs tmpfs /sys/firmware && mkdir -p /sys/firmware/dmi/tables &&
         cp "$0" /sys/firmware/dmi/tables/DMI && exec "$@"' "$work/DMI" "$@"
}

# --- The Prometheus format through promtool -----------------------------------
in_sandbox "$sim" run --quiet -- "$korvane" status --prometheus >"$work/status.prom"
if ! promtool check metrics <"$work/status.prom"; then
    fail "promtool check metrics does not accept status --prometheus"
fi
grep -qxF "$bios_sample" "$work/status.prom" || fail "no BIOS version in status --prometheus"

# --- OpenMetrics through the client's parser ----------------------------------
in_sandbox "$sim" run --quiet -- "$korvane" status --openmetrics >"$work/status.om"
if ! BIOS="$bios" "$python" - "$work/status.om" <<'EOF'; then
import os, sys
from prometheus_client.openmetrics.parser import text_string_to_metric_families
families = {f.name: f for f in text_string_to_metric_families(open(sys.argv[1]).read())}
problems = [f"{name}: no HELP" for name, f in families.items() if not f.documentation]
for name, unit in (("korvane_supply_voltage_volts", "volts"), ("korvane_system_temperature_celsius", "celsius"),
                   ("korvane_input_frequency_hertz", "hertz"), ("korvane_watchdog_timeout_seconds", "seconds")):
    if families[name].unit != unit:
        problems.append(f"{name}: unit {families[name].unit!r}")
expected_types = {"korvane_bios": "info", "korvane_version": "info", "korvane_power_type": "stateset",
                  "korvane_up": "gauge"}
for name, kind in expected_types.items():
    if families[name].type != kind:
        problems.append(f"{name}: type {families[name].type}")
if families["korvane_bios"].samples[0].labels != {"version": os.environ["BIOS"]}:
    problems.append(f"korvane_bios: {families['korvane_bios'].samples}")
print("\n".join(problems))
sys.exit(1 if problems else 0)
EOF
    fail "status --openmetrics is not what the OpenMetrics parser should read"
fi

# --- node_exporter's textfile collector -----------------------------------------
textfiles="$work/node-exporter"
mkdir "$textfiles"
port="$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults \
    --collector.textfile --collector.textfile.directory="$textfiles" 2>"$work/exporter.log" &
exporter=$!

# scrape: node_exporter's metrics, once it answers.
scrape() {
    "$python" - "$port" <<'EOF'
import sys, time, urllib.request
for attempt in range(100):
    try:
        print(urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/metrics", timeout=5).read().decode(), end="")
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit("node_exporter does not answer")
EOF
}

# expect_scrape WHAT LINE...: every LINE is in the scrape.
expect_scrape() {
    local what="$1" line
    shift
    scrape >"$work/scrape"
    for line in 'node_textfile_scrape_error 0' "$@"; do
        grep -qxF "$line" "$work/scrape" || fail "$what: node_exporter's scrape lacks '$line'"
    done
}

# As korvane-metrics.service has it: the file in a directory of its own, a
# link to it in node_exporter's.
own="$work/run"
mkdir "$own"
ln -s "$own/korvane.prom" "$textfiles/korvane.prom"
in_sandbox "$sim" run --quiet -- "$korvane" status --textfile "$own/korvane.prom" || fail "status --textfile"
expect_scrape "board answering" 'korvane_up 1' 'korvane_supply_voltage_volts 12.6' "$bios_sample" \
    'korvane_power_type{korvane_power_type="9~36V(default)"} 1' \
    'korvane_version_info{bl="3",dtp="1",hw="2",mcu="7",pse_firmware_first="1",pse_firmware_second="5"} 1'

# No board: the file still says so, and nothing is left beside it.
status=0
KORVANE_PORT=/nonexistent/ttyUSB0 in_sandbox "$korvane" status --textfile "$own/korvane.prom" || status=$?
[ "$status" -eq 3 ] || fail "status --textfile without a board exits $status, not 3"
expect_scrape "no board" 'korvane_up 0' "$bios_sample"
grep -q '^korvane_supply_voltage_volts' "$work/scrape" && fail "no board, and a supply voltage is scraped"
leftovers="$(ls "$own")"
[ "$leftovers" = korvane.prom ] || fail "the textfile's own directory holds: $leftovers"

# A directory that cannot take the file: exit 1 and why.
status=0
"$korvane" status --textfile /nonexistent/korvane.prom 2>"$work/err" || status=$?
[ "$status" -ne 0 ] && grep -q '^korvane: cannot write /nonexistent/korvane.prom: ' "$work/err" ||
    fail "an unwritable textfile: exit $status, $(cat "$work/err")"

[ "$failures" -eq 0 ] || exit 1
echo "promtool, the OpenMetrics parser and node_exporter read korvane's metrics"
