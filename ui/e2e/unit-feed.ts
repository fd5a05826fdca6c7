import type { CommandScript } from './fake-backend';
import { mainPageCommands } from './main-page-commands';

// A simulated unit's live values in the shapes the back end sends: `device_data_batch` as
// the JSON text {"batches":[{"deviceId","updates":[...]}],"critical":[]} with each update's
// keys in byte order, and the MQTT transport health answer.

export interface FeedTopic {
  topic: string;
  /** The value at step n. */
  value: (n: number) => number;
  /** Point status at step n (0 when absent). */
  sc?: (n: number) => number;
}

export function batchText(
  deviceId: string,
  topics: readonly FeedTopic[],
  n: number,
  revision: number,
  now = Date.now(),
) {
  return unitsBatchText([{ deviceId, topics }], n, revision, now);
}

/**
 * One tick of several units, as the back end sends it: a batch each tick with the
 * newest values of every unit that changed since the last.
 */
export function unitsBatchText(
  units: readonly { deviceId: string; topics: readonly FeedTopic[] }[],
  n: number,
  revision: number,
  now = Date.now(),
) {
  let sequence = revision * 1000;
  const batches = units.map(({ deviceId, topics }) => ({
    deviceId,
    updates: topics.map((t) => ({
      live: true,
      payload: JSON.stringify({ value: t.value(n), sc: t.sc?.(n) ?? 0 }),
      receivedAt: now,
      receivedSequence: sequence++,
      retain: false,
      revision,
      source: 'mqtt',
      topic: t.topic,
    })),
  }));
  return JSON.stringify({ batches, critical: [] });
}

export function health(connected: boolean, transport: string) {
  return {
    brokerProgressAgeMs: 120,
    connected,
    lastReceivedAt: Date.now(),
    loopHeartbeatAgeMs: 80,
    receiveAgeMs: 120,
    silenceLimitMs: 8000,
    trackedTopics: 10,
    transport,
  };
}

/** The commands a monitoring page calls on start, answered for units that connect at once. */
export function monitoringCommands(groups: {
  groups: { devices: { id: string; name: string }[] }[];
}): CommandScript {
  const devices = groups.groups.flatMap((g) => g.devices);
  return {
    ...mainPageCommands(groups),
    get_device_connection_states: { value: JSON.stringify(devices.map((d) => [d.id, true])) },
    force_close_widget_popout: { value: null },
    register_popup_owner: { value: null },
    get_device_mqtt_health: { value: health(true, 'transport-active') },
    resubscribe_device_topics: { value: null },
    connect_all_devices: (_args, backend) => {
      setTimeout(
        () =>
          devices.forEach((d, n) =>
            backend.emit(
              'device_connected',
              JSON.stringify({ id: d.id, name: d.name, connected: true, error: null, seq: n + 1 }),
            ),
          ),
        200,
      );
      return null;
    },
  };
}

/** A batch of topics whose payloads go as they are (configuration and layout topics). */
export function rawBatchText(
  deviceId: string,
  payloads: Record<string, string>,
  revision: number,
  now = Date.now(),
) {
  const updates = Object.entries(payloads).map(([topic, payload], k) => ({
    live: true,
    payload,
    receivedAt: now,
    receivedSequence: revision * 1000 + k,
    retain: true,
    revision,
    source: 'mqtt',
    topic,
  }));
  return JSON.stringify({ batches: [{ deviceId, updates }], critical: [] });
}
