"""Calling the library's request functions: arguments in, result code
checked, out-values read only after a successful call."""

from __future__ import annotations

import ctypes
import dataclasses
import functools
import inspect
import operator
import threading
from typing import Any, Callable, Optional, Tuple, Type, TypeVar

from . import _native
from .errors import OUT_OF_RANGE, BoardClosed, check, error_for

Group = TypeVar("Group")
Class = TypeVar("Class", bound=type)


class Session:
    """What a board and its parts (G-sensor, PoE, pack) share: whether it
    was closed."""

    closed = False


def refuse_when_closed(cls: Class) -> Class:
    """Makes every public method of cls raise BoardClosed, sending nothing,
    once the board of its ``_session`` is closed."""
    for name, member in list(vars(cls).items()):
        if not name.startswith("_") and inspect.isfunction(member) and name != "close":
            setattr(cls, name, _guarded(member))
    return cls


def _guarded(method: Callable[..., Any]) -> Callable[..., Any]:
    @functools.wraps(method)
    def guarded(self: Any, *args: Any, **kwargs: Any) -> Any:
        if self._session.closed:
            raise BoardClosed(f"{method.__name__}: the board is closed; connect() gives a new one")
        return method(self, *args, **kwargs)

    return guarded


def bool_argument(value: Optional[bool], name: str) -> Optional[bool]:
    """An on/off argument: True, False, or None for a field left out. Any
    other value (1, "no") is a TypeError, before anything is sent."""
    if value is not None and not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return value


def check_range(value: Optional[int], lowest: int, highest: int, operation: str) -> Optional[int]:
    """A number argument within lowest..highest (None for a field left out),
    checked before anything is sent: OutOfRange as the library would say."""
    if value is None:
        return None
    if isinstance(value, bool):
        raise TypeError(f"{operation}: a number is needed, not {value!r}")
    number = operator.index(value)
    if not lowest <= number <= highest:
        raise error_for(OUT_OF_RANGE, operation)
    return number

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1


def int_argument(value: Any, operation: str) -> int:
    """value as a C int. ctypes would silently cut a larger number down to
    32 bits (2**32 + 60 becoming 60), so such a number is out of range here
    just as the library's own checks would find it; nothing is sent."""
    number = operator.index(value)
    if not _INT_MIN <= number <= _INT_MAX:
        raise error_for(OUT_OF_RANGE, operation)
    return number


def call(name: str, *inputs: Any) -> None:
    """Runs a request that gives no values back (a setting)."""
    arguments = [int_argument(value, name) for value in inputs]
    check(_native.export(name)(*arguments), name)


def get(name: str, *inputs: Any, count: int = 1) -> Tuple[int, ...]:
    """Runs a query with count int out-values after its inputs; their values."""
    arguments = [int_argument(value, name) for value in inputs]
    outs = [ctypes.c_int(0) for _ in range(count)]
    check(_native.export(name)(*arguments, *[ctypes.byref(out) for out in outs]), name)
    return tuple(out.value for out in outs)


def get1(name: str, *inputs: Any) -> int:
    """Runs a query with a single int out-value; its value."""
    return get(name, *inputs)[0]


# Held from the read to the write of a group that a setter changes in part,
# so that two threads changing fields of one group do not undo each other.
group_lock = threading.RLock()


def merge(cls: Type[Group], read: Callable[[], Group], **changes: Any) -> Group:
    """The group cls with the given fields; when some field is left out (None)
    the group is read first and those fields keep what it holds."""
    given = {name: value for name, value in changes.items() if value is not None}
    if len(given) == len(changes):
        return cls(**given)
    return dataclasses.replace(read(), **given)
