import { acceptUpdate, parseBatch, releaseTopic, type RevisionMap, type TopicUpdate } from '../live';
import { appendSample, readPayload, Series, type Sample } from '../samples';

// Keeps collecting, in the main page, the live series of graphs and envelopes that are
// popped out, so that a widget shows the history gathered while it was out.

const TAG = '[PopoutHistoryContext]';
export const HISTORY_LIMITS = { retentionMs: 3_600_000, maxPoints: 3600, throttleMs: 1000 };

export interface HistoryTopic {
  title: string;
  topic: string;
  topicJsonKey?: string;
}

interface Entry {
  deviceId: string;
  topics: Map<string, { topic: string; topicJsonKey?: string }>;
  topicByMqtt: Map<string, string[]>;
  data: Map<string, Series>;
  lastWriteAt: Map<string, number>;
}

const entryKey = (deviceId: string, widgetId: string) => `${deviceId}\0${widgetId}`;

export class PopoutHistoryStore {
  private entries = new Map<string, Entry>();
  private subscribers = new Map<string, Set<() => void>>();
  private revisions: RevisionMap = new Map();
  private activeDevice: string | null = null;

  constructor(
    /** Keys (unit, NUL, widget) of the graph and envelope pop-outs open now. */
    private readonly openPopouts: () => Set<string>,
    private readonly now: () => number = Date.now,
  ) {}

  static key = entryKey;

  get size() {
    return this.entries.size;
  }

  register({ widgetId, deviceId, topics }: { widgetId: string; deviceId: string; topics: HistoryTopic[] }) {
    if (!widgetId || !deviceId) return;
    const byTitle = new Map<string, { topic: string; topicJsonKey?: string }>();
    const byTopic = new Map<string, string[]>();
    for (const t of topics) {
      if (!t.title || !t.topic) continue;
      byTitle.set(t.title, { topic: t.topic, topicJsonKey: t.topicJsonKey });
      byTopic.set(t.topic, [...(byTopic.get(t.topic) ?? []), t.title]);
    }
    const key = entryKey(deviceId, widgetId);
    const entry = this.entries.get(key);
    if (!entry) {
      this.entries.set(key, {
        deviceId,
        topics: byTitle,
        topicByMqtt: byTopic,
        data: new Map(),
        lastWriteAt: new Map(),
      });
      return;
    }
    for (const title of [...entry.data.keys()]) {
      if (byTitle.has(title)) continue;
      entry.data.delete(title);
      entry.lastWriteAt.delete(title);
    }
    entry.topics = byTitle;
    entry.topicByMqtt = byTopic;
  }

  unregister(widgetId: string, deviceId: string) {
    const key = entryKey(deviceId, widgetId);
    this.entries.delete(key);
    this.subscribers.delete(key);
    if ([...this.entries.values()].some((e) => e.deviceId === deviceId)) return;
    for (const k of [...this.revisions.keys()]) if (k.startsWith(`${deviceId}/`)) this.revisions.delete(k);
  }

  setActiveDevice(deviceId: string | null) {
    this.activeDevice = deviceId || null;
    const open = this.openPopouts();
    for (const [key, entry] of this.entries) {
      if (entry.deviceId === this.activeDevice || open.has(key)) continue;
      if (entry.data.size === 0 && entry.lastWriteAt.size === 0) continue;
      entry.data.clear();
      entry.lastWriteAt.clear();
      this.notify(key);
    }
  }

  /** The series gathered for a widget, as stored: a series is replaced, never changed, when it grows. */
  getHistory(widgetId: string, deviceId: string): Record<string, Series> {
    const entry = deviceId ? this.entries.get(entryKey(deviceId, widgetId)) : undefined;
    return entry ? Object.fromEntries(entry.data) : {};
  }

  subscribe(widgetId: string, deviceId: string, callback: () => void): () => void {
    const key = entryKey(deviceId, widgetId);
    let set = this.subscribers.get(key);
    if (!set) this.subscribers.set(key, (set = new Set()));
    set.add(callback);
    return () => void set.delete(callback);
  }

  applyBatch(payload: unknown) {
    if (this.entries.size === 0) return;
    let updates: TopicUpdate[];
    try {
      updates = parseBatch(payload);
    } catch (error) {
      console.error(`${TAG} Invalid MQTT batch:`, error);
      return;
    }
    const units = new Set([...this.entries.values()].map((e) => e.deviceId));
    const now = this.now();
    const latest = new Map<string, Map<string, TopicUpdate>>();
    for (const u of updates) {
      if (!units.has(u.deviceId) || !acceptUpdate(this.revisions, u, now)) continue;
      if (u.source !== 'mqtt' && u.source !== 'reconcile') continue;
      let topics = latest.get(u.deviceId);
      if (!topics) latest.set(u.deviceId, (topics = new Map()));
      topics.set(u.topic, u);
    }
    if (latest.size === 0) return;
    const open = this.openPopouts();
    for (const [key, entry] of this.entries) {
      if (this.activeDevice && entry.deviceId !== this.activeDevice && !open.has(key)) continue;
      let changed = false;
      for (const update of latest.get(entry.deviceId)?.values() ?? []) {
        for (const title of entry.topicByMqtt.get(update.topic) ?? []) {
          const sample = readPayload(update.payload, {
            topic: update.topic,
            jsonKey: entry.topics.get(title)?.topicJsonKey,
          });
          if (sample.kind === 'unusable') continue;
          const at = update.source === 'mqtt' && update.receivedAt !== undefined ? update.receivedAt : now;
          changed = this.append(entry, title, sample, at) || changed;
        }
      }
      if (changed) this.notify(key);
    }
  }

  applyRelease(payload: unknown) {
    const p = (typeof payload === 'string' ? safeParse(payload) : payload) as Record<string, unknown> | null;
    const deviceId = typeof p?.deviceId === 'string' ? p.deviceId : '';
    if (!deviceId || !Array.isArray(p?.topics)) return;
    const revision = typeof p.releasedRevision === 'number' ? p.releasedRevision : undefined;
    for (const topic of p.topics) {
      if (typeof topic === 'string') releaseTopic(this.revisions, deviceId, topic, revision, this.now());
    }
  }

  applyDisconnect(deviceId: string) {
    const now = this.now();
    for (const [key, entry] of this.entries) {
      if (entry.deviceId !== deviceId) continue;
      let changed = false;
      for (const title of entry.topics.keys())
        changed = this.append(entry, title, { kind: 'cleared' }, now) || changed;
      if (changed) this.notify(key);
    }
  }

  private append(entry: Entry, title: string, sample: Sample, timestamp: number): boolean {
    const result = appendSample(entry.data.get(title) ?? Series.EMPTY, sample, {
      timestamp,
      ...HISTORY_LIMITS,
      lastWriteAt: entry.lastWriteAt.get(title),
    });
    if (result.didAppend) entry.lastWriteAt.set(title, timestamp);
    if (result.didChange) entry.data.set(title, result.points);
    return result.didChange;
  }

  private notify(key: string) {
    for (const callback of [...(this.subscribers.get(key) ?? [])]) {
      try {
        callback();
      } catch {
        // One subscriber's failure does not stop the others.
      }
    }
  }
}

function safeParse(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
