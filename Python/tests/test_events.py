"""Events of the simulated board reaching Python callables and event queues."""

from __future__ import annotations

import gc
import logging
import queue
import sys
import threading
import time
from typing import Any, List, Optional, Tuple

import pytest

import korvane
from korvane import Event, EventKind, PackAlarm, SystemAlarm

from conftest import WAIT_SECONDS, Simulator

# (simulator command, kind, value the handler and the queue get)
EVENTS = [
    ("alarm 0x05", EventKind.ALARM, SystemAlarm.OVER_VOLTAGE | SystemAlarm.OVER_TEMPERATURE),
    ("sleep-key", EventKind.SLEEP_KEY, None),
    ("port-change 0x12", EventKind.PORT_CHANGE, 0x12),
    ("battery 0x07", EventKind.BATTERY, 7),
    ("pack-alarm 0x09", EventKind.PACK_ALARM, PackAlarm.LOW_BACKUP_BATTERY | PackAlarm.INPUT_VOLTAGE_LOST),
]


def recorder(calls: "queue.Queue[Tuple[EventKind, Any]]", kind: EventKind) -> Any:
    if kind is EventKind.SLEEP_KEY:
        return lambda: calls.put((kind, None))
    return lambda value: calls.put((kind, value))


def next_item(items: "queue.Queue[Any]") -> Any:
    return items.get(timeout=WAIT_SECONDS)


def test_events_reach_handlers_and_the_queue(sim: Simulator, board: korvane.Board) -> None:
    calls: "queue.Queue[Tuple[EventKind, Any]]" = queue.Queue()
    board.on_alarm(recorder(calls, EventKind.ALARM))
    board.on_sleep_key(recorder(calls, EventKind.SLEEP_KEY))
    board.on_port_change(recorder(calls, EventKind.PORT_CHANGE))
    board.on_battery(recorder(calls, EventKind.BATTERY))
    board.on_pack_alarm(recorder(calls, EventKind.PACK_ALARM))
    with board.events() as events:
        # One at a time, so that each handler's call is checked on its own.
        for command, kind, value in EVENTS:
            sim.command(command)
            got = next_item(calls)
            assert got == (kind, value)
            assert type(got[1]) is type(value)  # the alarms' flags, not bare numbers
            event = events.get(timeout=WAIT_SECONDS)
            assert event is not None and (event.kind, event.value) == (kind, value)
        # The board still answers after acknowledging the port change.
        assert board.mcu_version() == 7
    assert events.closed
    assert events.get(timeout=0) is None


def test_a_queue_of_some_kinds(sim: Simulator, board: korvane.Board) -> None:
    with board.events([EventKind.PORT_CHANGE]) as ports, board.events() as everything:
        sim.command("alarm 1")
        first = everything.get(timeout=WAIT_SECONDS)
        assert first is not None and first.kind is EventKind.ALARM
        sim.command("port-change 3")
        port = ports.get(timeout=WAIT_SECONDS)
        assert port is not None and (port.kind, port.value) == (EventKind.PORT_CHANGE, 3)
        assert ports.get(timeout=0.2) is None  # the alarm did not go there


def test_iterating_ends_when_the_board_closes(sim: Simulator, board: korvane.Board) -> None:
    events = board.events([EventKind.ALARM])
    got: List[Event] = []
    reader = threading.Thread(target=lambda: got.extend(events))
    reader.start()
    for bits in (1, 2, 4):
        sim.command(f"alarm {bits}")
    # Wait for the three before closing: close() ends the collecting.
    for _ in range(int(WAIT_SECONDS / 0.05)):
        if len(got) == 3:
            break
        time.sleep(0.05)
    board.close()
    reader.join(WAIT_SECONDS)
    assert not reader.is_alive()
    assert sorted(int(e.value or 0) for e in got) == [1, 2, 4]


def test_a_raising_handler_is_reported_and_later_events_still_come(
        sim: Simulator, board: korvane.Board, monkeypatch: pytest.MonkeyPatch) -> None:
    reported: "queue.Queue[Any]" = queue.Queue()
    monkeypatch.setattr(sys, "unraisablehook", lambda unraisable: reported.put(unraisable.exc_value))
    calls: "queue.Queue[int]" = queue.Queue()

    def handler(bits: int) -> None:
        calls.put(int(bits))
        raise ValueError(f"handler failed on {int(bits)}")

    board.on_alarm(handler)
    for bits in (1, 2, 3):
        sim.command(f"alarm {bits}")
        assert next_item(calls) == bits
        error = next_item(reported)
        assert isinstance(error, ValueError) and str(error) == f"handler failed on {bits}"
    assert board.mcu_version() == 7


