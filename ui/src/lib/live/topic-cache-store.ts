import type { FieldMap } from './batch-fields';
import { isTemperatureDifference, toDisplayTemperature } from './temperature';
import { KeyedListeners, type Listener, type TopicValueSource } from './topic-values';

// The latest values of at most five units for the pages, as an external store: a unit's
// field map is copied only when one of its fields changes, and only the listeners of
// the units that changed are woken, so a 4 Hz batch does not re-render pages of other
// units. Units that hold topic subscriptions are never evicted.

export type TopicCache = Readonly<Record<string, Readonly<FieldMap>>>;

export const MAX_CACHED_DEVICES = 5;
const EMPTY: Readonly<FieldMap> = Object.freeze({});

/** Whether `fields` gives any key another value than `current` has. */
function changesAny(current: Readonly<FieldMap>, fields: Readonly<FieldMap>) {
  for (const key in fields) if (current[key] !== fields[key]) return true;
  return false;
}

export class TopicCacheStore {
  private cache: TopicCache = {};
  private recency: string[] = [];
  private protectedDevices = new Set<string>();
  /** "<deviceId>/<topic>" → Fahrenheit value of a temperature topic. */
  private raw = new Map<string, number>();
  private listeners = new Set<Listener>();
  private deviceListeners = new Map<string, Set<Listener>>();
  private fieldListeners = new Map<string, KeyedListeners>();
  private sources = new Map<string, TopicValueSource>();

  readonly getSnapshot = (): TopicCache => this.cache;

  readonly getDevice = (deviceId: string): Readonly<FieldMap> => this.cache[deviceId] ?? EMPTY;

