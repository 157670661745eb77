"""The soak's child processes.

Each runs in a session of its own, so that Ctrl-C reaches only the soak,
which then stops them in order; and each is killed with the soak should the
soak itself die (PR_SET_PDEATHSIG). The kernel sends that signal when the
*thread* that forked the child ends, so every process is started from the
soak's main thread. Every line a process writes (standard output and error
together) goes to its log with the time it came, "%.6f LINE".
"""

import ctypes
import os
import signal
import subprocess
import threading
import time

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def rss_kib(pid):
    """The resident set of process pid in KiB, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Proc:
    """One long-running program, started again as often as the soak wants.

    starts holds (time, pid) of every start, so that RSS samples and the
    recoveries can be told apart per run of the program."""

    def __init__(self, name, argv, log_dir, env=None, on_line=None):
        self.name = name
        self.argv = argv
        self.env = env
        self.on_line = on_line
        self.log_path = os.path.join(log_dir, name + ".log")
        self.starts = []
        self._popen = None
        self._log = open(self.log_path, "a", buffering=1)
        self._log_lock = threading.Lock()

    @property
    def pid(self):
        return self._popen.pid if self._popen is not None else None

    def running(self):
        return self._popen is not None and self._popen.poll() is None

    def start(self):
        assert threading.current_thread() is threading.main_thread()
        self._popen = subprocess.Popen(
            self.argv, env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True, preexec_fn=_die_with_parent)
        self.starts.append((time.time(), self._popen.pid))
        self.note(f"soak: started pid {self._popen.pid}")
        threading.Thread(target=self._read, args=(self._popen,), daemon=True).start()
        return self

    def note(self, text):
        with self._log_lock:
            self._log.write(f"{time.time():.6f} {text}\n")

    def _read(self, popen):
        for raw in popen.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self.note(line)
            if self.on_line is not None:
                self.on_line(line)
        status = popen.wait()
        self.note(f"soak: pid {popen.pid} ended with status {status}")

    def send_signal(self, number):
        if self.running():
            os.kill(self._popen.pid, number)

    def stop(self, number=signal.SIGTERM, timeout=5.0):
        """Ends the process: number, then SIGKILL after timeout seconds."""
        if self._popen is None:
            return None
        if self._popen.poll() is None:
            os.kill(self._popen.pid, number)
            try:
                self._popen.wait(timeout)
            except subprocess.TimeoutExpired:
                self.note(f"soak: pid {self._popen.pid} outlived signal {number} by {timeout} s; killing it")
                self._popen.kill()
                self._popen.wait()
        return self._popen.returncode

    def kill9(self):
        """kill -9, and waits for it to be gone."""
        return self.stop(signal.SIGKILL)
