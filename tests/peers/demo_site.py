#!/usr/bin/python3
"""A site of simulated units for the demo and the browser tests, all on loopback: for
each unit a mosquitto broker with mutual TLS, the unit with its configuration, schedule,
alarms and logs, its authentication agent and its trend server (HTTPS on port 443 of the
unit's address) with a few days of history.

    demo_site.py --dir WORK [--net R] [--units 4] [--rate 2] [--days 3]

Units are at 127.R.77.1 ... 127.R.77.UNITS (R drawn at random unless given); the second
also has a KX-5RN board. Each has
the unit login and agent users admin / admin-pw (Admin) and tech / tech-pw (Technician).
WORK receives the certificates, the brokers' folders, each unit's trend data
(trend-N/), and in material/ what scripts/dev-settings makes the console's settings
from: the test CA (also the trend servers' CA, trend-ca.pem), the console's client
certificate and key and the broker password of the console's login "corvane-dev".
WORK/site.json describes the site:
  {"units": [{"id", "name", "ip", "mac", "serial"}], "logins": [...], "broker_user",
   "material", "discovery_mock"}
where `discovery_mock` lists the units as CORVANE_DISCOVERY_MOCK takes them.
Prints "ready WORK/site.json" once every peer serves; ends them all on SIGTERM, SIGINT
or when standard input closes.
"""
import argparse
import json
import os
import random
import secrets
import shutil
import subprocess
import sys
import threading
import time
import zlib

import peer_net

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
START_S = 30
LOGINS = [("admin", "admin-pw", 2), ("tech", "tech-pw", 3)]
VERSION = "1.3.0"
# The one unit with a KX-5RN board beside its own.
KX5RN_UNIT = 2
DATA_TOPICS = ["sts/i/space/temp", "sts/i/sa/temp", "sts/i/ra/temp", "sts/i/oa/temp",
               "sts/i/space/humidity", "sts/i/ra/humidity", "sts/i/oa/humidity",
               "sts/i/space/dewpoint", "sts/i/space/wetbulb", "sts/i/sa/dewpoint",
               "sts/i/space/co2", "sts/i/staticPressure", "sts/i/buildingPressure",
               "sts/i/supplyFans/groupSpeed"] + [
    topic for n, c in enumerate("AB", start=1)
    for topic in (f"sts/i/circuit{c}/d/saturTemp", f"sts/i/circuit{c}/s/saturTemp",
                  f"sts/i/circuit{c}/compressor{c}1/actualSpeedPercent",
                  f"sts/i/condenser{n}Fans/groupSpeed")]


