# shellcheck shell=bash
# Shell functions shared by the scripts in tools/. Source it from bash:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Prints a heading that separates the stages of a script's output.
stage_heading() {
    printf '\n======== %s ========\n' "$*"
}

# need_packages PKG...
# Makes sure the Debian packages are installed. As root it installs the
# missing ones with apt-get (the package lists are refreshed once per run of
# the calling script); as anyone else it names the missing ones and exits
# non-zero, since it cannot install them.
need_packages() {
    local missing=() pkg status
    for pkg in "$@"; do
        status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
        if [[ "$status" != *"install ok installed"* ]]; then
            missing+=("$pkg")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages: ${missing[*]}" >&2
        echo "install them as root: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "installing: ${missing[*]}"
    if [ -z "${_lib_apt_updated:-}" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq
        _lib_apt_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
