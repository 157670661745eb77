"""The G-sensor's registers, reached through the MCU."""

from __future__ import annotations

import ctypes
import struct
from typing import Union

from . import _native
from ._requests import Session, int_argument, refuse_when_closed
from .errors import check
from .values import Axes

# The axis data: X, Y and Z, 16 bits each, low byte first.
_FIRST_AXIS_REGISTER = 50
# The library reads at most 127 registers at once and refuses more
# before it touches the buffer.
_MOST_REGISTERS = 127

Bytes = Union[bytes, bytearray, memoryview]


@refuse_when_closed
class Gsensor:
    """The sensor's registers 0 to 57; the library gives none of them a meaning."""

    def __init__(self, session: Session) -> None:
        self._session = session

    def read(self, first: int, count: int = 1) -> bytes:
        """count registers (1 to 127) from register first (0 to 57) on, first
        register first. When the MCU returns fewer values than asked, the
        bytes it did not send are 0."""
        name = "GetGsensorData"
        first = int_argument(first, name)
        count = int_argument(count, name)
        buffer = (ctypes.c_ubyte * max(1, min(count, _MOST_REGISTERS)))()
        check(_native.export(name)(first, buffer, count), name)
        return bytes(buffer)[:count]

    def write(self, register: int, data: Bytes) -> None:
        """Writes 1 to 64 bytes from register (1 to 57) on; register 0 is read-only."""
        name = "SetGsensorData"
        register = int_argument(register, name)
        if not isinstance(data, (bytes, bytearray, memoryview)):
            # bytes(5) would be five zero bytes: a number is never data.
            raise TypeError(f"data must be bytes, bytearray or memoryview, not {type(data).__name__}")
        payload = bytes(data)
        count = int_argument(len(payload), name)
        # An empty payload still passes a valid pointer; the count 0 is refused.
        buffer = (ctypes.c_ubyte * max(1, len(payload))).from_buffer_copy(payload or b"\0")
        check(_native.export(name)(register, buffer, count), name)

    def axes(self) -> Axes:
        """The acceleration on X, Y and Z in signed counts (registers 50 to 55)."""
        return Axes(*struct.unpack("<hhh", self.read(_FIRST_AXIS_REGISTER, 6)))
