import { isFaultStatus } from '../samples';
import type { TopicUpdate } from './parse-batch';
import { parsePayloadJson } from './payload-json';
import { topicKey } from './revisions';
import {
  toDisplayTemperature,
  isFahrenheitUnit,
  isTemperatureDifference,
  temperatureUnitOfTopic,
} from './temperature';

// The display values of one accepted batch: status payloads read into value and point
// status, cleared values, temperatures in the display unit. Pure, so the connection
// context applies the result to its stores in one step.

export type FieldMap = Record<string, string>;

export interface BatchFields {
  /** Unit id → fields for the topic cache ("<topic>", "<topic>:sc", ...). */
  fieldsByDevice: Map<string, FieldMap>;
  /** "<deviceId>/<topic>" → display value, in update order. */
  deviceData: Map<string, string>;
  /** "<deviceId>/<topic>" → receivedAt of the update. */
  lastReceived: Map<string, number>;
  /** Fahrenheit values of temperature topics, before conversion. */
  rawValues: Map<string, number>;
  /** Keys whose raw value goes away (cleared or faulted). */
  droppedRaw: Set<string>;
  /** Units whose "Corvane/OfflineProcesses" said whether they are loading. */
  loading: Map<string, boolean>;
  /** Units whose "cfg/i/displayInCelsius" said whether they show Celsius. */
  displayCelsius: Map<string, boolean>;
  /** Units with at least one live update ("mqtt" or "reconcile"). */
  liveDevices: Set<string>;
}

export const OFFLINE_PROCESSES_TOPIC = 'Corvane/OfflineProcesses';
export const DISPLAY_IN_CELSIUS_TOPIC = 'cfg/i/displayInCelsius';

export const isStatusTopic = (topic: string) => topic.startsWith('sts/i/') || topic.startsWith('ctrl/i/');

const text = (value: unknown) => (typeof value === 'string' ? value : JSON.stringify(value));

function readLoading(payload: string): boolean {
  try {
    const parsed = JSON.parse(payload) as { offline?: unknown };
    return Array.isArray(parsed?.offline) && parsed.offline.length > 0;
  } catch {
    return false;
  }
}

interface Reading {
  display: string;
  fields: FieldMap;
  faulted: boolean;
}

function readStatus(topic: string, payload: string): Reading {
  const fields: FieldMap = {};
  let parsed: unknown;
  try {
    parsed = parsePayloadJson(payload);
  } catch {
    return { display: payload, fields, faulted: false };
  }
  if (typeof parsed === 'object' && parsed !== null && !Array.isArray(parsed)) {
    const record = parsed as Record<string, unknown>;
    const hasSc = 'sc' in record && record.sc !== undefined;
    const hasValue = 'value' in record && record.value !== undefined;
    if (hasSc) fields[`${topic}:sc`] = text(record.sc);
    if ('vMeasured' in record && record.vMeasured !== undefined) {
      fields[`${topic}:vMeasured`] = text(record.vMeasured);
    }
    fields[`${topic}:rawValue`] = hasValue ? text(record.value) : '';
    if (!hasSc && hasValue) fields[`${topic}:sc`] = '0';
    if (hasSc && isFaultStatus(record.sc)) return { display: '--', fields, faulted: true };
    if (hasValue) return { display: text(record.value), fields, faulted: false };
    return { display: payload, fields, faulted: false };
  }
  if (typeof parsed === 'number' && Number.isFinite(parsed)) {
    fields[`${topic}:sc`] = '0';
    return { display: String(parsed), fields, faulted: false };
  }
  if (typeof parsed === 'string' && parsed.trim() !== '' && Number.isFinite(Number(parsed))) {
    fields[`${topic}:sc`] = '0';
    return { display: String(Number(parsed)), fields, faulted: false };
  }
  return { display: payload, fields, faulted: false };
}

export function buildBatchFields(updates: readonly TopicUpdate[], celsius: boolean): BatchFields {
  const out: BatchFields = {
    fieldsByDevice: new Map(),
    deviceData: new Map(),
    lastReceived: new Map(),
    rawValues: new Map(),
    droppedRaw: new Set(),
    loading: new Map(),
    displayCelsius: new Map(),
    liveDevices: new Set(),
  };
  for (const update of updates) {
    const topic = update.topic.trim();
    const { deviceId, payload } = update;
    if (!deviceId || !topic || payload === undefined || payload === null) continue;
    if (topic === OFFLINE_PROCESSES_TOPIC) out.loading.set(deviceId, readLoading(payload));
    if (topic === DISPLAY_IN_CELSIUS_TOPIC) {
      out.displayCelsius.set(deviceId, ['true', '1', 'on'].includes(payload.trim().toLowerCase()));
    }
    if (update.source === 'mqtt' || update.source === 'reconcile') out.liveDevices.add(deviceId);

    const key = topicKey(deviceId, topic);
    if (update.receivedAt !== undefined) out.lastReceived.set(key, update.receivedAt);
    let fields = out.fieldsByDevice.get(deviceId);
    if (!fields) out.fieldsByDevice.set(deviceId, (fields = {}));

    let display: string;
    if (payload.trim() === '') {
      display = '';
      out.droppedRaw.add(key);
      out.rawValues.delete(key);
      if (isStatusTopic(topic)) {
        Object.assign(fields, {
          [`${topic}:sc`]: '0',
          [`${topic}:rawValue`]: '',
          [`${topic}:vMeasured`]: '',
        });
      }
    } else {
      let faulted = false;
      if (isStatusTopic(topic)) {
        const reading = readStatus(topic, payload);
        Object.assign(fields, reading.fields);
        display = reading.display;
        faulted = reading.faulted;
      } else {
        display = payload;
      }
      if (faulted) {
        out.droppedRaw.add(key);
        out.rawValues.delete(key);
      } else if (isFahrenheitUnit(temperatureUnitOfTopic(topic))) {
        const number = parseFloat(display);
        if (!Number.isNaN(number)) {
          out.rawValues.set(key, number);
          out.droppedRaw.delete(key);
          display = String(toDisplayTemperature(number, celsius, isTemperatureDifference(topic)));
        }
      }
    }
    fields[topic] = display;
    out.deviceData.delete(key);
    out.deviceData.set(key, display);
  }
  return out;
}
