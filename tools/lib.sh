# shellcheck shell=bash
# Shell functions shared by the scripts in tools/. Source it from bash:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Prints a heading that separates the stages of a script's output.
stage_heading() {
    printf '\n======== %s ========\n' "$*"
}

# skip_stage REASON: this stage cannot run here for want of something the
# script cannot provide (root, QEMU, a package only root can install); it
# says which. The caller then returns or exits 0. Under CI (CI=true) no stage
# may be skipped: the run fails, naming the stage. KORVANE_STAGE names the
# stage (tools/test sets it); the script's name stands in for it.
skip_stage() {
    local stage="${KORVANE_STAGE:-$(basename "$0")}"
    if [ "${CI:-}" = true ]; then
        echo "FAIL: the $stage stage would be skipped, which CI=true does not allow: $*" >&2
        exit 1
    fi
    echo "SKIPPED: the $stage stage: $*"
}

# fail_with_log LOG MESSAGE: a tool that is there failed. Prints the end of
# its log and the message, and exits non-zero.
fail_with_log() {
    local log="$1"
    shift
    if [ -s "$log" ]; then
        echo "--- the last lines of $log:" >&2
        tail -40 "$log" >&2
    fi
    echo "FAIL: $*" >&2
    exit 1
}

# Seconds apt-get waits for another package manager run to let go of its
# locks: a freshly booted machine often runs its daily upgrade just then.
APT_LOCK_WAIT="${APT_LOCK_WAIT:-300}"

# The package manager's locks. They are fcntl locks, which /proc/locks
# lists with the inode of each locked file.
APT_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# Whether some process holds one of APT_LOCKS.
apt_locked() {
    local lock inode
    for lock in "${APT_LOCKS[@]}"; do
        inode="$(stat -c %i "$lock" 2>/dev/null)" || continue
        # A line of /proc/locks: "1: POSIX  ADVISORY  WRITE 812 fe:00:10955079 0 EOF"
        if grep -Eq "[0-9a-f]+:[0-9a-f]+:${inode} " /proc/locks; then
            return 0
        fi
    done
    return 1
}

# apt_get ARG...
# apt-get ARG..., once no other package manager run holds its locks: it
# waits up to APT_LOCK_WAIT seconds, saying so in one line. apt-get itself
# waits only for the dpkg lock (DPkg::Lock::Timeout), not for the lists lock
# of "apt-get update", and another run may take a lock between the look and
# apt-get: a run that fails while a lock is held is tried again in the time
# that is left.
apt_get() {
    local deadline=$((SECONDS + APT_LOCK_WAIT)) told="" status
    while :; do
        while apt_locked && [ "$SECONDS" -lt "$deadline" ]; do
            if [ -z "$told" ]; then
                echo "waiting up to ${APT_LOCK_WAIT} s for another package manager run to finish" >&2
                told=1
            fi
            sleep 2
        done
        status=0
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$((deadline > SECONDS ? deadline - SECONDS : 0))" \
            "$@" || status=$?
        if [ "$status" -eq 0 ] || [ "$SECONDS" -ge "$deadline" ] || ! apt_locked; then
            return "$status"
        fi
    done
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
        apt_get update -qq
        _lib_apt_updated=1
    fi
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
