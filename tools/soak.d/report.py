"""The counts of a soak, from its logs alone (so a run can be read again):

    report.py LOGS [--ring N]

Events are mapped back to the number the soak raised them with (board.py),
values are checked against what the board held while they were read.
A value the board held only shortly before its read is counted as stale,
apart from the wrong ones. Exit status 1 when a value was wrong or an event was lost that its consumer
should have had: watch and the Python program while connected; the
publisher whenever the daemon held the line, unless the event was outside
the daemon's ring (N events, kept in the daemon's memory) or the journal
counted it as dropped on a full disk.
"""

import argparse
import bisect
import collections
import datetime
import json
import os
import statistics
import sys

import board as board_module

DEFAULT_RING = 65536  # korvaned's ring, by default
STALE_SECONDS = 30
PREFIX = "korvane/soak"
EVENT_CONSUMERS = ("watch", "python", "publish")
VALUE_CONSUMERS = ("python", "metrics", "publish")
WATCH_KINDS = {watch: command for command, watch, _ in board_module.KINDS}
PYTHON_KINDS = {python: command for command, _, python in board_module.KINDS}


def stamped_lines(path):
    """(time, line) of a process log."""
    if not os.path.exists(path):
        return
    with open(path, errors="replace") as f:
        for raw in f:
            stamp, _, line = raw.rstrip("\n").partition(" ")
            try:
                yield float(stamp), line
            except ValueError:
                continue


def json_lines(path):
    if not os.path.exists(path):
        return
    with open(path) as f:
        for line in f:
            try:
                yield json.loads(line)
            except ValueError:
                continue


def as_json(text):
    try:
        value = json.loads(text)
        return value if isinstance(value, dict) else None
    except ValueError:
        return None


def clock(t):
    """t as the time of day (UTC) to the millisecond, as the logs' lines can be found by."""
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%H:%M:%S.%f")[:-3]


def wall_time(text):
    """The tool's times ("2027-01-02T18:36:59.028+0000") as seconds."""
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%f%z").timestamp()


class Intervals:
    """Sorted, non-overlapping [start, end) intervals."""

    def __init__(self, pairs):
        self.pairs = sorted(pairs)
        self.starts = [a for a, _ in self.pairs]

    def find(self, t):
        i = bisect.bisect_right(self.starts, t) - 1
        if i >= 0 and self.pairs[i][0] <= t < self.pairs[i][1]:
            return self.pairs[i]
        return None


class Logs:
    def __init__(self, directory):
        self.dir = directory
        self.raised = {}  # n -> (t0, command, value)
        self.by_value = collections.defaultdict(list)  # (command, value) -> [(t0, n)]
        self.truth = []  # (t0, t1, values)
        for record in json_lines(self.path("board.jsonl")):
            if "raise" in record:
                n = record["raise"]
                self.raised[n] = (record["t0"], record["kind"], record["value"])
                self.by_value[(record["kind"], record["value"])].append((record["t0"], n))
            elif "set" in record:
                self.truth.append((record["t0"], record["t1"], record["set"]))
        self.faults, self.holding, self.commands = [], [], {}
        self.stopping = None
        for record in json_lines(self.path("faults.jsonl")):
            if "end" in record:
                self.faults.append((record["fault"], record["start"], record["end"]))
            elif record.get("daemon") == "holding":
                self.holding.append(record["t"])
            elif "command" in record:
                self.commands[record["command"]] = record
            elif "stopping" in record:
                self.stopping = record["stopping"]
        self.faults.sort(key=lambda f: f[1])
        # The line is held from each "holding the line" until the next fault
        # that takes it away.
        cuts = sorted(start for name, start, _ in self.faults
                      if name in ("daemon-kill-9", "daemon-term", "device-gone"))
        held = []
        for t in sorted(self.holding):
            later = [c for c in cuts if c > t]
            held.append((t, later[0] if later else float("inf")))
        self.line_held = Intervals(held)

    def path(self, name):
        return os.path.join(self.dir, name)

    def number_of(self, command, value, stamp):
        """The event n of this kind and value raised last before stamp."""
        candidates = self.by_value.get((command, value), [])
        i = bisect.bisect_right(candidates, (stamp + 1.0, float("inf"))) - 1
        return candidates[i][1] if i >= 0 else None

    def right(self, name, value, t0, t1):
        """Whether the board held value for name at some moment of [t0, t1]:
        a record holds from its command's start to the end of the next."""
        if not hasattr(self, "_truth_starts"):
            self._truth_starts = [s0 for s0, _, _ in self.truth]
        i = bisect.bisect_right(self._truth_starts, t1) - 1
        while i >= 0:
            until = self.truth[i + 1][1] if i + 1 < len(self.truth) else float("inf")
            if until < t0:
                break
            held = self.truth[i][2].get(name)
            if held is not None and (value == held or (isinstance(held, float) and abs(value - held) < 0.05)):
                return True
            i -= 1
        return False

    def starts_and_ends(self, name):
        """(time, "start" | "end") of every run of the process name."""
        marks = []
        for t, line in stamped_lines(self.path(name + ".log")):
            if line.startswith("soak: started pid"):
                marks.append((t, "start"))
            elif line.startswith("soak: pid") and " ended " in line:
                marks.append((t, "end"))
        return marks


