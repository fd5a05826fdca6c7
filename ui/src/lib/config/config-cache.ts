// The per-unit store of configuration values behind the configuration pages: what a
// page shows the moment it opens. At most 10,000 topics per unit, the least recently
// read going first, and at most three units. Topics are kept as the pages name them
// ("{deviceId}" included).

export const MAX_TOPICS_PER_UNIT = 10_000;
export const MAX_UNITS = 3;
const TAG = '[MqttConfigCache]';

export type CachedValue = string | number;
export interface CacheEntry {
  value: CachedValue;
  timestamp: number;
  lastAccessed?: number;
}

export class ConfigCache {
  private units = new Map<string, Map<string, CacheEntry>>();
  private pending = new Map<string, { promise: Promise<void>; complete: () => void }>();
  private subscribed = new Set<string>();
  private unit = '';

  constructor(private readonly now: () => number = Date.now) {}

  get deviceId() {
    return this.unit;
  }

  /** Follows the selection; a unit left keeps its values, not its pending marks. */
  selectUnit(deviceId: string) {
    if (deviceId === this.unit) return;
    const left = this.unit;
    this.unit = deviceId;
    if (left) this.dropMarks(left);
    if (left && deviceId && this.units.size >= MAX_UNITS) this.trimUnits(deviceId);
  }

  private dropMarks(unit: string) {
    const prefix = `${unit}:`;
    for (const key of [...this.pending.keys()]) if (key.startsWith(prefix)) this.pending.delete(key);
    for (const key of [...this.subscribed]) if (key.startsWith(prefix)) this.subscribed.delete(key);
  }

  /** Keeps the newest unit and the last two others in the order they were first cached. */
  private trimUnits(newest: string) {
    const others = [...this.units.keys()].filter((id) => id !== newest);
    const removed = others.slice(0, Math.max(0, others.length - (MAX_UNITS - 1)));
    if (removed.length === 0) return;
    console.info(`${TAG} Clearing old device caches:`, removed);
    removed.forEach((id) => this.units.delete(id));
  }

  private table(create: boolean) {
    if (!this.unit) return undefined;
    let table = this.units.get(this.unit);
    if (!table && create) {
      table = new Map();
      this.units.set(this.unit, table);
    }
    return table;
  }

  private evict(table: Map<string, CacheEntry>, count: number) {
    if (count <= 0) return;
    const oldest = [...table.entries()]
      .sort(([, a], [, b]) => (a.lastAccessed ?? a.timestamp) - (b.lastAccessed ?? b.timestamp))
      .slice(0, count);
    for (const [topic] of oldest) table.delete(topic);
  }

  getCachedValue(topic: string): CachedValue | undefined {
    const entry = this.table(false)?.get(topic);
    if (!entry) return undefined;
    entry.lastAccessed = this.now();
    return entry.value;
  }

  getCachedValues(topics: readonly string[]): Record<string, CachedValue> {
    const out: Record<string, CachedValue> = {};
    for (const topic of topics) {
      const value = this.getCachedValue(topic);
      if (value !== undefined) out[topic] = value;
    }
    return out;
  }

  setCachedValue(topic: string, value: CachedValue) {
    const table = this.table(true);
    if (!table) return;
    if (!table.has(topic) && table.size >= MAX_TOPICS_PER_UNIT) this.evict(table, 1);
    const now = this.now();
    table.set(topic, { value, timestamp: now, lastAccessed: now });
  }

  setCachedValues(values: Record<string, CachedValue>) {
    const table = this.table(true);
    if (!table) return;
    const topics = Object.keys(values);
    const fresh = topics.filter((t) => !table.has(t)).length;
    this.evict(table, table.size + fresh - MAX_TOPICS_PER_UNIT);
    const now = this.now();
    for (const topic of topics) table.set(topic, { value: values[topic], timestamp: now, lastAccessed: now });
  }

  /** The message path of the unit client: stored as it comes, without the eviction check. */
  feed(topic: string, value: CachedValue) {
    const table = this.table(true);
    if (!table) return;
    const now = this.now();
    table.set(topic, { value, timestamp: now, lastAccessed: now });
  }

  invalidateTopic(topic: string) {
    this.table(false)?.delete(topic);
  }
  invalidateTopics(topics: readonly string[]) {
    topics.forEach((t) => this.invalidateTopic(t));
  }
  clearDeviceCache(deviceId: string) {
    this.units.delete(deviceId);
  }
  clearCurrentDeviceCache() {
    if (this.unit) this.units.delete(this.unit);
  }
  clearAllCache() {
    this.units.clear();
    this.pending.clear();
    this.subscribed.clear();
  }

  registerPendingSubscription(topic: string) {
    const key = `${this.unit}:${topic}`;
    const existing = this.pending.get(key);
    if (existing) return existing;
    let complete = () => {};
    const promise = new Promise<void>((resolve) => (complete = resolve));
    const entry = {
      promise,
      complete: () => {
        complete();
        this.pending.delete(key);
      },
    };
    this.pending.set(key, entry);
    return entry;
  }
  isPending(topic: string) {
    return this.pending.has(`${this.unit}:${topic}`);
  }
  markSubscribed(topic: string) {
    this.subscribed.add(`${this.unit}:${topic}`);
  }
  isSubscribed(topic: string) {
    return this.subscribed.has(`${this.unit}:${topic}`);
  }

  getCacheStats() {
    const prefix = `${this.unit}:`;
    return {
      deviceId: this.unit,
      topicCount: this.table(false)?.size ?? 0,
      pendingCount: [...this.pending.keys()].filter((k) => k.startsWith(prefix)).length,
      subscribedCount: [...this.subscribed].filter((k) => k.startsWith(prefix)).length,
    };
  }

  /** Units that hold values, in the order they were first cached. */
  cachedUnits() {
    return [...this.units.keys()];
  }
}
