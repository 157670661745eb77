"""The board: a connection to its MCU and every operation of the library.

Conventions of the methods:

* Every reading is a method (``board.supply_voltage()``) and one request to
  the MCU: nothing that talks to the board hides behind an attribute, so a
  debugger or an IDE listing the board's attributes sends nothing.
* On/off values are ``bool``, in and out; any other argument for one is a
  ``TypeError``. Every argument is checked before anything is sent.
* A group of values is read with a method named after it (``board.wwan()``)
  and written with ``set_`` and the same name (``board.set_wwan(...)``).
  Setters take keyword arguments; the fields left out keep their values:
  the group is read first and written back with only the given fields
  changed. They return the values written.
* A failed request raises the exception of its result code
  (``korvane.errors``). A closed board refuses every call, its handlers and
  its queues with ``BoardClosed``.
"""

from __future__ import annotations

import atexit
import errno
import os
import stat
import sys
import threading
from typing import Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _native, _trace, events
from ._requests import (Session, bool_argument, call, check_range, get, get1, group_lock, merge,
                        refuse_when_closed)
from .errors import NULL_POINTER, OK, AlreadyConnected, KorvaneError, PortUnavailable, error_for, open_failure_sentence
from .events import DEFAULT_QUEUE_SIZE, EventKinds, EventQueue
from .gsensor import Gsensor
from .pack import BatteryPack
from .poe import Poe
from .values import (
    DelayTimes,
    EventKind,
    Inputs,
    Leds,
    Outputs,
    PackAlarm,
    SystemAlarm,
    TimeOfDay,
    Versions,
    Watchdog,
    Wifi,
    Wwan,
)

_open_lock = threading.Lock()
_open_board: Optional["Board"] = None


