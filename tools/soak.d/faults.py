"""The van's life: one function per fault, each putting it in place and
taking it away again. Each returns when the fault has ended; the soak
journals its start and end (faults.jsonl). The end is the moment its cause
is gone: the daemon started again, the device made anew, the link up, the
publisher started again, the disk freed. Recoveries are measured from it.

v is the running van (soak.Van): its processes, board, network and rng.
"""

import errno
import os
import signal
import time


def daemon_kill9(v):
    v.daemon.kill9()
    time.sleep(v.rng.uniform(0.2, 3.0))
    v.start_daemon()


def daemon_term(v):
    v.daemon.stop(signal.SIGTERM)
    time.sleep(v.rng.uniform(0.2, 3.0))
    v.start_daemon()


def device_gone(v):
    """The board's device removed (the adapter pulled out: its pseudo-terminal
    hangs up and the link to it goes) and made anew under the same name."""
    v.board.detach()
    os.unlink(v.port_link)
    v.sim.stop(signal.SIGTERM)
    time.sleep(v.rng.uniform(0.5, 4.0))
    v.start_sim()


def late_answers(v):
    """The board answers 1200 ms late, now and then, for a while: later than
    the library waits. The simulator answers one request at a time, so late
    answers still pending would hold up the line long after the episode:
    each new one replaces what is left, and the end drops the rest."""
    until = time.time() + v.rng.uniform(5, 20)
    while time.time() < until:
        v.board.control_command("clear-faults")
        v.board.control_command(f"delay 1200 {v.rng.randint(1, 3)}")
        time.sleep(v.rng.uniform(0.5, 2.0))
    v.board.control_command("clear-faults")


def dead_link(v):
    """The broker behind a link that drops every packet."""
    v.network.set_link(False)
    time.sleep(v.rng.uniform(5, 45))
    v.network.set_link(True)


def publisher_kill9(v):
    """kill -9 of the publisher, started again as systemd's Restart= does."""
    v.publish.kill9()
    time.sleep(v.rng.uniform(0.3, 2.0))
    v.start_publish()


def full_disk(v):
    """The publisher's queue disk filled by someone else for a while; the
    broker now and then out of reach meanwhile, so that the journal grows."""
    filler = os.path.join(v.disk, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
    try:
        while os.write(fd, b"\0" * 4096) > 0:
            pass
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)
    cut = v.rng.random() < 0.5
    if cut:
        v.network.set_link(False)
    time.sleep(v.rng.uniform(5, 25))
    if cut:
        v.network.set_link(True)
    os.unlink(filler)


FAULTS = {
    "daemon-kill-9": daemon_kill9,
    "daemon-term": daemon_term,
    "device-gone": device_gone,
    "late-answers": late_answers,
    "dead-link": dead_link,
    "publisher-kill-9": publisher_kill9,
    "full-disk": full_disk,
}
