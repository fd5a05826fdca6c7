import { invoke, listen, readPayload, type Unsubscribe } from '../bridge';
import { topicValues } from '../devices/metadata-refresh';
import { parseBatch } from '../live';
import {
  appendMqttHistoryDay,
  beginMqttHistoryImport,
  cancelDeviceHistoryImport,
  finishMqttHistoryImport,
  type HistoryKind,
  type HistoryStatus,
} from './history-calls';

// A unit's alarm or audit history over its broker, for when its trend server cannot
// serve it: the unit is asked to publish one retained topic per day, and each day is
// handed to the back end as it arrives. A rotation looks at the days still missing in
// turn, because a retained value may already sit in the cache without a batch to tell.

const TAG = '[mqttHistory]';
export const HISTORY_IMPORT_TIMEOUT_MS = 12_000;
export const ROTATION_MS = 250;
export const REQUEST_TOPIC = 'ctrl/i/importExport/internalLogRequest';
export const HISTORY_CANCELED = 'History import canceled';

const pad = (n: number) => String(n).padStart(2, '0');

/** YYYY_MM_DD of the UTC dates of `now` minus 0 … n-1 days, newest first. */
export function historyDayKeys(days: number, now: number): string[] {
  const count = Math.max(0, Math.floor(days));
  const keys: string[] = [];
  for (let i = 0; i < count; i += 1) {
    const date = new Date(now - i * 86_400_000);
    keys.push(`${date.getUTCFullYear()}_${pad(date.getUTCMonth() + 1)}_${pad(date.getUTCDate())}`);
  }
  return keys;
}

export const historyDayTopic = (kind: HistoryKind, key: string) => `sts/i/importExport/${kind}/${key}`;

export const historyOwner = (requestId: string) => `history:${requestId}`;

export interface MqttHistoryRequest {
  deviceId: string;
  kind: HistoryKind;
  days: number;
  requestId: string;
  signal?: AbortSignal;
  timeoutMs?: number;
}

const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : String(error ?? '');

