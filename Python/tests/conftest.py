"""A simulated board for every test: korvane-sim serving a pseudo-terminal
that the library opens through KORVANE_PORT, controlled on its standard
input.

KORVANE_SIM names the simulator (default: korvane-sim on PATH) and
KORVANE_LIBRARY the library under test; ctest sets both from the build.
"""

from __future__ import annotations

import logging
import os
import queue
import re
import shutil
import subprocess
import threading
from typing import Iterator, List, Optional

import pytest

import korvane

# How long a test waits for the simulator or for an event before it fails.
WAIT_SECONDS = 10.0


class Simulator:
    """One korvane-sim in serve mode."""

    def __init__(self, program: str) -> None:
        self._process = subprocess.Popen(
            [program, "--quiet"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            bufsize=1,
        )
        self._lines: "queue.Queue[Optional[str]]" = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        first = self._line()
        found = re.match(r"board on (\S+)", first)
        if not found:
            self.close()
            raise RuntimeError(f"korvane-sim did not say where the board is: {first!r}")
        self.port = found.group(1)

    def _read(self) -> None:
        assert self._process.stdout is not None
        for line in self._process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def _line(self) -> str:
        try:
            line = self._lines.get(timeout=WAIT_SECONDS)
        except queue.Empty:
            raise RuntimeError("korvane-sim said nothing in time") from None
        if line is None:
            raise RuntimeError("korvane-sim ended")
        return line

    def command(self, line: str) -> str:
        """Runs a control command; its report. A refused command fails the test."""
        assert self._process.stdin is not None
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()
        while True:
            reply = self._line()
            if reply.startswith("ok: "):
                return reply[4:]
            if reply.startswith("error: "):
                raise AssertionError(f"korvane-sim refused {line!r}: {reply}")

    def commands(self, lines: List[str]) -> None:
        """Runs control commands back to back: all are written at once, then
        their reports are read. A refused command fails the test."""
        assert self._process.stdin is not None
        self._process.stdin.write("".join(line + "\n" for line in lines))
        self._process.stdin.flush()
        for line in lines:
            while True:
                reply = self._line()
                if reply.startswith("ok: "):
                    break
                if reply.startswith("error: "):
                    raise AssertionError(f"korvane-sim refused {line!r}: {reply}")

    def close(self) -> None:
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        for stream in (self._process.stdin, self._process.stdout):
            if stream is not None:
                stream.close()


def simulator_program() -> str:
    program = os.environ.get("KORVANE_SIM") or shutil.which("korvane-sim")
    if not program:
        raise RuntimeError("set KORVANE_SIM to the korvane-sim program")
    return program


@pytest.fixture
def sim() -> Iterator[Simulator]:
    simulator = Simulator(simulator_program())
    yield simulator
    simulator.close()


@pytest.fixture
def board(sim: Simulator, monkeypatch: pytest.MonkeyPatch) -> Iterator[korvane.Board]:
    monkeypatch.setenv("KORVANE_PORT", sim.port)
    with korvane.connect() as connected:
        yield connected



class Writes(logging.Handler):
    """The frames the library writes, as its trace (logger korvane.trace)
    shows them: "Write => f1 ..."."""

    MCU_VERSION_REQUEST = "Write => f1 00 02 01 ac f2"

    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self._lines: "queue.Queue[str]" = queue.Queue()

    def emit(self, record: logging.LogRecord) -> None:
        line = record.getMessage()
        if line.startswith("Write => "):
            self._lines.put(line)

    def since_last(self, board: korvane.Board) -> List[str]:
        """The frames written since the last call: a version request marks
        the end, since the trace reaches logging on a thread of its own."""
        assert board.mcu_version() == 7
        written: List[str] = []
        while True:
            line = self._lines.get(timeout=WAIT_SECONDS)
            if line == self.MCU_VERSION_REQUEST:
                return written
            written.append(line)


@pytest.fixture
def writes() -> Iterator[Writes]:
    logger = logging.getLogger("korvane.trace")
    handler = Writes()
    level = logger.level
    logger.setLevel(logging.DEBUG)
    logger.addHandler(handler)
    yield handler
    logger.removeHandler(handler)
    logger.setLevel(level)