# --- what each consumer received

class Consumer:
    def __init__(self, name):
        self.name = name
        self.events = []  # (stamp, n, key) in arrival order; key: (epoch, sequence) for the publisher
        self.unknown = 0
        self.reads = []  # (t0, t1, name, value or None)
        self.wrong = []
        self.away = []  # (lost, restored) as the consumer said
        self.dropped = 0  # what the publisher said it dropped


def read_watch(logs):
    c = Consumer("watch")
    lost = None
    for t, line in stamped_lines(logs.path("watch.log")):
        record = as_json(line)
        if record is None:
            continue
        kind = record.get("event")
        if kind == "lost":
            lost = t
        elif kind == "restored" and lost is not None:
            c.away.append((lost, t))
            lost = None
        elif kind in WATCH_KINDS:
            n = logs.number_of(WATCH_KINDS[kind], record.get("value"), t)
            if n is None:
                c.unknown += 1
            else:
                c.events.append((t, n, None))
    return c


def read_python(logs):
    c = Consumer("python")
    lost = None
    for t, line in stamped_lines(logs.path("python.log")):
        record = as_json(line)
        if record is None:
            continue
        kind = record.get("event")
        if "name" in record:
            c.reads.append((record["t0"], record["t1"], record["name"], record.get("value")))
        elif kind == "lost":
            lost = record["t"]
        elif kind == "restored" and lost is not None:
            c.away.append((lost, record["t"]))
            lost = None
        elif kind in PYTHON_KINDS:
            n = logs.number_of(PYTHON_KINDS[kind], record.get("value"), record["t"])
            if n is None:
                c.unknown += 1
            else:
                c.events.append((t, n, None))
    return c


def read_metrics(logs):
    c = Consumer("metrics")
    for _, line in stamped_lines(logs.path("metrics.log")):
        parts = line.split(" ", 3)
        try:
            t0, t1 = float(parts[0]), float(parts[1])
        except (ValueError, IndexError):
            continue
        reply = as_json(parts[3]) or {}
        values = reply.get("values", {})
        for name in board_module.CHECKED:
            c.reads.append((t0, t1, name, values.get(name)))
    return c


def read_subscriber(logs):
    """The publisher's messages as the subscriber got them."""
    c = Consumer("publish")
    results = {}
    for t, line in stamped_lines(logs.path("subscriber.log")):
        topic, _, payload = line.partition(" ")
        record = as_json(payload)
        if record is None:
            continue
        if topic == PREFIX + "/events":
            c.dropped += record.get("dropped", 0)
            stamp = wall_time(record["time"]) if "time" in record else t
            kind = record.get("event")
            n = logs.number_of(WATCH_KINDS[kind], record.get("value"), stamp) if kind in WATCH_KINDS else None
            if n is None:
                c.unknown += 1
            else:
                c.events.append((t, n, (record.get("epoch"), record.get("sequence"))))
        elif topic == PREFIX + "/values":
            c.dropped += record.get("dropped", 0)
            read_at = wall_time(record["time"]) if "time" in record else t
            values = record.get("values", {})
            for name in board_module.CHECKED:
                # The status takes a moment to read; its time is one moment of it.
                c.reads.append((read_at - 3.0, read_at + 0.5, name, values.get(name)))
        elif topic == PREFIX + "/set/result":
            results.setdefault(record.get("id"), record)
    return c, results


