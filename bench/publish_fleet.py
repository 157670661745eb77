#!/usr/bin/env python3
"""A fleet on one machine: N simulated boards, each with a korvaned and a
korvane publish of its own (the publisher a client of the daemon, as on a
vehicle), against one mosquitto broker on loopback, and one subscriber to
every board's events.

Two phases:
  paced   every board raises RATE events a second for SECONDS: the time from
          an event leaving a board (its line written to the simulator) to
          reaching the subscriber, p50/p99/max;
  burst   every board raises BURST events at once: events a second through
          the broker, from the first raise to the last arrival.
Then the CPU and memory of each publisher and daemon (and of the broker) over
the run.

The figures are for reading, not a check: nothing here passes or fails on
them. Usage: publish_fleet.py --build BUILD-DIR [--boards 50] [--rate 10]
[--seconds 20] [--burst 500]
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def rss_mib(pid):
    with open(f"/proc/{pid}/statm") as f:
        return int(f.read().split()[1]) * PAGE / 2**20


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


class Board:
    """A simulated board, the daemon holding its line and the publisher reading
    it through the daemon."""

    def __init__(self, index, build, url, work):
        self.topic = f"korvane/fleet/{index:03d}"
        self.sim = subprocess.Popen([f"{build}/Simulator/korvane-sim", "--quiet"], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.pty = None
        for line in self.sim.stdout:
            if line.startswith("board on "):
                self.pty = line.split()[2]
                break
        # The simulator reports every command: read on, so that it never blocks.
        threading.Thread(target=lambda: [None for _ in self.sim.stdout], daemon=True).start()
        self.socket = os.path.join(work, f"board-{index:03d}.sock")
        self.daemon = subprocess.Popen([f"{build}/Daemon/korvaned", "--port", self.pty, "--socket", self.socket],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=open(os.path.join(work, f"korvaned-{index:03d}.err"), "w"))
        for _ in range(500):
            if os.path.exists(self.socket):
                break
            time.sleep(0.01)
        self.err = open(os.path.join(work, f"publish-{index:03d}.err"), "w+")
        env = dict(os.environ, KORVANE_PORT=self.socket)
        self.publisher = subprocess.Popen(
            [f"{build}/Tool/korvane", "publish", "--broker", url, "--topic", self.topic, "--queue-dir",
             os.path.join(work, f"queue-{index:03d}"), "--interval", "60"],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.err)
        self.sent = []  # time each event was raised, by sequence number - 1

    def connected(self):
        self.err.seek(0)
        return "korvane: connected to " in self.err.read()

    def raise_events(self, count):
        """Raises count system alarms in one write; their values number them."""
        start = len(self.sent)
        lines = "".join(f"alarm {(start + i) % 256}\n" for i in range(count))
        now = time.time()
        self.sim.stdin.write(lines)
        self.sim.stdin.flush()
        self.sent.extend([now] * count)

    def stop(self):
        self.publisher.terminate()
        self.publisher.wait(20)
        self.daemon.terminate()
        self.daemon.wait(20)
        self.sim.terminate()
        self.sim.wait(20)


class Subscriber:
    """mosquitto_sub on every board's events, with the time each arrived."""

    def __init__(self, port):
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-q", "1", "-t", "korvane/fleet/+/events",
             "-F", "%U %t %p"], stdout=subprocess.PIPE, text=True)
        self.lock = threading.Lock()
        self.events = {}  # (topic, sequence) -> (arrival, value)
        self.duplicates = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            arrival, topic, payload = line.split(" ", 2)
            message = json.loads(payload)
            key = (topic[: -len("/events")], message["sequence"])
            with self.lock:
                if key in self.events:
                    self.duplicates += 1
                else:
                    self.events[key] = (float(arrival), message["value"])

    def count(self):
        with self.lock:
            return len(self.events)

    def wait_for(self, total, timeout):
        end = time.time() + timeout
        while self.count() < total and time.time() < end:
            time.sleep(0.05)
        return self.count() >= total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build directory with korvane and korvane-sim")
    parser.add_argument("--boards", type=int, default=50)
    parser.add_argument("--rate", type=float, default=10, help="events a second per board, paced phase")
    parser.add_argument("--seconds", type=float, default=20, help="length of the paced phase")
    parser.add_argument("--burst", type=int, default=500, help="events per board, burst phase")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="korvane-fleet-")
    port = free_port()
    with open(os.path.join(work, "mosquitto.conf"), "w") as f:
        f.write(f"listener {port} 127.0.0.1\nallow_anonymous true\nmax_queued_messages 1000000\n"
                "max_inflight_messages 100\n")
    broker = subprocess.Popen(["mosquitto", "-c", os.path.join(work, "mosquitto.conf")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    subscriber = Subscriber(port)
    boards = []
    try:
        boards = [Board(i, args.build, f"mqtt://127.0.0.1:{port}", work) for i in range(args.boards)]
        end = time.time() + 30
        while not all(b.connected() for b in boards) and time.time() < end:
            time.sleep(0.1)
        if not all(b.connected() for b in boards):
            sys.exit("not every publisher connected; see " + work)
        start = time.time()
        cpu_start = {b.publisher.pid: cpu_seconds(b.publisher.pid) for b in boards}
        daemon_cpu_start = {b.daemon.pid: cpu_seconds(b.daemon.pid) for b in boards}
        broker_cpu_start = cpu_seconds(broker.pid)

        # Paced: each board on its own beat, the beats spread over the period.
        period = 1 / args.rate
        ticks = int(args.seconds * args.rate)
        for tick in range(ticks):
            beat = start + tick * period
            for i, board in enumerate(boards):
                due = beat + period * i / len(boards)
                time.sleep(max(0, due - time.time()))
                board.raise_events(1)
        paced_total = ticks * len(boards)
        subscriber.wait_for(paced_total, 60)
        paced_arrived = subscriber.count()
        latencies = []
        for board in boards:
            for sequence, sent in enumerate(board.sent, 1):
                got = subscriber.events.get((board.topic, sequence))
                if got:
                    latencies.append(got[0] - sent)

        # Burst: every board at once.
        burst_start = time.time()
        for board in boards:
            board.raise_events(args.burst)
        burst_total = paced_total + args.burst * len(boards)
        subscriber.wait_for(burst_total, 300)
        last = max(arrival for arrival, _ in subscriber.events.values())
        burst_arrived = subscriber.count() - paced_arrived

        wall = time.time() - start
        cpu = [100 * (cpu_seconds(b.publisher.pid) - cpu_start[b.publisher.pid]) / wall for b in boards]
        rss = [rss_mib(b.publisher.pid) for b in boards]
        daemon_cpu = [100 * (cpu_seconds(b.daemon.pid) - daemon_cpu_start[b.daemon.pid]) / wall for b in boards]
        daemon_rss = [rss_mib(b.daemon.pid) for b in boards]
        broker_cpu = 100 * (cpu_seconds(broker.pid) - broker_cpu_start) / wall

        print(f"{len(boards)} boards, each with its own simulator, korvaned and publisher (a client of that "
              f"korvaned), one broker")
        print(f"paced: {paced_arrived} of {paced_total} events ({args.rate:g}/s per board, "
              f"{args.rate * len(boards):g}/s in all); board to subscriber "
              f"p50 {1000 * percentile(latencies, 50):.1f} ms, p99 {1000 * percentile(latencies, 99):.1f} ms, "
              f"max {1000 * max(latencies):.1f} ms")
        print(f"burst: {burst_arrived} of {args.burst * len(boards)} events in {last - burst_start:.2f} s: "
              f"{burst_arrived / (last - burst_start):.0f} events/s through the broker")
        print(f"QoS 1 duplicates seen: {subscriber.duplicates}")
        print(f"publisher CPU over {wall:.0f} s: mean {sum(cpu) / len(cpu):.1f} %, max {max(cpu):.1f} % of a core; "
              f"RSS mean {sum(rss) / len(rss):.1f} MiB, max {max(rss):.1f} MiB")
        print(f"korvaned CPU: mean {sum(daemon_cpu) / len(daemon_cpu):.2f} %, max {max(daemon_cpu):.2f} % of a core; "
              f"RSS mean {sum(daemon_rss) / len(daemon_rss):.1f} MiB, max {max(daemon_rss):.1f} MiB")
        print(f"broker CPU {broker_cpu:.1f} % of a core, RSS {rss_mib(broker.pid):.1f} MiB")
    finally:
        for board in boards:
            board.stop()
        subscriber.process.terminate()
        broker.terminate()
        broker.wait(10)


if __name__ == "__main__":
    main()
