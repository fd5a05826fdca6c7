import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { ClearTracker, MAX_OBSERVED_CLEARS, type Alarm, type ObservedClear } from './alarm-records';

// The page-wide alarms: each unit's current list (fed by the side bar) and the alarms
// seen to clear while the page watched, newest 500 per unit, never stored.

export type DeviceAlarms = Readonly<Record<string, readonly Alarm[]>>;

export interface AlarmContextValue {
  deviceAlarms: DeviceAlarms;
  setDeviceAlarms: (update: (current: DeviceAlarms) => DeviceAlarms) => void;
  observedClears: Readonly<Record<string, readonly ObservedClear[]>>;
}

interface AlarmState {
  deviceAlarms: DeviceAlarms;
  observedClears: Record<string, readonly ObservedClear[]>;
}

const AlarmContext = createContext<AlarmContextValue | null>(null);

export function AlarmProvider({ children, now = Date.now }: { children: ReactNode; now?: () => number }) {
  const [state, setState] = useState<AlarmState>({ deviceAlarms: {}, observedClears: {} });
  const current = useRef(state);
  const trackers = useRef(new Map<string, ClearTracker>());

  // The trackers keep what they saw, so they run once per change, outside React's
  // state updaters (which may run twice).
  const setDeviceAlarms = useCallback(
    (update: (alarms: DeviceAlarms) => DeviceAlarms) => {
      const before = current.current;
      const deviceAlarms = update(before.deviceAlarms);
      if (deviceAlarms === before.deviceAlarms) return;
      const at = now();
      const observedClears = { ...before.observedClears };
      for (const id of trackers.current.keys()) if (!(id in deviceAlarms)) trackers.current.delete(id);
      for (const [id, list] of Object.entries(deviceAlarms)) {
        let tracker = trackers.current.get(id);
        if (!tracker) trackers.current.set(id, (tracker = new ClearTracker()));
        const clears = tracker.update(list, at);
        if (clears.length)
          observedClears[id] = [...(observedClears[id] ?? []), ...clears].slice(-MAX_OBSERVED_CLEARS);
      }
      current.current = { deviceAlarms, observedClears };
      setState(current.current);
    },
    [now],
  );

  const value = useMemo(() => ({ ...state, setDeviceAlarms }), [state, setDeviceAlarms]);
  return <AlarmContext.Provider value={value}>{children}</AlarmContext.Provider>;
}

export function useAlarmContext(): AlarmContextValue {
  const value = useContext(AlarmContext);
  if (!value) throw new Error('useAlarmContext must be used within an AlarmProvider');
  return value;
}
