"""The groups of values the board reports, as small frozen dataclasses.

Switches that the MCU reports as single bits are ``bool``; values it
reports as whole bytes stay ``int`` (1 on, 0 off, anything else as sent).
"""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Optional


@dataclass(frozen=True)
class Versions:
    """Version numbers of the firmware (MCU), hardware, DTP and boot loader (BL)."""

    mcu: int
    hardware: int
    dtp: int
    bootloader: int


@dataclass(frozen=True)
class Wwan:
    """WWAN 1 on, WWAN 1 wake-up enabled, WWAN 2 on."""

    wwan1: bool
    wakeup: bool
    wwan2: bool


@dataclass(frozen=True)
class Wifi:
    """WiFi 1 and 2 enabled, and whether each is powered."""

    wifi1: bool
    wifi2: bool
    wifi1_power: bool
    wifi2_power: bool


@dataclass(frozen=True)
class Watchdog:
    """The watchdog: running or not, and its timeout in seconds."""

    enabled: bool
    timeout: int


@dataclass(frozen=True)
class Outputs:
    """Digital outputs MDO1 to MDO4: True high, False low."""

    mdo1: bool
    mdo2: bool
    mdo3: bool
    mdo4: bool


@dataclass(frozen=True)
class Inputs:
    """Digital inputs MDI1 to MDI4: True high, False low."""

    mdi1: bool
    mdi2: bool
    mdi3: bool
    mdi4: bool


@dataclass(frozen=True)
class Leds:
    """Programmable LEDs 1 to 4: True on."""

    led1: bool
    led2: bool
    led3: bool
    led4: bool


@dataclass(frozen=True)
class DelayTimes:
    """Power-off and power-on delays: the index (0 to 7) into each of the
    MCU's delay tables, and whether each delay is enabled."""

    power_off: int
    power_on: int
    delay_off: bool
    delay_on: bool


@dataclass(frozen=True)
class TimeOfDay:
    """A time of day as the MCU keeps it. Values read from the MCU are passed
    on unchecked, so they need not be a valid time."""

    hour: int
    minute: int
    second: int

    def __str__(self) -> str:
        return f"{self.hour:02d}:{self.minute:02d}:{self.second:02d}"


@dataclass(frozen=True)
class Axes:
    """The G-sensor's acceleration, signed counts on X, Y and Z."""

    x: int
    y: int
    z: int


@dataclass(frozen=True)
class PoePort:
    """One PoE port (1 to 8): powered or not, its consumption in the MCU's
    unit (unscaled), and its link status code."""

    port: int
    powered: bool
    consumption: int
    link: int

    @property
    def detection(self) -> int:
        """Detection result, bits 0-2 of the link status: 1 short, 4 good, 6 open circuit, ..."""
        return self.link & 0x07

    @property
    def classification(self) -> int:
        """Classification result, bits 4-6 of the link status: 1 to 4 class 1 to 4, 6 class 0, ..."""
        return (self.link >> 4) & 0x07


@dataclass(frozen=True)
class PackOutputs:
    """The battery pack's two digital outputs: True high."""

    mdo1: bool
    mdo2: bool


@dataclass(frozen=True)
class PackSystem:
    """What the battery pack's MCU reports about itself."""

    ignition: bool
    """On."""
    supply_voltage: float
    """Volts."""
    temperature: int
    """As the pack reports it, signed."""
    power_type: int
    """0 a 12 V system, 1 a 24 V system."""
    power_range: int
    """Voltage range setting, 0 or 1."""


@dataclass(frozen=True)
class PackStatus:
    """The battery pack's backup battery."""

    charge_state: int
    """0 N/A, 1 charge finished, 2 charging, 3 discharging, 4 charge stopped, 5 idle."""
    voltage: float
    """Volts."""
    temperature: int
    """Degrees Celsius."""
    capacity: int
    status: int
    """The smart battery's status word, uninterpreted."""
    current: int
    """Signed, as the pack reports it."""
    low_threshold: float
    """Volts."""
    high_threshold: float
    """Volts."""
    delay_time: int
    """Delay time setting: 0 to 6 are 5, 10, 15, 20, 30, 45 and 240 minutes."""
    delay_time_now: int
    """The delay time running now, as the pack reports it."""


class SystemAlarm(enum.IntFlag):
    """Bits of a system alarm event."""

    OVER_VOLTAGE = 0x01
    LOWER_VOLTAGE = 0x02
    OVER_TEMPERATURE = 0x04
    LOWER_TEMPERATURE = 0x08
    FAN_ERROR = 0x10


class PackAlarm(enum.IntFlag):
    """Bits of a battery pack's alarm event."""

    LOW_BACKUP_BATTERY = 0x01
    OVER_TEMPERATURE = 0x02
    UNDER_TEMPERATURE = 0x04
    INPUT_VOLTAGE_LOST = 0x08


class EventKind(enum.Enum):
    """What the board reported on its own."""

    SLEEP_KEY = "sleep_key"
    ALARM = "alarm"
    BATTERY = "battery"
    PACK_ALARM = "pack_alarm"
    PORT_CHANGE = "port_change"
    # The library's own: the line went away (its value: the system's error
    # code), and it is back. The library takes the line again by itself.
    LOST = "lost"
    RESTORED = "restored"


@dataclass(frozen=True)
class Event:
    """One event: its kind, its value (None for the sleep key; a SystemAlarm
    or PackAlarm for the alarms) and when it arrived (time.time())."""

    kind: EventKind
    value: Optional[int]
    time: float