# --- the counts

def classify_losses(logs, c, ring):
    """Lost events of c by cause: {cause: count}, and the numbers of those it
    should have had."""
    received = {n for _, n, _ in c.events}
    last = max(logs.raised) if logs.raised else -1
    away = Intervals(c.away)
    publisher_runs = logs.starts_and_ends("publish") if c.name == "publish" else []
    restarts = sorted(t for t, what in publisher_runs if what == "start")
    daemon_cuts = sorted(start for name, start, _ in logs.faults if name in ("daemon-kill-9", "daemon-term"))
    disk_full = Intervals([(start, end + 5) for name, start, end in logs.faults if name == "full-disk"])
    causes = collections.Counter()
    faulty = []
    for n in range(last + 1):
        if n in received or n not in logs.raised:
            continue
        t = logs.raised[n][0]
        if logs.line_held.find(t) is None:
            causes["no daemon held the line"] += 1
        elif c.name != "publish":
            if away.find(t) is not None:
                causes["while reconnecting (after its daemon came back)"] += 1
            else:
                causes["while connected"] += 1
                faulty.append(n)
        else:
            back = next((s for s in restarts if s > t), None)
            ended = [e for e, what in publisher_runs if what == "end" and e <= t]
            started = [s for s in restarts if s <= t]
            down = bool(ended) and (not started or ended[-1] > started[-1])
            if down and back is not None and any(t < cut < back for cut in daemon_cuts):
                causes["outside the ring (the daemon restarted meanwhile)"] += 1
            elif down and back is not None and sum(1 for m in logs.raised if t < logs.raised[m][0] < back) >= ring:
                causes["outside the ring (too many since)"] += 1
            elif disk_full.find(t) is not None:
                causes["on a full disk"] += 1
            else:
                causes["within the ring"] += 1
                faulty.append(n)
    if c.name == "publish":
        unannounced = max(0, causes["on a full disk"] - c.dropped)
        faulty += [None] * unannounced
    return causes, faulty


def duplicates_and_reorders(c):
    seen = {}
    same_message = other_message = reorders = 0
    highest = -1
    for _, n, key in c.events:
        if n in seen:
            if key is not None and key == seen[n]:
                same_message += 1
            else:
                other_message += 1
            continue
        seen[n] = key
        reorders += n < highest
        highest = max(highest, n)
    return same_message, other_message, reorders


def recoveries(logs, c):
    """Per fault kind, the seconds from each fault's end to the first good
    read or event; and the faults not followed by one before the next."""
    goods = sorted([t for t, _, _ in c.events]
                   + [t1 for t0, t1, name, value in c.reads if value is not None])
    times = collections.defaultdict(list)
    missed = collections.Counter()
    ends = logs.faults
    for i, (name, _, end) in enumerate(ends):
        limit = ends[i + 1][1] if i + 1 < len(ends) else (logs.stopping or float("inf"))
        j = bisect.bisect_left(goods, end)
        if j < len(goods) and goods[j] <= limit:
            times[name].append(goods[j] - end)
        else:
            missed[name] += 1
    return times, missed


def spread(values):
    if not values:
        return "-"
    return f"{min(values):.2f}/{statistics.median(values):.2f}/{max(values):.2f} s"


def rss_growth(logs):
    """Per program: its longest run's first and last RSS in KiB, and the
    number of runs."""
    runs = collections.defaultdict(list)
    for record in json_lines(logs.path("rss.jsonl")):
        runs[(record["name"], record["pid"])].append((record["t"], record["kib"]))
    per_name = collections.defaultdict(list)
    for (name, _), samples in runs.items():
        per_name[name].append(samples)
    result = {}
    for name, all_runs in per_name.items():
        longest = max(all_runs, key=lambda s: s[-1][0] - s[0][0])
        result[name] = (longest[0][1], longest[-1][1], longest[-1][0] - longest[0][0], len(all_runs))
    return result


