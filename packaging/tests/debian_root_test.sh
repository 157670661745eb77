#!/usr/bin/env bash
# Runs inside a clean Debian root (debian_test.sh makes it with mmdebstrap):
# installs the built packages with apt-get, uses them as a host-program
# developer, a Python programmer and a technician would, and purges them
# again.
#
#   debian_root_test.sh DIR
#
# DIR holds debs/ (the packages), consumer_cmake/, consumer_pkgconfig/ and
# checks.sh.
set -euo pipefail

in="$1"
source "$in/checks.sh"
export DEBIAN_FRONTEND=noninteractive

# The names of the packages in debs/.
packages=()
for deb in "$in"/debs/*.deb; do
    packages+=("$(dpkg-deb --field "$deb" Package)")
done

# file_list: every path in the root but the kernel's, the temporary ones and
# apt's and dpkg's own bookkeeping, which installing anything changes.
file_list() {
    find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run -o -path /tmp \
        -o -path /var/cache/apt -o -path /var/lib/apt -o -path /var/log \
        -o -path /var/cache/debconf -o -path /var/cache/ldconfig \) -prune -o -print |
        grep -Ev '^/var/lib/dpkg/(lock.*|triggers/.*|[a-z]+-old|available)$' | sort
}

file_list >/tmp/before.list

section "apt-get install ${packages[*]}"
apt-get install -y -q --no-install-recommends "$in"/debs/*.deb >/tmp/install.log 2>&1 || {
    cat /tmp/install.log >&2
    echo "FAIL: apt-get install" >&2
    exit 1
}
# What apt-get pulled in with them.
sed -n 's/^Setting up \([^: ]*\).*/\1/p' /tmp/install.log | sort | tr '\n' ' ' | fold -s -w 100
echo

