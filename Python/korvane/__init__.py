"""Korvane: the vehicle computer's service MCU from Python.

::

    import korvane

    with korvane.connect() as board:
        print(board.versions(), board.supply_voltage(), "V")
        board.set_wwan(wwan2=False)
        board.on_alarm(lambda bits: print("alarm", bits))

The package runs over the C library libKorvane (``Korvane.dll`` on Windows)
with ctypes; see ``korvane._native`` for where the library is looked for
(``KORVANE_LIBRARY`` names it). Failed requests raise the exceptions of
``korvane.errors``. The library's frame trace goes to the logger
``korvane.trace`` at DEBUG, one record per line, and never to standard
output. ``korvane.aio`` is the same board for asyncio.

When the line goes away (an adapter pulled out, the daemon restarting) the
library takes it again by itself: ``board.connected`` tells, and the
handlers ``on_lost`` and ``on_restored`` and the event kinds ``"lost"`` and
``"restored"`` tell when; meanwhile requests raise ``WriteFailed`` at once.
"""

from __future__ import annotations

import ctypes
import sys
from typing import Tuple

from . import _native
from ._native import LIBRARY_VARIABLE, LibraryNotFound
from .board import Board, connect
from .errors import (
    AlreadyConnected,
    BoardClosed,
    KorvaneError,
    NoAnswer,
    NotConnected,
    NullPointer,
    OutOfRange,
    PortUnavailable,
    Refused,
    RelayCRC,
    RelayMalformed,
    StateError,
    ThreadFailed,
    WriteFailed,
    WrongLength,
)
from .events import EventQueue
from .gsensor import Gsensor
from .pack import BatteryPack
from .poe import Poe
from .values import (
    Axes,
    DelayTimes,
    Event,
    EventKind,
    Inputs,
    Leds,
    Outputs,
    PackAlarm,
    PackOutputs,
    PackStatus,
    PackSystem,
    PoePort,
    SystemAlarm,
    TimeOfDay,
    Versions,
    Watchdog,
    Wifi,
    Wwan,
)

__version__ = "1.0.0"

# The library's version text holds at most this many characters.
_BIOS_VERSION_CHARACTERS = 1000


class BiosVersionUnavailable(OSError):
    """The BIOS version could not be read from this PC's SMBIOS table."""


def library_version() -> Tuple[int, int]:
    """The loaded library's major and minor version."""
    major, minor = ctypes.c_int(0), ctypes.c_int(0)
    _native.export("Get_DLL_Version")(ctypes.byref(major), ctypes.byref(minor))
    return major.value, minor.value


def bios_version() -> str:
    """This PC's BIOS version, from its SMBIOS table; needs no connection.
    On Linux, where only root may read the table
    (/sys/firmware/dmi/tables/DMI), it comes from the kernel's copy of the
    same text (/sys/class/dmi/id/bios_version), for every user.

    Raises BiosVersionUnavailable when neither can be read or the table
    holds no BIOS version."""
    buffer = ctypes.create_unicode_buffer(_BIOS_VERSION_CHARACTERS)
    if not _native.export("Get_BIOS_Version_W")(buffer, len(buffer)):
        where = (" (/sys/firmware/dmi/tables/DMI or /sys/class/dmi/id/bios_version)"
                 if sys.platform.startswith("linux") else "")
        raise BiosVersionUnavailable(f"the BIOS version could not be read from this PC's SMBIOS table{where}")
    return buffer.value


__all__ = [
    "AlreadyConnected",
    "Axes",
    "BatteryPack",
    "BiosVersionUnavailable",
    "Board",
    "BoardClosed",
    "DelayTimes",
    "Event",
    "EventKind",
    "EventQueue",
    "Gsensor",
    "Inputs",
    "KorvaneError",
    "LIBRARY_VARIABLE",
    "Leds",
    "LibraryNotFound",
    "NoAnswer",
    "NotConnected",
    "NullPointer",
    "OutOfRange",
    "Outputs",
    "PackAlarm",
    "PackOutputs",
    "PackStatus",
    "PackSystem",
    "Poe",
    "PoePort",
    "PortUnavailable",
    "Refused",
    "RelayCRC",
    "RelayMalformed",
    "StateError",
    "SystemAlarm",
    "ThreadFailed",
    "TimeOfDay",
    "Versions",
    "Watchdog",
    "Wifi",
    "WriteFailed",
    "WrongLength",
    "Wwan",
    "bios_version",
    "connect",
    "library_version",
]