def test_handlers_replaced_and_removed_while_events_fire(sim: Simulator, board: korvane.Board) -> None:
    stop = threading.Event()

    def fire() -> None:
        while not stop.is_set():
            sim.command("alarm 0x10")
            sim.command("port-change 1")

    counts = {"a": 0, "b": 0}
    lock = threading.Lock()

    def counter(name: str) -> Any:
        def count(_value: int) -> None:
            with lock:
                counts[name] += 1
        return count

    firing = threading.Thread(target=fire)
    firing.start()
    try:
        for round_ in range(100):
            board.on_alarm(counter("a") if round_ % 2 else counter("b"))
            board.on_port_change(counter("a"))
            events = board.events()
            gc.collect()
            board.on_alarm(None)
            board.on_port_change(None)
            events.close()
            gc.collect()
    finally:
        stop.set()
        firing.join(WAIT_SECONDS)
    gc.collect()
    assert counts["a"] + counts["b"] > 0, "no event arrived while the handlers changed"

    # After all that, a handler registered now gets the next event.
    calls: "queue.Queue[int]" = queue.Queue()
    board.on_alarm(lambda bits: calls.put(int(bits)))
    # Events raised before may still be arriving: wait for the new one.
    sim.command("alarm 0x08")
    value: Optional[int] = None
    while value != 8:
        value = next_item(calls)
    assert board.mcu_version() == 7


def test_a_handler_must_be_callable(board: korvane.Board) -> None:
    with pytest.raises(TypeError):
        board.on_alarm(42)  # type: ignore[arg-type]


def test_a_kinds_handler_gets_its_events_one_at_a_time_in_order(sim: Simulator, board: korvane.Board) -> None:
    values: List[int] = []
    inside = {"now": 0, "most": 0}
    threads = set()
    lock = threading.Lock()

    def handler(value: int) -> None:
        with lock:
            inside["now"] += 1
            inside["most"] = max(inside["most"], inside["now"])
            threads.add(threading.get_ident())
        time.sleep(0.002)  # long enough for the next events to arrive meanwhile
        with lock:
            values.append(value)
            inside["now"] -= 1

    board.on_battery(handler)
    with board.events("battery") as queued:
        sent = [i % 256 for i in range(250)]
        for value in sent:
            sim.command(f"battery {value}")
        got = [queued.get(timeout=WAIT_SECONDS) for _ in sent]
    for _ in range(int(WAIT_SECONDS / 0.05)):
        if len(values) == len(sent):
            break
        time.sleep(0.05)
    assert values == sent
    assert [event.value if event else None for event in got] == sent
    assert inside["most"] == 1


def test_a_queue_of_every_kind_keeps_the_boards_order(sim: Simulator, board: korvane.Board) -> None:
    # Five kinds back to back, fifty times over; the handlers of two kinds
    # see them too, in the same order.
    handled: "queue.Queue[Tuple[EventKind, Any]]" = queue.Queue()
    board.on_alarm(lambda bits: handled.put((EventKind.ALARM, int(bits))))
    board.on_battery(lambda value: handled.put((EventKind.BATTERY, value)))
    commands: List[str] = []
    sent: List[Tuple[EventKind, Optional[int]]] = []
    for i in range(50):
        commands += [f"alarm {i}", "sleep-key", f"pack-alarm {i}", f"port-change {i}", f"battery {i}"]
        sent += [(EventKind.ALARM, i), (EventKind.SLEEP_KEY, None), (EventKind.PACK_ALARM, i),
                 (EventKind.PORT_CHANGE, i), (EventKind.BATTERY, i)]
    with board.events() as events:
        sim.commands(commands)
        got = [events.get(timeout=WAIT_SECONDS) for _ in sent]
    assert [(e.kind, None if e.value is None else int(e.value)) if e else None for e in got] == sent
    times = [e.time for e in got if e]
    assert times == sorted(times)
    # A handler runs after its event was queued: each is waited for.
    expected = [item for item in sent if item[0] in (EventKind.ALARM, EventKind.BATTERY)]
    assert [next_item(handled) for _ in expected] == expected


@pytest.mark.parametrize("kinds", ["alarm", EventKind.ALARM, ["alarm"], ("alarm", EventKind.ALARM)],
                         ids=["name", "kind", "list of a name", "a name and its kind"])
def test_events_takes_kinds_by_name_or_kind(sim: Simulator, board: korvane.Board, kinds: Any) -> None:
    with board.events(kinds) as alarms:
        sim.command("battery 1")
        sim.command("alarm 2")
        event = alarms.get(timeout=WAIT_SECONDS)
        assert event is not None and (event.kind, int(event.value or 0)) == (EventKind.ALARM, 2)
        assert alarms.get(timeout=0.2) is None


