#!/usr/bin/python3
"""Writes what a unit's trend server holds after a few days of running, into the data
folder that trend_server.py serves: the logged values of the unit's data points as chunk
files (one per data point and hour, a value a minute, sparse QDRM encoding), the summary,
catalogue, day manifests and sync plan that describe them, the alarm and audit logs of
those days (one file a day, a record a line), and what the unit offers for a native
export of them (native-export/: the plan with one chunk file per data point and day, the
viewer envelope of topics, alarms and audits, and the sealed support payload).

    trend_history.py --out DIR [--days 3] [--seed 0] [--now EPOCH_SECONDS] [--name NAME]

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
    """Answers each day's points per topic id, for the native export."""
    plan, catalog_days, day_points = [], [], {}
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
                day_points.setdefault(day_start, {}).setdefault(topic_id, []).extend(points)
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
    return day_points


# A day's log: a filter alarm in the morning, a discharge alarm in the afternoon (hours
# raised and cleared, id, name, level, topic, text) and a setpoint change by a technician.
DAY_ALARMS = [
    (7.5, 9.25, 3, "Filter Dirty", "Warning", "note/i/filter",
     "Main filter pressure drop above limit"),
    (15.1, 15.4, 7, "High Discharge Pressure", "Alarm", "note/i/circuitA/hdp",
     "Circuit A discharge pressure high"),
]
AUDIT_HOUR = 10
AUDIT_SOURCE = {"user": "tech", "userRank": "Technician", "client": "Korbethimal",
                "clientAddress": "10.20.0.15"}
AUDIT_CHANGE = {"topic": "sp/i/occCoolSpaceTempSP", "payload": "74",
                "ptName": "Outside Air Setpoints: Occupied Cooling Setpoint"}


def day_logs(day_start):
    """The day's alarm and audit log lines as the unit writes them."""
    at = lambda hours: time_text(day_start / 1000 + hours * 3600)  # noqa: E731
    alarms = []
    for raised, cleared, ident, name, level, topic, text in DAY_ALARMS:
        line = {"alarmID": ident, "alarmName": name, "level": level, "topic": topic,
                "raisedAt": at(raised), "stringDisp": text}
        alarms.append({"alarmEvent": "Raised", **line})
        alarms.append({"alarmEvent": "Cleared", **line, "clearedAt": at(cleared)})
    audits = [{"time": at(AUDIT_HOUR), "source": AUDIT_SOURCE, "changes": [AUDIT_CHANGE]}]
    return alarms, audits


def write_logs(out, now_ms, days):
    for day_start in history_days(now_ms, days)[:-1]:
        key = time.strftime("%Y_%m_%d", time.gmtime(day_start / 1000))
        alarms, audits = day_logs(day_start)
        for kind, lines in (("alarmlogs", alarms), ("auditlogs", audits)):
            write(os.path.join(out, kind, "day", key),
                  "".join(json.dumps(r) + "\n" for r in lines).encode())


def alias(topic_id):
    return f"T{topic_id:06d}"