/** Runs one import; answers what `finish_mqtt_history_import` answers, or fails. */
export async function importHistoryOverMqtt(request: MqttHistoryRequest): Promise<HistoryStatus> {
  const { deviceId, kind, days, requestId, signal } = request;
  if (signal?.aborted) throw new Error(HISTORY_CANCELED);
  const timeoutMs = request.timeoutMs ?? HISTORY_IMPORT_TIMEOUT_MS;
  const keys = historyDayKeys(days, Date.now());
  const topicOf = new Map(keys.map((k) => [k, historyDayTopic(kind, k)]));
  const owner = historyOwner(requestId);
  const prefix = `sts/i/importExport/${kind}/`;

  const handedOver = new Set<string>();
  const arrived: string[] = [];
  const subscribed = new Set<string>();
  let rotation = 0;
  let rotationTimer: ReturnType<typeof setTimeout> | null = null;
  let overallTimer: ReturnType<typeof setTimeout> | null = null;
  let fetching: Promise<void> | null = null;
  let done = false;
  const unlisteners: Unsubscribe[] = [];

  let settle!: { resolve: (s: HistoryStatus) => void; reject: (e: unknown) => void };
  const outcome = new Promise<HistoryStatus>((resolve, reject) => (settle = { resolve, reject }));
  // A failure while the import starts (an abort, a refused step) settles the outcome
  // before it is awaited below; it is handled there, not reported as unhandled.
  outcome.catch(() => undefined);

  const stopTimers = () => {
    if (rotationTimer !== null) clearTimeout(rotationTimer);
    if (overallTimer !== null) clearTimeout(overallTimer);
    rotationTimer = overallTimer = null;
  };

  const fail = (error: unknown) => {
    if (done) return;
    done = true;
    stopTimers();
    const message = messageOf(error) || 'History MQTT import failed';
    cancelDeviceHistoryImport(deviceId, kind, requestId, message).catch((e: unknown) =>
      console.error(`${TAG} Failed to cancel rejected import:`, e),
    );
    settle.reject(error instanceof Error ? error : new Error(message));
  };

  const finish = async (allowIncomplete: boolean) => {
    if (done) return;
    done = true;
    stopTimers();
    try {
      await fetching;
      if (signal?.aborted) throw new Error(HISTORY_CANCELED);
      settle.resolve(await finishMqttHistoryImport({ deviceId, kind, requestId, allowIncomplete }));
    } catch (error) {
      done = false;
      fail(error);
    }
  };

  const markArrived = (key: string) => {
    if (!handedOver.has(key) && !arrived.includes(key)) arrived.push(key);
  };

  const drain = async () => {
    while (!done && arrived.length) {
      const key = arrived.shift()!;
      if (handedOver.has(key)) continue;
      const topic = topicOf.get(key)!;
      const value = topicValues(await invoke('get_topic_values', { deviceId, topics: [topic] })).get(topic);
      if (value === undefined || done) continue;
      await appendMqttHistoryDay({ deviceId, kind, requestId, date: key, payload: value });
      handedOver.add(key);
      subscribed.delete(topic);
      await invoke('unsubscribe_device_topics', { deviceId, topics: [topic], owner });
    }
  };

  const fetch = (): Promise<void> => {
    if (fetching) return fetching;
    fetching = drain()
      .catch((error: unknown) => fail(error))
      .finally(() => {
        fetching = null;
        if (!done && keys.length > 0 && keys.every((k) => handedOver.has(k))) void finish(false);
      });
    return fetching;
  };

  const rotate = () => {
    if (done) return;
    for (let step = 0; step < keys.length; step += 1) {
      const at = (rotation + step) % keys.length;
      if (!handedOver.has(keys[at])) {
        markArrived(keys[at]);
        rotation = at + 1;
        break;
      }
    }
    void fetch();
    if (!done) rotationTimer = setTimeout(rotate, ROTATION_MS);
  };

  const onAbort = () => fail(new Error(HISTORY_CANCELED));
  signal?.addEventListener('abort', onAbort);

  try {
    await beginMqttHistoryImport({ deviceId, kind, requestId, totalDays: keys.length });
    unlisteners.push(
      await listen('device_data_batch', (event) => {
        if (done) return;
        let updates;
        try {
          updates = parseBatch(event.payload);
        } catch (error) {
          console.error(`${TAG} Malformed batch while waiting for history:`, error);
          const raw = typeof event.payload === 'string' ? event.payload : JSON.stringify(event.payload);
          if (raw?.includes(prefix)) fail(error);
          return;
        }
        let seen = false;
        for (const update of updates) {
          if (update.deviceId !== deviceId || !update.topic.startsWith(prefix)) continue;
          const key = update.topic.slice(update.topic.lastIndexOf('/') + 1);
          if (topicOf.has(key) && !handedOver.has(key)) {
            markArrived(key);
            seen = true;
          }
        }
        if (seen) void fetch();
      }),
    );
    unlisteners.push(
      await listen('mqtt_data_error', (event) => {
        let record: Record<string, unknown> | null = null;
        try {
          record = readPayload<Record<string, unknown>>(event.payload);
        } catch {
          return;
        }
        if (!record || record.deviceId !== deviceId) return;
        if (typeof record.topic === 'string' && [...topicOf.values()].includes(record.topic))
          fail(new Error(`History MQTT response rejected: ${String(record.error ?? '')}`));
      }),
    );
    if (done) return await outcome;
    const topics = [...topicOf.values()];
    await invoke('subscribe_device_topics', { deviceId, topics, owner });
    topics.forEach((t) => subscribed.add(t));
    await invoke('publish_device_topic', {
      deviceId,
      topic: REQUEST_TOPIC,
      payload: JSON.stringify({ type: kind, days }),
      qos: 1,
      retain: false,
    });
    if (!done) {
      overallTimer = setTimeout(() => void finish(true), timeoutMs);
      if (keys.length === 0) void finish(false);
      else rotate();
    }
  } catch (error) {
    fail(error);
  }

  try {
    return await outcome;
  } finally {
    stopTimers();
    signal?.removeEventListener('abort', onAbort);
    unlisteners.forEach((stop) => stop());
    await fetching;
    if (subscribed.size) {
      await invoke('unsubscribe_device_topics', { deviceId, topics: [...subscribed], owner }).catch(
        (error: unknown) => console.error(`${TAG} Failed to release history subscriptions:`, error),
      );
    }
  }
}
