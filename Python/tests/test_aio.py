"""korvane.aio: the board for asyncio."""

from __future__ import annotations

import asyncio
import threading
from typing import List, Set

import pytest

import korvane
import korvane.aio
from korvane import EventKind

from conftest import WAIT_SECONDS, Simulator

pytest.importorskip("pytest_asyncio", reason="needs Debian's python3-pytest-asyncio")


@pytest.mark.asyncio
async def test_calls_run_on_one_worker_thread_and_events_come_in_order(sim: Simulator) -> None:
    loop_thread = threading.get_ident()
    async with korvane.aio.connect(port=sim.port) as board:
        assert await board.mcu_version() == 7
        assert await board.pack.mcu_version() > 0
        assert await board.run(lambda b: b.versions().mcu) == 7
        await board.set_usb(False)
        assert await board.usb() is False
        # Awaited together, they still run one after another on one thread.
        threads: Set[int] = set()

        def where(b: korvane.Board) -> int:
            threads.add(threading.get_ident())
            return b.supply_voltage() > 0

        assert all(await asyncio.gather(*(board.run(where) for _ in range(8))))
        assert len(threads) == 1 and loop_thread not in threads

        got: List[int] = []
        async with board.events("battery") as events:
            for value in range(20):
                await asyncio.to_thread(sim.command, f"battery {value}")
            async for event in events:
                got.append(int(event.value or 0))
                if len(got) == 20:
                    break
        assert got == list(range(20))
        with pytest.raises(korvane.OutOfRange):
            await board.set_watchdog(timeout=2)
    assert board.closed


@pytest.mark.asyncio
async def test_closing_ends_the_iteration_and_refuses_calls(sim: Simulator) -> None:
    board = await korvane.aio.connect(port=sim.port)
    events = board.events(EventKind.ALARM)

    async def consume() -> List[object]:
        return [event async for event in events]

    consumer = asyncio.ensure_future(consume())
    await asyncio.sleep(0.05)
    await board.close()
    assert await asyncio.wait_for(consumer, WAIT_SECONDS) == []
    with pytest.raises(korvane.BoardClosed):
        await board.mcu_version()
    assert await events.get(timeout=0) is None
