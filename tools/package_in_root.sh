#!/usr/bin/env bash
# Runs inside the clean buildd root that tools/package --clean-root makes
# (entered by enter_root.sh): installs the build dependencies that
# debian/control names, and builds the packages as an ordinary user, the way
# a Debian buildd does.
#
#   package_in_root.sh NAME FIRST-DIR [SECOND-DIR]
#
# FIRST-DIR/NAME and FIRST-DIR/NAME.orig are the same source tree. The
# build runs in FIRST-DIR/NAME with DEB_BUILD_OPTIONS and
# DEB_BUILD_PROFILES as given; with SECOND-DIR, the pristine copy is built
# again in SECOND-DIR/NAME without the tests. The results and the logs
# (build.log, again.log) go to /build/out and /build/out/again.
set -euo pipefail

name="$1"
first="$2"
second="${3:-}"
user=builder
jobs=-j"$(nproc)"
[[ " ${DEB_BUILD_OPTIONS:-} " == *" parallel="* ]] && jobs=""
export DEBIAN_FRONTEND=noninteractive

# apt-get reads DEB_BUILD_PROFILES: with nocheck the test dependencies
# stay out.
if ! apt-get build-dep -y -q --no-install-recommends "$first/$name" >/tmp/build-dep.log 2>&1; then
    cat /tmp/build-dep.log
    exit 1
fi
echo "build dependencies: $(grep -c '^Setting up ' /tmp/build-dep.log) packages installed"

useradd --create-home "$user"
mkdir -p /build/out/again
chown -R "$user": /build

# build DIR LOG [ENV...]: dpkg-buildpackage in DIR as the build user; its
# output in LOG, whose end is shown when it fails.
build() {
    local dir="$1" log="$2" started=$SECONDS
    shift 2
    if ! (cd "$dir" && runuser -u "$user" -- env "$@" dpkg-buildpackage -us -uc -b $jobs) >"$log" 2>&1; then
        tail -150 "$log"
        echo "FAIL: dpkg-buildpackage in $dir"
        exit 1
    fi
    echo "built in $dir in $((SECONDS - started)) s"
}

build "$first/$name" /build/out/build.log
# The test run's summary: how many ran, and how many skipped themselves.
grep -E '^[0-9]+% tests passed|tests passed, [0-9]+ tests failed|\*\*\*Skipped' /build/out/build.log | grep -v Skipped || true
echo "tests skipped here: $(grep -c '\*\*\*Skipped' /build/out/build.log || true)"
mv "$first"/*.deb "$first"/*.changes "$first"/*.buildinfo /build/out/

if [ -n "$second" ]; then
    mkdir -p "$second"
    mv "$first/$name.orig" "$second/$name"
    chown -R "$user": "$second"
    build "$second/$name" /build/out/again/again.log \
        DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" DEB_BUILD_PROFILES="nocheck ${DEB_BUILD_PROFILES:-}"
    mv "$second"/*.deb "$second"/*.changes "$second"/*.buildinfo /build/out/again/
fi
