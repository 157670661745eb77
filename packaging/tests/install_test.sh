#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it the way a host-program
# developer would: checks that everything landed where a Linux user looks for
# it, builds one host program with find_package(Korvane) and one with
# pkg-config, and runs both through the installed korvane-sim to an answer of
# the simulated MCU.
#
#   install_test.sh BUILD-DIR
#
# The installation directories (KORVANE_BINDIR, KORVANE_LIBDIR, ...), the
# version, whether the tree is relocatable (KORVANE_RELOCATABLE, 1 or 0), CC,
# CFLAGS, LDFLAGS and CMAKE_GENERATOR come from the environment (ctest sets
# them from the build). Exit status 77: skipped, because korvane-sim run
# cannot get a private /dev here; the reason is printed.
set -euo pipefail

build="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/checks.sh"
: "${KORVANE_VERSION:?}" "${KORVANE_BINDIR:?}" "${KORVANE_LIBDIR:?}" "${KORVANE_INCLUDEDIR:?}"
: "${KORVANE_DATADIR:?}" "${KORVANE_MANDIR:?}" "${KORVANE_RELOCATABLE:?}"
CC="${CC:-cc}"
# Flags are lists of words, as make and CMake read them from the environment.
read -ra cflags <<<"${CFLAGS:-}"
read -ra ldflags <<<"${LDFLAGS:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/korvane-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
bindir="$prefix/$KORVANE_BINDIR"
libdir="$prefix/$KORVANE_LIBDIR"

# expect_file PATH...: each must be a regular file.
expect_file() {
    local path
    for path in "$@"; do
        [ -f "$path" ] || fail "not installed: ${path#"$prefix"/}"
    done
}

# resolved_from PROGRAM: where the dynamic loader finds libKorvane.so.1 for it.
resolved_from() {
    ldd "$1" | sed -n 's/^[[:space:]]*libKorvane\.so\.1 => \(.*\) (0x[0-9a-f]*)$/\1/p'
}

# runpath PROGRAM: the directories it names for the loader (RUNPATH or RPATH).
runpath() {
    readelf -d "$1" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p'
}

# expect_runpath PROGRAM EXPECTED: its search path is EXPECTED ("" for none).
expect_runpath() {
    local found
    found="$(runpath "$1")"
    [ "$found" = "$2" ] || fail "$(basename "$1") has RUNPATH '$found', not '$2'"
}

# expect_installed_library PROGRAM: it loads libKorvane from the prefix.
expect_installed_library() {
    local found
    found="$(resolved_from "$1")"
    # The same file, however the path to it is spelt ("bin/../lib").
    if [ -z "$found" ] || [ "$(readlink -f "$found")" != "$(readlink -f "$libdir/libKorvane.so.1")" ]; then
        fail "$(basename "$1") loads libKorvane.so.1 from '${found:-nowhere}', not from $libdir"
    fi
}

section "cmake --install into a temporary prefix"
# Staged like a package build: what goes to an absolute directory (a unit
# directory such as /lib/systemd/system) lands in the staging root, never on
# this machine. The staged prefix is then moved to where it was installed for.
staging="$work/staging"
DESTDIR="$staging" cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    echo "FAIL: cmake --install" >&2
    exit 1
}
mv "$staging$prefix" "$prefix"

section "The library: SONAME and version links"
[ "$(readlink "$libdir/libKorvane.so")" = "libKorvane.so.1" ] ||
    fail "libKorvane.so does not point to libKorvane.so.1"
[ "$(readlink "$libdir/libKorvane.so.1")" = "libKorvane.so.$KORVANE_VERSION" ] ||
    fail "libKorvane.so.1 does not point to libKorvane.so.$KORVANE_VERSION"
expect_file "$libdir/libKorvane.so.$KORVANE_VERSION"
soname="$(readelf -d "$libdir/libKorvane.so.$KORVANE_VERSION" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = "libKorvane.so.1" ] || fail "SONAME is '$soname', not libKorvane.so.1"

