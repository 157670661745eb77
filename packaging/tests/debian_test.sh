#!/usr/bin/env bash
# Checks the Debian packages that tools/package built, the way a Debian
# developer would accept them:
#
#   - lintian --pedantic on the .changes and every .deb in it: no error, no
#     warning (the informational and pedantic tags are printed);
#   - hardening-check on the library and every program, none of which
#     carries a RUNPATH;
#   - the Python package records no path of its own (the loader finds the
#     library) and names nothing of the build tree;
#   - the utility's AppStream metadata passes appstreamcli validate;
#   - in a clean Debian root made by mmdebstrap from this machine's own apt
#     sources, debian_root_test.sh: apt-get install of the packages, host
#     programs built against libkorvane-dev, the programs run against the
#     simulated board, and apt-get purge leaving no file behind; then the
#     packages' autopkgtests (debian/tests) in the same root, with
#     autopkgtest's null runner.
#
#   debian_test.sh PACKAGE-DIR
#
# PACKAGE-DIR holds the .changes, the .deb files and build.log. Exit status
# 0 with a line starting "SKIPPED:" only when this machine names no apt
# source or release to make a root from (and never under CI=true); a
# mmdebstrap that fails, before or after the root is made, fails the test
# with its log.
set -euo pipefail

out="$(cd "$1" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/checks.sh"
source "$here/../../tools/lib.sh"

changes="$(ls "$out"/*.changes)"
mapfile -t debs < <(ls "$out"/*.deb)

work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-debian.XXXXXX")"
trap 'rm -rf "$work"' EXIT

section "lintian --pedantic"
if ! lintian --pedantic --display-info --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1; then
    fail "lintian reports errors or warnings"
fi
# lintian warns about running as root; the tags are what counts.
grep -v 'running with root privileges' "$work/lintian.log" || true

section "hardening-check and RUNPATH"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$work/tree"
done
mapfile -t elves < <(find "$work/tree/usr/bin" "$work/tree/usr/sbin" "$work/tree/usr/lib" -path '*/debug' -prune -o \
    -type f \( -perm -u+x -o -name '*.so*' \) -print | sort)
[ "${#elves[@]}" -gt 0 ] || fail "no program or library in the packages"
for elf in "${elves[@]}"; do
    name="${elf#"$work/tree/"}"
    # Control-flow protection is not among this release's dpkg-buildflags.
    options=(--nocfprotection)
    if [ "$name" = usr/bin/Korvane_Utility ]; then
        # Every call of a fortifiable function in the utility's own code has
        # a size the compiler proved safe, so it calls the plain function and
        # hardening-check finds no _chk one; that the utility was compiled
        # with _FORTIFY_SOURCE is read off the build's compile commands.
        options+=(--nofortify)
        unfortified="$(grep -E '/c\+\+ .* -c .*/Utility/Korvane_Utility/[^ ]*\.cpp$' "$out/build.log" |
            grep -cv -- '-D_FORTIFY_SOURCE=' || true)"
        compiled="$(grep -cE '/c\+\+ .* -c .*/Utility/Korvane_Utility/[^ ]*\.cpp$' "$out/build.log" || true)"
        if [ "$compiled" -eq 0 ] || [ "$unfortified" -ne 0 ]; then
            fail "$name: $unfortified of $compiled compile commands in build.log without _FORTIFY_SOURCE"
        fi
    fi
    hardening-check "${options[@]}" "$elf" | sed "s|$work/tree/||" || fail "hardening-check $name"
    if readelf -d "$elf" | grep -Eq '\((RUNPATH|RPATH)\)'; then
        fail "$name carries a search path: $(readelf -d "$elf" | grep -E '\((RUNPATH|RPATH)\)')"
    fi
done

section "The Python package loads the system's library"
# Under /usr the package records no path of its own: the loader finds
# libKorvane.so.1 by its SONAME, as it does for the programs.
python_dir="$work/tree/usr/lib/python3/dist-packages/korvane"
if [ ! -f "$python_dir/__init__.py" ]; then
    fail "no korvane package in usr/lib/python3/dist-packages"
