#!/usr/bin/python3
"""Writes what a unit's trend server holds after a few days of running, into the data
folder that trend_server.py serves: the logged values of the unit's data points as chunk
files (one per data point and hour, a value a minute, sparse QDRM encoding), the summary,
catalogue, day manifests and sync plan that describe them, and the alarm and audit logs
of those days (one file a day, a record a line).

    trend_history.py --out DIR [--days 3] [--seed 0] [--now EPOCH_SECONDS]

The days are the last DAYS calendar days (UTC) up to now, today's up to the current
minute. The values are those of unit_values.py, so a graph of the past meets the unit's
live values. Prints "ready DIR" when done.
"""
import argparse
import hashlib
import json
import os
import struct
import time

import unit_values
from unit_behaviour import time_text

# topic id, MQTT topic, name (the point catalogue's title), decimals
TOPICS = [
    (1, "sts/i/space/temp", "Space Temp", 1),
    (2, "sts/i/sa/temp", "Supply Air Temp", 1),
    (3, "sts/i/ra/temp", "Return Air Temp", 1),
    (4, "sts/i/oa/temp", "Outdoor Air Temp", 1),
    (5, "sts/i/space/humidity", "Space Humidity", 1),
    (6, "sts/i/supplyFans/groupSpeed", "Supply Fan Speed", 1),
    (7, "sts/i/currentControlSetpoint/heating", "Control Heating SP", 0),
    (8, "sts/i/currentControlSetpoint/cooling", "Control Cooling SP", 0),
    (9, "sp/i/supplyAirTempSP", "Supply Air Temp SP", 0),
]
for _n, _c in enumerate("AB", start=1):
    TOPICS += [
        (8 + 4 * _n - 2, f"sts/i/circuit{_c}/d/saturTemp", f"Discharge Satur. Temp Ckt {_c}", 1),
        (8 + 4 * _n - 1, f"sts/i/circuit{_c}/s/saturTemp", f"Suction Satur. Temp Ckt {_c}", 1),
        (8 + 4 * _n, f"sts/i/circuit{_c}/compressor{_c}1/actualSpeedPercent",
         f"Compressor 1 Speed Ckt {_c}", 1),
        (8 + 4 * _n + 1, f"sts/i/condenser{_n}Fans/groupSpeed",
         f"Condenser Fan Bank {_n} Speed", 1),
    ]
STEP_MS = 60_000
HOUR_MS = 3_600_000
DAY_MS = 86_400_000


def uvarint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def chunk(topic_id, base_ms, points):
    """A sparse chunk: the 20-byte header, then per point its offset, status 0, value."""
    head = b"QDRM" + struct.pack("<BHBqI", 0, topic_id, 0, base_ms, len(points))
    body = b"".join(uvarint(t - base_ms) + b"\x00" + struct.pack("<f", v) for t, v in points)
    return head + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def write_json(path, value):
    write(path, json.dumps(value).encode())


def history_days(now_ms, days):
    today = now_ms - now_ms % DAY_MS
    return [today - k * DAY_MS for k in reversed(range(days))]


