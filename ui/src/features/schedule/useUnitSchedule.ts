import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, listen } from '../../lib/bridge';
import { publishDeviceTopic } from '../../lib/devices/device-commands';
import { parseBatch } from '../../lib/live';
import {
  EXPORT_SCHEDULE_TOPIC,
  IMPORT_SCHEDULE_TOPIC,
  SCHEDULE_TOPIC,
  emptySchedule,
  sameSchedule,
  scheduleFromBacnet,
  scheduleToBacnet,
  type Schedule,
} from '../../lib/schedule/schedule-records';
import { defaultWriteDeps, writeScheduleTopic, type WriteTarget } from '../../lib/schedule/schedule-writes';

// The selected unit's schedule: read from "sch/2" (cache, then the unit's answer to an
// export request), and saved by importing the whole schedule and asking for it back.
// A local edit stays shown until the unit confirms it or 5 s pass.

const TAG = '[SchedulePage]';
export const OWNER = 'schedulePage';
export const ANSWER_TIMEOUT_MS = 6000;
export const PENDING_PROTECT_MS = 5000;
export const EXPORT_AFTER_IMPORT_MS = 500;

export const TIMED_OUT_TEXT =
  'Schedule response timed out. Showing cached/default schedule; use Retry to refresh from the device.';
export const REQUEST_FAILED_TEXT = 'Failed to request schedule from device. Showing cached/default schedule.';

export interface ScheduleConnection {
  subscribe: (deviceId: string, topics: readonly string[], owner: string) => Promise<boolean>;
  unsubscribe: (deviceId: string, topics: readonly string[], owner: string) => Promise<boolean>;
  liveVersion: (deviceId: string) => string | null | undefined;
}

const requestExport = (deviceId: string) =>
  publishDeviceTopic({ deviceId, topic: EXPORT_SCHEDULE_TOPIC, payload: '{}', qos: 1, retain: false });

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export function useUnitSchedule(deviceId: string, ipAddress: string, connection: ScheduleConnection) {
  const [schedule, setSchedule] = useState<Schedule | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const lastKnown = useRef<Schedule | null>(null);
  const pending = useRef<{ schedule: Schedule; timer: ReturnType<typeof setTimeout> | null } | null>(null);
  const answerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const current = useRef(deviceId);
  current.current = deviceId;
  const connectionRef = useRef(connection);
  connectionRef.current = connection;

  const clearPending = () => {
    if (pending.current?.timer) clearTimeout(pending.current.timer);
    pending.current = null;
  };
  const stopAnswerTimer = () => {
    if (answerTimer.current) clearTimeout(answerTimer.current);
    answerTimer.current = null;
  };

  const accept = useCallback((payload: string, source: string) => {
    if (payload.trim() === '') return;
    let next: Schedule;
    try {
      next = scheduleFromBacnet(JSON.parse(payload));
    } catch (err) {
      console.error(`${TAG} Failed to parse schedule from ${source}`, err);
      return;
    }
    if (pending.current && !sameSchedule(pending.current.schedule, next)) {
      console.info(`${TAG} Ignoring stale schedule data from ${source} while local changes are pending`);
      return;
    }
    clearPending();
    lastKnown.current = next;
    setSchedule(next);
    setLoading(false);
    setError(null);
  }, []);

  const fallback = () => lastKnown.current ?? emptySchedule();

  useEffect(() => {
    setSchedule(null);
    setError(null);
    setLoading(true);
    lastKnown.current = null;
    clearPending();
    if (!deviceId) {
      setLoading(false);
      setError('Please select a device from the sidebar');
      return;
    }
    let active = true;
    let unlisten: (() => void) | null = null;
    const stillHere = () => active && current.current === deviceId;

    (async () => {
      try {
        const release = await listen('device_data_batch', ({ payload }) => {
          let updates;
          try {
            updates = parseBatch(payload);
          } catch {
            setError('Failed to parse schedule data');
            setLoading(false);
            return;
          }
          for (const update of updates) {
            if (update.deviceId !== deviceId || update.topic !== SCHEDULE_TOPIC) continue;
            stopAnswerTimer();
            accept(update.payload, 'live update');
          }
        });
        if (!stillHere()) return release();
        unlisten = release;
        await connectionRef.current.subscribe(deviceId, [SCHEDULE_TOPIC], OWNER);
        const cached = await invoke<unknown>('get_topic_values', { deviceId, topics: [SCHEDULE_TOPIC] });
        if (!stillHere()) return;
        if (Array.isArray(cached)) {
          const pair = cached.find(
            (p): p is [string, string] =>
              Array.isArray(p) && p[0] === SCHEDULE_TOPIC && typeof p[1] === 'string' && p[1].trim() !== '',
          );
          if (pair) accept(pair[1], 'cache');
        }
        stopAnswerTimer();
        answerTimer.current = setTimeout(() => {
          answerTimer.current = null;
          if (!stillHere()) return;
          setLoading(false);
          setSchedule((shown) => shown ?? fallback());
          setError(TIMED_OUT_TEXT);
        }, ANSWER_TIMEOUT_MS);
        try {
          await requestExport(deviceId);
        } catch (err) {
          if (!stillHere()) return;
          console.error(`${TAG} export request failed`, err);
          stopAnswerTimer();
          setLoading(false);
          setSchedule(fallback());
          setError(REQUEST_FAILED_TEXT);
        }
      } catch (err) {
        if (!stillHere()) return;
        stopAnswerTimer();
        setLoading(false);
        setError(err instanceof Error && err.message ? err.message : 'Failed to load schedule');
      }
    })();

    return () => {
      active = false;
      unlisten?.();
      stopAnswerTimer();
      clearPending();
      connectionRef.current.unsubscribe(deviceId, [SCHEDULE_TOPIC], OWNER).catch((err) => {
        console.warn(`${TAG} unsubscribe failed`, err);
      });
    };
    // `accept` is stable; the effect runs once per unit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [deviceId]);

  const retry = useCallback(() => {
    if (!deviceId) return;
    requestExport(deviceId).catch((err) => console.error(`${TAG} retry failed`, err));
  }, [deviceId]);

  /** Shows the edited schedule at once and writes it to the unit. */
  const save = useCallback(
    async (next: Schedule) => {
      if (!deviceId) return;
      clearPending();
      const edit = { schedule: next, timer: null as ReturnType<typeof setTimeout> | null };
      pending.current = edit;
      setSchedule(next);
      const target: WriteTarget = {
        deviceId,
        ipAddress,
        liveVersion: connectionRef.current.liveVersion(deviceId),
      };
      try {
        const payload = JSON.stringify(scheduleToBacnet(next));
        await writeScheduleTopic(defaultWriteDeps, target, IMPORT_SCHEDULE_TOPIC, payload, 'Import Schedule');
        await wait(EXPORT_AFTER_IMPORT_MS);
        await requestExport(deviceId);
        if (pending.current === edit)
          edit.timer = setTimeout(() => {
            if (pending.current === edit) pending.current = null;
          }, PENDING_PROTECT_MS);
      } catch (err) {
        console.error(`${TAG} schedule update failed`, err);
        if (current.current !== deviceId) return;
        clearPending();
        setError('Failed to update schedule');
      }
    },
    [deviceId, ipAddress],
  );

  return { schedule, loading, error, retry, save };
}