else
    [ ! -e "$python_dir/_installed.py" ] || fail "the Python package records a library path: $(cat "$python_dir/_installed.py")"
    # The package was built in $out/src; a real file, not a link, holds
    # the result-code table.
    if grep -rlF "$out" "$python_dir"; then
        fail "files of the Python package name the build tree $out"
    fi
    links="$(find "$python_dir" -type l)"
    [ -z "$links" ] || fail "links in the Python package: $links"
    find "$python_dir" -type f | sed "s|$work/tree/||" | sort
fi
section "AppStream metadata"
mapfile -t metainfo < <(find "$work/tree/usr/share/metainfo" -name '*.xml' 2>/dev/null)
[ "${#metainfo[@]}" -gt 0 ] || fail "no AppStream metadata in usr/share/metainfo"
for file in "${metainfo[@]}"; do
    appstreamcli validate --no-net --pedantic "$file" || fail "appstreamcli validate ${file#"$work/tree/"}"
done
report_failures

section "A clean Debian root (mmdebstrap)"
# This machine's own apt sources, and its release.
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -Eq '^[[:space:]]*[^#[:space:]]' "$file" && sources+=("$file")
done
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
if [ "${#sources[@]}" -eq 0 ] || [ -z "$suite" ]; then
    skip_stage "this machine names no apt source or release to make a root from"
    exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
    mode=root
else
    mode=unshare
fi
# What the root test needs inside: the packages, the host programs' sources.
mkdir -p "$work/in/debs"
cp "${debs[@]}" "$work/in/debs/"
cp -r "$here/consumer_cmake" "$here/consumer_pkgconfig" "$here/debian_root_test.sh" "$here/checks.sh" "$work/in/"
# The autopkgtests' source tree: debian/ and the host programs they build.
mkdir -p "$work/in/src/packaging"
cp -r "$here/../../debian" "$work/in/src/"
cp -r "$here" "$work/in/src/packaging/tests"
# The test runs with the root as a mount point of its own, as container
# tools make one (a plain chroot's / is a directory of the host's file
# system): korvane-sim run makes the mounts under / private, which needs /
# to be a mount.
cat >"$work/enter" <<'EOF'
set -e
unshare --mount --propagation private sh -c \
    'mount --rbind "$1" "$1" && exec chroot "$1" bash /tmp/in/debian_root_test.sh /tmp/in' sh "$1"
echo
echo "--- autopkgtest (debian/tests) with the null runner"
status=0
chroot "$1" sh -c 'autopkgtest --summary-file /tmp/autopkgtest.summary /tmp/in/debs/*.deb /tmp/in/src -- null' \
    >"$1/tmp/autopkgtest.log" 2>&1 || status=$?
# What each test printed (between autopkgtest's own markers), and the
# summary; all of it when autopkgtest failed.
if [ "$status" -ne 0 ]; then
    cat "$1/tmp/autopkgtest.log"
else
    sed -n '/: test [^:]*: \[-\{23\}$/,/: test [^:]*: -\{23\}\]$/p' "$1/tmp/autopkgtest.log"
fi
cat "$1/tmp/autopkgtest.summary" 2>/dev/null || true
[ "$status" -eq 0 ] || { echo "FAIL: autopkgtest (exit status $status)"; exit 1; }
EOF
# The first hook marks that the root exists: a failure after it is the
# test's, one before it is mmdebstrap's own.
status=0
mmdebstrap --mode="$mode" --variant=apt \
    --include=gcc,libc6-dev,cmake,make,pkgconf,autopkgtest \
    --customize-hook="touch '$work/root-made'" \
    --customize-hook="copy-in '$work/in' /tmp" \
    --customize-hook="sh '$work/enter' \"\$1\"" \
    "$suite" /dev/null "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 || status=$?
if [ ! -e "$work/root-made" ]; then
    fail_with_log "$work/mmdebstrap.log" "mmdebstrap did not make a $suite root (exit status $status)"
fi
# Its own lines ("I: ...") are progress; the rest is the root test's.
grep -v '^I: ' "$work/mmdebstrap.log" || true
[ "$status" -eq 0 ] || fail "the test in the clean root (mmdebstrap exit status $status)"

report_failures
printf '\nthe packages are lintian-clean, hardened, install, work and purge cleanly\n'
