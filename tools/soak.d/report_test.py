"""Checks of the counts on small hand-made logs; tools/soak runs them
before each soak, since counts that lie are worse than none.

    python3 tools/soak.d/report_test.py
"""

import json
import os
import tempfile
import unittest

import board
import report


def write_logs(directory, board_records=(), fault_records=(), publish_lines=()):
    with open(os.path.join(directory, "board.jsonl"), "w") as f:
        f.writelines(json.dumps(r) + "\n" for r in board_records)
    with open(os.path.join(directory, "faults.jsonl"), "w") as f:
        f.writelines(json.dumps(r) + "\n" for r in fault_records)
    with open(os.path.join(directory, "publish.log"), "w") as f:
        f.writelines(f"{t:.6f} {line}\n" for t, line in publish_lines)
    return report.Logs(directory)


def raised(count, every=0.3):
    """Raise records of events 0 .. count-1, every seconds apart from t=100."""
    records = []
    for n in range(count):
        command, _, _, value = board.event_of(n)
        t = 100 + n * every
        records.append({"t0": t, "t1": t + 0.002, "raise": n, "kind": command, "value": value})
    return records


class CountsTest(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def test_an_event_is_mapped_to_its_number_across_the_values_wrap(self):
        logs = write_logs(self.dir, raised(2000))
        # A value comes again every 3 * 255 events; the arrival time tells which.
        for n in (0, 1, 764, 765, 766, 1531, 1999):
            command, _, _, value = board.event_of(n)
            stamp = logs.raised[n][0] + 0.4  # delivered a little later
            with self.subTest(n=n):
                self.assertEqual(logs.number_of(command, value, stamp), n)
        self.assertIsNone(logs.number_of("battery", 1, 50), "before anything was raised")

    def test_a_value_is_right_only_if_the_board_held_it_during_the_read(self):
        logs = write_logs(self.dir, [
            {"t0": 0.0, "t1": 0.01, "set": {"poe.port1.link": 20, "poe.port2.link": 68, "supply.voltage": 12.6}},
            {"t0": 10.0, "t1": 10.02, "set": {"poe.port1.link": 68, "poe.port2.link": 20, "supply.voltage": 13.1}},
        ])
        cases = [  # name, value, read from, to, right
            ("poe.port1.link", 20, 5.0, 5.1, True),
            ("poe.port1.link", 68, 5.0, 5.1, False),   # port 2's answer
            ("poe.port1.link", 20, 10.01, 10.3, True),  # the change was under way
            ("poe.port1.link", 68, 9.9, 10.005, True),
            ("poe.port1.link", 20, 10.03, 11.0, False),
            ("supply.voltage", 13.1, 12.0, 12.1, True),
            ("supply.voltage", 13.2, 12.0, 12.1, False),
            ("no.such.value", 1, 0.0, 99.0, False),
        ]
        for name, value, t0, t1, right in cases:
            with self.subTest(name=name, value=value, t0=t0):
                self.assertEqual(logs.right(name, value, t0, t1), right)
        # Stale: held, but only before the read.
        self.assertTrue(logs.right("poe.port1.link", 20, 20.0 - report.STALE_SECONDS, 20.1))

    def test_the_publishers_losses_are_told_apart_by_their_cause(self):
        # Events from t=100, 0.3 s apart (event n at 100 + 0.3 n). The daemon
        # is away from 105.95 to 107.45 (events 20..24) and from 115.65 to
        # 116.25 (53, 54); the publisher from 108.95 to 111.95 (30..39) and
        # from 114.95 to 117.95 (50..59), the second time across a daemon
        # restart, which took the ring with 50..52.
        logs = write_logs(
            self.dir, raised(100),
            [{"daemon": "holding", "t": 99.0}, {"fault": "daemon-kill-9", "start": 105.95, "end": 107.45},
             {"daemon": "holding", "t": 107.45}, {"fault": "publisher-kill-9", "start": 108.95, "end": 111.95},
             {"fault": "publisher-kill-9", "start": 114.95, "end": 117.95},
             {"fault": "daemon-term", "start": 115.65, "end": 116.25}, {"daemon": "holding", "t": 116.25}],
            [(98.0, "soak: started pid 1"), (108.95, "soak: pid 1 ended with status -9"),
             (111.95, "soak: started pid 2"), (114.95, "soak: pid 2 ended with status -9"),
             (117.95, "soak: started pid 3")])
        publisher = report.Consumer("publish")
        gone = set(range(20, 25)) | set(range(30, 40)) | set(range(50, 60))
        publisher.events = [(100 + n * 0.3 + 0.1, n, ("e", n)) for n in range(100) if n not in gone]
        causes, faulty = report.classify_losses(logs, publisher, ring=1000)
        self.assertEqual(causes, {"no daemon held the line": 7,
                                  "outside the ring (the daemon restarted meanwhile)": 3,
                                  "within the ring": 15})
        self.assertEqual(faulty, list(range(30, 40)) + list(range(55, 60)))

        # watch and the Python program take no ring: away is excused only
        # while they said so.
        watch = report.Consumer("watch")
        watch.events = publisher.events
        watch.away = [(108.9, 112.0)]
        causes, faulty = report.classify_losses(logs, watch, ring=1000)
        self.assertEqual(causes, {"no daemon held the line": 7,
                                  "while reconnecting (after its daemon came back)": 10,
                                  "while connected": 8})
        self.assertEqual(faulty, [50, 51, 52, 55, 56, 57, 58, 59])

    def test_a_small_ring_puts_the_older_ones_outside(self):
        logs = write_logs(
            self.dir, raised(60),
            [{"daemon": "holding", "t": 99.0}, {"fault": "publisher-kill-9", "start": 102.95, "end": 114.95}],
            [(98.0, "soak: started pid 1"), (102.95, "soak: pid 1 ended with status -9"),
             (114.95, "soak: started pid 2")])
        publisher = report.Consumer("publish")
        publisher.events = [(100 + n * 0.3 + 0.1, n, ("e", n)) for n in range(60) if not 10 <= n < 50]
        causes, faulty = report.classify_losses(logs, publisher, ring=30)
        # 40 lost while it was away; the 30 raised last before its return were still in the ring.
        self.assertEqual(causes["outside the ring (too many since)"], 10)
        self.assertEqual(causes["within the ring"], 30)
        self.assertEqual(faulty, list(range(20, 50)))

    def test_duplicates_tell_a_redelivery_from_a_new_message(self):
        c = report.Consumer("publish")
        c.events = [(1, 0, ("a", 1)), (2, 1, ("a", 2)), (3, 1, ("a", 2)), (4, 3, ("a", 4)), (5, 2, ("a", 3)),
                    (6, 3, ("b", 1))]
        self.assertEqual(report.duplicates_and_reorders(c), (1, 1, 1))


if __name__ == "__main__":
    unittest.main(verbosity=1)
