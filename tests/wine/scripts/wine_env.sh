# shellcheck shell=bash
# What every script of the Wine tests shares: the environment of a run's
# prefix, and the DMI description Wine is given.

# The BIOS version of the DMI description Wine is given.
INJECTED_BIOS_VERSION="KV-BIOS 1.07.0042 (Wine test)"

# wine_env RUN-DIR: the prefix of RUN-DIR, without Mono or Gecko (nothing
# here needs them, and asking for them would wait for a download); the
# injected BIOS version when the prefix was given the DMI description.
wine_env() {
    export WINEPREFIX="$1/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ -f "$1/dmi-mounted" ]; then
        export KORVANE_WINE_BIOS_VERSION="$INJECTED_BIOS_VERSION"
    else
        unset KORVANE_WINE_BIOS_VERSION
    fi
}

# write_dmi_description DIR: the files of /sys/class/dmi/id that Wine builds
# its SMBIOS table from.
write_dmi_description() {
    local dir="$1" name value
    mkdir -p "$dir"
    while read -r name value; do
        echo "$value" >"$dir/$name"
    done <<END
bios_vendor Korvane test firmware
bios_version $INJECTED_BIOS_VERSION
bios_date 03/14/2025
sys_vendor Korvane
product_name Korvane test PC
product_version 1.0
product_serial KV-0001
product_uuid 4b560001-0000-4000-8000-000000000001
product_sku KV-TEST
product_family Korvane
board_vendor Korvane
board_name KV test board
board_version 1.0
board_serial KV-B-0001
board_asset_tag none
chassis_vendor Korvane
chassis_type 3
chassis_version 1.0
chassis_serial KV-C-0001
chassis_tag none
END
}

# mount_dmi_description DIR, inside a mount namespace of its own: puts the
# files of DIR at /sys/class/dmi/id. On a machine without a DMI description
# /sys/class itself is replaced, by a copy of its links with dmi/id added.
mount_dmi_description() {
    local description="$1" class="$1.class"
    if [ -d /sys/class/dmi/id ]; then
        mount -t tmpfs -o mode=0755 korvane-dmi /sys/class/dmi/id
        cp "$description"/* /sys/class/dmi/id/
        return
    fi
    mkdir -p "$class"
    mount -t tmpfs -o mode=0755 korvane-class "$class"
    (cd /sys/class && find . -mindepth 1 -type l -exec cp -P --parents -t "$class" {} +)
    mkdir -p "$class/dmi/id"
    cp "$description"/* "$class/dmi/id/"
    mount --bind "$class" /sys/class
}

# wait_for_line FILE PATTERN PID: waits until FILE has a line matching
# PATTERN (and prints it), or fails when PID ended or 20 s passed.
wait_for_line() {
    local file="$1" pattern="$2" pid="$3" tries=0 line
    while [ "$tries" -lt 200 ]; do
        line="$(grep -m1 -E "$pattern" "$file" 2>/dev/null || true)"
        if [ -n "$line" ]; then
            echo "$line"
            return 0
        fi
        if ! kill -0 "$pid" 2>/dev/null; then break; fi
        sleep 0.1
        tries=$((tries + 1))
    done
    echo "no \"$pattern\" from the far end; its output:" >&2
    cat "$file" >&2
    return 1
}
