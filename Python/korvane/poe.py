"""The PoE controller and its eight ports (numbered 1 to 8)."""

from __future__ import annotations

import ctypes
from typing import FrozenSet, List, Tuple

from . import _native
from ._requests import Session, get, get1, refuse_when_closed
from .errors import check
from .values import PoePort

PORTS = range(1, 9)


@refuse_when_closed
class Poe:
    """The power sourcing controller: its firmware, temperatures, consumption
    and the ports' power and link status. It sets nothing."""

    def __init__(self, session: Session) -> None:
        self._session = session

    def firmware_version(self) -> Tuple[int, int]:
        """The controller's firmware version, its first and second byte."""
        first, second = get("GetPSEFWVersion", count=2)
        return first, second

    def temperatures(self) -> Tuple[int, int]:
        """The temperatures of the two controllers PSE1 and PSE2, degrees Celsius."""
        pse1, pse2 = get("GetPSETemperature", count=2)
        return pse1, pse2

    def total_consumption(self) -> int:
        """The power all ports draw together, in the MCU's unit (unscaled)."""
        return get1("GetTotalConsumption")

    def powered_ports(self) -> FrozenSet[int]:
        """The numbers of the ports that are powered."""
        bits = ctypes.c_ubyte(0)
        check(_native.export("GetPOEStatus")(ctypes.byref(bits)), "GetPOEStatus")
        return frozenset(port for port in PORTS if bits.value >> (port - 1) & 1)

    def port_consumption(self, port: int) -> int:
        """What port (1 to 8) draws, in the MCU's unit (unscaled)."""
        return get1("GetPortPowerConsumption", port)

    def link_status(self) -> Tuple[int, ...]:
        """The link status codes of ports 1 to 8 (see PoePort)."""
        codes = (ctypes.c_ubyte * len(PORTS))()
        check(_native.export("GetAllPortLinkStatus")(codes), "GetAllPortLinkStatus")
        return tuple(codes)

    def ports(self) -> List[PoePort]:
        """Every port with its power, consumption and link status."""
        powered = self.powered_ports()
        links = self.link_status()
        return [PoePort(port, port in powered, self.port_consumption(port), links[port - 1]) for port in PORTS]