@refuse_when_closed
class Board:
    """The board's MCU, connected. Made by ``korvane.connect()``."""

    gsensor: Gsensor
    """The G-sensor's registers."""
    poe: Poe
    """The PoE controller."""
    pack: BatteryPack
    """The external battery pack behind the MCU's relay."""

    def __init__(self, trace: Optional[_trace.TraceReader] = None) -> None:
        self._session = Session()
        self.gsensor = Gsensor(self._session)
        self.poe = Poe(self._session)
        self.pack = BatteryPack(self._session)
        self._trace = trace
        self._queues: List[EventQueue] = []

    # --- connection -------------------------------------------------------

    def close(self) -> None:
        """Removes this board's event handlers, closes its event queues (which
        ends every loop over them) and disconnects. Closing twice does
        nothing."""
        global _open_board
        with _open_lock:
            if self._session.closed:
                return
            self._session.closed = True
        try:
            events.clear_handlers()
            for queue in self._queues:
                queue.close()
        finally:
            _native.export("Disconnect")()
            if self._trace is not None:
                self._trace.join(_TRACE_END_SECONDS)
            with _open_lock:
                _open_board = None

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._session.closed

    @property
    def connected(self) -> bool:
        """True while the library has the board's line; False while the line
        is away (unplugged, its daemon restarting: the library takes it
        again by itself, and every request meanwhile raises WriteFailed at
        once) and once the board is closed. Sends nothing and never waits
        for the line: it follows the library's trace lines, as the events
        "lost" and "restored" do, and is False already when their handlers
        run."""
        if self._session.closed:
            return False
        if self._trace is not None and self._trace.reads_trace:
            return self._trace.line_up
        # Without the trace (Windows), the library's own state: a request
        # with a null pointer sends nothing and is refused with -13 while the
        # line is there, -2 while it is away and -1 when not connected.
        code: int = _native.export("GetMCUVersion")(None)
        return code == NULL_POINTER

    @property
    def dropped_callbacks(self) -> int:
        """Events the library's own queue dropped so far because callbacks
        waited for too long (its trace reports them once there is room again)."""
        return 0 if self._trace is None else self._trace.dropped_callbacks

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # --- versions and system status --------------------------------------

    def versions(self) -> Versions:
        """The MCU's firmware, hardware, DTP and boot loader version numbers."""
        return Versions(self.mcu_version(), self.hw_version(), self.dtp_version(), self.bl_version())

    def mcu_version(self) -> int:
        """The MCU's firmware version number, 0 to 255."""
        return get1("GetMCUVersion")

    def hw_version(self) -> int:
        """The hardware version number, 0 to 255."""
        return get1("GetHWVersion")

    def dtp_version(self) -> int:
        """The DTP version number, 0 to 255."""
        return get1("GetDTPVersion")

    def bl_version(self) -> int:
        """The boot loader's version number, 0 to 255."""
        return get1("GetBLVersion")

    def ignition(self) -> bool:
        """The ignition on."""
        return bool(get1("GetIgnitionStatus"))

    def supply_voltage(self) -> float:
        """The vehicle supply in volts (the MCU measures tenths of a volt)."""
        return get1("GetSupplyVoltage") / 1000

    def system_temperature(self) -> int:
        """The board's temperature in degrees Celsius, -128 to 127."""
        return get1("GetSystemTemperature")

    def power_type(self) -> int:
        """The power input type code."""
        return get1("GetPowerType")

    def input_frequency(self) -> int:
        """The frequency on the frequency input, in hertz."""
        return get1("GetInputFrequency")

    # --- wireless modules, USB, SIM routing, watchdog ----------------------

    def wwan(self) -> Wwan:
        """WWAN 1, its wake-up, and WWAN 2."""
        wwan1, wakeup, wwan2 = get("GetWWANStatus", count=3)
        return Wwan(bool(wwan1), bool(wakeup), bool(wwan2))

    def set_wwan(self, wwan1: Optional[bool] = None, wakeup: Optional[bool] = None,
                 wwan2: Optional[bool] = None) -> Wwan:
        """Switches WWAN 1, its wake-up and WWAN 2; fields left out keep their state."""
        with group_lock:
            new = merge(Wwan, self.wwan, wwan1=bool_argument(wwan1, "wwan1"), wakeup=bool_argument(wakeup, "wakeup"),
                        wwan2=bool_argument(wwan2, "wwan2"))
            call("SetWWANControl", new.wwan1, new.wakeup, new.wwan2)
            return new

    def wifi(self) -> Wifi:
        """WiFi 1 and 2, enabled and powered."""
        return Wifi(*(bool(v) for v in get("GetWiFiStatus", count=4)))

    def set_wifi(self, wifi1: Optional[bool] = None, wifi2: Optional[bool] = None,
                 wifi1_power: Optional[bool] = None, wifi2_power: Optional[bool] = None) -> Wifi:
        """Switches WiFi 1 and 2 and their power; fields left out keep their state."""
        with group_lock:
            new = merge(Wifi, self.wifi, wifi1=bool_argument(wifi1, "wifi1"), wifi2=bool_argument(wifi2, "wifi2"),
                        wifi1_power=bool_argument(wifi1_power, "wifi1_power"),
                        wifi2_power=bool_argument(wifi2_power, "wifi2_power"))
            call("SetWiFiControl", new.wifi1, new.wifi2, new.wifi1_power, new.wifi2_power)
            return new

    def bluetooth(self) -> bool:
        """Bluetooth on."""
        return bool(get1("GetBTStatus"))

    def set_bluetooth(self, on: bool) -> None:
        """Switches Bluetooth on or off."""
        call("SetBTControl", bool_argument(on, "on"))

    def gps(self) -> bool:
        """The GPS on."""
        return bool(get1("GetGPSStatus"))

    def set_gps(self, on: bool) -> None:
        """Switches the GPS on or off."""
        call("SetGPSControl", bool_argument(on, "on"))

    def usb(self) -> bool:
        """The USB switch on."""
        return bool(get1("GetUSBStatus"))

    def set_usb(self, on: bool) -> None:
        """Switches USB on or off."""
        call("SetUSBControl", bool_argument(on, "on"))

    def sim(self, wwan: int) -> int:
        """The SIM socket choice (0 or 1) of WWAN module 1 or 2. WWAN 1 chooses
        between SIM cards 1 and 2, WWAN 2 between SIM cards 2 and 3."""
        return get1("GetSIMCardStatus", wwan - 1)

    def set_sim(self, wwan: int, choice: int) -> None:
        """Routes SIM socket choice 0 or 1 to WWAN module 1 or 2."""
        call("SetSIMCardSelect", wwan - 1, choice)

    def watchdog(self) -> Watchdog:
        """The watchdog: running, and its timeout in seconds."""
        enabled, timeout = get("GetWatchdogConfig", count=2)
        return Watchdog(bool(enabled), timeout)

    def set_watchdog(self, enabled: Optional[bool] = None, timeout: Optional[int] = None) -> None:
        """Sets the timeout (3 to 255 seconds) and starts or stops the watchdog;
        the timeout is set first, so that a watchdog started here runs with it."""
        timeout = check_range(timeout, 3, 255, "SetWatchdogTimer")
        enabled = bool_argument(enabled, "enabled")
        if timeout is not None:
            call("SetWatchdogTimer", timeout)
        if enabled is not None:
            call("SetWatchdogControl", enabled)

    # --- vehicle I/O -------------------------------------------------------

    def outputs(self) -> Outputs:
        """Digital outputs MDO1 to MDO4."""
        return Outputs(*(bool(v) for v in get("GetMDOStatus", count=4)))

    def set_outputs(self, mdo1: Optional[bool] = None, mdo2: Optional[bool] = None,
                    mdo3: Optional[bool] = None, mdo4: Optional[bool] = None) -> Outputs:
        """Drives MDO1 to MDO4 high (True) or low; outputs left out keep their level."""
        with group_lock:
            new = merge(Outputs, self.outputs, mdo1=bool_argument(mdo1, "mdo1"), mdo2=bool_argument(mdo2, "mdo2"),
                        mdo3=bool_argument(mdo3, "mdo3"), mdo4=bool_argument(mdo4, "mdo4"))
            call("SetMDOControl", new.mdo1, new.mdo2, new.mdo3, new.mdo4)
            return new

    def inputs(self) -> Inputs:
        """Digital inputs MDI1 to MDI4."""
        return Inputs(*(bool(v) for v in get("GetMDIStatus", count=4)))

    def can_power(self) -> bool:
        """The CAN transceiver powered."""
        return bool(get1("GetCANPowerStatus"))

    def set_can_power(self, on: bool) -> None:
        """Powers the CAN transceiver on or off."""
        call("SetCANPowerControl", bool_argument(on, "on"))

    def leds(self) -> Leds:
        """Programmable LEDs 1 to 4."""
        return Leds(*(bool(v) for v in get("GetProgramLEDStatus", count=4)))

    def set_leds(self, led1: Optional[bool] = None, led2: Optional[bool] = None,
                 led3: Optional[bool] = None, led4: Optional[bool] = None) -> Leds:
        """Switches LEDs 1 to 4; LEDs left out keep their state."""
        with group_lock:
            new = merge(Leds, self.leds, led1=bool_argument(led1, "led1"), led2=bool_argument(led2, "led2"),
                        led3=bool_argument(led3, "led3"), led4=bool_argument(led4, "led4"))
            call("SetProgramLEDControl", new.led1, new.led2, new.led3, new.led4)
            return new

    def wake_on_lan(self) -> bool:
        """Wake-on-LAN enabled."""
        return bool(get1("GetWakeOnLanStatus"))

    def set_wake_on_lan(self, on: bool) -> None:
        """Enables or disables wake-on-LAN."""
        call("SetWakeOnLanControl", bool_argument(on, "on"))

    def external_12v(self) -> bool:
        """The external 12 V output on."""
        return bool(get1("GetExternal12VStatus"))

    def set_external_12v(self, on: bool) -> None:
        """Switches the external 12 V output on or off."""
        call("SetExternal12VControl", bool_argument(on, "on"))

    # --- power management and RTC -----------------------------------------

    def startup_shutdown(self) -> int:
        """The start-up/shut-down voltage option, 0 to 3."""
        return get1("GetStartupShutdownOption")

    def set_startup_shutdown(self, option: int) -> None:
        """Chooses the start-up/shut-down voltage option, 0 to 3."""
        call("SetStartupShutdownOption", option)

    def delay_times(self) -> DelayTimes:
        """The power-off and power-on delays."""
        power_off, power_on, delay_off, delay_on = get("GetDelayTimeOption", count=4)
        return DelayTimes(power_off, power_on, bool(delay_off), bool(delay_on))

    def set_delay_times(self, power_off: Optional[int] = None, power_on: Optional[int] = None,
                        delay_off: Optional[bool] = None, delay_on: Optional[bool] = None) -> DelayTimes:
        """Sets the delay indexes (0 to 7) and switches; fields left out keep their value."""
        with group_lock:
            new = merge(DelayTimes, self.delay_times, power_off=check_range(power_off, 0, 7, "SetDelayTimeOption"),
                        power_on=check_range(power_on, 0, 7, "SetDelayTimeOption"),
                        delay_off=bool_argument(delay_off, "delay_off"), delay_on=bool_argument(delay_on, "delay_on"))
            # The library takes the fields in another order than it reports them.
            call("SetDelayTimeOption", new.power_off, new.delay_off, new.power_on, new.delay_on)
            return new

    def alarm_time(self) -> TimeOfDay:
        """The RTC wake-up alarm's time of day."""
        return TimeOfDay(*get("GetAlarmTimer", count=3))

    def set_alarm_time(self, hour: int, minute: int, second: int = 0) -> None:
        """Sets the RTC wake-up alarm to a time of day (0-23, 0-59, 0-59)."""
        call("SetAlarmTimer", hour, minute, second)

    def rtc_alarm(self) -> bool:
        """The RTC wake-up alarm enabled."""
        return bool(get1("GetRTCStatus"))

    def set_rtc_alarm(self, enabled: bool) -> None:
        """Enables or disables the RTC wake-up alarm."""
        call("SetRTCControl", bool_argument(enabled, "enabled"))

    def set_rtc_time(self, hour: int, minute: int, second: int) -> None:
        """Sets the MCU's clock to a time of day (0-23, 0-59, 0-59); the date is
        not kept. ``datetime.datetime.now()`` gives this PC's local time."""
        call("SetRTCTimer", hour, minute, second)

    def load_defaults(self) -> None:
        """Makes the MCU restore its default settings."""
        call("SetLoadDefault")

    def flash_update(self) -> None:
        """Asks the MCU for a flash update."""
        call("SetFlashUpdate")

    # --- events ------------------------------------------------------------

    def on_sleep_key(self, handler: Optional[Callable[[], object]]) -> None:
        """Calls handler() on every press of the sleep key; None removes it."""
        events.set_handler(EventKind.SLEEP_KEY, handler)

    def on_alarm(self, handler: Optional[Callable[[SystemAlarm], object]]) -> None:
        """Calls handler(bits) on every system alarm; None removes it."""
        events.set_handler(EventKind.ALARM, handler)

    def on_battery(self, handler: Optional[Callable[[int], object]]) -> None:
        """Calls handler(value) on every battery event of the board; None removes it."""
        events.set_handler(EventKind.BATTERY, handler)

    def on_pack_alarm(self, handler: Optional[Callable[[PackAlarm], object]]) -> None:
        """Calls handler(bits) on every alarm of the battery pack; None removes it."""
        events.set_handler(EventKind.PACK_ALARM, handler)

    def on_port_change(self, handler: Optional[Callable[[int], object]]) -> None:
        """Calls handler(value) on every PoE port change; None removes it."""
        events.set_handler(EventKind.PORT_CHANGE, handler)

    def on_lost(self, handler: Optional[Callable[[int], object]]) -> None:
        """Calls handler(error) when the line goes away (error: the system's
        error code, 5 for a hang-up); None removes it. The library takes the
        line again by itself; registered handlers and queues stay."""
        events.set_handler(EventKind.LOST, handler)

    def on_restored(self, handler: Optional[Callable[[], object]]) -> None:
        """Calls handler() when the line is back after a loss; None removes it."""
        events.set_handler(EventKind.RESTORED, handler)

    def events(self, kinds: Optional[EventKinds] = None, maxsize: int = DEFAULT_QUEUE_SIZE) -> EventQueue:
        """A queue of the events of the given kinds from now on, until it or
        this board is closed: all kinds when None, one kind (``"alarm"`` or
        ``EventKind.ALARM``) or several in one list
        (``events(["alarm", "port_change"])``). It holds at most maxsize events
        that nobody took; further ones are dropped and counted in its
        ``dropped``."""
        queue = EventQueue(kinds, maxsize)
        self._queues = [q for q in self._queues if not q.closed] + [queue]
        return queue


