"""A van's day: every long-running program of the kit on one simulated
board through korvaned, while the van's faults play out at random; then
the counts (report.py). tools/soak starts it as root in a mount namespace
of its own, so that the queue's tmpfs goes with it.

    soak.py --build DIR --logs DIR --seed N MINUTES
"""

import argparse
import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

import board as board_module
import faults
import network
import report
from procs import Proc, rss_kib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
QUEUE_DISK = "192k"  # three of the journal's 64 KiB segments
EVENT_RATE = 3.0  # events a second
SETTLE_SECONDS = 15  # after the last fault, for everything to come back and be delivered


class Van:
    def __init__(self, args):
        self.args = args
        self.logs = args.logs
        self.rng = random.Random(args.seed)
        build = args.build
        self.sim_path = os.path.join(build, "Simulator", "korvane-sim")
        self.korvaned = os.path.join(build, "Daemon", "korvaned")
        self.korvane = os.path.join(build, "Tool", "korvane")
        library = os.path.join(build, "DLL_source", "Korvane", "libKorvane.so.1")
        for path in (self.sim_path, self.korvaned, self.korvane, library):
            if not os.access(path, os.X_OK if "lib" not in os.path.basename(path) else os.R_OK):
                sys.exit(f"soak: {path} is missing; build first")

        run = os.path.join(self.logs, "run")
        os.makedirs(run, mode=0o755)
        os.chmod(run, 0o755)  # the daemon takes a socket directory only others cannot write
        self.socket = os.path.join(run, "board.sock")
        self.port_link = os.path.join(run, "board")
        self.control = os.path.join(run, "sim.sock")
        self.disk = os.path.join(self.logs, "disk")
        self.queue_dir = os.path.join(self.disk, "queue")
        os.makedirs(self.disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={QUEUE_DISK},mode=0700", "soak-queue", self.disk],
                       check=True)
        os.makedirs(self.queue_dir)
        broker_dir = os.path.join(self.logs, "broker")
        os.makedirs(broker_dir)
        self.password_file = os.path.join(self.logs, "van.password")
        with open(self.password_file, "w") as f:
            f.write(network.USERS["van"] + "\n")

        self.client_env = dict(os.environ, KORVANE_PORT=self.socket, KORVANE_LIBRARY=library,
                               PYTHONPATH=os.path.join(ROOT, "Python"), PYTHONUNBUFFERED="1")
        self.client_env.pop("KORVANE_TRACE", None)
        self.faults_log = open(os.path.join(self.logs, "faults.jsonl"), "a", buffering=1)
        self.board = board_module.Board(self.logs, random.Random(args.seed + 1), EVENT_RATE)
        self.network = network.SplitNetwork(self.logs)
        self.broker = Proc("mosquitto", self.network.on_broker_side(
            ["mosquitto", "-c", network.broker_config(broker_dir)]), self.logs)
        self.last_event_message = time.time()
        self.subscriber = Proc("subscriber", self.network.on_broker_side(network.subscriber_argv()), self.logs,
                               on_line=self._subscriber_line)
        self._sim_port = None
        self._sim_ready = threading.Event()
        self.sim = Proc("sim", [self.sim_path, "--quiet", "--control", self.control], self.logs,
                        on_line=self._sim_line)
        self._line_held = threading.Event()
        self.daemon = Proc("korvaned", [self.korvaned, "--port", self.port_link, "--socket", self.socket],
                           self.logs, on_line=self._daemon_line)
        self.watch = Proc("watch", [self.korvane, "watch", "--json", "--check-interval", "1"], self.logs,
                          env=self.client_env)
        self.python = Proc("python", [sys.executable, os.path.join(HERE, "consumer.py")], self.logs,
                           env=self.client_env)
        # 10.78.0.1 is no loopback address, although the broker is the van's own here.
        self.publish = Proc("publish", self.network.on_van_side(
            [self.korvane, "publish", "--broker", f"mqtt://{network.BROKER_ADDRESS}:1883", "--username", "van",
             "--password-file", self.password_file, "--topic", network.PREFIX, "--client-id", "soak-van",
             "--interval", "5", "--queue-dir", self.queue_dir, "--allow-set", "delay.off,watchdog.timeout",
             "--allow-plain-commands"]), self.logs, env=self.client_env)
        self.metrics = Proc("metrics", [os.path.join(HERE, "metrics_loop.sh"), self.korvane]
                            + board_module.CHECKED, self.logs, env=self.client_env)
        self.long_running = {"korvaned": self.daemon, "watch": self.watch, "python": self.python,
                             "publish": self.publish}
        self.commands_sent = 0
        self._stop_sampling = threading.Event()

    # --- output the soak waits for

    def _sim_line(self, line):
        if line.startswith("board on /dev/pts/"):
            self._sim_port = line.split()[2]
            self._sim_ready.set()

    def _subscriber_line(self, line):
        if line.startswith(network.PREFIX + "/events "):
            self.last_event_message = time.time()

    def _daemon_line(self, line):
        if "holding the line" in line:
            self.journal({"daemon": "holding", "t": time.time(), "pid": self.daemon.pid})
            self._line_held.set()

    def journal(self, record):
        self.faults_log.write(json.dumps(record) + "\n")

    # --- starting each part

    def start_sim(self):
        self._sim_ready.clear()
        self.sim.start()
        if not self._sim_ready.wait(10):
            raise RuntimeError("the simulator did not say where its board is (see sim.log)")
        os.symlink(self._sim_port, self.port_link)
        for _ in range(100):
            if os.path.exists(self.control):
                break
            time.sleep(0.05)
        self.board.attach(self.control)

    def start_daemon(self):
        self._line_held.clear()
        self.daemon.start()

    def start_publish(self):
        self.publish.start()

    def wait_line_held(self):
        if not self._line_held.wait(15):
            raise RuntimeError("korvaned did not take the line (see korvaned.log)")

    def start_subscriber(self):
        # The broker may not listen yet: mosquitto_sub ends at once on a
        # refused connection, so it is started again until it stays.
        for _ in range(50):
            self.subscriber.start()
            time.sleep(0.3)
            if self.subscriber.running():
                return
        raise RuntimeError("the subscriber could not reach the broker (see subscriber.log)")

    def start(self):
        self.broker.start()
        self.start_subscriber()
        self.start_sim()
        self.start_daemon()
        self.wait_line_held()
        for proc in (self.watch, self.python, self.publish, self.metrics):
            proc.start()
        threading.Thread(target=self._sample_rss, daemon=True).start()
        self.board.start()

    def _sample_rss(self):
        with open(os.path.join(self.logs, "rss.jsonl"), "a", buffering=1) as out:
            while not self._stop_sampling.wait(5):
                for name, proc in self.long_running.items():
                    pid = proc.pid
                    kib = rss_kib(pid) if pid is not None and proc.running() else None
                    if kib is not None:
                        out.write(json.dumps({"t": time.time(), "name": name, "pid": pid, "kib": kib}) + "\n")

    # --- the day

    def send_command(self):
        """The fleet's back end sets a value through the broker."""
        self.commands_sent += 1
        name, value = self.rng.choice([("delay.off", self.rng.choice(["20 sec", "1 Min", "5 Mins"])),
                                       ("watchdog.timeout", self.rng.randrange(3, 256))])
        payload = json.dumps({"id": f"soak-{self.commands_sent}", "set": {name: value}})
        self.journal({"command": f"soak-{self.commands_sent}", "t": time.time(), "set": {name: value}})
        subprocess.run(self.network.on_broker_side(network.command_argv(payload)), check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)

    def play(self, seconds):
        end = time.time() + seconds
        while time.time() < end - 5:
            quiet_until = time.time() + self.rng.uniform(4, 12)
            while time.time() < quiet_until:
                if self.rng.random() < 0.2:
                    self.send_command()
                time.sleep(1)
            name = self.rng.choice(sorted(faults.FAULTS))
            start = time.time()
            self.journal({"fault": name, "start": start})
            print(f"{time.strftime('%H:%M:%S')} {name}", flush=True)
            faults.FAULTS[name](self)
            self.journal({"fault": name, "start": start, "end": time.time()})
        print(f"{time.strftime('%H:%M:%S')} the last fault has ended; {SETTLE_SECONDS} s to settle", flush=True)
        time.sleep(SETTLE_SECONDS)

    def stop(self):
        """Ends everything the soak made, in order: the events first, then
        what consumes them, once the last of them had time to arrive."""
        self.journal({"stopping": time.time(), "raised": self.board.raised})
        if self.board._thread.is_alive():
            self.board.stop()
        self.board.control_command("clear-faults")
        try:
            self.network.set_link(True)
        except subprocess.CalledProcessError:
            pass
        # The last events reach the subscriber (a publisher just started again
        # sends its journal first), at most 30 s.
        deadline = time.time() + 30
        while time.time() < deadline and time.time() - self.last_event_message < 3:
            time.sleep(0.2)
        self._stop_sampling.set()
        for proc in (self.metrics, self.publish, self.watch, self.python, self.subscriber, self.daemon, self.sim,
                     self.broker):
            proc.stop(signal.SIGTERM)
        self.network.close()
        subprocess.run(["umount", self.disk], check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("minutes", type=float)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--logs", required=True)
    parser.add_argument("--ring", type=int, default=report.DEFAULT_RING)
    args = parser.parse_args()
    # SIGTERM like Ctrl-C: stop and clean up. SIGINT is set too, since a
    # shell starts a background job with it ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    van = Van(args)
    interrupted = False
    try:
        van.start()
        van.play(args.minutes * 60)
    except KeyboardInterrupt:
        interrupted = True
        print("soak: interrupted; cleaning up", flush=True)
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        van.stop()
    status = report.main([args.logs, "--ring", str(args.ring)])
    sys.exit(130 if interrupted else status)


if __name__ == "__main__":
    main()