section "The programs and the library find everything they load"
for program in /usr/bin/Korvane_Utility /usr/bin/korvane /usr/bin/korvane-sim /usr/lib/*/libKorvane.so.1; do
    if ldd "$program" | grep -q 'not found'; then
        fail "$program: $(ldd "$program" | grep 'not found' | tr -s '\t\n' ' ')"
    fi
done

section "Host programs built against libkorvane-dev"
# The system's own directories: pkg-config leaves them out.
read -ra cflags <<<"$(pkg-config --cflags korvane)"
read -ra libs <<<"$(pkg-config --libs korvane)"
[ "${#cflags[@]}" -eq 0 ] || fail "pkg-config --cflags korvane: '${cflags[*]}', not empty"
[ "${libs[*]}" = "-lKorvane" ] || fail "pkg-config --libs korvane: '${libs[*]}', not -lKorvane"
mkdir -p /tmp/build
cc "$in/consumer_pkgconfig/consumer.c" "${cflags[@]}" "${libs[@]}" -o /tmp/build/consumer_pkgconfig ||
    fail "the pkg-config consumer does not build"
cc /usr/share/doc/libkorvane-dev/examples/read_all.c "${cflags[@]}" "${libs[@]}" -o /tmp/build/read_all ||
    fail "the packaged example does not build"
if cmake -S "$in/consumer_cmake" -B /tmp/build/cmake >/tmp/cmake.log 2>&1 &&
    cmake --build /tmp/build/cmake >>/tmp/cmake.log 2>&1; then
    cp /tmp/build/cmake/consumer /tmp/build/consumer_cmake
else
    cat /tmp/cmake.log >&2
    fail "the CMake consumer does not build"
fi

# Connects, reads the MCU's version and names the file of the library that
# the process mapped.
python_check='
import korvane
with korvane.connect() as board:
    version = board.mcu_version()
maps = open("/proc/self/maps").read().split()
library = sorted({word for word in maps if "libKorvane" in word})
print("MCU version", version, "from", " ".join(library))
'

section "korvane-sim run: the programs read the simulated board"
if ! korvane-sim run -- true >/tmp/probe.log 2>&1; then
    cat /tmp/probe.log >&2
    fail "korvane-sim run cannot give a program a private /dev in this root"
else
    [ -x /tmp/build/consumer_cmake ] &&
        expect_output "CMake consumer" 'MCU version [0-9]+' korvane-sim run --quiet -- /tmp/build/consumer_cmake
    [ -x /tmp/build/consumer_pkgconfig ] &&
        expect_output "pkg-config consumer" 'MCU version [0-9]+, supply [0-9]+ mV' \
            korvane-sim run --quiet -- /tmp/build/consumer_pkgconfig
    [ -x /tmp/build/read_all ] &&
        expect_output "read_all" 'MCU version +[0-9]+' korvane-sim run --quiet -- /tmp/build/read_all
    expect_output "korvane status" 'mcu\.version +[0-9]+' korvane-sim run --quiet -- korvane status
    # The Python package loads the system's library through the loader,
    # and its example reads the board.
    expect_output "python3-korvane: the library it loads" 'MCU version [0-9]+ from /usr/lib/[^/]+/libKorvane\.so\.1[.0-9]*$' \
        korvane-sim run --quiet -- python3 -c "$python_check"
    expect_output "python3-korvane: read_all.py" 'versions +Versions\(mcu=[0-9]+' \
        korvane-sim run --quiet -- python3 /usr/share/doc/python3-korvane/examples/read_all.py 1
    # Its metadata is there for importlib.metadata, as for a package pip installed.
    expect_output "python3-korvane: its version in importlib.metadata" '^[0-9]+\.[0-9]+\.[0-9]+$' \
        python3 -c 'import importlib.metadata; print(importlib.metadata.version("korvane"))'
    # The utility stays open until its window is closed: it must still be
    # running after a while, and its trace show the board's answers.
    status=0
    QT_QPA_PLATFORM=offscreen timeout 5 korvane-sim run --quiet -- Korvane_Utility >/tmp/utility.log 2>&1 ||
        status=$?
    if [ "$status" -ne 124 ] || ! grep -q '^Read  <= ' /tmp/utility.log; then
        fail "Korvane_Utility against the simulated board (exit status $status):"
        cat /tmp/utility.log >&2
    fi
fi

section "The event service and the metrics timer are installed, not enabled"
for unit in korvane-events.service korvane-metrics.service korvane-metrics.timer; do
    if [ -f "/lib/systemd/system/$unit" ]; then
        enabled="$(find /etc/systemd -name "$unit")"
        [ -z "$enabled" ] || fail "$unit is enabled: $enabled"
    else
        fail "korvane-tools has no /lib/systemd/system/$unit"
    fi
done
for unit in korvane-events.service korvane-metrics.service; do
    grep -x 'ExecStart=/usr/bin/korvane .*' "/lib/systemd/system/$unit" ||
        fail "$unit does not start /usr/bin/korvane"
done

section "The daemon's socket is enabled, its service started by the socket"
[ -e /etc/systemd/system/sockets.target.wants/korvaned.socket ] || fail "korvaned.socket is not enabled"
[ -z "$(find /etc/systemd -name korvaned.service)" ] || fail "korvaned.service is enabled on its own"
grep -x 'ExecStart=/usr/sbin/korvaned' /lib/systemd/system/korvaned.service ||
    fail "korvaned.service does not start /usr/sbin/korvaned"

section "apt-get purge ${packages[*]}"
rm -rf /tmp/build
apt-get purge -y -q "${packages[@]}" >/tmp/purge.log 2>&1 || {
    cat /tmp/purge.log >&2
    fail "apt-get purge"
}
# With them goes what they pulled in.
apt-get autoremove --purge -y -q >>/tmp/purge.log 2>&1 || {
    cat /tmp/purge.log >&2
    fail "apt-get autoremove --purge"
}
file_list >/tmp/after.list
if ! diff /tmp/before.list /tmp/after.list >/tmp/left.diff; then
    fail "the root differs after the purge (< gone, > left behind):"
    cat /tmp/left.diff >&2
fi

report_failures "in the clean root"
printf '\ninstalled, used and purged without a trace\n'
