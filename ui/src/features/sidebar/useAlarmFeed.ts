import { useEffect, useState } from 'react';
import { normalizeAlarms, unitAlertLevel, type AlertLevel } from '../../lib/alarms/alarm-records';
import { useAlarmContext } from '../../lib/alarms/AlarmProvider';
import { invoke, listen, readPayload } from '../../lib/bridge';

// Turns the back end's alarm events into an alert level per unit and the unit's list in
// the alarm context; a unit that disconnects loses both at once.

const REFRESH_MS = 10_000;

function without<T>(record: Readonly<Record<string, T>>, key: string): Readonly<Record<string, T>> {
  if (!(key in record)) return record;
  const rest = { ...record };
  delete rest[key];
  return rest;
}

export function useAlarmFeed(): Readonly<Record<string, AlertLevel>> {
  const { setDeviceAlarms } = useAlarmContext();
  const [levels, setLevels] = useState<Readonly<Record<string, AlertLevel>>>({});

  useEffect(() => {
    let gone = false;
    const offs: (() => void)[] = [];
    const forget = (deviceId: string) => {
      setLevels((current) => without(current, deviceId));
      setDeviceAlarms((current) => without(current, deviceId));
    };
    const subscriptions = [
      listen('device_alarms_updated', (event) => {
        let p: { deviceId?: unknown; alarms?: unknown };
        try {
          p = readPayload(event.payload);
        } catch {
          return;
        }
        if (typeof p?.deviceId !== 'string') return;
        const deviceId = p.deviceId;
        const alarms = normalizeAlarms(p.alarms);
        const level = unitAlertLevel(alarms);
        setLevels((current) => {
          if (current[deviceId] === level) return current;
          return level ? { ...current, [deviceId]: level } : without(current, deviceId);
        });
        setDeviceAlarms((current) => {
          const old = current[deviceId] ?? [];
          if ((old.length === 0 && alarms.length === 0) || JSON.stringify(old) === JSON.stringify(alarms))
            return current;
          return { ...current, [deviceId]: alarms };
        });
      }),
      listen('device_disconnected', (event) => {
        try {
          const p = readPayload<{ id?: unknown }>(event.payload);
          if (typeof p?.id === 'string') forget(p.id);
        } catch {
          // A payload that cannot be read names no unit.
        }
      }),
    ];
    for (const subscription of subscriptions)
      void subscription.then((off) => (gone ? off() : offs.push(off))).catch(() => {});

    invoke('get_current_alarms').catch(() => {});
    const refresh = () => invoke('refresh_device_alarms').catch(() => {});
    void refresh();
    const timer = setInterval(refresh, REFRESH_MS);
    return () => {
      gone = true;
      clearInterval(timer);
      offs.forEach((off) => off());
    };
  }, [setDeviceAlarms]);

  return levels;
}