# After Disconnect: how long the trace's last lines may take to be logged.
_TRACE_END_SECONDS = 2.0

# The board's MCU UART on each platform.
_DEFAULT_PORT = "COM6" if sys.platform == "win32" else "/dev/ttyS5"


def connect(port: Optional[Union[str, "os.PathLike[str]"]] = None) -> Board:
    """Opens the board's serial port and starts the library's receiver.

    port names the device (Linux: a path; the default is ``KORVANE_PORT``
    when it is set, else ``/dev/ttyS5``, COM6); on Windows only COM6 exists.
    On Linux it may also name the Unix socket of korvaned, the daemon that
    shares the board's line among every program; with neither port nor
    ``KORVANE_PORT`` given, the library goes through the daemon whenever
    ``/run/korvane/board.sock`` is there, and opens /dev/ttyS5 itself only
    when nobody answers on it.
    The library's trace goes to the logger ``korvane.trace`` (DEBUG), never
    to the program's standard output.

    Only one board is open at a time in a process: a second connect()
    raises AlreadyConnected. A port that cannot be opened raises
    PortUnavailable, an ``OSError`` with the errno and the path (a hint
    for a missing permission or a port in use); other failures raise the
    exception of the library's result code."""
    global _open_board
    path = _port_path(port)
    with _open_lock:
        if _open_board is not None:
            raise AlreadyConnected("a board is connected already in this process; close it first")
        trace = _trace.TraceReader()
        settings = {_trace.TRACE_VARIABLE: trace.target}
        if port is not None and sys.platform != "win32":
            settings["KORVANE_PORT"] = path
        with _environment(settings):
            code = _native.export("Connect")()
        trace.start()
        if code != OK:
            _native.export("Disconnect")()  # ends the trace sink that Connect opened
            trace.join(_TRACE_END_SECONDS)
            raise _connect_error(code, trace.open_error, path, port is None)
        _open_board = board = Board(trace)
    return board


