"""The board's events, delivered to Python callables and to event queues.

The library keeps one callback pointer per event and calls it on a
short-lived thread of its own for every event. Each of the five events has
one ctypes callback object here, created once and kept for the life of the
process: the library may still be calling it on one of its threads when a
handler is replaced or removed, so it must never be freed. The library's
pointer is set while anything listens to the event and cleared otherwise.

An exception raised by a handler leaves the callback object and is reported
by ctypes through ``sys.unraisablehook`` (by default a traceback on standard
error), which is Python's channel for exceptions that have no caller to go
to; the library's thread and later events are not affected.
"""

from __future__ import annotations

import queue
import threading
import time
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Tuple

from . import _native
from .values import Event, EventKind, PackAlarm, SystemAlarm

Handler = Callable[..., object]


class _Channel:
    """One of the library's five callback registrations."""

    def __init__(self, kind: EventKind, register: str, decode: Optional[Callable[[int], int]]) -> None:
        self.kind = kind
        self._register = register
        self._decode = decode
        self._handler: Optional[Handler] = None
        self._queues: Tuple["EventQueue", ...] = ()
        self._registered = False
        if decode is None:
            self._thunk: Any = _native.KeyCallback(self._key)
        else:
            self._thunk = _native.ValueCallback(self._value)

    def __repr__(self) -> str:
        return f"<korvane {self.kind.value} handler {self._handler!r}>"

    # On the library's callback threads.
    def _key(self) -> None:
        self._deliver(None, ())

    def _value(self, raw: int) -> None:
        assert self._decode is not None
        value = self._decode(raw)
        self._deliver(value, (value,))

    def _deliver(self, value: Optional[int], arguments: Tuple[int, ...]) -> None:
        event = Event(self.kind, value, time.time())
        for events in self._queues:
            events._put(event)
        handler = self._handler
        if handler is not None:
            handler(*arguments)

    # On the host's threads, under _lock.
    def set_handler(self, handler: Optional[Handler]) -> None:
        if handler is not None and not callable(handler):
            raise TypeError(f"an event handler must be callable or None, not {type(handler).__name__}")
        self._handler = handler
        self._update()

    def add_queue(self, events: "EventQueue") -> None:
        self._queues = self._queues + (events,)
        self._update()

    def remove_queue(self, events: "EventQueue") -> None:
        self._queues = tuple(q for q in self._queues if q is not events)
        self._update()

    def _update(self) -> None:
        wanted = self._handler is not None or bool(self._queues)
        if wanted != self._registered:
            # A callback type called with nothing is its null pointer.
            _native.export(self._register)(self._thunk if wanted else type(self._thunk)())
            self._registered = wanted


_lock = threading.Lock()
_channels: Dict[EventKind, _Channel] = {}


def _channel(kind: EventKind) -> _Channel:
    channel = _channels.get(kind)
    if channel is None:
        register, decode = _REGISTRATIONS[kind]
        channel = _channels[kind] = _Channel(kind, register, decode)
    return channel


def _int(raw: int) -> int:
    return raw


_REGISTRATIONS: Dict[EventKind, Tuple[str, Optional[Callable[[int], int]]]] = {
    EventKind.SLEEP_KEY: ("RegisterKeyCallBackFunction", None),
    EventKind.ALARM: ("RegisterSystemAlarmCallBackFunction", SystemAlarm),
    EventKind.BATTERY: ("RegisterBatteryCallBackFunction", _int),
    EventKind.PACK_ALARM: ("ExBat_RegisterBatteryCallBackFunction", PackAlarm),
    EventKind.PORT_CHANGE: ("RegisterPortChangeEvent", _int),
}


def set_handler(kind: EventKind, handler: Optional[Handler]) -> None:
    """Makes handler the one callable of an event (None removes it)."""
    with _lock:
        _channel(kind).set_handler(handler)


def clear_handlers() -> None:
    """Removes every event's handler."""
    with _lock:
        for kind in EventKind:
            _channel(kind).set_handler(None)


class EventQueue:
    """The events of the chosen kinds, from its creation until it is closed,
    in the order they arrived.

    Iterating waits for each next event and ends when the queue is closed::

        with board.events() as events:
            for event in events:
                print(event.kind, event.value)

    ``get(timeout)`` waits at most timeout seconds and returns None when no
    event came. Events collect until they are taken: take them or close the
    queue.
    """

    def __init__(self, kinds: Iterable[EventKind]) -> None:
        self._items: "queue.Queue[Optional[Event]]" = queue.Queue()
        self._kinds: List[EventKind] = list(dict.fromkeys(kinds))
        self._closed = False
        with _lock:
            for kind in self._kinds:
                _channel(kind).add_queue(self)

    def _put(self, event: Event) -> None:
        if not self._closed:
            self._items.put(event)

    def get(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event; None after timeout seconds without one, or once closed."""
        if self._closed and self._items.empty():
            return None
        try:
            return self._items.get(timeout=timeout)
        except queue.Empty:
            return None

    def close(self) -> None:
        """Stops collecting events and ends the iteration; events already
        collected can still be taken with get()."""
        with _lock:
            if self._closed:
                return
            self._closed = True
            for kind in self._kinds:
                _channel(kind).remove_queue(self)
        self._items.put(None)

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._closed

    def __iter__(self) -> Iterator[Event]:
        while True:
            event = self.get()
            if event is None:
                return
            yield event

    def __enter__(self) -> "EventQueue":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
