"""A host program of the van, written as users of the Python package write
them: it connects once, reads the board's values in a loop and takes its
events, and never connects again by itself; the library brings the board
back after a loss.

One JSON object a line on standard output:
  {"t0": .., "t1": .., "name": NAME, "value": V}   a value read between t0 and t1
  {"t0": .., "t1": .., "name": NAME, "error": E}   a read that failed
  {"t": .., "event": KIND, "value": V}             an event, KIND as the package names it
  {"t": .., "event": "lost" | "restored"}          from the handlers on_lost and on_restored

Runs until SIGTERM.
"""

import json
import signal
import sys
import threading
import time

import korvane

PORTS = (1, 2, 3, 4)
CONSUMPTION_PORTS = (1, 2, 4)

_out = threading.Lock()


def emit(record):
    with _out:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()


def reads(board):
    """(names, function giving their values) for every value checked; the
    four link codes come in one request."""
    yield ("supply.voltage",), lambda: (round(board.supply_voltage(), 1),)
    yield ("system.temperature",), lambda: (board.system_temperature(),)
    yield tuple(f"poe.port{p}.link" for p in PORTS), lambda: board.poe.link_status()[:len(PORTS)]
    for port in CONSUMPTION_PORTS:
        yield (f"poe.port{port}.consumption",), lambda port=port: (board.poe.port_consumption(port),)


def take_events(queue):
    for event in queue:
        record = {"t": event.time, "event": event.kind.value}
        if event.value is not None and event.kind.value != "lost":
            record["value"] = int(event.value)
        emit(record)


def main():
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopping.set())
    board = korvane.connect()
    board.on_lost(lambda error: emit({"t": time.time(), "event": "lost", "error": error}))
    board.on_restored(lambda: emit({"t": time.time(), "event": "restored"}))
    queue = board.events(["alarm", "battery", "port_change"], maxsize=100000)
    threading.Thread(target=take_events, args=(queue,), daemon=True).start()
    emit({"t": time.time(), "event": "started"})
    while not stopping.is_set():
        for names, read in reads(board):
            t0 = time.time()
            try:
                values = read()
                t1 = time.time()
                for name, value in zip(names, values):
                    emit({"t0": t0, "t1": t1, "name": name, "value": value})
            except korvane.KorvaneError as error:
                t1 = time.time()
                for name in names:
                    emit({"t0": t0, "t1": t1, "name": name, "error": type(error).__name__})
        stopping.wait(0.2)
    emit({"t": time.time(), "event": "stopping", "dropped": queue.dropped})
    board.close()


if __name__ == "__main__":
    main()