  /** Woken on every change of the cache. */
  readonly subscribe = (listener: Listener) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Woken only when this unit's fields change. */
  subscribeDevice(deviceId: string, listener: Listener) {
    let set = this.deviceListeners.get(deviceId);
    if (!set) this.deviceListeners.set(deviceId, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.deviceListeners.get(deviceId) === set) this.deviceListeners.delete(deviceId);
    };
  }

  /** One unit's values by key, the same object for the same unit. */
  source(deviceId: string): TopicValueSource {
    let source = this.sources.get(deviceId);
    if (!source) {
      source = {
        read: (key) => this.cache[deviceId]?.[key],
        subscribe: (key, listener) => {
          let keyed = this.fieldListeners.get(deviceId);
          if (!keyed) this.fieldListeners.set(deviceId, (keyed = new KeyedListeners()));
          const off = keyed.add(key, listener);
          return () => {
            off();
            if (keyed.size === 0 && this.fieldListeners.get(deviceId) === keyed)
              this.fieldListeners.delete(deviceId);
          };
        },
      };
      this.sources.set(deviceId, source);
    }
    return source;
  }

  getTopicField(deviceId: string, topic: string, field = 'value'): string | undefined {
    const fields = this.cache[deviceId];
    if (!fields) return undefined;
    return field === 'value' ? fields[topic] : fields[`${topic}:${field}`];
  }

  updateTopicBatches(fieldsByDevice: ReadonlyMap<string, FieldMap>, protectedDevices?: Iterable<string>) {
    if (protectedDevices) this.protectedDevices = new Set(protectedDevices);
    const before = this.cache;
    const changed = new Set<string>();
    let next: Record<string, Readonly<FieldMap>> | null = null;
    for (const [deviceId, fields] of fieldsByDevice) {
      this.recency = this.recency.filter((id) => id !== deviceId);
      this.recency.push(deviceId);
      const current = this.cache[deviceId];
      const differs = !current || changesAny(current, fields);
      if (!differs) continue;
      next ??= { ...this.cache };
      next[deviceId] = { ...(current ?? {}), ...fields };
      changed.add(deviceId);
    }
    if (next) this.cache = next;
    this.evict(changed);
    this.notify(changed, before);
  }

  updateDeviceTopics(deviceId: string, fields: FieldMap) {
    this.updateTopicBatches(new Map([[deviceId, fields]]));
  }

  /** Replaces one unit's whole field map (used when values are released or rewritten). */
  private replaceDevice(deviceId: string, fields: FieldMap | undefined, changed: Set<string>) {
    const next = { ...this.cache };
    if (fields) next[deviceId] = fields;
    else delete next[deviceId];
    this.cache = next;
    changed.add(deviceId);
  }

  clearDeviceTopics(deviceId: string) {
    this.recency = this.recency.filter((id) => id !== deviceId);
    this.dropRaw((key) => key.startsWith(`${deviceId}/`));
    if (!(deviceId in this.cache)) return;
    const before = this.cache;
    const changed = new Set<string>();
    this.replaceDevice(deviceId, undefined, changed);
    this.notify(changed, before);
  }

  /** Removes one topic's entry (and its status fields when `withStatus`) and its raw value. */
  clearErrorTopics(deviceId: string, topic: string, withStatus = false) {
    this.raw.delete(`${deviceId}/${topic}`);
    const current = this.cache[deviceId];
    if (!current) return;
    const keys = withStatus ? [topic, `${topic}:sc`, `${topic}:rawValue`, `${topic}:vMeasured`] : [topic];
    if (!keys.some((key) => key in current)) return;
    const fields = { ...current };
    for (const key of keys) delete fields[key];
    const before = this.cache;
    const changed = new Set<string>();
    this.replaceDevice(deviceId, fields, changed);
    this.notify(changed, before);
  }

  /** Empties the cache (a whole new cache is about to be set). */
  clearAll() {
    const before = this.cache;
    const changed = new Set(Object.keys(this.cache));
    this.cache = {};
    this.recency = [];
    this.raw.clear();
    this.notify(changed, before);
  }

  storeRawValues(values: ReadonlyMap<string, number> | Record<string, number>) {
    const entries = values instanceof Map ? values.entries() : Object.entries(values);
    for (const [key, value] of entries) this.raw.set(key, value);
  }

  clearRawValues(keys: Iterable<string>) {
    for (const key of keys) this.raw.delete(key);
  }

  rawValue(key: string): number | undefined {
    return this.raw.get(key);
  }

  /** Rewrites every temperature entry from its Fahrenheit value in the new display unit. */
  applyDisplayUnit(celsius: boolean) {
    const changed = new Set<string>();
    const next: Record<string, Readonly<FieldMap>> = { ...this.cache };
    for (const [key, value] of this.raw) {
      // Unit ids never hold a slash; topics do.
      const slash = key.indexOf('/');
      const deviceId = key.slice(0, slash);
      const topic = key.slice(slash + 1);
      const fields = next[deviceId];
      if (!fields) continue;
      const shown = String(toDisplayTemperature(value, celsius, isTemperatureDifference(topic)));
      if (fields[topic] === shown) continue;
      next[deviceId] = { ...fields, [topic]: shown };
      changed.add(deviceId);
    }
    if (changed.size === 0) return;
    const before = this.cache;
    this.cache = next;
    this.notify(changed, before);
  }

  private dropRaw(test: (key: string) => boolean) {
    for (const key of [...this.raw.keys()]) if (test(key)) this.raw.delete(key);
  }

  private evict(changed: Set<string>) {
    const cached = Object.keys(this.cache);
    if (cached.length <= MAX_CACHED_DEVICES) return;
    const candidates = [...this.recency, ...cached.filter((id) => !this.recency.includes(id))];
    let count = cached.length;
    let next: Record<string, Readonly<FieldMap>> | null = null;
    for (const id of candidates) {
      if (count <= MAX_CACHED_DEVICES) break;
      if (this.protectedDevices.has(id) || !(id in this.cache)) continue;
      next ??= { ...this.cache };
      delete next[id];
      this.recency = this.recency.filter((r) => r !== id);
      this.dropRaw((key) => key.startsWith(`${id}/`));
      changed.add(id);
      count--;
    }
    if (next) this.cache = next;
  }

  private notify(changed: Set<string>, before: TopicCache) {
    if (changed.size === 0) return;
    for (const id of changed) {
      const was = before[id] ?? EMPTY;
      const now = this.cache[id] ?? EMPTY;
      this.fieldListeners.get(id)?.wakeChanged(was, now);
    }
    for (const id of changed) for (const listener of [...(this.deviceListeners.get(id) ?? [])]) listener();
    for (const listener of [...this.listeners]) listener();
  }
}
