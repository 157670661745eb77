"""Failed requests raise the exception of their result code, with the
sentence the command-line tool prints for it."""

from __future__ import annotations

import errno
import os
import pickle
import socket
import subprocess
import sys
import time
from pathlib import Path
from typing import Any, Callable, Dict, Tuple, Type

import pytest

import korvane
from korvane import errors

from conftest import WAIT_SECONDS, Simulator, Writes

TABLE = Path(__file__).resolve().parents[2] / "Tool" / "result_codes.tsv"


def table_sentences() -> Dict[Tuple[str, str], str]:
    """(context, code) -> sentence, read straight from the tool's table."""
    rows = {}
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            context, code, _name, sentence = line.split("\t")
            rows[(context, code)] = sentence
    return rows


def test_the_package_reads_the_tools_table() -> None:
    packaged = Path(errors.__file__).with_name("result_codes.tsv")
    assert packaged.read_bytes() == TABLE.read_bytes()


# (simulator fault, request, class, code, context and code of the sentence)
FAULTS: Dict[str, Tuple[str, Callable[[korvane.Board], Any], Type[korvane.KorvaneError], int, Tuple[str, str]]] = {
    "no answer": ("no-answer", lambda b: b.mcu_version(), korvane.NoAnswer, -4, ("any", "-4")),
    "wrong count": ("wrong-count", lambda b: b.wwan(), korvane.WrongLength, 0, ("any", "0")),
    "refused": ("status 5", lambda b: b.set_bluetooth(True), korvane.Refused, 5, ("set", "2..255")),
    "refused with 0": ("status 0", lambda b: b.set_gps(True), korvane.WrongLength, 0, ("set", "0")),
    "absent pack": ("pack absent", lambda b: b.pack.status(), korvane.NoAnswer, -4, ("relay", "-4")),
    "relay answer with a byte after it": ("wrong-count", lambda b: b.pack.mcu_version(), korvane.RelayMalformed, -7,
                                          ("any", "-7")),
    "relay answer without its frame": ("status 1", lambda b: b.pack.mcu_version(), korvane.WrongLength, 0,
                                       ("any", "0")),
}


@pytest.mark.parametrize("fault, request_, cls, code, sentence_key", FAULTS.values(), ids=FAULTS.keys())
def test_fault_raises_its_class(sim: Simulator, board: korvane.Board, fault: str,
                                request_: Callable[[korvane.Board], Any], cls: Type[korvane.KorvaneError],
                                code: int, sentence_key: Tuple[str, str]) -> None:
    sim.command(fault)
    with pytest.raises(cls) as raised:
        request_(board)
    error = raised.value
    assert type(error) is cls
    assert error.code == code
    sentence = table_sentences()[sentence_key].replace("{status}", str(code))
    assert error.sentence == sentence
    assert str(error) == f"{error.operation}: {sentence} ({code})"
    if cls is korvane.Refused:
        assert isinstance(error, korvane.Refused) and error.status == code


def test_the_next_request_after_a_fault_succeeds(sim: Simulator, board: korvane.Board) -> None:
    sim.command("no-answer")
    with pytest.raises(korvane.NoAnswer):
        board.wifi()
    assert board.wifi() == korvane.Wifi(True, True, True, True)


# The library's own range checks, and numbers beyond a C int that ctypes
# would otherwise cut down to 32 bits (2**32 + 30 to 30) and send.
OUT_OF_RANGE: Dict[str, Callable[[korvane.Board], Any]] = {
    "watchdog timeout 2": lambda b: b.set_watchdog(timeout=2),
    "watchdog timeout 2**32 + 30": lambda b: b.set_watchdog(timeout=2**32 + 30),
    "wwan 3": lambda b: b.sim(3),
    "alarm hour 24": lambda b: b.set_alarm_time(24, 0),
    "delay index 8": lambda b: b.set_delay_times(power_off=8),
    "gsensor count 128": lambda b: b.gsensor.read(29, 128),
    "gsensor count 2**32 + 6": lambda b: b.gsensor.read(50, 2**32 + 6),
    "gsensor register 58": lambda b: b.gsensor.read(58),
    "gsensor write to register 0": lambda b: b.gsensor.write(0, b"\x01"),
    "gsensor write of 65 bytes": lambda b: b.gsensor.write(45, bytes(65)),
    "gsensor write of nothing": lambda b: b.gsensor.write(45, b""),
    "poe port 9": lambda b: b.poe.port_consumption(9),
    "pack delay time 6": lambda b: b.pack.set_delay_time(6),
}


@pytest.mark.parametrize("request_", OUT_OF_RANGE.values(), ids=OUT_OF_RANGE.keys())
def test_out_of_range_sends_nothing(board: korvane.Board, request_: Callable[[korvane.Board], Any]) -> None:
    before = (board.watchdog(), board.bluetooth())
    with pytest.raises(korvane.OutOfRange) as raised:
        request_(board)
    assert raised.value.code == -6
    assert isinstance(raised.value, ValueError)
    assert (board.watchdog(), board.bluetooth()) == before


