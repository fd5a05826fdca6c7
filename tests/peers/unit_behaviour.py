"""What a simulated unit does with what the console sends it, as a unit would: it applies
configuration writes (change records on "chg/i/config" or, for older units, the topic
itself) and echoes the new values, answers "cfg/i/gc/doConfig" with
"sts/i/gc/configResult", restores its last applied or factory configuration, keeps its
BACnet schedule and clock, raises and clears an alarm now and then, and writes its
alarm and audit logs one file a day for its trend server.

The owner gives `publish(topic, payload, retain)` and calls `on_message` with every
message that another client published, and `tick` now and then."""
import json
import os
import threading
import time

CONFIG_RESULT = "sts/i/gc/configResult"
UNAPPLIED = "sts/i/config/unappliedChanges"
SCHEDULE = "sch/2"
CLOCK = "Corvane/clock/current"
ALARMS = "note/i/active"
# Topics whose write waits for "Apply Config"; setpoints ("sp/i/...") take effect at once.
PENDING_PREFIXES = ("cfg/", "pcfg/", "ui/config/", "ui/refrigConfig/")
STORED_PREFIXES = PENDING_PREFIXES + ("sp/", "Corvane/IPConfigChange")
# Written by the console but not configuration: they change no pending state.
APPLY_FLAGS = ("cfg/i/gc/restartCorvaneAfterApplying", "cfg/i/gc/powerCycleAfterApplying")

# The alarms the unit raises in turn: (id, name, level, topic, text).
ALARM_KINDS = [
    (3, "Filter Dirty", "Warning", "note/i/filter", "Main filter pressure drop above limit"),
    (7, "High Discharge Pressure", "Alarm", "note/i/circuitA/hdp",
     "Circuit A discharge pressure high"),
    (12, "Supply Fan Fault", "Fault", "note/i/supplyFan", "Supply fan drive reports a fault"),
]


def time_text(t=None):
    """A log time as units write it: weekday, date, time of day and zone (local time)."""
    t = time.time() if t is None else t
    return time.strftime("%a %Y-%m-%d %H:%M:%S (%Z)", time.localtime(t))


def day_key(t=None):
    return time.strftime("%Y_%m_%d", time.gmtime(time.time() if t is None else t))


def clock_text(t=None):
    """"Corvane/clock/current": weekday, month, day, HH:MM:SS, zone, year."""
    return time.strftime("%a %b %d %H:%M:%S %Z %Y", time.localtime(time.time() if t is None else t))


def default_schedule(now=None):
    """Occupied 6:00-18:00 on weekdays and 8:00-12:00 on Saturday, closed on Sunday; the
    next Christmas and New Year's Day as holidays."""
    year = time.localtime(time.time() if now is None else now).tm_year
    weekday = [{"TimeStart": "00:00", "Value": 0}, {"TimeStart": "06:00", "Value": 1},
               {"TimeStart": "18:00", "Value": 0}]
    week = {f"{d}Schedule": {"TimePeriods": list(weekday)}
            for d in ("Monday", "Tuesday", "Wednesday", "Thursday", "Friday")}
    week["SaturdaySchedule"] = {"TimePeriods": [{"TimeStart": "00:00", "Value": 0},
                                                {"TimeStart": "08:00", "Value": 1},
                                                {"TimeStart": "12:00", "Value": 0}]}
    week["SundaySchedule"] = {"TimePeriods": [{"TimeStart": "00:00", "Value": 0}]}
    holiday = lambda date: {"CalendarEntry": {"Date": date}, "Priorty": 1,  # noqa: E731
                            "TimePeriods": [{"TimeStart": "00:00", "Value": 0}]}
    return {
        "DateRange": {"Start": "2023/1/1", "End": "2074/12/31"},
        "WeeklySchedule": week,
        "Exceptions": [holiday(f"{year}/12/25"), holiday(f"{year + 1}/01/01")],
        "OutputTo": [{"Alias": "ScheduleOccupied", "Property": "PresentValue"}],
    }