section "Header, CMake package, pkg-config file, programs, man pages"
expect_file "$prefix/$KORVANE_INCLUDEDIR/Korvane.h" \
    "$libdir/cmake/Korvane/KorvaneConfig.cmake" \
    "$libdir/cmake/Korvane/KorvaneConfigVersion.cmake" \
    "$libdir/cmake/Korvane/KorvaneTargets.cmake" \
    "$libdir/pkgconfig/korvane.pc" \
    "$bindir/korvane-sim" \
    "$prefix/$KORVANE_MANDIR/man1/korvane-sim.1"
# The utility is there when this build made it (Qt found, not switched off).
programs=(korvane-sim)
if [ -f "$build/Utility/Korvane_Utility/Korvane_Utility" ]; then
    programs+=(Korvane_Utility)
    expect_file "$bindir/Korvane_Utility" \
        "$prefix/$KORVANE_MANDIR/man1/Korvane_Utility.1" \
        "$prefix/$KORVANE_DATADIR/applications/Korvane_Utility.desktop" \
        "$prefix/$KORVANE_DATADIR/icons/hicolor/scalable/apps/Korvane_Utility.svg"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$prefix/$KORVANE_DATADIR/applications/Korvane_Utility.desktop" ||
            fail "the menu entry is not a valid desktop entry"
    else
        echo "no desktop-file-validate here: the menu entry's syntax is not checked"
    fi
else
    echo "this build has no Korvane_Utility: its files are not checked"
