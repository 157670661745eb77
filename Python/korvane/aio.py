"""The board for asyncio.

::

    import korvane.aio

    async def main() -> None:
        async with korvane.aio.connect() as board:
            print(await board.supply_voltage())
            await board.set_wwan(wwan2=False)
            async for event in board.events("alarm"):
                print(event.value)

Every call of the board and of its parts (``board.pack``, ``board.poe``,
``board.gsensor``) is a coroutine: it runs the call of ``korvane.Board`` of
the same name on one worker thread of this board, so calls run one after
another in the order they were awaited and the event loop never waits for
the line. ``await board.run(lambda b: b.pack.status())`` does the same for
any function of the board and keeps its types for a type checker.
``board.events()`` is an asynchronous iterator over the board's events.
Exceptions are those of ``korvane``.
"""

from __future__ import annotations

import asyncio
import concurrent.futures
import functools
import os
from typing import Any, Callable, Generator, Optional, TypeVar, Union

from . import board as _board
from .errors import BoardClosed
from .events import DEFAULT_QUEUE_SIZE, EventKinds, EventQueue
from .values import Event

Result = TypeVar("Result")


class _Part:
    """A synchronous object whose methods are run on the worker thread."""

    def __init__(self, target: Any, worker: concurrent.futures.ThreadPoolExecutor) -> None:
        self._target = target
        self._worker = worker

    def __getattr__(self, name: str) -> Any:
        attribute = getattr(self._target, name)
        if not callable(attribute) or name.startswith("_"):
            return attribute

        @functools.wraps(attribute)
        async def on_worker(*args: Any, **kwargs: Any) -> Any:
            if self._target._session.closed:
                return attribute(*args, **kwargs)  # BoardClosed, at once: the worker is gone
            loop = asyncio.get_running_loop()
            return await loop.run_in_executor(self._worker, functools.partial(attribute, *args, **kwargs))

        return on_worker


class Events:
    """The events of the chosen kinds as an asynchronous iterator; ends when
    it or the board is closed. ``dropped`` counts the events it had no room
    for (it holds ``maxsize`` that nobody took)."""

    def __init__(self, queue: EventQueue) -> None:
        self._queue = queue
        self._loop = asyncio.get_running_loop()
        self._changed = asyncio.Event()
        queue._on_change = self._wake

    def _wake(self) -> None:  # on the library's threads
        try:
            self._loop.call_soon_threadsafe(self._changed.set)
        except RuntimeError:
            pass  # the loop is closed: nobody waits any more

    async def get(self, timeout: Optional[float] = None) -> Optional[Event]:
        """The next event; None after timeout seconds without one, or once
        closed and empty."""
        try:
            return await asyncio.wait_for(self._next(), timeout)
        except asyncio.TimeoutError:
            return None

    async def _next(self) -> Optional[Event]:
        while True:
            self._changed.clear()
            event = self._queue.get(timeout=0)
            if event is not None or self._queue.closed:
                return event
            await self._changed.wait()

    def close(self) -> None:
        """Ends the iteration."""
        self._queue.close()

    @property
    def closed(self) -> bool:
        return self._queue.closed

    @property
    def dropped(self) -> int:
        return self._queue.dropped

    def __aiter__(self) -> "Events":
        return self

    async def __anext__(self) -> Event:
        event = await self._next()
        if event is None:
            raise StopAsyncIteration
        return event

    async def __aenter__(self) -> "Events":
        return self

    async def __aexit__(self, *exc: object) -> None:
        self.close()


class Board(_Part):
    """``korvane.Board`` with awaitable calls. Made by ``korvane.aio.connect()``."""

    def __init__(self, board: _board.Board) -> None:
        super().__init__(board, concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="korvane aio"))
        self.pack = _Part(board.pack, self._worker)
        self.poe = _Part(board.poe, self._worker)
        self.gsensor = _Part(board.gsensor, self._worker)
        self.sync = board
        """The synchronous board (for calls from other threads)."""

    async def run(self, function: Callable[[_board.Board], Result]) -> Result:
        """function(board) on the worker thread, typed."""
        if self.sync.closed:
            raise BoardClosed("run: the board is closed; connect() gives a new one")
        loop = asyncio.get_running_loop()
        return await loop.run_in_executor(self._worker, function, self.sync)

    def events(self, kinds: Optional[EventKinds] = None, maxsize: int = DEFAULT_QUEUE_SIZE) -> Events:
        """The board's events of the given kinds from now on (see
        ``korvane.Board.events``), for ``async for``."""
        return Events(self.sync.events(kinds, maxsize))

    async def close(self) -> None:
        """Closes the board after the calls already awaited; its event
        iterators end."""
        if self.sync.closed:
            return
        try:
            await self.run(lambda board: board.close())
        finally:
            self._worker.shutdown(wait=False)

    @property
    def closed(self) -> bool:
        return self.sync.closed

    async def __aenter__(self) -> "Board":
        return self

    async def __aexit__(self, *exc: object) -> None:
        await self.close()


class _Connecting:
    """What connect() gives: awaited, the board; with ``async with``, the
    board for the block, closed at its end."""

    def __init__(self, port: Optional[Union[str, "os.PathLike[str]"]]) -> None:
        self._port = port
        self._board: Optional[Board] = None

    async def _open(self) -> Board:
        loop = asyncio.get_running_loop()
        # Connect waits for the receive thread: not on the event loop.
        return Board(await loop.run_in_executor(None, _board.connect, self._port))

    def __await__(self) -> Generator[Any, None, Board]:
        return self._open().__await__()

    async def __aenter__(self) -> Board:
        self._board = await self._open()
        return self._board

    async def __aexit__(self, *exc: object) -> None:
        if self._board is not None:
            await self._board.close()


def connect(port: Optional[Union[str, "os.PathLike[str]"]] = None) -> _Connecting:
    """Connects as ``korvane.connect(port)`` does, without blocking the event
    loop: ``board = await korvane.aio.connect()`` or
    ``async with korvane.aio.connect() as board``."""
    return _Connecting(port)


__all__ = ["Board", "Events", "connect"]