def write_trends(out, now_ms, days, seed):
    plan, catalog_days = [], []
    records = {t[0]: 0 for t in TOPICS}
    for day_start in history_days(now_ms, days):
        date = time.strftime("%Y-%m-%d", time.gmtime(day_start / 1000))
        day_end = min(day_start + DAY_MS, now_ms)
        day_bytes, day_chunks, manifest_topics = 0, 0, []
        for topic_id, topic, name, decimals in TOPICS:
            topic_chunks = []
            for hour_start in range(day_start, day_end, HOUR_MS):
                end = min(hour_start + HOUR_MS, day_end)
                points = [(t, unit_values.value_at(topic, t / 1000, seed, live=False))
                          for t in range(hour_start, end, STEP_MS)]
                if not points:
                    continue
                data = chunk(topic_id, hour_start, points)
                hour = (hour_start - day_start) // HOUR_MS
                relative = f"{date}/{topic_id}/{hour:02d}.bin"
                write(os.path.join(out, "files", relative), data)
                entry = {"date": date, "topic_id": topic_id, "mqtt_topic": topic, "name": name,
                         "decimals": decimals, "hour": hour, "start_epoch_ms": hour_start,
                         "end_epoch_ms": points[-1][0], "record_count": len(points),
                         "relative_path": relative, "size_bytes": len(data),
                         "sha256": hashlib.sha256(data).hexdigest()}
                plan.append(entry)
                topic_chunks.append(entry)
                records[topic_id] += len(points)
                day_bytes += len(data)
                day_chunks += 1
            manifest_topics.append({
                "topic_id": topic_id, "mqtt_topic": topic, "name": name, "unit": None,
                "value_type": "f32", "category": None, "decimals": decimals,
                "topic_json_key": None, "cov_threshold": 0,
                "records": sum(c["record_count"] for c in topic_chunks), "min": None, "max": None,
                "chunks": [{"hour": c["hour"], "file": c["relative_path"],
                            "start_epoch_ms": c["start_epoch_ms"],
                            "end_epoch_ms": c["end_epoch_ms"], "record_count": c["record_count"],
                            "min": None, "max": None, "size_bytes": c["size_bytes"],
                            "sealed": c["end_epoch_ms"] + STEP_MS < now_ms}
                           for c in topic_chunks],
            })
        stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(day_end / 1000))
        write_json(os.path.join(out, "manifests", date + ".json"), {
            "format": "corvane-trend", "version": 1, "date": date, "created_at": stamp,
            "updated_at": stamp, "start_epoch_ms": day_start, "end_epoch_ms": day_end,
            "topics": manifest_topics})
        catalog_days.append({"date": date, "start_epoch_ms": day_start, "end_epoch_ms": day_end,
                             "topic_count": len(TOPICS), "chunk_count": day_chunks,
                             "bytes": day_bytes})
    summary_topics = [{"topic_id": t, "mqtt_topic": topic, "name": name, "records": records[t]}
                      for t, topic, name, _ in TOPICS]
    write_json(os.path.join(out, "summary.json"), {"days": catalog_days, "topics": summary_topics})
    write_json(os.path.join(out, "catalog.json"), {"days": catalog_days})
    write_json(os.path.join(out, "sync-plan.json"), {"chunks": plan})


def write_logs(out, now_ms, days):
    """A day's log: a filter alarm in the morning and a setpoint change by a technician."""
    for day_start in history_days(now_ms, days)[:-1]:
        key = time.strftime("%Y_%m_%d", time.gmtime(day_start / 1000))
        at = lambda hours: time_text(day_start / 1000 + hours * 3600)  # noqa: E731
        alarms = [
            {"alarmEvent": "Raised", "alarmID": 3, "alarmName": "Filter Dirty", "level": "Warning",
             "topic": "note/i/filter", "raisedAt": at(7.5),
             "stringDisp": "Main filter pressure drop above limit"},
            {"alarmEvent": "Cleared", "alarmID": 3, "alarmName": "Filter Dirty", "level": "Warning",
             "topic": "note/i/filter", "raisedAt": at(7.5), "clearedAt": at(9.25),
             "stringDisp": "Main filter pressure drop above limit"},
            {"alarmEvent": "Raised", "alarmID": 7, "alarmName": "High Discharge Pressure",
             "level": "Alarm", "topic": "note/i/circuitA/hdp", "raisedAt": at(15.1),
             "stringDisp": "Circuit A discharge pressure high"},
            {"alarmEvent": "Cleared", "alarmID": 7, "alarmName": "High Discharge Pressure",
             "level": "Alarm", "topic": "note/i/circuitA/hdp", "raisedAt": at(15.1),
             "clearedAt": at(15.4), "stringDisp": "Circuit A discharge pressure high"},
        ]
        source = {"user": "tech", "userRank": "Technician", "client": "Korbethimal",
                  "clientAddress": "10.20.0.15"}
        audits = [{"time": at(10), "source": source,
                   "changes": [{"topic": "sp/i/occCoolSpaceTempSP", "payload": "74",
                                "ptName": "Outside Air Setpoints: Occupied Cooling Setpoint"}]}]
        for kind, lines in (("alarmlogs", alarms), ("auditlogs", audits)):
            write(os.path.join(out, kind, "day", key),
                  "".join(json.dumps(r) + "\n" for r in lines).encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--days", type=int, default=3)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--now", type=float, default=None)
    args = parser.parse_args()
    now = time.time() if args.now is None else args.now
    now_ms = int(now * 1000) // STEP_MS * STEP_MS
    write_trends(args.out, now_ms, args.days, args.seed)
    write_logs(args.out, now_ms, args.days)
    print("ready", args.out, flush=True)


if __name__ == "__main__":
    main()
