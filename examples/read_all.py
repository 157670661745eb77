#!/usr/bin/env python3
"""read_all.py: the Python twin of read_all.c. It connects to the board,
reads and prints every value of every family, then prints the events the
board reports for a few seconds and disconnects.

    read_all.py [SECONDS]     listen for events SECONDS long (default 5)
    read_all.py -v [SECONDS]  and show the library's frame trace on standard error

The package routes the library's trace into the logger "korvane.trace"
(DEBUG), so standard output holds only this program's lines. Exit status:
0 when connected (whatever single values failed), 1 when the connection
failed.
"""

from __future__ import annotations

import logging
import sys
import time
from typing import Any, Callable

import korvane


def show(label: str, read: Callable[[], Any]) -> None:
    """Prints "  label: value", or why the value could not be read."""
    try:
        value = read()
    except korvane.KorvaneError as error:
        value = f"failed: {error.sentence} ({error.code})"
    print(f"  {label:<28} {value}", flush=True)


def read_all(board: korvane.Board) -> None:
    print("versions and system status")
    show("versions", board.versions)
    show("ignition", board.ignition)
    show("supply voltage (V)", board.supply_voltage)
    show("system temperature (C)", board.system_temperature)
    show("power type", board.power_type)
    show("input frequency (Hz)", board.input_frequency)

    print("modules, SIM and watchdog")
    show("WWAN", board.wwan)
    show("WiFi", board.wifi)
    show("Bluetooth", board.bluetooth)
    show("GPS", board.gps)
    show("USB", board.usb)
    for wwan in (1, 2):
        show(f"SIM of WWAN {wwan}", lambda: board.sim(wwan))
    show("watchdog", board.watchdog)

    print("vehicle I/O")
    show("digital outputs", board.outputs)
    show("digital inputs", board.inputs)
    show("CAN power", board.can_power)
    show("LEDs", board.leds)
    show("wake-on-LAN", board.wake_on_lan)
    show("external 12 V", board.external_12v)

    print("power management and RTC")
    show("startup/shutdown option", board.startup_shutdown)
    show("delay times", board.delay_times)
    show("alarm time", board.alarm_time)
    show("RTC alarm", board.rtc_alarm)

    print("G-sensor")
    show("axes (counts)", board.gsensor.axes)

    print("PoE controller")
    show("PSE firmware version", board.poe.firmware_version)
    show("PSE temperatures (C)", board.poe.temperatures)
    show("total consumption", board.poe.total_consumption)
    show("ports", board.poe.ports)

    print("battery pack")
    show("versions", board.pack.versions)
    show("system", board.pack.system)
    show("outputs", board.pack.outputs)
    show("battery", board.pack.status)


def main() -> int:
    arguments = sys.argv[1:]
    if arguments[:1] == ["-v"]:
        arguments = arguments[1:]
        logging.basicConfig(format="trace: %(message)s")
        logging.getLogger("korvane.trace").setLevel(logging.DEBUG)
    seconds = max(0.0, float(arguments[0])) if arguments else 5.0
    major, minor = korvane.library_version()
    print(f"library version {major}.{minor}")
    try:
        board = korvane.connect()
    except korvane.KorvaneError as error:
        print(f"read_all.py: {error}: is the board (or korvane-sim) there?", file=sys.stderr)
        return 1
    with board:
        read_all(board)
        # Handlers run on threads of the library: each kind's one event at a
        # time, in the order the events came.
        board.on_sleep_key(lambda: print("event: sleep key", flush=True))
        board.on_alarm(lambda bits: print(f"event: system alarm {bits!r}", flush=True))
        board.on_battery(lambda value: print(f"event: battery 0x{value:02x}", flush=True))
        board.on_port_change(lambda value: print(f"event: PoE port change 0x{value:02x}", flush=True))
        board.on_pack_alarm(lambda bits: print(f"event: battery pack alarm {bits!r}", flush=True))
        print(f"listening for events for {seconds:g} s", flush=True)
        time.sleep(seconds)
        print("done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
