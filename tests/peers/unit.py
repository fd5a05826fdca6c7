#!/usr/bin/python3
"""A simulated HVAC unit on its broker: retained system topics, live data at a set rate
and a recorder of what the console publishes; with the options below also a unit's
configuration, schedule, alarms and logs (unit_behaviour.py).

    unit.py --certs CERTDIR --ip 127.0.70.1 --broker-user NAME:PASSWORD
            [--login USER:PASSWORD:ROLE ...] [--mac aa:bb:cc:dd:ee:ff] [--version 4.2.0]
            [--app-id corvane-hvac] [--nickname "Unit 1"] [--celsius true]
            [--data-topic sts/i/temp ...] [--rate 2] [--record FILE]
            [--configuration [--kx5rn]] [--schedule] [--alarm-every SECONDS] [--logs DIR]

Retained at start: "Corvane/version/app", "Corvane/version/app/appID", "Corvane/IP"
({"ip", "mac"}), "ui/login" (each user's password encrypted with AES-256-CBC under the
SHA-256 of the MAC's second-to-last field, as units do), "ui/deviceNickname",
"note/i/active" ([]), "Corvane/OfflineProcesses" ({"offline": []}),
"cfg/i/displayInCelsius". Live data: every data topic gets a new value RATE times a
second (kept in bursts at high rates): {"value", "seq"} with the value a unit would
measure there (unit_values.py: Fahrenheit for temperatures). Every message on any other
topic (what the console publishes) is appended to FILE as one JSON line {"topic",
"payload", "qos", "retain"}, with the QoS and retain flag the console sent (the recorder
subscribes at QoS 2 with retain-as-published).

--configuration: the configuration and status of unit_config.py, retained, with the
  layout of the unit's board points and their values; writes are applied and echoed,
  "cfg/i/gc/doConfig" is answered on "sts/i/gc/configResult". --kx5rn: the unit also
  has the KX-5RN board.
--schedule: "sch/2" and the unit's clock, answering the export and import requests.
--alarm-every SECONDS: an alarm is raised on "note/i/active", cleared SECONDS later,
  and so on, cycling through a few kinds.
--logs DIR: the alarm and audit logs, one file a day under DIR/alarmlogs/day and
  DIR/auditlogs/day (the layout trend_server.py serves).

Commands on standard input (each answered with "ok"):
  silence on|off           stop or resume the live data
  rate HZ                  change the live data rate
  count                    print "sent N": the live data messages published so far
  oversized TOPIC [BYTES]  publish a 900001-byte payload (or one of BYTES) on TOPIC
  oversized-retained TOPIC [BYTES]  the same, retained
  non-utf8 TOPIC           publish bytes that are not UTF-8 on TOPIC
  publish TOPIC PAYLOAD    publish PAYLOAD (rest of the line) on TOPIC, not retained
  retain TOPIC PAYLOAD     the same, retained
  login USER:PASSWORD:ROLE add or replace a user and publish "ui/login" again
  drop-login USER          remove a user and publish "ui/login" again
  alarm raise|clear        raise the next alarm, or clear the active one, now
Prints "ready IP" once everything retained is published.
"""
import argparse
import hashlib
import json
import os
import threading
import time
import zlib

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import peer_mqtt
import unit_config
import unit_values
from unit_behaviour import UnitBehaviour


def login_key(mac):
    fields = mac.split(":")
    if len(fields) < 2:
        raise ValueError("MAC text needs at least two fields")
    return hashlib.sha256(fields[-2].encode()).digest()


def encrypt_password(key, password):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(password.encode()) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return {"iv": iv.hex(), "encrypted": (enc.update(data) + enc.finalize()).hex()}


def login_record(users, mac):
    key = login_key(mac)
    return {name: {"password": encrypt_password(key, pw), "role": role}
            for name, (pw, role) in users.items()}


def agent_topic(topic):
    # What the authentication agent on the same broker publishes is not the console's.
    parts = topic.split("/")
    return topic == "user/manage/capabilities" or (
        len(parts) >= 4 and parts[:2] == ["user", "manage"] and parts[3] == "responses")