fi
if [ -f "$build/Tool/korvane" ]; then
    programs+=(korvane)
    case "${KORVANE_SYSTEMD_UNIT_DIR:?}" in
        /*) unit="$staging$KORVANE_SYSTEMD_UNIT_DIR/korvane-events.service" ;;
        *) unit="$prefix/$KORVANE_SYSTEMD_UNIT_DIR/korvane-events.service" ;;
    esac
    expect_file "$bindir/korvane" \
        "$prefix/$KORVANE_MANDIR/man1/korvane.1" \
        "$prefix/$KORVANE_DATADIR/bash-completion/completions/korvane" \
        "$unit"
    # The unit starts the installed program, wherever the tree went.
    grep -qx "ExecStart=$bindir/korvane watch --suspend-on-sleep-key" "$unit" ||
        fail "korvane-events.service does not start $bindir/korvane: $(grep ExecStart "$unit")"
    metrics="${unit%/*}/korvane-metrics.service"
    expect_file "$metrics" "${unit%/*}/korvane-metrics.timer"
    grep -qx "ExecStart=$bindir/korvane status --textfile /run/korvane-metrics/korvane.prom" "$metrics" ||
        fail "korvane-metrics.service does not start $bindir/korvane: $(grep ExecStart "$metrics")"
fi
for program in "${programs[@]}"; do
    page="$prefix/$KORVANE_MANDIR/man1/$program.1"
    [ -f "$page" ] || continue
    if ! command -v man >/dev/null; then
        echo "no man here: the man pages' roff is not checked"
        break
    fi
    # man's own check: roff errors and bad requests are warnings here.
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)"
    [ -z "$warnings" ] || fail "man page of $program: $warnings"
done

section "Run-time search paths"
# korvane-sim loads no library of ours and names no directory. The programs
# that do find it beside their bin directory in a relocatable tree; a tree
# for a fixed prefix (a distribution's) leaves it to the loader's own
# directories, and a temporary prefix is none of those: LD_LIBRARY_PATH
# stands in for them from here on.
expect_runpath "$bindir/korvane-sim" ""
if [ "$KORVANE_RELOCATABLE" = 1 ]; then
    library_runpath="\$ORIGIN/$(realpath -m --relative-to="/$KORVANE_BINDIR" "/$KORVANE_LIBDIR")"
else
    library_runpath=""
    export LD_LIBRARY_PATH="$libdir"
fi
for program in "${programs[@]}"; do
    [ "$program" = korvane-sim ] && continue
    expect_runpath "$bindir/$program" "$library_runpath"
    # Found in the installed tree, not in the build tree.
    expect_installed_library "$bindir/$program"
done

# A skip below must not hide a broken installation.
report_failures

# The simulator runs the host programs below: it must be able to give them
# a private /dev with its board as /dev/ttyS5.
section "korvane-sim run"
if ! "$bindir/korvane-sim" run -- true >"$work/probe.log" 2>&1; then
    cat "$work/probe.log" >&2
    # Only the system's refusal is a reason to skip; any other failure of
    # the launcher is a fault of the installed program.
    if grep -q 'a private /dev' "$work/probe.log"; then
        echo "SKIP: korvane-sim run cannot get a private /dev here" >&2
        exit 77
    fi
    echo "FAIL: korvane-sim run -- true" >&2
    exit 1
fi

# run_consumer NAME PROGRAM: runs PROGRAM against the installed simulator;
# it must exit 0 and print the MCU version it was told.
run_consumer() {
    local name="$1" program="$2" status=0
    "$bindir/korvane-sim" run -- "$program" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    if [ "$status" -ne 0 ] || ! grep -Eq 'MCU version [0-9]+' "$work/$name.out"; then
        fail "$name consumer (exit status $status):"
        cat "$work/$name.out" "$work/$name.err" >&2
        return
    fi
    grep -Eo 'MCU version [0-9]+.*' "$work/$name.out"
}

if [ -x "$bindir/korvane" ]; then
    section "The installed korvane against the installed simulator"
    status=0
    "$bindir/korvane-sim" run -- "$bindir/korvane" get mcu.version >"$work/korvane.out" 2>"$work/korvane.err" ||
        status=$?
    if [ "$status" -ne 0 ] || ! grep -Eq '^mcu.version +[0-9]+$' "$work/korvane.out"; then
        fail "korvane get mcu.version (exit status $status):"
        cat "$work/korvane.out" "$work/korvane.err" >&2
    else
        cat "$work/korvane.out"
    fi
fi

section "Host program built with find_package(Korvane)"
# Only the installed tree is on the search path: CMAKE_PREFIX_PATH, and no
# package registry that could point back into the build directory.
if cmake -S "$here/consumer_cmake" -B "$work/consumer_cmake" \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/cmake_consumer.log" 2>&1 &&
    cmake --build "$work/consumer_cmake" >>"$work/cmake_consumer.log" 2>&1; then
    expect_installed_library "$work/consumer_cmake/consumer"
    run_consumer cmake "$work/consumer_cmake/consumer"
else
    cat "$work/cmake_consumer.log" >&2
    fail "the CMake consumer does not build against the installed package"
fi

section "Host program built with pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# A fixed-prefix tree's korvane.pc names the prefix it was built for; here
# it lies in a temporary one.
pkg_config=(pkg-config)
[ "$KORVANE_RELOCATABLE" = 1 ] || pkg_config+=(--define-variable=prefix="$prefix")
pc_version="$("${pkg_config[@]}" --modversion korvane || true)"
[ "$pc_version" = "$KORVANE_VERSION" ] || fail "pkg-config --modversion korvane: '$pc_version'"
# The pkg-config file knows nothing of run-time search paths; like a host
# program installed beside the SDK, this one records the library's directory.
pc_libdir="$("${pkg_config[@]}" --variable=libdir korvane || true)"
mkdir -p "$work/consumer_pkgconfig"
read -ra pc_flags <<<"$("${pkg_config[@]}" --cflags --libs korvane || true)"
if "$CC" "${cflags[@]}" "$here/consumer_pkgconfig/consumer.c" -o "$work/consumer_pkgconfig/consumer" \
        "${pc_flags[@]}" "-Wl,-rpath,$pc_libdir" "${ldflags[@]}" \
        >"$work/pkgconfig_consumer.log" 2>&1; then
    expect_installed_library "$work/consumer_pkgconfig/consumer"
    run_consumer pkgconfig "$work/consumer_pkgconfig/consumer"
else
    cat "$work/pkgconfig_consumer.log" >&2
    fail "the pkg-config consumer does not build against the installed tree"
fi

section "A host program linked before the exports had a version node"
# Built against the library as 1.0.0 first shipped, whose exports carried no
# version (its own objects and the protocol core it links, with an anonymous
# version script), the program's references name no version; the installed
# library, whose exports are Connect@@KORVANE_1 and so on, must still satisfy
# them.
objects_dir="$build/DLL_source/Korvane/CMakeFiles/korvane_objects.dir"
mapfile -t objects < <(find "$objects_dir" -name '*.o' 2>/dev/null | sort)
protocol="$build/DLL_source/Korvane/libkorvane_protocol.a"
[ ! -f "$protocol" ] || objects+=("$protocol")
if [ "${#objects[@]}" -eq 0 ]; then
    fail "no object files of the library in $objects_dir"
else
    mkdir -p "$work/old"
    nm -D --defined-only "$libdir/libKorvane.so.1" | sed -n 's/^[0-9a-f]* T \([A-Za-z_0-9]*\)@@KORVANE_1$/\1;/p' >"$work/old/names"
    printf '{\n  global:\n%s\n  local: *;\n};\n' "$(cat "$work/old/names")" >"$work/old/Korvane.map"
    if "${CXX:-c++}" -shared "${cflags[@]}" "${ldflags[@]}" -o "$work/old/libKorvane.so.1" \
            -Wl,-soname,libKorvane.so.1 -Wl,--version-script="$work/old/Korvane.map" -Wl,--no-undefined \
            "${objects[@]}" -pthread \
            >"$work/old/link.log" 2>&1 &&
        ln -s libKorvane.so.1 "$work/old/libKorvane.so" &&
        "$CC" "${cflags[@]}" "$here/consumer_pkgconfig/consumer.c" -I"$prefix/$KORVANE_INCLUDEDIR" \
            -o "$work/old/consumer" -L"$work/old" -lKorvane "${ldflags[@]}" >>"$work/old/link.log" 2>&1; then
        # Its reference to Connect, as the loader sees it: "Connect", with
        # no "@KORVANE_1".
        reference="$(nm -D --undefined-only "$work/old/consumer" | sed -n 's/^ *U \(Connect\(@.*\)\{0,1\}\)$/\1/p')"
        [ "$reference" = Connect ] || fail "the old consumer's reference is '$reference', not an unversioned Connect"
        # LD_LIBRARY_PATH names the installed library only.
        LD_LIBRARY_PATH="$libdir" expect_installed_library "$work/old/consumer"
        LD_LIBRARY_PATH="$libdir" run_consumer unversioned "$work/old/consumer"
    else
        cat "$work/old/link.log" >&2
        fail "the old library or its consumer does not link"
    fi
fi

section "Python package"
# KORVANE_PYTHON is empty when the build found no Python, and for a sanitized
# build, whose library an uninstrumented interpreter cannot load.
if [ -n "${KORVANE_PYTHON:-}" ]; then
    pydir="$prefix/$KORVANE_PYTHONDIR"
    expect_file "$pydir/korvane/__init__.py" "$pydir/korvane/py.typed" "$pydir/korvane/result_codes.tsv"
    [ ! -L "$pydir/korvane/result_codes.tsv" ] || fail "the installed result_codes.tsv is a link, not a copy"
    # The installed package alone, with the library installed beside it.
    status=0
    env -u KORVANE_LIBRARY -u KORVANE_PORT PYTHONPATH="$pydir" PYTHONDONTWRITEBYTECODE=1 \
        "$bindir/korvane-sim" run -- "$KORVANE_PYTHON" -c '
import importlib.metadata, korvane, korvane._native
print("loaded", korvane._native.library()._name)
print("metadata version", importlib.metadata.version("korvane"))
with korvane.connect() as board:
    print("MCU version", board.mcu_version())
' >"$work/python.out" 2>"$work/python.err" || status=$?
    loaded="$(sed -n 's/^loaded //p' "$work/python.out")"
    if [ "$status" -ne 0 ] || ! grep -Eq '^MCU version [0-9]+$' "$work/python.out"; then
        fail "the installed Python package (exit status $status):"
        cat "$work/python.out" "$work/python.err" >&2
    elif ! grep -qx "metadata version $KORVANE_VERSION" "$work/python.out"; then
        fail "importlib.metadata does not know the installed Python package as version $KORVANE_VERSION:"
        cat "$work/python.out" >&2
    elif [ "$(readlink -f "$loaded")" != "$(readlink -f "$libdir/libKorvane.so.1")" ]; then
        fail "the installed Python package loads '$loaded', not $libdir/libKorvane.so.1"
    else
        grep -E '^MCU version' "$work/python.out"
    fi
else
    echo "no interpreter to run the installed Python package (none found, or a sanitized build): not checked"
fi

report_failures
printf '\nthe installed SDK builds and runs both host programs and the Python package\n'