class Peers:
    """The peers started so far; each reads this process's own pipe as its standard
    input, so they all end when this process does, however it ends."""

    def __init__(self, work):
        self.work = work
        self.children = []
        self.hold_read, self.hold_write = os.pipe()

    def start(self, name, script, *args):
        out_path = os.path.join(self.work, f"{name}.out")
        out = open(out_path, "w")
        child = subprocess.Popen([PYTHON, os.path.join(HERE, script), *args], stdin=self.hold_read,
                                 stdout=out, stderr=subprocess.STDOUT, cwd=HERE)
        self.children.append(child)
        deadline = time.monotonic() + START_S
        while True:
            text = open(out_path).read()
            if any(line.startswith("ready") for line in text.splitlines()):
                return
            failed = any(line.startswith("error") for line in text.splitlines())
            if child.poll() is not None or failed:
                raise RuntimeError(f"{name} did not start: {text.strip()}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{name} did not start within {START_S} s")
            time.sleep(0.1)

    def stop(self):
        os.close(self.hold_write)
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
        deadline = time.monotonic() + 5
        for child in self.children:
            try:
                child.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--net", type=int, default=None)
    parser.add_argument("--units", type=int, default=4)
    parser.add_argument("--rate", type=float, default=2)
    parser.add_argument("--days", type=int, default=3)
    args = parser.parse_args()
    net = args.net if args.net is not None else random.randint(1, 254)
    work = os.path.abspath(args.dir)
    os.makedirs(work, exist_ok=True)
    ips = [f"127.{net}.77.{n}" for n in range(1, args.units + 1)]

    peers = Peers(work)
    stop = threading.Event()
    peer_net.stop_on_signals(stop)
    try:
        certs = os.path.join(work, "certs")
        subprocess.run([PYTHON, os.path.join(HERE, "certs.py"), "--out", certs,
                        *[a for ip in ips for a in ("--ip", ip)]], check=True,
                       stdout=subprocess.DEVNULL)
        material = os.path.join(work, "material")
        os.makedirs(material, mode=0o700, exist_ok=True)
        for name in ("ca.pem", "ca.key", "client.pem", "client.key"):
            shutil.copy(os.path.join(certs, name), material)
        shutil.copy(os.path.join(certs, "ca.pem"), os.path.join(material, "trend-ca.pem"))
        console_password = secrets.token_hex(12)
        unit_password = secrets.token_hex(12)
        with open(os.path.join(material, "broker-password"), "w") as f:
            os.fchmod(f.fileno(), 0o600)
            f.write(console_password + "\n")

        units = []
        for n, ip in enumerate(ips, start=1):
            mac = f"02:00:00:77:{n:02x}:0a"
            seed = str(zlib.crc32(mac.encode()))
            name = f"Rooftop Unit {n}"
            trend = os.path.join(work, f"trend-{n}")
            broker_user = f"unit:{unit_password}"
            peers.start(f"broker-{n}", "broker.py", "--dir", os.path.join(work, f"broker-{n}"),
                        "--certs", certs, "--ip", ip, "--user", f"corvane-dev:{console_password}",
                        "--user", broker_user)
            subprocess.run([PYTHON, os.path.join(HERE, "trend_history.py"), "--out", trend,
                            "--days", str(args.days), "--seed", seed, "--name", name], check=True,
                           stdout=subprocess.DEVNULL)
            logins = [f"{u}:{p}:{r}" for u, p, r in LOGINS]
            peers.start(f"unit-{n}", "unit.py", "--certs", certs, "--ip", ip, "--broker-user",
                        broker_user, *[a for login in logins for a in ("--login", login)],
                        "--mac", mac, "--nickname", name, "--version", VERSION,
                        "--celsius", "false",
                        *[a for t in DATA_TOPICS for a in ("--data-topic", t)],
                        "--rate", str(args.rate), "--configuration", "--schedule",
                        *(["--kx5rn"] if n == KX5RN_UNIT else []),
                        "--alarm-every", str(45 + 30 * (n - 1)), "--logs", trend)
            peers.start(f"agent-{n}", "agent.py", "--certs", certs, "--ip", ip, "--broker-user",
                        broker_user, *[a for login in logins for a in ("--user", login)])
            peers.start(f"trend-{n}", "trend_server.py", "--certs", certs, "--ip", ip,
                        "--port", "443", "--data", trend)
            units.append({"id": f"demo-unit-{n}", "name": name, "ip": ip, "mac": mac,
                          "serial": f"RTU-77{n:03d}"})

        site = {
            "units": units,
            "logins": [{"username": u, "password": p, "role": r} for u, p, r in LOGINS],
            "broker_user": "corvane-dev",
            "material": material,
            "discovery_mock": ",".join(f"{u['ip']}:rtu-{n}:{u['serial']}:RTU-10:{VERSION}"
                                       for n, u in enumerate(units, start=1)),
        }
        site_file = os.path.join(work, "site.json")
        with open(site_file, "w") as f:
            json.dump(site, f, indent=2)
    except (RuntimeError, subprocess.CalledProcessError) as e:
        print(f"error demo_site.py: {e}", flush=True)
        peers.stop()
        sys.exit(1)

    print("ready", site_file, flush=True)

    def watch_stdin():
        sys.stdin.read()
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    while not stop.wait(0.5):
        pass
    peers.stop()


if __name__ == "__main__":
    main()
