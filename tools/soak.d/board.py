"""The simulated board and what it holds.

The soak is the only one that changes the board (through its control
socket), so it knows at every moment what a read must give. Each change is
journalled in board.jsonl with the times before and after its command:
{"t0": .., "t1": .., "set": {NAME: VALUE, ...}} for values and
{"t0": .., "t1": .., "raise": N, "kind": K, "value": V} for events.

Events count up: event N is of kind KINDS[N % 3] with the value
1 + (N // 3) % 255, so that every consumer's events can be mapped back to N
and losses, duplicates and reorders counted by number.
"""

import json
import os
import socket
import threading
import time

# (control command, the kind as `korvane watch --json` names it, as the Python package does)
KINDS = [("battery", "battery", "battery"),
         ("alarm", "system-alarm", "alarm"),
         ("port-change", "poe-port-change", "port_change")]
VALUE_CYCLE = 255

# What each PoE port's device draws while powered: the simulator's defaults,
# which no control command changes. Ports 1, 2 and 4 draw something, so an
# answer for another port shows.
DRAW = {1: 8, 2: 6, 4: 10}
LINK_CODES = [0x14, 0x24, 0x34, 0x44, 0x16, 0x36, 0x46, 0x06]

# The values every consumer reads and the soak checks.
CHECKED = (["supply.voltage", "system.temperature"]
           + [f"poe.port{p}.link" for p in (1, 2, 3, 4)]
           + [f"poe.port{p}.consumption" for p in DRAW])


def event_of(n):
    """(control command, watch kind, python kind, value) of event n."""
    command, watch_kind, python_kind = KINDS[n % len(KINDS)]
    return command, watch_kind, python_kind, 1 + (n // len(KINDS)) % VALUE_CYCLE


class Control:
    """Commands to the board's control socket, one connection each."""

    def __init__(self, path):
        self.path = path

    def send(self, line, timeout=5.0):
        """The board's answer, or None when it could not be reached."""
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(timeout)
                s.connect(self.path)
                s.sendall(line.encode() + b"\n")
                s.shutdown(socket.SHUT_WR)
                answer = b""
                while chunk := s.recv(4096):
                    answer += chunk
                return answer.decode(errors="replace")
        except OSError:
            return None


class Board:
    """The board's state as the soak sets it, and the events it raises.

    A thread raises rate events a second and changes the values every few
    seconds while the board is there (ready is set)."""

    def __init__(self, log_dir, rng, rate):
        self.rng = rng
        self.rate = rate
        self.control = None
        self.ready = threading.Event()
        self.stopping = threading.Event()
        self.raised = 0
        self.state = {"supply": 126, "temperature": 38, "links": {p: LINK_CODES[p - 1] for p in (1, 2, 3, 4)},
                      "powered": {p: True for p in DRAW}}
        self._journal = open(os.path.join(log_dir, "board.jsonl"), "a", buffering=1)
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _write(self, record):
        self._journal.write(json.dumps(record) + "\n")

    def _values(self):
        s = self.state
        values = {"supply.voltage": s["supply"] / 10, "system.temperature": s["temperature"]}
        for port, code in s["links"].items():
            values[f"poe.port{port}.link"] = code
        for port, draw in DRAW.items():
            values[f"poe.port{port}.consumption"] = draw if s["powered"][port] else 0
        return values

    def _commands(self):
        s = self.state
        commands = [f"supply {s['supply'] / 10:.1f}", f"temperature system {s['temperature']}"]
        commands += [f"poe-link {port} {code}" for port, code in s["links"].items()]
        commands += [f"poe-power {port} {'on' if on else 'off'}" for port, on in s["powered"].items()]
        return commands

    def _apply(self, commands):
        """Sends commands; journals the values they make. False when the board
        was away for one (its next start applies them all again)."""
        t0 = time.time()
        ok = all(self.control is not None and self.control.send(c) is not None for c in commands)
        if ok:
            self._write({"t0": t0, "t1": time.time(), "set": self._values()})
        return ok

    def attach(self, control_path):
        """A board (new or started again) is there: it gets the whole state."""
        with self._lock:
            self.control = Control(control_path)
            if self._apply(self._commands()):
                self.ready.set()

    def detach(self):
        """The board is going away: nothing is raised or changed until attach."""
        with self._lock:
            self.ready.clear()
            self._write({"t0": time.time(), "t1": time.time(), "away": True})

    def control_command(self, line):
        """A command that changes no value (a fault), while the board is there."""
        with self._lock:
            if self.control is not None and self.ready.is_set():
                self.control.send(line)

    def start(self):
        self._thread.start()

    def stop(self):
        self.stopping.set()
        self._thread.join()

    def _change(self):
        """Changes one of the values at random."""
        s = self.state
        what = self.rng.choice(["supply", "temperature", "links", "powered"])
        if what == "supply":
            s["supply"] = self.rng.randrange(110, 290)
            return [f"supply {s['supply'] / 10:.1f}"]
        if what == "temperature":
            s["temperature"] = self.rng.randrange(-20, 90)
            return [f"temperature system {s['temperature']}"]
        if what == "links":
            codes = self.rng.sample(LINK_CODES, len(s["links"]))
            s["links"] = dict(zip(s["links"], codes))
            return [f"poe-link {port} {code}" for port, code in s["links"].items()]
        port = self.rng.choice(list(DRAW))
        s["powered"][port] = not s["powered"][port]
        return [f"poe-power {port} {'on' if s['powered'][port] else 'off'}"]

    def _raise(self):
        command, _, _, value = event_of(self.raised)
        t0 = time.time()
        answer = self.control.send(f"{command} {value}")
        if answer is None or not answer.startswith("ok"):
            return
        self._write({"t0": t0, "t1": time.time(), "raise": self.raised, "kind": command, "value": value})
        self.raised += 1

    def _run(self):
        next_change = time.monotonic() + 3
        while not self.stopping.wait(1 / self.rate):
            if not self.ready.is_set():
                continue
            with self._lock:
                if not self.ready.is_set():
                    continue
                self._raise()
                if time.monotonic() >= next_change:
                    self._apply(self._change())
                    next_change = time.monotonic() + self.rng.uniform(2, 8)
