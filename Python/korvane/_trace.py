"""The library's trace, routed into ``logging``.

At each connect the package asks the library (through ``KORVANE_TRACE``)
to write its trace into a pipe of ours instead of the program's standard
output; a thread reads it and logs every line as one DEBUG record of the
logger ``korvane.trace``. The library's sink ends with the connection, and
so does the thread. A few lines also tell the package something: why the
port could not be opened, how many events the library's queue dropped, and
when the line went away and came back (the events "lost" and "restored":
the library has no callback for them, and its functions stay as they are).
"""

from __future__ import annotations

import logging
import os
import re
import sys
import threading
from typing import BinaryIO, Iterator, Optional

from . import events

if sys.platform != "win32":
    import fcntl

logger = logging.getLogger("korvane.trace")

TRACE_VARIABLE = "KORVANE_TRACE"

# The pipe's size, as much as fs.pipe-max-size allows by default.
_PIPE_BYTES = 1 << 20

_OPEN_FAILED = re.compile(r"CreateFile failed with error (\d+)\.")
_LOST = re.compile(r"Line lost with error (-?\d+)\.")
_RESTORED = "Line restored."
_DROPPED = re.compile(r"EventQueue is full: (\d+) callbacks and (\d+) PoE_EventPortChange responses dropped")


class TraceReader:
    """One connection's trace: the pipe the library writes and the thread
    that logs it."""

    def __init__(self) -> None:
        self.open_error: Optional[int] = None  # the system's error code of a failed open
        self.dropped_callbacks = 0
        self.line_up = True  # no "Line lost" since the connect, or a "Line restored." after it
        self._read_end: Optional[int] = None
        self._write_end: Optional[int] = None
        self._thread: Optional[threading.Thread] = None
        if sys.platform != "win32":
            self._read_end, self._write_end = os.pipe()
            # Room for bursts while this thread waits for the interpreter: what
            # the pipe cannot take in 10 ms the library drops.
            if hasattr(fcntl, "F_SETPIPE_SZ"):
                try:
                    fcntl.fcntl(self._write_end, fcntl.F_SETPIPE_SZ, _PIPE_BYTES)
                except OSError:
                    pass  # above the system's limit: the default size

    @property
    def reads_trace(self) -> bool:
        """True where the library's trace comes through our pipe."""
        return self._read_end is not None

    @property
    def target(self) -> str:
        """The value of KORVANE_TRACE for the Connect: our pipe, or nowhere
        where the library's C runtime does not share our descriptors."""
        return "off" if self._write_end is None else f"fd:{self._write_end}"

    def start(self) -> None:
        """After the Connect: the library holds a descriptor of its own now."""
        if self._write_end is None or self._read_end is None:
            return
        os.close(self._write_end)
        self._write_end = None
        self._thread = threading.Thread(target=self._run, args=(self._read_end,), name="korvane trace", daemon=True)
        self._thread.start()

    def join(self, timeout: float) -> None:
        """Waits (after Disconnect) until everything the library wrote is logged;
        on the trace thread itself (a "lost" handler that closes the board),
        there is nothing to wait for."""
        if self._thread is not None and self._thread is not threading.current_thread():
            self._thread.join(timeout)

    def _run(self, read_end: int) -> None:
        with open(read_end, "rb", buffering=0) as pipe:
            for line in _lines(pipe):
                self._note(line)
                logger.debug("%s", line)

    def _note(self, line: str) -> None:
        failed = _OPEN_FAILED.search(line)
        if failed:
            self.open_error = int(failed.group(1))
        dropped = _DROPPED.search(line)
        if dropped:
            self.dropped_callbacks += int(dropped.group(1))
        lost = _LOST.search(line)
        if lost:
            self.line_up = False
            events.line_changed(True, int(lost.group(1)))
        elif _RESTORED in line:
            self.line_up = True
            events.line_changed(False)


def _lines(pipe: BinaryIO) -> Iterator[str]:
    """The trace's lines without their CR LF, empty ones left out; the text
    after the last line end (the library's "Thread End." has none) comes at
    the end of the stream."""
    pending = b""
    while True:
        chunk = pipe.read(65536)
        if not chunk:
            break
        pending += chunk
        *complete, pending = pending.split(b"\n")
        for raw in complete:
            yield from _text(raw)
    yield from _text(pending)


def _text(raw: bytes) -> Iterator[str]:
    # "Thread End." and the next connection's "Connect to COM6." can share
    # a line; each is a record of its own.
    for piece in raw.replace(b"\r", b"\n").split(b"\n"):
        text = piece.decode("utf-8", "replace").strip()
        if text:
            yield text
