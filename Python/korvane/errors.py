"""The library's result codes as exceptions.

Every failed request raises the class of its result code. Each carries the
code, the name of the library function that returned it and the sentence
that the command-line tool ``korvane`` prints for it: both read the same
table, ``result_codes.tsv`` (its header comment tells the format). A
sentence depends on what was asked: a setting, a request to the battery
pack through the relay, or the connection have sentences of their own for
some codes.
"""

from __future__ import annotations

import importlib.resources
import os
import re
from typing import Dict, List, NamedTuple, Optional, Tuple, Type

OK = 1
WRONG_LENGTH = 0
NOT_CONNECTED = -1
WRITE_FAILED = -2
NO_ANSWER = -4
THREAD_FAILED = -5
OUT_OF_RANGE = -6
RELAY_MALFORMED = -7
RELAY_CRC = -8
NULL_POINTER = -13

_RANGE = re.compile(r"^(-?\d+)\.\.(-?\d+)$")


class _Row(NamedTuple):
    context: str
    first: int
    last: int
    sentence: str


def _parse_codes(text: str) -> List[_Row]:
    """The rows of the table's text."""
    rows = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) != 4:
            raise ValueError(f"result_codes.tsv:{number}: want context, code, name and sentence separated by tabs")
        context, code, _name, meaning = fields
        span = _RANGE.match(code)
        first, last = (int(span.group(1)), int(span.group(2))) if span else (int(code), int(code))
        rows.append(_Row(context, first, last, meaning))
    return rows


_CODES = _parse_codes(importlib.resources.files("korvane").joinpath("result_codes.tsv").read_text(encoding="utf-8"))


def _contexts(operation: str) -> Tuple[str, ...]:
    """The table's contexts for a library function, the most particular first."""
    if operation == "Connect":
        return ("connect", "any")
    relay = operation.startswith("ExBat_")
    setting = operation[len("ExBat_") if relay else 0:].startswith("Set")
    return ("set",) * setting + ("relay",) * relay + ("any",)


def sentence(code: int, operation: str = "") -> str:
    """What a result code of a library function means, as the command-line
    tool says it (without the code)."""
    for context in _contexts(operation):
        for row in _CODES:
            if row.context == context and row.first <= code <= row.last:
                return row.sentence.replace("{status}", str(code))
    return "unknown result code"


class KorvaneError(Exception):
    """A request of the library failed.

    Attributes: ``code`` the library's result code, ``sentence`` what it
    means, ``operation`` the library function that returned it.
    """

    code: int
    sentence: str
    operation: str

    def __init__(self, code: int, operation: str = "") -> None:
        self.code = code
        self.sentence = sentence(code, operation)
        self.operation = operation
        super().__init__(str(self))

    def __str__(self) -> str:
        prefix = f"{self.operation}: " if self.operation else ""
        return f"{prefix}{self.sentence} ({self.code})"

    def __reduce__(self) -> Tuple[type, Tuple[int, str]]:
        return (type(self), (self.code, self.operation))


class WrongLength(KorvaneError):
    """0: an answer of the wrong length; for a setting also a refusal with status 0."""


class Refused(KorvaneError):
    """2 to 255: the MCU refused a setting with this status byte (also in ``status``)."""

    @property
    def status(self) -> int:
        """The MCU's status byte."""
        return self.code


class NotConnected(KorvaneError):
    """-1: no port is open (at connect: the port could not be opened or configured)."""


class PortUnavailable(NotConnected, OSError):
    """-1 at connect: no line. An ``OSError`` with the system's ``errno`` and
    ``strerror``, and in ``filename`` the port's path (or the socket of the
    daemon that gave no line). The message says the cause, as the
    command-line tool does: no such device, a missing permission, not a
    serial device, a port in use, a daemon that does not answer or has no
    line."""

    def __init__(self, error: int, path: str, hint: str = "", message: str = "") -> None:
        super().__init__(NOT_CONNECTED, "Connect")
        self.errno = error
        self.strerror = os.strerror(error)
        self.filename = path
        self.hint = hint
        self.message = message

    def __str__(self) -> str:
        if getattr(self, "message", ""):
            return f"Connect: {self.message}"
        hint = f"; {self.hint}" if getattr(self, "hint", "") else ""
        return f"Connect: cannot open {self.filename}: {self.strerror}{hint}"

    def __reduce__(self) -> Tuple[type, Tuple[int, str, str, str]]:  # type: ignore[override]
        return (type(self), (self.errno, self.filename, self.hint, self.message))


def open_failure_sentence(context: str, error: int, path: str) -> str:
    """Why Connect got no line, in the words of the table's "port" rows (a
    port it could not open) or "daemon" rows (korvaned's refusal or silence),
    by the system's error code; empty when no row words it."""
    for row in _CODES:
        if row.context == context and row.first <= error <= row.last:
            return row.sentence.replace("{path}", path).replace("{reason}", os.strerror(error))
    return ""


class StateError(KorvaneError, RuntimeError):
    """A call that the board's state does not allow; nothing was sent.
    ``code`` is -1, the library's "no port open", with its sentence; the
    message says what is wrong."""

    def __init__(self, message: str) -> None:
        self.message = message
        super().__init__(NOT_CONNECTED)

    def __str__(self) -> str:
        return getattr(self, "message", "")

    def __reduce__(self) -> Tuple[type, Tuple[str]]:  # type: ignore[override]
        return (type(self), (self.message,))


class AlreadyConnected(StateError):
    """connect() while a board is connected in this process."""


class BoardClosed(StateError, NotConnected):
    """A call on a board (its parts, handlers or queues) after close()."""


class WriteFailed(KorvaneError):
    """-2: the request could not be written to the port."""


class NoAnswer(KorvaneError, TimeoutError):
    """-4: no answer in time (1000 ms; 2000 ms for the battery pack)."""


class ThreadFailed(KorvaneError):
    """-5: connect could not start the receive thread."""


class OutOfRange(KorvaneError, ValueError):
    """-6: an argument is out of range; nothing was sent."""


class RelayMalformed(KorvaneError):
    """-7: the battery pack's relayed answer is malformed or answers another item."""


class RelayCRC(KorvaneError):
    """-8: the CRC of the battery pack's relayed answer does not match."""


class NullPointer(KorvaneError):
    """-13: a required pointer was null; nothing was sent."""


_CLASSES: Dict[int, Type[KorvaneError]] = {
    WRONG_LENGTH: WrongLength,
    NOT_CONNECTED: NotConnected,
    WRITE_FAILED: WriteFailed,
    NO_ANSWER: NoAnswer,
    THREAD_FAILED: ThreadFailed,
    OUT_OF_RANGE: OutOfRange,
    RELAY_MALFORMED: RelayMalformed,
    RELAY_CRC: RelayCRC,
    NULL_POINTER: NullPointer,
}


def error_for(code: int, operation: str = "") -> KorvaneError:
    """The exception for a result code other than 1."""
    cls: Optional[Type[KorvaneError]] = _CLASSES.get(code)
    if cls is None:
        cls = Refused if 2 <= code <= 255 else KorvaneError
    return cls(code, operation)


def check(code: int, operation: str) -> None:
    """Raises the exception of a result code unless it is 1 (success)."""
    if code != OK:
        raise error_for(code, operation)
