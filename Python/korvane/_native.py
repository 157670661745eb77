"""Finding and loading libKorvane, and the prototypes of its exports.

The library is looked for in this order:

1. the file named by the environment variable ``KORVANE_LIBRARY``
   (a build tree's ``libKorvane.so.1``, or ``Korvane.dll``);
2. the library that was installed together with this package
   (``cmake --install`` records where);
3. on Windows, ``Korvane.dll`` in this package's folder;
4. the system's loader, by name (``libKorvane.so.1`` on Linux,
   ``Korvane.dll`` on Windows).
"""

from __future__ import annotations

import ctypes
import os
import sys
from typing import Any, Callable, Dict, List, Optional, Tuple

LIBRARY_VARIABLE = "KORVANE_LIBRARY"

if sys.platform == "win32":
    LIBRARY_NAME = "Korvane.dll"
    # The callbacks are __stdcall on 32-bit Windows; WINFUNCTYPE is the
    # platform's own convention elsewhere on Windows too.
    _callback_type = ctypes.WINFUNCTYPE
else:
    LIBRARY_NAME = "libKorvane.so.1"
    _callback_type = ctypes.CFUNCTYPE

# KeyCallback takes nothing; the other three take the event's value byte.
KeyCallback = _callback_type(None)
ValueCallback = _callback_type(None, ctypes.c_int)

_INT = ctypes.c_int
_INT_OUT = ctypes.POINTER(ctypes.c_int)
_BYTES = ctypes.POINTER(ctypes.c_ubyte)

# Argument letters: i an int, o a pointer to an int that receives a value,
# b a byte buffer. Every export here returns an int result code.
_REQUESTS: Dict[str, str] = {
    "Connect": "",
    "Disconnect": "",
    # versions and system status
    "GetMCUVersion": "o",
    "GetHWVersion": "o",
    "GetDTPVersion": "o",
    "GetBLVersion": "o",
    "GetIgnitionStatus": "o",
    "GetSupplyVoltage": "o",
    "GetSystemTemperature": "o",
    "GetPowerType": "o",
    "GetInputFrequency": "o",
    # modules, SIM and watchdog
    "GetWWANStatus": "ooo",
    "SetWWANControl": "iii",
    "GetWiFiStatus": "oooo",
    "SetWiFiControl": "iiii",
    "GetBTStatus": "o",
    "SetBTControl": "i",
    "GetGPSStatus": "o",
    "SetGPSControl": "i",
    "GetUSBStatus": "o",
    "SetUSBControl": "i",
    "GetSIMCardStatus": "io",
    "SetSIMCardSelect": "ii",
    "GetWatchdogConfig": "oo",
    "SetWatchdogControl": "i",
    "SetWatchdogTimer": "i",
    # vehicle I/O
    "GetMDOStatus": "oooo",
    "SetMDOControl": "iiii",
    "GetMDIStatus": "oooo",
    "GetCANPowerStatus": "o",
    "SetCANPowerControl": "i",
    "GetProgramLEDStatus": "oooo",
    "SetProgramLEDControl": "iiii",
    "GetWakeOnLanStatus": "o",
    "SetWakeOnLanControl": "i",
    "GetExternal12VStatus": "o",
    "SetExternal12VControl": "i",
    # power management and RTC
    "GetStartupShutdownOption": "o",
    "SetStartupShutdownOption": "i",
    "GetDelayTimeOption": "oooo",
    "SetDelayTimeOption": "iiii",
    "GetAlarmTimer": "ooo",
    "SetAlarmTimer": "iii",
    "GetRTCStatus": "o",
    "SetRTCControl": "i",
    "SetRTCTimer": "iii",
    "SetLoadDefault": "",
    "SetFlashUpdate": "",
    # G-sensor registers
    "GetGsensorData": "ibi",
    "SetGsensorData": "ibi",
    # external battery pack
    "ExBat_GetMCUVersion": "o",
    "ExBat_GetHWVersion": "o",
    "ExBat_GetDTPVersion": "o",
    "ExBat_GetBLVersion": "o",
    "ExBat_GetIgnitionStatus": "o",
    "ExBat_GetSupplyVoltage": "o",
    "ExBat_GetSystemTemperature": "o",
    "ExBat_GetPowerType": "o",
    "ExBat_GetPowerRange": "o",
    "ExBat_GetMDOStatus": "oo",
    "ExBat_SetFlashUpdate": "",
    "ExBat_SetMDOControl": "ii",
    "ExBat_GetBackupBatteryStatus": "o",
    "ExBat_GetSmartBatteryVoltage": "o",
    "ExBat_GetSmartBatteryTemperature": "o",
    "ExBat_GetSmartBatteryStatus": "o",
    "ExBat_GetSmartBatteryCapacity": "o",
    "ExBat_GetSmartBatteryCurrent": "o",
    "ExBat_GetThresholdSetting": "oo",
    "ExBat_GetDelayTimeStatus": "o",
    "ExBat_GetDelayTimeNow": "o",
    "ExBat_SetDelayTimeControl": "i",
    # PoE controller
    "GetPSEFWVersion": "oo",
    "GetPSETemperature": "oo",
    "GetTotalConsumption": "o",
    "GetPOEStatus": "b",
    "GetPortPowerConsumption": "io",
    "GetAllPortLinkStatus": "b",
}
_LETTERS = {"i": _INT, "o": _INT_OUT, "b": _BYTES}

