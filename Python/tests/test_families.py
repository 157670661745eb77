"""Every family read from the simulated board, and set and read back."""

from __future__ import annotations

import dataclasses
import inspect
import threading
from typing import Any, Callable, List, Tuple

import pytest

import korvane
from korvane import (
    DelayTimes,
    Inputs,
    Leds,
    Outputs,
    PackOutputs,
    TimeOfDay,
    Versions,
    Watchdog,
    Wifi,
    Wwan,
)

from conftest import Simulator, Writes


def test_reports_what_the_simulator_was_told(sim: Simulator, board: korvane.Board) -> None:
    for line in ("ignition off", "supply 24.0", "temperature system -25", "input 1 off", "input 2 on",
                 "temperature pse1 -5", "poe-power 3 on", "poe-power 1 off", "poe-link 3 0x44",
                 "pack-charge 5", "temperature pack-battery -10", "temperature pack 31"):
        sim.command(line)

    # Versions and system status (the versions, power type and frequency are
    # the simulated board's own).
    assert board.versions() == Versions(mcu=7, hardware=2, dtp=1, bootloader=3)
    assert board.ignition() is False
    assert board.supply_voltage() == 24.0
    assert board.system_temperature() == -25
    assert board.power_type() == 0
    assert board.input_frequency() == 500

    assert board.inputs() == Inputs(mdi1=False, mdi2=True, mdi3=True, mdi4=False)

    # PoE: port 3 now powered with a class 4 device, port 1 off.
    ports = board.poe.ports()
    assert [p.port for p in ports] == list(range(1, 9))
    assert board.poe.powered_ports() == {2, 3, 4}
    assert (ports[2].powered, ports[2].link, ports[2].detection, ports[2].classification) == (True, 0x44, 4, 4)
    assert (ports[0].powered, ports[0].consumption) == (False, 0)
    assert board.poe.temperatures() == (-5, 47)
    assert board.poe.firmware_version() == (1, 5)
    assert board.poe.total_consumption() == sum(p.consumption for p in ports)
    assert board.poe.link_status() == tuple(p.link for p in ports)

    status = board.pack.status()
    assert (status.charge_state, status.temperature) == (5, -10)
    assert (status.low_threshold, status.high_threshold) == (10.5, 14.6)
    assert status.voltage == 12.3
    assert status.current == 1500
    system = board.pack.system()
    assert (system.temperature, system.supply_voltage) == (31, 12.45)
    assert board.pack.versions() == Versions(mcu=7, hardware=1, dtp=2, bootloader=3)


def change_and_load_defaults(board: korvane.Board) -> None:
    board.set_gps(False)
    board.set_leds(led2=True)
    board.load_defaults()


# (what to do, how to read it back, what the read gives), one group per
# family. Single-field setters read the group first: the fields they are
# not given must keep the simulated board's own values.
SETS: List[Tuple[str, Callable[[korvane.Board], Any], Callable[[korvane.Board], Any], Any]] = [
    # modules, SIM and watchdog
    ("wwan", lambda b: b.set_wwan(wwan1=False), lambda b: b.wwan(), Wwan(wwan1=False, wakeup=False, wwan2=True)),
    ("wwan whole", lambda b: b.set_wwan(wwan1=False, wakeup=True, wwan2=False), lambda b: b.wwan(),
     Wwan(wwan1=False, wakeup=True, wwan2=False)),
    ("wifi", lambda b: b.set_wifi(wifi2_power=False), lambda b: b.wifi(),
     Wifi(wifi1=True, wifi2=True, wifi1_power=True, wifi2_power=False)),
    ("bluetooth", lambda b: b.set_bluetooth(False), lambda b: b.bluetooth(), False),
    ("gps", lambda b: b.set_gps(False), lambda b: b.gps(), 0),
    ("usb", lambda b: b.set_usb(False), lambda b: b.usb(), False),
    ("sim of wwan 2", lambda b: b.set_sim(2, 1), lambda b: (b.sim(1), b.sim(2)), (0, 1)),
    ("watchdog", lambda b: b.set_watchdog(enabled=True, timeout=30), lambda b: b.watchdog(), Watchdog(True, 30)),
    ("watchdog timeout", lambda b: b.set_watchdog(timeout=255), lambda b: b.watchdog(), Watchdog(False, 255)),
    # vehicle I/O
    ("outputs", lambda b: b.set_outputs(mdo3=True), lambda b: b.outputs(), Outputs(False, False, True, False)),
    ("leds", lambda b: b.set_leds(led1=True, led4=True), lambda b: b.leds(), Leds(True, False, False, True)),
    ("can power", lambda b: b.set_can_power(False), lambda b: b.can_power(), False),
    ("wake-on-lan", lambda b: b.set_wake_on_lan(True), lambda b: b.wake_on_lan(), 1),
    ("external 12 V", lambda b: b.set_external_12v(False), lambda b: b.external_12v(), 0),
    # power management and RTC; the library takes the delay fields in
    # another order than it reports them
    ("startup/shutdown", lambda b: b.set_startup_shutdown(3), lambda b: b.startup_shutdown(), 3),
    ("delay on", lambda b: b.set_delay_times(power_on=5, delay_on=True), lambda b: b.delay_times(),
     DelayTimes(power_off=2, power_on=5, delay_off=True, delay_on=True)),
    ("delay off", lambda b: b.set_delay_times(power_off=7, delay_off=False), lambda b: b.delay_times(),
     DelayTimes(power_off=7, power_on=1, delay_off=False, delay_on=False)),
    ("alarm time", lambda b: b.set_alarm_time(14, 5, 9), lambda b: b.alarm_time(), TimeOfDay(14, 5, 9)),
    ("rtc alarm", lambda b: b.set_rtc_alarm(True), lambda b: b.rtc_alarm(), 1),
    ("load defaults", lambda b: change_and_load_defaults(b), lambda b: (b.gps(), b.leds()),
     (1, Leds(False, False, False, False))),
    # G-sensor
    ("gsensor", lambda b: b.gsensor.write(45, b"\x0a\xf1"), lambda b: b.gsensor.read(45, 2), b"\x0a\xf1"),
    # battery pack
    ("pack outputs", lambda b: b.pack.set_outputs(mdo2=True), lambda b: b.pack.outputs(), PackOutputs(False, True)),
    ("pack delay time", lambda b: b.pack.set_delay_time(3), lambda b: b.pack.delay_time(), 3),
]


