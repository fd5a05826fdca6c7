"""A graceful end with a unit connected: SIGTERM while the console's session to a simulated
unit (mosquitto with mutual TLS) is up. The shutdown stops the session and records the unit
as disconnected, and the process ends only once that write is done: the next start reads
the groups file as it was left, unit disconnected, with nothing to restore. With --windowed
the console that gets the signal is the windowed one, on an X server of the test's own
(Xvfb), whose page connects the saved unit by itself: the signal closes it as closing its
main window does.
Usage: shutdown_record_test.py <executable> [--windowed]"""

import json
import os
import queue
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "support"))
from bridge_client import BridgeClient  # noqa: E402

PEERS = os.path.join(os.path.dirname(__file__), "..", "..", "peers")
PYTHON = "/usr/bin/python3"


def start_peer(args):
    """A peer script once it says "ready"; it ends when its standard input closes."""
    proc = subprocess.Popen([PYTHON, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    assert line.startswith("ready"), (args[0], line)
    # What it prints afterwards is read away, so that it never waits on a full pipe.
    threading.Thread(target=proc.stdout.read, daemon=True).start()
    return proc


class Console:
    def __init__(self, executable, env):
        self.proc = subprocess.Popen([executable, "--bridge", "127.0.0.1:0"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                                     text=True)
        self.lines = []
        deadline = time.monotonic() + 20
        match = None
        while time.monotonic() < deadline and match is None:
            line = self.proc.stdout.readline()
            if not line:
                break
            self.lines.append(line)
            match = re.search(r"\[BRIDGE\] listening http://127\.0\.0\.1:(\d+)/ token ([0-9a-f]+)",
                              line)
        assert match, self.lines
        self.client = BridgeClient(int(match.group(1)), token=match.group(2))

    def call(self, cmd, args):
        reply = self.client.call(cmd, args)
        assert reply.get("ok"), (cmd, reply)
        return reply["value"]

    def end(self):
        """SIGTERM, as a desktop session's end sends it; answers everything it printed."""
        self.proc.send_signal(signal.SIGTERM)
        assert self.client.recv() is None, "the main socket should close at shutdown"
        self.client.close()
        rest, _ = self.proc.communicate(timeout=20)
        assert self.proc.returncode == 0, (self.proc.returncode, rest)
        return "".join(self.lines) + rest


SHUTDOWN_LINES = ["[SHUTDOWN] Main window closed \u2014 initiating graceful MQTT shutdown\n",
                  "[SHUTDOWN] Graceful MQTT shutdown complete\n"]


def start_display():
    """Xvfb on a display it finds free itself (no two runs can pick the same one): the
    process and the display's name, once it takes connections."""
    ready, told = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0", "1600x900x24",
                             "-nolisten", "tcp"], pass_fds=(told,), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(told)
    with os.fdopen(ready) as f:
        number = f.readline().strip()
    assert number, "Xvfb did not start"
    return proc, ":" + number


class WindowedConsole:
    """The console with its windows, on the display of `env`."""

    def __init__(self, executable, env):
        self.proc = subprocess.Popen([executable], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env, text=True)
        self.lines = queue.Queue()
        self.printed = []

        def read():
            for line in self.proc.stdout:
                self.lines.put(line)
            self.lines.put(None)

        self.reader = threading.Thread(target=read, daemon=True)
        self.reader.start()

    def wait_for(self, text, limit):
        deadline = time.monotonic() + limit
        while True:
            left = deadline - time.monotonic()
            assert left > 0, ("not printed: " + text, "".join(self.printed))
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            assert line is not None, ("ended before printing: " + text, "".join(self.printed))
            self.printed.append(line)
            if text in line:
                return

    def end(self):
        """SIGTERM, as a desktop session's log-out sends it; answers everything it printed."""
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(timeout=30)
        self.reader.join(timeout=10)
        while not self.lines.empty():
            line = self.lines.get_nowait()
            if line is not None:
                self.printed.append(line)
        printed = "".join(self.printed)
        assert code == 0, (code, printed)
        return printed


def connected_flags(console):
    groups = json.loads(console.call("get_groups", {}))
    return [d["is_connected"] for g in groups["groups"] for d in g["devices"]]


def main(executable, windowed):
    net = int(os.environ.get("CORVANE_TEST_NET") or random.randint(1, 254))
    # The two variants may run at once: each has addresses of its own.
    block = 65 if windowed else 64
    ip = f"127.{net}.{block}.1"
    with tempfile.TemporaryDirectory() as work:
        certs = os.path.join(work, "certs")
        subprocess.run([PYTHON, os.path.join(PEERS, "certs.py"), "--out", certs, "--ip", ip],
                       check=True, stdout=subprocess.DEVNULL, timeout=60)
        peers = [start_peer([os.path.join(PEERS, "broker.py"), "--dir",
                             os.path.join(work, "broker"), "--certs", certs, "--ip", ip,
                             "--user", "console:console-pw", "--user", "unit:unit-pw"])]
        try:
            peers.append(start_peer([os.path.join(PEERS, "unit.py"), "--certs", certs, "--ip", ip,
                                     "--broker-user", "unit:unit-pw", "--login",
                                     "admin:admin-pw:2", "--mac", "02:00:00:00:40:01"]))
            settings = os.path.join(work, "console-settings.json")
            with open(os.open(settings, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
                json.dump({"mqtt_username": "console", "mqtt_password": "console-pw",
                           "mqtt_ca_file": os.path.join(certs, "ca.pem"),
                           "mqtt_client_crt_file": os.path.join(certs, "client.pem"),
                           "mqtt_client_key_file": os.path.join(certs, "client.key")}, f)
            home = os.path.join(work, "home")
            env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                       XDG_STATE_HOME=os.path.join(home, "state"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"), CORVANE_TEST_RUN="1",
                       CORVANE_OTG_DEVICE_ADDRESS=f"127.{net}.{block}.254",
                       CORVANE_SETTINGS_FILE=settings)
            device = {"id": "unit-1", "name": "Rooftop Unit 1", "ip_address": ip,
                      "username": "admin", "password": "admin-pw"}

            console = Console(executable, env)
            console.call("save_groups", {"groupsData": {"groups": [
                {"id": "plant", "name": "Plant Room", "is_favorite": False,
                 "devices": [device]}]}})
            if windowed:
                console.end()
                display, name = start_display()
                peers.append(display)
                window_env = {k: v for k, v in env.items() if k != "WAYLAND_DISPLAY"}
                # No session bus: GLib would start one for the display, to outlive the test.
                window_env.update(DISPLAY=name, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                                  GSETTINGS_BACKEND="memory",
                                  DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work,
                                                                                      "no-bus"))
                window = WindowedConsole(executable, window_env)
                window.wait_for("[MQTT][VALIDATION] Device unit-1 passed saved-login validation",
                                90)
                printed = window.end()
                assert all(line in printed for line in SHUTDOWN_LINES), printed
                assert printed.index(SHUTDOWN_LINES[0]) < printed.index(SHUTDOWN_LINES[1])
            else:
                console.call("connect_device_command",
                             {"device": device, "broker": ip, "port": 8883})
                deadline = time.monotonic() + 30
                while connected_flags(console) != [True]:
                    assert time.monotonic() < deadline, "the unit did not connect"
                    time.sleep(0.1)
                console.end()

            again = Console(executable, env)
            assert connected_flags(again) == [False], "the unit is still recorded as connected"
            printed = again.end()
            assert "[GROUPS] Main file" not in printed, printed
        finally:
            for peer in peers:
                if peer.stdin:
                    peer.stdin.close()
                else:
                    peer.terminate()
                peer.wait(timeout=10)
    print("shutdown record test passed")


if __name__ == "__main__":
    main(sys.argv[1], "--windowed" in sys.argv[2:])
