import { useCallback, useEffect, useRef, useState } from 'react';
import { listen } from '../../lib/bridge';
import { parseBatch } from '../../lib/live';
import { defaultWriteDeps, writeScheduleTopic, VERSION_TOPIC } from '../../lib/schedule/schedule-writes';
import {
  CLOCK_CURRENT_TOPIC,
  CLOCK_MODE_TOPIC,
  CLOCK_SET_TOPIC,
  buildClockRequest,
  parseClockText,
  type ClockEdits,
} from '../../lib/schedule/unit-clock';
import { OWNER, type ScheduleConnection } from './useUnitSchedule';

// The unit's clock on the schedule page: what the unit reports, the operator's edits,
// and saving them through the unit's write path.

const TAG = '[SchedulePage]';
export const CLOCK_TOPICS = [CLOCK_CURRENT_TOPIC, CLOCK_MODE_TOPIC, VERSION_TOPIC] as const;
export const CLOCK_QUIET_MS = 3000;
const NO_EDITS: ClockEdits = { time: '', date: '', timezone: '' };

export function useUnitClock(
  deviceId: string,
  ipAddress: string,
  connection: ScheduleConnection,
  toast: { success: (text: string) => void; error: (text: string) => void },
) {
  const [clockText, setClockText] = useState<string | null>(null);
  const [unitDate, setUnitDate] = useState<string | null>(null);
  const [unitZone, setUnitZone] = useState('UTC');
  const [unitAutomatic, setUnitAutomatic] = useState<boolean | null>(null);
  const [automatic, setAutomatic] = useState(false);
  const [edits, setEdits] = useState<ClockEdits>(NO_EDITS);
  const quietUntil = useRef(0);
  const modeSeen = useRef(false);
  const connectionRef = useRef(connection);
  connectionRef.current = connection;

  useEffect(() => {
    setClockText(null);
    setUnitDate(null);
    setUnitZone('UTC');
    setUnitAutomatic(null);
    setAutomatic(false);
    setEdits(NO_EDITS);
    quietUntil.current = 0;
    modeSeen.current = false;
    if (!deviceId) return;
    let active = true;
    let unlisten: (() => void) | null = null;
    listen('device_data_batch', ({ payload }) => {
      let updates;
      try {
        updates = parseBatch(payload);
      } catch (err) {
        console.warn(`${TAG} clock update not parsed`, err);
        return;
      }
      for (const update of updates) {
        if (update.deviceId !== deviceId) continue;
        if (update.topic === CLOCK_CURRENT_TOPIC) {
          if (Date.now() < quietUntil.current) continue;
          setClockText(update.payload);
          const clock = parseClockText(update.payload);
          if (clock?.date) setUnitDate(clock.date);
          if (clock) setUnitZone(clock.zone);
        } else if (update.topic === CLOCK_MODE_TOPIC && !modeSeen.current) {
          modeSeen.current = true;
          const auto = update.payload.trim() === 'auto';
          setUnitAutomatic(auto);
          setAutomatic(auto);
        }
      }
    })
      .then((release) => {
        if (active) unlisten = release;
        else release();
      })
      .catch((err) => console.error(`${TAG} clock listener failed`, err));
    connectionRef.current.subscribe(deviceId, CLOCK_TOPICS, OWNER).catch((err) => {
      console.error(`${TAG} clock subscribe failed`, err);
    });
    return () => {
      active = false;
      unlisten?.();
      connectionRef.current.unsubscribe(deviceId, CLOCK_TOPICS, OWNER).catch((err) => {
        console.warn(`${TAG} clock unsubscribe failed`, err);
      });
    };
  }, [deviceId]);

  const dirty =
    automatic !== (unitAutomatic ?? false) || edits.time !== '' || edits.date !== '' || edits.timezone !== '';

  const cancel = useCallback(() => {
    setEdits(NO_EDITS);
    setAutomatic(unitAutomatic ?? false);
  }, [unitAutomatic]);

  const save = useCallback(async () => {
    if (!deviceId) return toast.error('No device selected');
    const built = buildClockRequest({ edits, automatic, unitAutomatic, clockText, unitDate });
    if (!built.ok) return toast.error(built.error);
    const target = { deviceId, ipAddress, liveVersion: connectionRef.current.liveVersion(deviceId) };
    try {
      await writeScheduleTopic(
        defaultWriteDeps,
        target,
        CLOCK_SET_TOPIC,
        JSON.stringify(built.request),
        'Clock Settings',
      );
      quietUntil.current = Date.now() + CLOCK_QUIET_MS;
      if (built.modeChanged)
        await writeScheduleTopic(
          defaultWriteDeps,
          target,
          CLOCK_MODE_TOPIC,
          automatic ? 'auto' : 'manual',
          'Clock Mode',
          true,
        );
      toast.success('Time settings saved');
      setUnitAutomatic(automatic);
      if (edits.timezone) setUnitZone(edits.timezone);
      if (edits.date) setUnitDate(edits.date);
      setEdits(NO_EDITS);
    } catch (err) {
      console.error(`${TAG} clock save failed`, err);
      toast.error('Failed to save time adjustments');
    }
  }, [deviceId, ipAddress, edits, automatic, unitAutomatic, clockText, unitDate, toast]);

  return { clockText, unitDate, unitZone, automatic, setAutomatic, edits, setEdits, dirty, cancel, save };
}