def _port_path(port: Optional[Union[str, "os.PathLike[str]"]]) -> str:
    if port is None:
        return _DEFAULT_PORT if sys.platform == "win32" else os.environ.get("KORVANE_PORT", _DEFAULT_PORT)
    path = os.fspath(port)
    if not isinstance(path, str):
        raise TypeError(f"port must be a str or a path, not {type(port).__name__}")
    if sys.platform == "win32" and path.upper() not in ("COM6", "\\\\.\\COM6"):
        raise ValueError(f"port {path!r}: on Windows the library reaches the board on COM6 only")
    return path


class _environment:
    """Sets environment variables for the library's Connect and puts back
    what was there (the library reads them at each Connect)."""

    def __init__(self, settings: Dict[str, str]) -> None:
        self._settings = settings
        self._saved: Dict[str, Optional[str]] = {}

    def __enter__(self) -> None:
        for name, value in self._settings.items():
            self._saved[name] = os.environ.get(name)
            os.environ[name] = value

    def __exit__(self, *exc: object) -> None:
        for name, value in self._saved.items():
            if value is None:
                del os.environ[name]
            else:
                os.environ[name] = value


# Where korvaned listens for the whole machine.
_DAEMON_SOCKET = "/run/korvane/board.sock"


def _is_socket(path: str) -> bool:
    try:
        return stat.S_ISSOCK(os.stat(path).st_mode)
    except (OSError, ValueError):
        return False