@pytest.mark.parametrize("action, read, expected", [row[1:] for row in SETS], ids=[row[0] for row in SETS])
def test_set_and_read_back(board: korvane.Board, action: Callable[[korvane.Board], Any],
                           read: Callable[[korvane.Board], Any], expected: Any) -> None:
    action(board)
    assert read(board) == expected


def test_setters_return_what_they_wrote(board: korvane.Board) -> None:
    assert board.set_wwan(wakeup=True) == Wwan(wwan1=True, wakeup=True, wwan2=True)
    assert board.pack.set_outputs(mdo1=True, mdo2=True) == PackOutputs(True, True)


def test_operations_that_report_nothing_back(board: korvane.Board) -> None:
    board.set_rtc_time(23, 59, 59)
    board.flash_update()
    board.pack.flash_update()


def test_gsensor(board: korvane.Board) -> None:
    registers = board.gsensor.read(29, 29)
    assert isinstance(registers, bytes) and len(registers) == 29
    assert board.gsensor.read(0) == b"\xe5"  # the device id
    # The board lies flat: about 1 g (256 counts) on Z, within its noise.
    axes = board.gsensor.axes()
    assert abs(axes.x) <= 2 and abs(axes.y) <= 2 and abs(axes.z - 256) <= 2
    # A read of the axis registers gives the same signed, low-byte-first values.
    raw = board.gsensor.read(50, 6)
    assert abs(int.from_bytes(raw[4:6], "little", signed=True) - 256) <= 2


def test_library_version_needs_no_connection() -> None:
    assert korvane.library_version() == (1, 0)


def test_threads_changing_fields_of_one_group_keep_each_others_change(board: korvane.Board) -> None:
    for _ in range(20):
        board.set_leds(False, False, False, False)
        threads = [threading.Thread(target=board.set_leds, kwargs={name: True}) for name in ("led1", "led3")]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert board.leds() == Leds(True, False, True, False)


def test_listing_the_attributes_sends_nothing(board: korvane.Board, writes: Writes) -> None:
    # What a debugger or an IDE does: every attribute of the board and its parts, read.
    writes.since_last(board)
    for target in (board, board.pack, board.poe, board.gsensor):
        assert inspect.getmembers(target)
    assert writes.since_last(board) == []


# Every reading of an on/off state, and the on/off fields of the groups.
ON_OFF: List[Callable[[korvane.Board], Any]] = [
    lambda b: b.ignition(), lambda b: b.bluetooth(), lambda b: b.gps(), lambda b: b.usb(),
    lambda b: b.can_power(), lambda b: b.wake_on_lan(), lambda b: b.external_12v(), lambda b: b.rtc_alarm(),
    lambda b: b.pack.ignition(), lambda b: b.pack.system().ignition,
]


def test_on_off_values_are_bool(board: korvane.Board) -> None:
    for read in ON_OFF:
        assert type(read(board)) is bool
    for group in (board.wwan(), board.wifi(), board.outputs(), board.inputs(), board.leds(), board.pack.outputs()):
        assert {type(value) for value in dataclasses.astuple(group)} == {bool}
    assert type(board.watchdog().enabled) is bool
    delays = board.delay_times()
    assert type(delays.delay_off) is bool and type(delays.delay_on) is bool