def main(argv=None):
    parser = argparse.ArgumentParser(description="the counts of a soak's logs")
    parser.add_argument("logs")
    parser.add_argument("--ring", type=int, default=DEFAULT_RING)
    args = parser.parse_args(argv)
    logs = Logs(args.logs)
    publish, results = read_subscriber(logs)
    consumers = {"watch": read_watch(logs), "python": read_python(logs), "metrics": read_metrics(logs),
                 "publish": publish}
    failed = False
    print(f"\n======== the counts ({args.logs}) ========")
    fault_kinds = collections.Counter(name for name, _, _ in logs.faults)
    print(f"{len(logs.raised)} events raised; {len(logs.faults)} faults: "
          + ", ".join(f"{k} {v}" for k, v in sorted(fault_kinds.items())))

    print("\nwrong values (a value the board did not hold while it was read; stale: one it held only"
          f" in the {STALE_SECONDS} s before):")
    for name in VALUE_CONSUMERS:
        c = consumers[name]
        good = [r for r in c.reads if r[3] is not None]
        off = [r for r in good if not logs.right(r[2], r[3], r[0], r[1])]
        stale = [r for r in off if logs.right(r[2], r[3], r[0] - STALE_SECONDS, r[1])]
        wrong = [r for r in off if r not in stale]
        failed_reads = len(c.reads) - len(good)
        print(f"  {name:8} {len(wrong)} wrong, {len(stale)} stale of {len(good)} values read"
              f" ({failed_reads} reads failed)")
        for kind, shown in (("wrong", wrong[:5]), ("stale", stale[:3])):
            for t0, t1, value_name, value in shown:
                print(f"           {kind}: {value_name} = {value} read {clock(t0)}..{clock(t1)} UTC")
        failed |= bool(wrong)

    print(f"\nevents (the daemon's ring taken as {args.ring} events):")
    for name in EVENT_CONSUMERS:
        c = consumers[name]
        causes, faulty = classify_losses(logs, c, args.ring)
        same, other, reorders = duplicates_and_reorders(c)
        lost = sum(causes.values())
        line = (f"  {name:8} {len({n for _, n, _ in c.events})} received, {lost} lost, "
                f"{same + other} duplicates, {reorders} out of order, {c.unknown} not raised by the soak")
        print(line)
        for cause, count in sorted(causes.items()):
            print(f"           lost {cause}: {count}")
        if name == "publish":
            print(f"           duplicates with the same epoch and sequence (redelivered): {same}; "
                  f"as new messages: {other}")
            print(f"           'dropped' counted by the publisher: {c.dropped}")
        if faulty:
            shown = [n for n in faulty if n is not None][:10]
            print(f"           lost that it should have had: {len(faulty)} (first: {shown})")
        failed |= bool(faulty)

    print("\nrecoveries, from a fault's end to the first good read or event (min/median/max):")
    for name in ("watch", "python", "metrics", "publish"):
        times, missed = recoveries(logs, consumers[name])
        every = [t for ts in times.values() for t in ts]
        print(f"  {name:8} {len(every)} recoveries {spread(every)}"
              + (f"; none before the next fault: {sum(missed.values())}" if missed else ""))
        for kind in sorted(set(times) | set(missed)):
            print(f"           {kind:18} {len(times[kind])} {spread(times[kind])}"
                  + (f", {missed[kind]} not" if missed[kind] else ""))

    print("\nRSS (the longest run of each program: first and last sample):")
    for name, (first, last, seconds, runs) in sorted(rss_growth(logs).items()):
        print(f"  {name:8} {first} KiB -> {last} KiB ({last - first:+d} KiB in {seconds:.0f} s; {runs} runs)")

    answered = [r for r in results.values() if r.get("id") in logs.commands]
    refused = [r for r in answered if r.get("failed")]
    print(f"\ncommands: {len(logs.commands)} sent, {len(answered)} answered ({len(refused)} with failures), "
          f"{len(logs.commands) - len(answered)} unanswered")
    print(f"\nlogs: {args.logs}")
    print("FAIL: wrong values, or events lost that should have arrived" if failed else "PASS")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