def write_native_export(out, now_ms, days, day_points, name):
    """The unit's side of a native export: the plan (anonymous topics, one public chunk
    file per topic and day, the day manifests), the viewer envelope and the support
    payload, as trend_server.py serves them from native-export/."""
    folder = os.path.join(out, "native-export")
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now_ms / 1000))
    files, manifests = [], []
    for day_start, by_topic in sorted(day_points.items()):
        date = time.strftime("%Y-%m-%d", time.gmtime(day_start / 1000))
        day_topics = []
        for topic_id, points in sorted(by_topic.items()):
            source = f"{date}/chunks/topic_{topic_id:03d}.bin"
            data = chunk(topic_id, day_start, points)
            write(os.path.join(folder, "files", source), data)
            files.append({"path": f"public/data/{source}", "source_path": source,
                          "size_bytes": len(data), "sha256": hashlib.sha256(data).hexdigest()})
            day_topics.append({
                "topic_id": topic_id, "mqtt_topic": alias(topic_id),
                "name": f"Data Point {alias(topic_id)}", "unit": None, "value_type": "f32",
                "category": None, "decimals": None, "topic_json_key": None, "cov_threshold": 0,
                "records": len(points), "min": None, "max": None, "chunks": []})
        manifests.append({"format": "corvane-trend", "version": 1, "date": date,
                          "created_at": created, "updated_at": created, "start_epoch_ms": None,
                          "end_epoch_ms": None, "topics": day_topics})
    bundle = "0" * 32  # the server answers with the one the console asks for
    write_json(os.path.join(folder, "plan.json"), {
        "format": "corvane-native", "version": 2, "bundle_id": bundle, "created_at": created,
        "source_alias": name,
        "capabilities": {"includes_alarm_history": True, "includes_audit_history": True,
                         "includes_restricted_support": True},
        "support_recipient": {"key_version": 1,
                              "recipient_key_id": "support-recipient-v1-" + "a" * 64},
        "topics": [{"topic_id": t[0], "alias": alias(t[0])} for t in TOPICS],
        "files": files, "manifests": manifests})

    alarms, audits = [], []
    for day_start in history_days(now_ms, days)[:-1]:
        for raised, cleared, _, label, level, _, text in DAY_ALARMS:
            for state, hours in (("raised", raised), ("cleared", cleared)):
                alarms.append({"sequence": len(alarms) + 1,
                               "timestamp_epoch_ms": day_start + int(hours * HOUR_MS),
                               "state": state,
                               "level": "warning" if level == "Warning" else "critical",
                               "label": label, "topic_alias": None, "description": text})
        audits.append({"sequence": len(audits) + 1,
                       "timestamp_epoch_ms": day_start + AUDIT_HOUR * HOUR_MS,
                       "actor_display": AUDIT_SOURCE["user"],
                       "actor_rank": AUDIT_SOURCE["userRank"],
                       "action": "configuration_changed", "target_alias": None,
                       "action_label": AUDIT_CHANGE["ptName"],
                       "change": f"-> {AUDIT_CHANGE['payload']}",
                       "client": AUDIT_SOURCE["client"],
                       "client_address": AUDIT_SOURCE["clientAddress"]})
    counts = {"topics": len(TOPICS), "alarms": len(alarms), "audits": len(audits),
              "snapshots": 0, "trend_status": 0, "operations": 0, "invalid_data": 0}
    record = lambda kind, data: json.dumps({"record": kind, "data": data}) + "\n"  # noqa: E731
    lines = [record("header", {"format": "corvane-native", "version": 2, "bundle_id": bundle,
                               "purpose": "viewer",
                               "provenance": {"created_at": created,
                                              "source_alias": name},
                               "expected_counts": counts})]
    lines += [record("topic", {"topic_id": t, "alias": alias(t), "viewer_name": title,
                               "unit": None, "value_type": "f32", "category": None,
                               "decimals": decimals}) for t, _, title, decimals in TOPICS]
    lines += [record("alarm", a) for a in alarms] + [record("audit", a) for a in audits]
    lines.append(record("trailer", {"bundle_id": bundle, "purpose": "viewer", "counts": counts}))
    write(os.path.join(folder, "viewer.jsonl"), "".join(lines).encode())
    write(os.path.join(folder, "support.bin"), b"support payload, sealed for the support key")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--days", type=int, default=3)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--now", type=float, default=None)
    parser.add_argument("--name", default="Simulated Unit", help="the unit's name in its exports")
    args = parser.parse_args()
    now = time.time() if args.now is None else args.now
    now_ms = int(now * 1000) // STEP_MS * STEP_MS
    day_points = write_trends(args.out, now_ms, args.days, args.seed)
    write_logs(args.out, now_ms, args.days)
    write_native_export(args.out, now_ms, args.days, day_points, args.name)
    print("ready", args.out, flush=True)


if __name__ == "__main__":
    main()
