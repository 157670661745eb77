"""The broker behind a link that can die.

Two network namespaces of the soak's own, each held by a sleeping process,
joined by a veth pair: the broker's side (10.78.0.1, with mosquitto and the
subscriber) and the van's side (10.78.0.2, with the publisher). Setting the
broker's end down makes the link drop every packet silently, as a van's
modem out of coverage does. The host's network is never touched; the
namespaces go with their holders.
"""

import os
import pwd
import subprocess
import time

from procs import Proc

BROKER_ADDRESS = "10.78.0.1"
VAN_ADDRESS = "10.78.0.2"
PREFIX = "korvane/soak"
USERS = {"van": "van-secret", "reader": "reader-secret", "fleet": "fleet-secret"}


def _run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class SplitNetwork:
    def __init__(self, log_dir):
        suffix = str(os.getpid() % 100000)
        self.broker_end, self.van_end = "ksb" + suffix, "ksv" + suffix
        self.broker_side = Proc("netns-broker", ["unshare", "-n", "sleep", "infinity"], log_dir).start()
        self.van_side = Proc("netns-van", ["unshare", "-n", "sleep", "infinity"], log_dir).start()
        for side in (self.broker_side, self.van_side):
            # unshare has made its namespace once it runs sleep.
            while os.readlink(f"/proc/{side.pid}/ns/net") == os.readlink("/proc/self/ns/net"):
                time.sleep(0.01)
        _run(["ip", "link", "add", self.broker_end, "netns", str(self.broker_side.pid), "type", "veth",
              "peer", "name", self.van_end, "netns", str(self.van_side.pid)])
        for side, end, address in ((self.broker_side, self.broker_end, BROKER_ADDRESS),
                                   (self.van_side, self.van_end, VAN_ADDRESS)):
            _run(self.enter(side) + ["ip", "addr", "add", address + "/24", "dev", end])
            _run(self.enter(side) + ["ip", "link", "set", "lo", "up"])
            _run(self.enter(side) + ["ip", "link", "set", end, "up"])

    @staticmethod
    def enter(side):
        return ["nsenter", "-t", str(side.pid), "-n", "--"]

    def on_broker_side(self, argv):
        return self.enter(self.broker_side) + argv

    def on_van_side(self, argv):
        return self.enter(self.van_side) + argv

    def set_link(self, up):
        _run(self.on_broker_side(["ip", "link", "set", self.broker_end, "up" if up else "down"]))

    def close(self):
        self.broker_side.kill9()
        self.van_side.kill9()


def broker_config(directory):
    """Writes a mosquitto configuration with logins and an ACL into directory;
    returns its path. The broker keeps its state on disk, so the
    subscriber's session outlives a broker restart."""
    passwords, acl = os.path.join(directory, "passwords"), os.path.join(directory, "acl")
    open(passwords, "w").close()
    for user, password in USERS.items():
        _run(["mosquitto_passwd", "-b", passwords, user, password])
    with open(acl, "w") as f:
        f.write("user van\n")
        for leaf in ("availability", "values", "events", "set/result"):
            f.write(f"topic write {PREFIX}/{leaf}\n")
        f.write(f"topic read {PREFIX}/set\n\nuser reader\ntopic read korvane/#\n\n"
                f"user fleet\ntopic write {PREFIX}/set\ntopic read {PREFIX}/set/result\n")
    config = os.path.join(directory, "mosquitto.conf")
    with open(config, "w") as f:
        # As root mosquitto would become user mosquitto, who may not write here.
        f.write(f"user {pwd.getpwuid(os.getuid()).pw_name}\n"
                f"persistence true\npersistence_location {directory}/\n"
                "per_listener_settings false\nallow_anonymous false\n"
                f"password_file {passwords}\nacl_file {acl}\n"
                "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
                "max_queued_messages 1000000\n"
                f"listener 1883 {BROKER_ADDRESS}\nlistener 1883 127.0.0.1\n")
    return config


def subscriber_argv():
    """A QoS 1 subscriber to everything under the prefix with a session the
    broker keeps; -v puts the topic before each message."""
    return ["mosquitto_sub", "-h", "127.0.0.1", "-p", "1883", "-u", "reader", "-P", USERS["reader"],
            "-i", "soak-reader", "-c", "-q", "1", "-v", "-t", PREFIX + "/#"]


def command_argv(payload):
    """The fleet's back end sending the van one command."""
    return ["mosquitto_pub", "-h", "127.0.0.1", "-p", "1883", "-u", "fleet", "-P", USERS["fleet"],
            "-q", "1", "-t", PREFIX + "/set", "-m", payload]