# The exports that return no result code.
_OTHERS: Dict[str, Tuple[Any, List[Any]]] = {
    "Get_DLL_Version": (None, [_INT_OUT, _INT_OUT]),
    "RegisterKeyCallBackFunction": (None, [KeyCallback]),
    "RegisterSystemAlarmCallBackFunction": (None, [ValueCallback]),
    "RegisterBatteryCallBackFunction": (None, [ValueCallback]),
    "ExBat_RegisterBatteryCallBackFunction": (None, [ValueCallback]),
    "RegisterPortChangeEvent": (None, [ValueCallback]),
    "Get_BIOS_Version": (ctypes.c_bool, [ctypes.c_char_p, _INT]),
    "Get_BIOS_Version_W": (ctypes.c_bool, [ctypes.c_wchar_p, ctypes.c_uint]),
}


class LibraryNotFound(OSError):
    """libKorvane could not be loaded; the message names every place tried."""


def _installed_library() -> Optional[str]:
    """The library installed beside this package, if cmake --install said where."""
    try:
        from . import _installed  # type: ignore[attr-defined]
    except ImportError:
        return None
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), _installed.LIBRARY)
    return os.path.normpath(path)


def _candidates() -> List[str]:
    named = os.environ.get(LIBRARY_VARIABLE)
    if named:
        # An explicit choice is the only one: quietly taking another library
        # would hide a wrong path.
        return [named]
    here = os.path.dirname(os.path.abspath(__file__))
    installed = _installed_library()
    beside = os.path.join(here, LIBRARY_NAME) if sys.platform == "win32" else None
    return [path for path in (installed, beside) if path] + [LIBRARY_NAME]


def _declare(library: ctypes.CDLL) -> None:
    for name, letters in _REQUESTS.items():
        function = getattr(library, name)
        function.restype = _INT
        function.argtypes = [_LETTERS[letter] for letter in letters]
    for name, (restype, argtypes) in _OTHERS.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes


def load() -> ctypes.CDLL:
    """Loads libKorvane (see the module's docstring for where it is looked for)."""
    failures = []
    for candidate in _candidates():
        try:
            # The exports use the C calling convention on every platform.
            library = ctypes.CDLL(candidate)
        except OSError as error:
            failures.append(f"{candidate}: {error}")
            continue
        _declare(library)
        return library
    raise LibraryNotFound(
        "libKorvane could not be loaded ("
        + "; ".join(failures)
        + f"); set {LIBRARY_VARIABLE} to the library's path"
    )


_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library, loaded at the first use."""
    global _library
    if _library is None:
        _library = load()
    return _library


def export(name: str) -> Callable[..., Any]:
    """The export called name, with its prototype."""
    function: Callable[..., Any] = getattr(library(), name)
    return function
