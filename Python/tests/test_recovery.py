"""The line goes away and comes back: the board says so (connected, the
events "lost" and "restored" in handlers, queues and korvane.aio) and reads
again without a new connect()."""

from __future__ import annotations

import asyncio
import os
import pathlib
import queue
import sys
from typing import Iterator, List

import pytest

import korvane
import korvane.aio
from korvane import EventKind

from conftest import WAIT_SECONDS, Simulator, simulator_program


class Replug:
    """A board behind a link, as /dev/serial/by-id gives one: pulled out (the
    simulator ends, the link goes) and plugged in again (a new simulator,
    the link made anew)."""

    def __init__(self, directory: pathlib.Path) -> None:
        self.link = directory / "board-line"
        self.sim = Simulator(simulator_program())
        os.symlink(self.sim.port, self.link)

    def pull(self) -> None:
        self.sim.close()
        self.link.unlink()

    def plug(self) -> None:
        self.sim = Simulator(simulator_program())
        os.symlink(self.sim.port, self.link)

    def close(self) -> None:
        self.sim.close()


@pytest.fixture
def replug(tmp_path: pathlib.Path) -> Iterator[Replug]:
    board = Replug(tmp_path)
    yield board
    board.close()


def test_a_board_pulled_out_and_plugged_in_again_is_lost_and_restored(replug: Replug) -> None:
    with korvane.connect(replug.link) as board:
        calls: "queue.Queue[str]" = queue.Queue()
        board.on_lost(lambda error: calls.put(f"lost {error} {board.connected}"))
        board.on_restored(lambda: calls.put(f"restored {board.connected}"))
        events = board.events([EventKind.LOST, EventKind.RESTORED, EventKind.ALARM])
        assert board.connected

        replug.pull()
        assert calls.get(timeout=WAIT_SECONDS) == "lost 5 False"
        lost = events.get(WAIT_SECONDS)
        assert lost is not None and (lost.kind, lost.value) == (EventKind.LOST, 5)
        assert not board.connected
        with pytest.raises(korvane.WriteFailed):
            board.mcu_version()

        replug.plug()
        replug.sim.command("ignition off")
        assert calls.get(timeout=WAIT_SECONDS) == "restored True"
        restored = events.get(WAIT_SECONDS)
        assert restored is not None and (restored.kind, restored.value) == (EventKind.RESTORED, None)
        assert board.connected
        assert board.ignition() is False  # the new board's value
        replug.sim.command("alarm 0x01")
        alarm = events.get(WAIT_SECONDS)
        assert alarm is not None and alarm.kind is EventKind.ALARM
    assert not board.connected  # closed


def test_a_raising_lost_handler_is_reported_and_the_return_still_comes(
        replug: Replug, monkeypatch: pytest.MonkeyPatch) -> None:
    reported: "queue.Queue[BaseException]" = queue.Queue()
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: reported.put(unraisable.exc_value))

    def handler(error: int) -> None:
        raise ValueError(f"handler failed on {error}")

    with korvane.connect(replug.link) as board:
        board.on_lost(handler)
        with board.events("restored") as events:
            replug.pull()
            error = reported.get(timeout=WAIT_SECONDS)
            assert isinstance(error, ValueError) and str(error) == "handler failed on 5"
            replug.plug()
            assert events.get(WAIT_SECONDS) is not None  # the trace thread lived on
        assert board.mcu_version() == 7


def test_a_lost_handler_may_close_the_board(replug: Replug, monkeypatch: pytest.MonkeyPatch) -> None:
    reported: "queue.Queue[BaseException]" = queue.Queue()
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: reported.put(unraisable.exc_value))
    closed: "queue.Queue[bool]" = queue.Queue()
    board = korvane.connect(replug.link)

    def give_up(error: int) -> None:
        board.close()
        closed.put(board.closed)

    board.on_lost(give_up)
    replug.pull()
    assert closed.get(timeout=WAIT_SECONDS) is True
    assert reported.empty()
    replug.plug()
    with korvane.connect(replug.link) as again:  # the process may connect anew
        assert again.mcu_version() == 7


@pytest.mark.asyncio
async def test_aio_events_hear_the_loss_and_the_return(replug: Replug) -> None:
    pytest.importorskip("pytest_asyncio", reason="needs Debian's python3-pytest-asyncio")
    async with korvane.aio.connect(replug.link) as board:
        kinds: List[EventKind] = []
        async with board.events(["lost", "restored"]) as events:
            replug.pull()
            first = await events.get(WAIT_SECONDS)
            assert first is not None
            kinds.append(first.kind)
            assert board.connected is False
            replug.plug()
            second = await events.get(WAIT_SECONDS)
            assert second is not None
            kinds.append(second.kind)
        assert kinds == [EventKind.LOST, EventKind.RESTORED]
        assert board.connected is True
        assert await board.mcu_version() == 7
    await asyncio.sleep(0)