class UnitBehaviour:
    def __init__(self, publish, configuration=None, schedule=False, alarm_every=None,
                 logs=None, result_delay=1.5):
        self.publish = publish
        self.lock = threading.Lock()
        self.factory = dict(configuration or {})
        self.values = dict(self.factory)
        self.applied = dict(self.factory)
        self.schedule = default_schedule() if schedule else None
        self.clock_mode = "auto"
        self.alarm_every = alarm_every
        self.alarm = None  # the active alarm, or None
        self.next_alarm = 0
        self.alarm_due = time.monotonic() + alarm_every if alarm_every else None
        self.logs = logs
        self.result_delay = result_delay

    def retained(self):
        """What the unit holds when it starts, each published retained."""
        out = dict(self.values)
        if self.schedule is not None:
            out[SCHEDULE] = json.dumps(self.schedule)
            out[CLOCK] = clock_text()
            out["ui/dateTime/set"] = self.clock_mode
        return out

    # What the console sends.

    def on_message(self, topic, payload):
        if topic == "chg/i/config":
            self._change_record(payload)
        else:
            self._apply(topic, payload)

    def _change_record(self, payload):
        try:
            record = json.loads(payload)
            changes = record.get("changes") or []
        except (ValueError, AttributeError):
            return
        self._log("auditlogs", {"time": time_text(), "source": record.get("source"),
                                "changes": changes})
        for change in changes:
            if isinstance(change, dict) and change.get("topic"):
                self._apply(str(change["topic"]), str(change.get("payload", "")))

    def _apply(self, topic, payload):
        if topic == "cfg/i/gc/doConfig":
            if payload.strip().lower() in ("true", "1"):
                threading.Timer(self.result_delay, self._config_applied).start()
            return
        if topic == "ctrl/i/config/command":
            self._command(payload)
            return
        if topic == "BACnetService/ExportSchedule/2" and self.schedule is not None:
            self.publish(SCHEDULE, json.dumps(self.schedule), True)
            return
        if topic == "BACnetService/ImportSchedule/2" and self.schedule is not None:
            try:
                schedule = json.loads(payload)
            except ValueError:
                return
            if isinstance(schedule, dict) and isinstance(schedule.get("WeeklySchedule"), dict):
                self.schedule = schedule
                self.publish(SCHEDULE, json.dumps(schedule), True)
            return
        if topic == "ui/dateTime/set" and self.schedule is not None:
            self.clock_mode = payload
            return
        if topic == "Corvane/IPConfigChange":
            self._network(payload)
            return
        if not topic.startswith(STORED_PREFIXES) or not self.factory:
            return
        with self.lock:
            self.values[topic] = payload
            pending = topic.startswith(PENDING_PREFIXES) and topic not in APPLY_FLAGS
        self.publish(topic, payload, True)
        if pending:
            self._set_unapplied(True)

    def _network(self, payload):
        # The unit keeps its own address and MAC: a change applies after its restart.
        try:
            change = json.loads(payload)
            current = json.loads(self.values.get("Corvane/IP", "{}"))
        except ValueError:
            return
        if not isinstance(change, dict) or not isinstance(current, dict):
            return
        current.update({k: v for k, v in change.items() if k not in ("ip", "mac")})
        text = json.dumps(current)
        with self.lock:
            self.values["Corvane/IP"] = text
        self.publish("Corvane/IP", text, True)

    def _config_applied(self):
        with self.lock:
            self.applied = dict(self.values)
        self._set_unapplied(False)
        result = {"success": True, "message": "Configuration applied", "warnings": []}
        # Retained: a page that asks later ("Last Result") sees it too, one that waits for
        # it now receives it live.
        self.publish(CONFIG_RESULT, json.dumps(result), True)

    def _command(self, payload):
        try:
            command = json.loads(payload)
        except ValueError:
            return
        if not isinstance(command, dict) or command.get("command") != "restore":
            return
        target = self.factory if command.get("name") == "FactoryConfig" else self.applied
        with self.lock:
            changed = {t: v for t, v in target.items() if self.values.get(t) != v}
            self.values.update(changed)
        for topic, value in changed.items():
            self.publish(topic, value, True)
        self._set_unapplied(False)

    def _set_unapplied(self, on):
        text = "true" if on else "false"
        with self.lock:
            if self.values.get(UNAPPLIED) == text:
                return
            self.values[UNAPPLIED] = text
        self.publish(UNAPPLIED, text, True)

    # What the unit does by itself.

    def tick(self):
        if self.schedule is not None:
            self.publish(CLOCK, clock_text(), True)
        if self.alarm_due is None or time.monotonic() < self.alarm_due:
            return
        self.alarm_due = time.monotonic() + self.alarm_every
        if self.alarm is None:
            self.raise_alarm()
        else:
            self.clear_alarm()

    def raise_alarm(self):
        ident, name, level, topic, text = ALARM_KINDS[self.next_alarm % len(ALARM_KINDS)]
        self.next_alarm += 1
        raised = time_text()
        self.alarm = {"id": ident, "name": name, "level": level, "topic": topic,
                      "timeRaised": raised, "displayString": text, "alarmed": True,
                      "ackReq": False}
        self.publish(ALARMS, json.dumps([self.alarm]), True)
        self._log("alarmlogs", {"alarmEvent": "Raised", "alarmID": ident, "alarmName": name,
                                "level": level, "topic": topic, "raisedAt": raised,
                                "stringDisp": text})

    def clear_alarm(self):
        alarm, self.alarm = self.alarm, None
        self.publish(ALARMS, "[]", True)
        if alarm:
            self._log("alarmlogs", {"alarmEvent": "Cleared", "alarmID": alarm["id"],
                                    "alarmName": alarm["name"],
                                    "level": alarm["level"], "topic": alarm["topic"],
                                    "raisedAt": alarm["timeRaised"], "clearedAt": time_text(),
                                    "stringDisp": alarm["displayString"]})

    def _log(self, kind, record):
        if not self.logs:
            return
        folder = os.path.join(self.logs, kind, "day")
        os.makedirs(folder, exist_ok=True)
        with self.lock, open(os.path.join(folder, day_key()), "a") as f:
            f.write(json.dumps(record) + "\n")