def test_an_unknown_kind_is_named(board: korvane.Board) -> None:
    with pytest.raises(ValueError, match="unknown event kind 'alarms'; the kinds are 'sleep_key', 'alarm'"):
        board.events("alarms")


def test_several_kinds_as_arguments_are_told_to_go_in_one_list(board: korvane.Board) -> None:
    cases = [
        (("alarm", "port_change"), "events\\(\\['alarm', 'port_change'\\]\\)"),
        ((EventKind.ALARM, EventKind.BATTERY), "events\\(\\['alarm', 'battery'\\]\\)"),
        ((["sleep_key", "alarm"], "battery"), "events\\(\\['sleep_key', 'alarm', 'battery'\\]\\)"),
    ]
    for args, listed in cases:
        with pytest.raises(ValueError, match=f"several event kinds go in one list: {listed}"):
            board.events(*args)  # type: ignore[arg-type]
    with board.events(["alarm", "port_change"]) as both:
        assert both.closed is False


def test_a_queue_nobody_drains_is_bounded_and_counts_what_it_dropped(sim: Simulator, board: korvane.Board) -> None:
    small = board.events("alarm", maxsize=5)
    marker = board.events("alarm")
    for bits in range(1, 21):
        sim.command(f"alarm {bits}")
    for _ in range(20):
        assert marker.get(timeout=WAIT_SECONDS) is not None
    assert (len(small), small.dropped) == (5, 15)
    assert [int(e.value or 0) for e in (small.get(timeout=0) for _ in range(5)) if e] == [1, 2, 3, 4, 5]
    for size in (0, -1, 2.5, True):
        with pytest.raises(ValueError):
            board.events(maxsize=size)  # type: ignore[arg-type]


def test_drops_of_the_librarys_queue_are_counted(sim: Simulator, board: korvane.Board,
                                                caplog: pytest.LogCaptureFixture) -> None:
    caplog.set_level(logging.DEBUG, logger="korvane.trace")
    release = threading.Event()
    alarm_ran = threading.Event()
    # Held until every event is sent, however long that takes on a busy machine.
    board.on_battery(lambda _value: release.wait(WAIT_SECONDS * 60))
    board.on_alarm(lambda _bits: alarm_ran.set())
    try:
        # One callback runs and holds the queue; 1,024 wait; the rest are dropped.
        for value in range(1100):
            sim.command(f"battery {value % 256}")
        # korvane-sim answers once it has written an event, which the library
        # may read much later on a busy machine: released before it has read
        # them all, the callbacks would make room and nothing would be dropped.
        # The trace says when every battery frame has been read.
        def battery_frames_read() -> int:
            return sum("<= f1 0a 04 01 " in r.getMessage() for r in list(caplog.records))
        read_deadline = time.monotonic() + WAIT_SECONDS * 6
        while battery_frames_read() < 1100 and time.monotonic() < read_deadline:
            time.sleep(0.05)
        assert battery_frames_read() == 1100
        assert board.dropped_callbacks == 0  # reported once the queue has room again
    finally:
        release.set()
    # The library reports after an event once its queue has room again. An
    # alarm may come while the released callbacks still fill the queue, or
    # take its last place and leave it full: then the report waits for the
    # next event. So alarms go on, one whose callback ran at a time, until the
    # report is read. The trace is read on a thread of its own, which a busy
    # machine holds up behind the 3,000 lines before the report: the test
    # waits for the report itself, not for a time (the bound only makes a
    # lost report fail here, well before the suite's).
    deadline = time.monotonic() + WAIT_SECONDS * 12
    any_alarm_ran = False
    while not board.dropped_callbacks and time.monotonic() < deadline:
        alarm_ran.clear()
        sim.command("alarm 1")
        any_alarm_ran |= alarm_ran.wait(0.5)
    reports = [r.getMessage() for r in caplog.records if "dropped" in r.getMessage()]
    assert 0 < board.dropped_callbacks <= 1100 - 1024, (reports, len(caplog.records), any_alarm_ran)


def test_close_ends_every_consumer_of_every_queue(board: korvane.Board) -> None:
    queues = [board.events(), board.events("alarm")]
    ended: "queue.Queue[str]" = queue.Queue()

    def loop(number: int) -> None:
        list(queues[number])
        ended.put(f"{number} loop")

    def get(number: int) -> None:
        queues[number].get()
        ended.put(f"{number} get")

    consumers = [threading.Thread(target=consume, args=(n,)) for n in (0, 1) for consume in (loop, loop, get)]
    for consumer in consumers:
        consumer.start()
    time.sleep(0.1)
    board.close()
    for consumer in consumers:
        consumer.join(WAIT_SECONDS)
    assert sorted(ended.queue) == ["0 get", "0 loop", "0 loop", "1 get", "1 loop", "1 loop"]