def test_not_an_integer_is_a_type_error(board: korvane.Board) -> None:
    with pytest.raises(TypeError):
        board.set_watchdog(timeout=30.5)  # type: ignore[arg-type]
    assert board.watchdog().timeout == 60


# Every argument is checked before the first frame: nothing at all is written,
# neither a read of the group nor an earlier field's setting.
BAD_ARGUMENTS: Dict[str, Tuple[Callable[[korvane.Board], Any], Type[Exception]]] = {
    "watchdog switch 2 with a good timeout": (lambda b: b.set_watchdog(enabled=2, timeout=200),  # type: ignore[arg-type]
                                              TypeError),
    "watchdog timeout 2 with a good switch": (lambda b: b.set_watchdog(enabled=True, timeout=2), korvane.OutOfRange),
    "group field 'no'": (lambda b: b.set_wwan(wwan1="no"), TypeError),  # type: ignore[arg-type]
    "group field 2": (lambda b: b.set_wwan(wwan1=2), TypeError),  # type: ignore[arg-type]
    "group field 1 beside a good one": (lambda b: b.set_leds(led1=True, led2=1), TypeError),  # type: ignore[arg-type]
    "delay index 8 beside a switch": (lambda b: b.set_delay_times(power_off=8, delay_on=True), korvane.OutOfRange),
    "switch 2**32": (lambda b: b.set_bluetooth(2**32), TypeError),  # type: ignore[arg-type]
    "switch 'on'": (lambda b: b.set_rtc_alarm("on"), TypeError),  # type: ignore[arg-type]
    "pack output 0": (lambda b: b.pack.set_outputs(mdo1=0), TypeError),  # type: ignore[arg-type]
    "gsensor data as a bare int": (lambda b: b.gsensor.write(1, 5), TypeError),  # type: ignore[arg-type]
    "gsensor data as a list": (lambda b: b.gsensor.write(1, [1, 2]), TypeError),  # type: ignore[arg-type]
}


@pytest.mark.parametrize("request_, error", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments_send_nothing(board: korvane.Board, writes: Writes,
                                    request_: Callable[[korvane.Board], Any], error: Type[Exception]) -> None:
    writes.since_last(board)
    with pytest.raises(error):
        request_(board)
    assert writes.since_last(board) == []


def test_a_closed_board_refuses_every_call_its_parts_and_handlers(board: korvane.Board, writes: Writes) -> None:
    queue = board.events()
    board.close()
    calls: Dict[str, Callable[[], Any]] = {
        "reading": board.supply_voltage,
        "group": board.wwan,
        "setting": lambda: board.set_usb(True),
        "pack": board.pack.mcu_version,
        "poe": board.poe.powered_ports,
        "gsensor": board.gsensor.axes,
        "handler": lambda: board.on_alarm(print),
        "removing a handler": lambda: board.on_battery(None),
        "queue": board.events,
    }
    for name, call in calls.items():
        with pytest.raises(korvane.BoardClosed) as raised:
            call()
        assert isinstance(raised.value, korvane.NotConnected), name
    assert queue.closed
    with korvane.connect() as again:
        assert writes.since_last(again) == []  # the closed board wrote nothing


def test_a_port_that_cannot_be_opened_is_an_os_error(tmp_path: Path) -> None:
    missing = tmp_path / "ttyUSB9"
    with pytest.raises(korvane.PortUnavailable) as raised:
        korvane.connect(port=missing)
    error = raised.value
    assert isinstance(error, OSError) and isinstance(error, korvane.NotConnected)
    assert (error.errno, error.filename, error.code) == (errno.ENOENT, str(missing), -1)
    assert str(error) == (f"Connect: cannot open {missing}: No such file or directory; no such device "
                          "(KORVANE_PORT names the board's device when it is not /dev/ttyS5)")
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), copy.errno, str(copy)) == (korvane.PortUnavailable, errno.ENOENT, str(error))
    # A refused connect leaves nothing behind: the next one works.
    with pytest.raises(korvane.PortUnavailable):
        korvane.connect(port=missing)


def _stale_socket(path: Path) -> str:
    """A socket left behind by a daemon that is gone: bound, then closed."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.bind(str(path))
    return str(path)


def _raises(port: str, code: int, filename: str, message: str) -> None:
    with pytest.raises(korvane.PortUnavailable) as raised:
        korvane.connect(port=port)
    error = raised.value
    assert (error.errno, error.filename, str(error)) == (code, filename, message)
    assert str(pickle.loads(pickle.dumps(error))) == message


def test_each_port_error_names_its_cause(tmp_path: Path) -> None:
    """The same causes as the command-line tool's, from the same table."""
    stale = _stale_socket(tmp_path / "stale.sock")
    plain = tmp_path / "passwd"  # no serial device, and writable by this user
    plain.write_text("")
    rows = [
        (str(plain), errno.ENOTTY, str(plain),
         f"Connect: cannot open {plain}: Inappropriate ioctl for device; not a serial device"),
        ("/dev", errno.EISDIR, "/dev", "Connect: cannot open /dev: Is a directory; not a serial device"),
        (stale, errno.ECONNREFUSED, stale,
         f"Connect: korvaned does not answer at {stale} (systemctl status korvaned tells why)"),
    ]
    for row in rows:
        _raises(*row)