def parse_login(text):
    name, password, role = text.rsplit(":", 2)
    return name, (password, int(role))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--certs", required=True)
    parser.add_argument("--ip", required=True)
    parser.add_argument("--port", type=int, default=8883)
    parser.add_argument("--broker-user", required=True)
    parser.add_argument("--login", action="append", default=[])
    parser.add_argument("--mac", default="02:00:00:00:00:01")
    parser.add_argument("--version", default="4.2.0")
    parser.add_argument("--app-id", default="corvane-hvac")
    parser.add_argument("--nickname", default="Simulated unit")
    parser.add_argument("--celsius", default="true")
    parser.add_argument("--data-topic", action="append", default=[])
    parser.add_argument("--rate", type=float, default=1.0)
    parser.add_argument("--record", default=None)
    parser.add_argument("--configuration", action="store_true")
    parser.add_argument("--kx5rn", action="store_true")
    parser.add_argument("--schedule", action="store_true")
    parser.add_argument("--alarm-every", type=float, default=None)
    parser.add_argument("--logs", default=None)
    args = parser.parse_args()
    peer_mqtt.loopback_only(args.ip, "unit.py")
    data_topics = args.data_topic or ["sts/i/temp", "sts/i/humidity"]
    users = dict(parse_login(t) for t in args.login)

    retained = {
        "Corvane/version/app": args.version,
        "Corvane/version/app/appID": args.app_id,
        "Corvane/IP": json.dumps({"ip": args.ip, "mac": args.mac}),
        "ui/deviceNickname": args.nickname,
        "note/i/active": "[]",
        "Corvane/OfflineProcesses": json.dumps({"offline": []}),
        "cfg/i/displayInCelsius": args.celsius,
    }
    configuration = None
    if args.configuration:
        configuration = unit_config.configuration(args.ip, args.mac, kx5rn=args.kx5rn)
        configuration.update(unit_config.STATUS)
        configuration.update(unit_config.io_boards(args.kx5rn))
        configuration["cfg/i/displayInCelsius"] = args.celsius
        # What the configuration holds is the behaviour's, so that writes reach it.
        for topic in configuration:
            retained.pop(topic, None)
    own_topics = set(retained) | {"ui/login"} | set(data_topics)
    record_lock = threading.Lock()
    behaviour_box = {}
    behaves = args.configuration or args.schedule or args.alarm_every or args.logs

    def on_message(_client, _userdata, msg):
        # Another client's message: the unit's own come back neither from this client
        # (no-local) nor, being in `own_topics`, from the one that publishes the rest.
        if msg.topic in own_topics or agent_topic(msg.topic):
            return
        try:
            payload = msg.payload.decode()
        except UnicodeDecodeError:
            payload = msg.payload.hex()
        if args.record is not None:
            line = json.dumps({"topic": msg.topic, "payload": payload, "qos": msg.qos,
                               "retain": bool(msg.retain)})
            with record_lock, open(args.record, "a") as f:
                f.write(line + "\n")
        if "b" in behaviour_box:
            behaviour_box["b"].on_message(msg.topic, payload)

    user, password = args.broker_user.split(":", 1)
    client = peer_mqtt.connect(args.certs, args.ip, args.port, f"unit-{args.ip}", user, password,
                               None, [])
    recorder = None
    if args.record is not None or behaves:
        recorder = peer_mqtt.connect_recorder(args.certs, args.ip, args.port,
                                              f"unit-recorder-{args.ip}", user, password,
                                              on_message)

    def publish_login():
        client.publish("ui/login", json.dumps(login_record(users, args.mac)), qos=1,
                       retain=True).wait_for_publish(5)

    for topic, value in retained.items():
        client.publish(topic, value, qos=1, retain=True).wait_for_publish(5)
    publish_login()

    if behaves:
        behaviour = UnitBehaviour(
            lambda topic, payload, retain: recorder.publish(topic, payload, qos=1, retain=retain),
            configuration, args.schedule, args.alarm_every, args.logs)
        for topic, value in behaviour.retained().items():
            recorder.publish(topic, value, qos=1, retain=True).wait_for_publish(5)
        behaviour_box["b"] = behaviour

    state = {"silent": False, "rate": args.rate, "sent": 0}
    stop = threading.Event()
    peer_mqtt.install_stop_handlers(stop)
    changed = threading.Event()  # the rate or the silence changed: start the pacing afresh

    def live_data():
        # Rounds are paced by the time since the pacing began, not by sleeping 1/RATE
        # after each, so a high rate is kept in bursts of rounds instead of falling short.
        n = 0
        while not stop.is_set():
            changed.clear()
            rate = state["rate"]
            if state["silent"] or rate <= 0:
                changed.wait(0.1)
                continue
            began, done = time.monotonic(), 0
            while not stop.is_set() and not changed.is_set():
                due = int((time.monotonic() - began) * rate) + 1
                while done < due and not changed.is_set():
                    now = time.time()
                    for topic in data_topics:
                        value = unit_values.value_at(topic, now, seed)
                        client.publish(topic, json.dumps({"value": value, "seq": n}))
                    state["sent"] += len(data_topics)
                    n += 1
                    done += 1
                changed.wait(min(1.0 / rate, 0.01))

    seed = zlib.crc32(args.mac.encode())
    threading.Thread(target=live_data, daemon=True).start()

    def unit_clock():
        while not stop.wait(5):
            behaviour_box["b"].tick()

    if "b" in behaviour_box:
        threading.Thread(target=unit_clock, daemon=True).start()
    print("ready", args.ip, flush=True)

    for line in peer_mqtt.commands_until(stop):
        words = line.split(" ", 2)
        cmd = words[0]
        if cmd in ("oversized", "oversized-retained", "non-utf8", "publish",
                   "retain") and len(words) > 1:
            own_topics.add(words[1])  # the unit's own publishes are not recorded
        try:
            if cmd == "silence":
                state["silent"] = words[1] == "on"
                changed.set()
            elif cmd == "rate":
                state["rate"] = float(words[1])
                changed.set()
            elif cmd == "count":
                print("sent", state["sent"], flush=True)
            elif cmd in ("oversized", "oversized-retained"):
                size = int(words[2]) if len(words) > 2 else 900001
                client.publish(words[1], b"x" * size, qos=1,
                               retain=cmd == "oversized-retained").wait_for_publish(10)
            elif cmd == "non-utf8":
                client.publish(words[1], b"\xff\xfe\xc3\x28", qos=1).wait_for_publish(5)
            elif cmd in ("publish", "retain"):
                client.publish(words[1], words[2] if len(words) > 2 else "", qos=1,
                               retain=cmd == "retain").wait_for_publish(5)
            elif cmd == "login":
                name, entry = parse_login(line.split(" ", 1)[1])
                users[name] = entry
                publish_login()
            elif cmd == "alarm" and "b" in behaviour_box:
                if words[1] == "raise":
                    behaviour_box["b"].raise_alarm()
                else:
                    behaviour_box["b"].clear_alarm()
            elif cmd == "drop-login":
                users.pop(words[1], None)
                publish_login()
            else:
                print("unknown command", cmd, flush=True)
                continue
        except (IndexError, ValueError) as e:
            print("bad command", line, e, flush=True)
            continue
        print("ok", flush=True)
    if recorder is not None:
        recorder.loop_stop()
        recorder.disconnect()
    client.loop_stop()
    client.disconnect()


if __name__ == "__main__":
    main()
