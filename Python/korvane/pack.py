"""The external battery pack, reached through the MCU's relay.

Every request waits up to 2000 ms; a pack that is not fitted gives NoAnswer.
"""

from __future__ import annotations

from typing import Optional, Tuple

from ._requests import Session, bool_argument, call, get, get1, group_lock, merge, refuse_when_closed
from .values import PackOutputs, PackStatus, PackSystem, Versions


def _volts_from_millivolts(millivolts: int) -> float:
    return millivolts / 1000


def _volts_from_10mv(value: int) -> float:
    return value / 100


@refuse_when_closed
class BatteryPack:
    """The pack's own MCU and its smart battery. Values pass unscaled except
    the voltages, which are given in volts."""

    def __init__(self, session: Session) -> None:
        self._session = session

    def versions(self) -> Versions:
        """The pack's firmware, hardware, DTP and boot loader version numbers."""
        return Versions(self.mcu_version(), self.hw_version(), self.dtp_version(), self.bl_version())

    def mcu_version(self) -> int:
        """The pack's firmware version number."""
        return get1("ExBat_GetMCUVersion")

    def hw_version(self) -> int:
        """The pack's hardware revision (0 is revision A)."""
        return get1("ExBat_GetHWVersion")

    def dtp_version(self) -> int:
        """The pack's DTP version number."""
        return get1("ExBat_GetDTPVersion")

    def bl_version(self) -> int:
        """The pack's boot loader version number."""
        return get1("ExBat_GetBLVersion")

    def ignition(self) -> bool:
        """The ignition on, as the pack sees it."""
        return bool(get1("ExBat_GetIgnitionStatus"))

    def supply_voltage(self) -> float:
        """The pack's supply, in volts."""
        return _volts_from_millivolts(get1("ExBat_GetSupplyVoltage"))

    def system_temperature(self) -> int:
        """The pack's temperature, signed, as the pack reports it."""
        return get1("ExBat_GetSystemTemperature")

    def power_type(self) -> int:
        """0 a 12 V system, 1 a 24 V system."""
        return get1("ExBat_GetPowerType")

    def power_range(self) -> int:
        """The voltage range setting, 0 or 1."""
        return get1("ExBat_GetPowerRange")

    def system(self) -> PackSystem:
        """What the pack's MCU reports about itself."""
        return PackSystem(self.ignition(), self.supply_voltage(), self.system_temperature(),
                          self.power_type(), self.power_range())

    def outputs(self) -> PackOutputs:
        """The pack's two digital outputs."""
        mdo1, mdo2 = get("ExBat_GetMDOStatus", count=2)
        return PackOutputs(bool(mdo1), bool(mdo2))

    def set_outputs(self, mdo1: Optional[bool] = None, mdo2: Optional[bool] = None) -> PackOutputs:
        """Drives the pack's outputs high (True) or low; one left out keeps its level."""
        with group_lock:
            new = merge(PackOutputs, self.outputs, mdo1=bool_argument(mdo1, "mdo1"), mdo2=bool_argument(mdo2, "mdo2"))
            call("ExBat_SetMDOControl", new.mdo1, new.mdo2)
            return new

    def flash_update(self) -> None:
        """Makes the pack store its settings in its flash memory."""
        call("ExBat_SetFlashUpdate")

    def charge_state(self) -> int:
        """The backup battery: 0 N/A, 1 charge finished, 2 charging,
        3 discharging, 4 charge stopped, 5 idle."""
        return get1("ExBat_GetBackupBatteryStatus")

    def battery_voltage(self) -> float:
        """The backup battery's voltage, in volts."""
        return _volts_from_millivolts(get1("ExBat_GetSmartBatteryVoltage"))

    def battery_temperature(self) -> int:
        """The backup battery's temperature, degrees Celsius."""
        return get1("ExBat_GetSmartBatteryTemperature")

    def battery_status(self) -> int:
        """The smart battery's status word, uninterpreted."""
        return get1("ExBat_GetSmartBatteryStatus")

    def battery_capacity(self) -> int:
        """The backup battery's capacity, as the pack reports it."""
        return get1("ExBat_GetSmartBatteryCapacity")

    def battery_current(self) -> int:
        """The backup battery's current, signed, as the pack reports it."""
        return get1("ExBat_GetSmartBatteryCurrent")

    def thresholds(self) -> Tuple[float, float]:
        """The low and high voltage thresholds, in volts."""
        low, high = get("ExBat_GetThresholdSetting", count=2)
        return _volts_from_10mv(low), _volts_from_10mv(high)

    def delay_time(self) -> int:
        """The delay time setting: 0 to 6 are 5, 10, 15, 20, 30, 45 and 240 minutes."""
        return get1("ExBat_GetDelayTimeStatus")

    def set_delay_time(self, index: int) -> None:
        """Chooses the delay time, 0 to 5 (5 to 45 minutes)."""
        call("ExBat_SetDelayTimeControl", index)

    def delay_time_now(self) -> int:
        """The delay time running now, as the pack reports it."""
        return get1("ExBat_GetDelayTimeNow")

    def status(self) -> PackStatus:
        """The backup battery's values, as the utility's Battery page shows them."""
        low, high = self.thresholds()
        return PackStatus(
            charge_state=self.charge_state(),
            voltage=self.battery_voltage(),
            temperature=self.battery_temperature(),
            capacity=self.battery_capacity(),
            status=self.battery_status(),
            current=self.battery_current(),
            low_threshold=low,
            high_threshold=high,
            delay_time=self.delay_time(),
            delay_time_now=self.delay_time_now(),
        )