def _daemon_socket(path: str, default_port: bool) -> Optional[str]:
    """The daemon's socket where the library went through korvaned, by the
    rule the library documents: a socket is the daemon's, and the default
    port goes to the machine's daemon when its socket is there."""
    if _is_socket(path):
        return path
    if default_port and "KORVANE_PORT" not in os.environ and _is_socket(_DAEMON_SOCKET):
        return _DAEMON_SOCKET
    return None


def _connect_error(code: int, open_error: Optional[int], path: str, default_port: bool) -> KorvaneError:
    if open_error is None or open_error == 0:
        return error_for(code, "Connect")
    daemon_socket = _daemon_socket(path, default_port)
    if daemon_socket is not None:
        return PortUnavailable(open_error, daemon_socket,
                               message=open_failure_sentence("daemon", open_error, daemon_socket))
    if open_error == errno.EBUSY:
        holders = [f"PID {pid} ({name})" for pid, name in port_holders(path)]
        hint = "the port is in use" + (f" by {', '.join(holders)}" if holders else "")
    else:
        hint = open_failure_sentence("port", open_error, path)
    return PortUnavailable(open_error, path, hint)


def port_holders(path: str) -> Iterator[Tuple[int, str]]:
    """The processes (PID and name) that have the device open, as far as
    /proc shows them (all of them to root, one's own processes otherwise)."""
    try:
        device = os.stat(path).st_rdev
        entries = os.listdir("/proc")
    except OSError:
        return
    for entry in sorted((int(e) for e in entries if e.isdigit())):
        try:
            descriptors = os.listdir(f"/proc/{entry}/fd")
        except OSError:
            continue
        for fd in descriptors:
            try:
                st = os.stat(f"/proc/{entry}/fd/{fd}")
            except OSError:
                continue
            if st.st_rdev == device and st.st_rdev != 0:
                try:
                    with open(f"/proc/{entry}/comm", encoding="utf-8", errors="replace") as comm:
                        name = comm.read().strip()
                except OSError:
                    name = "?"
                yield entry, name
                break


@atexit.register
def _close_at_exit() -> None:
    # The library's threads must not call into an interpreter that is going away.
    board = _open_board
    if board is not None:
        board.close()
