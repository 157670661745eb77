"""The board's events, delivered to Python callables and to event queues.

The library keeps one callback pointer per event of the board and calls it on a thread
of its own for every event, one at a time, in the order the board sent the events,
whatever their kind: every handler and queue sees its events in that order, never two
at once, and a handler that takes long holds up the events after it. Each of the five events has
one ctypes callback object here, created once and kept for the life of the
process: the library may still be calling it on one of its threads when a
handler is replaced or removed, so it must never be freed. The library's
pointer is set while anything listens to the event and cleared otherwise.

An exception raised by a handler leaves the callback object and is reported
by ctypes through ``sys.unraisablehook`` (by default a traceback on standard
error), which is Python's channel for exceptions that have no caller to go
to; the library's thread and later events are not affected.

"lost" and "restored" are the library's own: it writes a line into its trace
when the line goes away and when it has it again, and the package's trace
thread delivers them (see ``_trace``). There is no callback of the library
for them, and the library's 86 functions stay as they are.
"""

from __future__ import annotations

import collections
import sys
import threading
import time
from typing import Any, Callable, Deque, Dict, Iterable, Iterator, List, Optional, Tuple, Union, cast

from . import _native
from .values import Event, EventKind, PackAlarm, SystemAlarm

Handler = Callable[..., object]


class _Channel:
    """One of the library's five callback registrations."""

    def __init__(self, kind: EventKind, register: Optional[str], decode: Optional[Callable[[int], int]]) -> None:
        self.kind = kind
        self._register = register
        self._decode = decode
        self._handler: Optional[Handler] = None
        self._queues: Tuple["EventQueue", ...] = ()
        self._registered = False
        if register is None:
            self._thunk: Any = None  # delivered by the package itself
        elif decode is None:
            self._thunk = _native.KeyCallback(self._key)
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
        if self._register is not None and wanted != self._registered:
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


_REGISTRATIONS: Dict[EventKind, Tuple[Optional[str], Optional[Callable[[int], int]]]] = {
    EventKind.SLEEP_KEY: ("RegisterKeyCallBackFunction", None),
    EventKind.ALARM: ("RegisterSystemAlarmCallBackFunction", SystemAlarm),
    EventKind.BATTERY: ("RegisterBatteryCallBackFunction", _int),
    EventKind.PACK_ALARM: ("ExBat_RegisterBatteryCallBackFunction", PackAlarm),
    EventKind.PORT_CHANGE: ("RegisterPortChangeEvent", _int),
    EventKind.LOST: (None, _int),
    EventKind.RESTORED: (None, None),
}


def line_changed(lost: bool, error: int = 0) -> None:
    """The library lost its line (with the system's error code) or has it
    again: delivered as the events "lost" and "restored", on the trace
    thread. A handler's exception is reported as the library's callbacks'
    are, and the trace goes on."""
    channel = _channel(EventKind.LOST if lost else EventKind.RESTORED)
    try:
        if lost:
            channel._value(error)
        else:
            channel._key()
    except Exception:  # noqa: BLE001 - the handler's, reported like a callback's
        sys.unraisablehook(cast(Any, _Unraisable(sys.exc_info(), channel)))


class _Unraisable:
    """What sys.unraisablehook takes, for an exception of a handler."""

    def __init__(self, info: Any, channel: _Channel) -> None:
        self.exc_type, self.exc_value, self.exc_traceback = info
        self.err_msg = "Exception ignored in a korvane handler"
        self.object = channel


def set_handler(kind: EventKind, handler: Optional[Handler]) -> None:
    """Makes handler the one callable of an event (None removes it)."""
    with _lock:
        _channel(kind).set_handler(handler)


def clear_handlers() -> None:
    """Removes every event's handler."""
    with _lock:
        for kind in EventKind:
            _channel(kind).set_handler(None)


# What board.events() takes: one kind (an EventKind or its value, "alarm"),
# several, or None for all.
EventKinds = Union[EventKind, str, Iterable[Union[EventKind, str]]]

# Events a queue holds for its consumer before it drops further ones.
DEFAULT_QUEUE_SIZE = 1000


def _kinds(kinds: Optional[EventKinds]) -> List[EventKind]:
    if kinds is None:
        return list(EventKind)
    if isinstance(kinds, (EventKind, str)):
        kinds = [kinds]
    chosen = []
    for kind in kinds:
        try:
            chosen.append(EventKind(kind))
        except ValueError:
            allowed = ", ".join(repr(k.value) for k in EventKind)
            raise ValueError(f"unknown event kind {kind!r}; the kinds are {allowed}") from None
    return list(dict.fromkeys(chosen))


class EventQueue:
    """The events of the chosen kinds, from its creation until it is closed,
    in the order the board sent them ("lost" and "restored" as the trace
    reports them).

    Iterating waits for each next event and ends when the queue is closed::

        with board.events("alarm") as events:
            for event in events:
                print(event.kind, event.value)

    ``get(timeout)`` waits at most timeout seconds and returns None when no
    event came. The queue holds at most ``maxsize`` events that nobody took;
    it drops further ones and counts them in ``dropped``. Closing it (or its
    board) ends every consumer's loop and wait.
    """

    def __init__(self, kinds: Optional[EventKinds] = None, maxsize: int = DEFAULT_QUEUE_SIZE) -> None:
        if isinstance(maxsize, (EventKind, str)):
            # events("alarm", "port_change"): a second kind where maxsize goes.
            given = [k.value if isinstance(k, EventKind) else k for k in _kinds(kinds)] if kinds else []
            given.append(maxsize.value if isinstance(maxsize, EventKind) else maxsize)
            raise ValueError(f"several event kinds go in one list: events({given!r}); "
                             f"the second argument is maxsize")
        if isinstance(maxsize, bool) or not isinstance(maxsize, int) or maxsize < 1:
            raise ValueError(f"maxsize must be a whole number of at least 1, not {maxsize!r}")
        self._kinds = _kinds(kinds)
        self._maxsize = maxsize
        self._items: Deque[Event] = collections.deque()
        self._changed = threading.Condition()
        self._closed = False
        self._dropped = 0
        # Called after each event queued and at close (korvane.aio wakes its
        # loop with it); on the library's threads.
        self._on_change: Optional[Callable[[], None]] = None
        with _lock:
            for kind in self._kinds:
                _channel(kind).add_queue(self)

    def _put(self, event: Event) -> None:
        with self._changed:
            if self._closed:
                return
            if len(self._items) >= self._maxsize:
                self._dropped += 1
                return
            self._items.append(event)
            self._changed.notify()
        if self._on_change is not None:
            self._on_change()

    def get(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event; None after timeout seconds without one, or once the
        queue is closed and empty."""
        with self._changed:
            self._changed.wait_for(lambda: self._items or self._closed, timeout)
            return self._items.popleft() if self._items else None

    def close(self) -> None:
        """Stops collecting events and ends every iteration and wait; events
        already collected can still be taken with get()."""
        with _lock:
            if self._closed:
                return
            for kind in self._kinds:
                _channel(kind).remove_queue(self)
            with self._changed:
                self._closed = True
                self._changed.notify_all()
        if self._on_change is not None:
            self._on_change()

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return self._closed

    @property
    def maxsize(self) -> int:
        """The most events it holds that nobody took."""
        return self._maxsize

    @property
    def dropped(self) -> int:
        """Events dropped because the queue was full."""
        return self._dropped

    def __len__(self) -> int:
        return len(self._items)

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