@pytest.mark.skipif(not os.environ.get("KORVANED"), reason="korvaned is not built")
def test_a_daemon_without_its_line_says_so(tmp_path: Path) -> None:
    served = str(tmp_path / "board.sock")
    daemon = subprocess.Popen([os.environ["KORVANED"], "--port", str(tmp_path / "ttyUSB9"), "--socket", served],
                              stderr=subprocess.PIPE, text=True)
    try:
        assert daemon.stderr is not None
        for line in daemon.stderr:
            if "cannot open the line" in line:
                break
        else:
            pytest.fail("korvaned ended before it served its socket")
        _raises(served, errno.ENOENT, served,
                f"Connect: korvaned at {served} has no line: No such file or directory "
                "(journalctl -u korvaned tells more)")
    finally:
        daemon.terminate()
        daemon.communicate(timeout=WAIT_SECONDS)


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to run as another user")
def test_a_port_without_permission_names_the_group(sim: Simulator) -> None:
    code = ("import korvane\n"
            "try:\n    korvane.connect(port=%r)\n"
            "except OSError as error:\n    print(error.errno, error)\n" % sim.port)
    package = str(Path(korvane.__file__).resolve().parents[1])
    result = subprocess.run([sys.executable, "-c", code], user=65534, capture_output=True, text=True,
                            timeout=WAIT_SECONDS * 3, cwd="/",
                            env={**os.environ, "PYTHONPATH": package, "PYTHONPYCACHEPREFIX": "/tmp/korvane-nobody"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(f"{errno.EACCES} Connect: cannot open {sim.port}: Permission denied; ")
    assert "dialout" in result.stdout


def test_a_busy_port_names_its_holder(sim: Simulator) -> None:
    package = str(Path(korvane.__file__).resolve().parents[1])
    holder = subprocess.Popen([sys.executable, "-c", "import sys, time, korvane; board = korvane.connect(sys.argv[1]); "
                               "print('connected', flush=True); time.sleep(60)", sim.port],
                              stdout=subprocess.PIPE, text=True, env={**os.environ, "PYTHONPATH": package})
    try:
        assert holder.stdout is not None and holder.stdout.readline() == "connected\n"
        with pytest.raises(korvane.PortUnavailable) as raised:
            korvane.connect(port=sim.port)
        assert raised.value.errno == errno.EBUSY
        assert f"cannot open {sim.port}: Device or resource busy; the port is in use by " in str(raised.value)
        assert f"PID {holder.pid} ({Path(sys.executable).name[:15]})" in str(raised.value)
    finally:
        holder.kill()
        holder.wait()
        assert holder.stdout is not None
        holder.stdout.close()
    # Killed, the holder could not clear the port's exclusive mode; the board
    # clears it once it sees that nobody holds the line any more, which takes
    # its thread a moment after the holder has gone.
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        try:
            board = korvane.connect(port=sim.port)
            break
        except korvane.PortUnavailable:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.02)
    with board:  # free again
        assert board.mcu_version() == 7


def test_no_answer_is_a_timeout_error() -> None:
    assert issubclass(korvane.NoAnswer, TimeoutError)


def test_not_connected(sim: Simulator, monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.setenv("KORVANE_PORT", os.fspath(tmp_path / "nothing"))
    with pytest.raises(korvane.NotConnected) as raised:
        korvane.connect()
    assert raised.value.sentence == table_sentences()[("connect", "-1")]

    monkeypatch.setenv("KORVANE_PORT", sim.port)
    board = korvane.connect()
    with pytest.raises(korvane.AlreadyConnected) as second:
        korvane.connect()
    assert isinstance(second.value, korvane.KorvaneError)
    board.close()
    with pytest.raises(korvane.NotConnected) as raised:
        board.mcu_version()
    assert raised.value.sentence == table_sentences()[("any", "-1")]
    board.close()
    # A closed board lets the next one connect.
    with korvane.connect() as again:
        assert again.mcu_version() == 7


# Codes the simulated board cannot bring about: the class and sentence of each.
CODES = [
    (-2, "GetMCUVersion", korvane.WriteFailed, ("any", "-2")),
    (-5, "Connect", korvane.ThreadFailed, ("any", "-5")),
    (-8, "ExBat_GetMCUVersion", korvane.RelayCRC, ("any", "-8")),
    (-13, "GetMCUVersion", korvane.NullPointer, ("any", "-13")),
    (255, "ExBat_SetMDOControl", korvane.Refused, ("set", "2..255")),
]


@pytest.mark.parametrize("code, operation, cls, sentence_key", CODES)
def test_codes_without_a_fault(code: int, operation: str, cls: Type[korvane.KorvaneError],
                               sentence_key: Tuple[str, str]) -> None:
    error = errors.error_for(code, operation)
    assert type(error) is cls and error.code == code and error.operation == operation
    assert error.sentence == table_sentences()[sentence_key].replace("{status}", str(code))
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is cls and str(copy) == str(error)
