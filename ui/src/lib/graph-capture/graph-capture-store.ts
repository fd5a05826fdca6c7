import {
  fromDisplayTemperature,
  isFahrenheitUnit,
  isTemperatureDifference,
  temperatureUnitOfTopic,
} from '../live';
import { appendSample, readPayload, Series, type Sample } from '../samples';

// Captures, for the selected unit only, the values of every point a live graph shows,
// as throttled one-hour series in Fahrenheit. Graphs of the page read these series.

export const CAPTURE_OWNER = 'graph-capture';
export const CAPTURE_LIMITS = { retentionMs: 3_600_000, throttleMs: 1000 };

export interface CaptureTopic {
  title: string;
  topic: string;
  topicJsonKey?: string;
}

export interface CaptureDeps {
  subscribe(deviceId: string, topics: string[], owner: string): void;
  unsubscribe(deviceId: string, topics: string[], owner: string): void;
  /** The cached field of a topic ("value", "sc" or "rawValue"). */
  field(deviceId: string, topic: string, field: 'value' | 'sc' | 'rawValue'): string | undefined;
  sampleVersion(deviceId: string, topic: string): number | undefined;
  /** Calls `listener` on each batch that brings the unit new samples; returns the stop. */
  watchSamples(deviceId: string, listener: () => void): () => void;
  isConnected(deviceId: string): boolean;
  isCelsius(): boolean;
  now(): number;
}

interface Captured {
  points: Series;
  lastWriteAt: number;
}

const statusIsZero = (sc: string | undefined) => sc === undefined || (sc.trim() !== '' && Number(sc) === 0);

export class GraphCaptureStore {
  private series = new Map<string, Map<string, Captured>>();
  private captured: string | null = null;
  private list = new Map<string, CaptureTopic>();
  private versions = new Map<string, number | undefined>();
  private selected = '';
  private stopSamples: (() => void) | null = null;
  private listeners = new Set<() => void>();
  version = 0;

  constructor(private readonly deps: CaptureDeps) {}

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  readonly getVersion = () => this.version;

  getSeries(deviceId: string, title: string): Series {
    return this.series.get(deviceId)?.get(title)?.points ?? Series.EMPTY;
  }

  /** One series as stored (the same array until it changes), or none. */
  seriesOf(deviceId: string, title: string): Series | undefined {
    return this.series.get(deviceId)?.get(title)?.points;
  }

  getAllForDevice(deviceId: string): Record<string, Series> {
    return Object.fromEntries([...(this.series.get(deviceId) ?? [])].map(([t, s]) => [t, s.points]));
  }

  clearDevice(deviceId: string) {
    if (this.series.delete(deviceId)) this.changed();
  }

  /** The selection moved: a captured other unit is released, the new one starts afresh. */
  setSelectedDevice(deviceId: string) {
    if (deviceId === this.selected) return;
    this.selected = deviceId;
    if (this.captured && this.captured !== deviceId) this.release();
    if (deviceId) this.clearDevice(deviceId);
  }

  registerCaptureTopics(deviceId: string, topics: readonly CaptureTopic[]) {
    if (!deviceId || deviceId !== this.selected) return;
    if (this.captured !== deviceId) {
      if (this.captured) this.release();
      this.captured = deviceId;
      this.clearDevice(deviceId);
      // A steady value leaves the topic cache as it was: its samples come from here.
      this.stopSamples = this.deps.watchSamples(deviceId, () => this.capture());
    }
    const added = topics.filter((t) => t.title && t.topic && !this.list.has(t.title));
    for (const t of added) this.list.set(t.title, t);
    if (added.length) this.deps.subscribe(deviceId, [...new Set(added.map((t) => t.topic))], CAPTURE_OWNER);
    this.capture();
  }

  /** Takes what changed in the topic cache for the captured unit. */
  capture() {
    const deviceId = this.captured;
    if (!deviceId || !this.deps.isConnected(deviceId)) return;
    let changed = false;
    for (const entry of this.list.values()) {
      const value = this.deps.field(deviceId, entry.topic, 'value');
      if (value === undefined) continue;
      const version = this.deps.sampleVersion(deviceId, entry.topic);
      const key = `${deviceId}/${entry.title}`;
      if (this.versions.has(key) && this.versions.get(key) === version) continue;
      this.versions.set(key, version);
      const sc = this.deps.field(deviceId, entry.topic, 'sc');
      const text = statusIsZero(sc) ? value : (this.deps.field(deviceId, entry.topic, 'rawValue') ?? value);
      let sample = readPayload(text, { topic: entry.topic, jsonKey: entry.topicJsonKey, statusCode: sc });
      if (sample.kind === 'unusable') continue;
      if (sample.kind === 'value' && statusIsZero(sc) && this.deps.isCelsius()) {
        if (isFahrenheitUnit(temperatureUnitOfTopic(entry.topic))) {
          // The cache shows the user's unit; the series keep the unit's Fahrenheit.
          sample = {
            kind: 'value',
            value: fromDisplayTemperature(sample.value, true, isTemperatureDifference(entry.topic)),
          };
        }
      }
      changed = this.append(deviceId, entry.title, sample) || changed;
    }
    if (changed) this.changed();
  }

  /** A connection change of the captured unit: a gap on loss, new subscriptions on return. */
  connectionChanged(deviceId: string, connected: boolean) {
    if (deviceId !== this.captured) return;
    if (!connected) {
      let changed = false;
      for (const title of this.list.keys())
        changed = this.append(deviceId, title, { kind: 'cleared' }) || changed;
      if (changed) this.changed();
      return;
    }
    const topics = [...new Set([...this.list.values()].map((t) => t.topic))];
    if (topics.length) this.deps.subscribe(deviceId, topics, CAPTURE_OWNER);
  }

  private release() {
    const deviceId = this.captured;
    if (!deviceId) return;
    const topics = [...new Set([...this.list.values()].map((t) => t.topic))];
    if (topics.length) this.deps.unsubscribe(deviceId, topics, CAPTURE_OWNER);
    this.stopSamples?.();
    this.stopSamples = null;
    this.list.clear();
    this.versions.clear();
    this.captured = null;
    this.clearDevice(deviceId);
  }

  private append(deviceId: string, title: string, sample: Sample): boolean {
    let unit = this.series.get(deviceId);
    if (!unit) this.series.set(deviceId, (unit = new Map()));
    const current = unit.get(title);
    const now = this.deps.now();
    const result = appendSample(current?.points ?? Series.EMPTY, sample, {
      timestamp: now,
      ...CAPTURE_LIMITS,
      lastWriteAt: current?.lastWriteAt,
    });
    if (!result.didChange) return false;
    unit.set(title, {
      points: result.points,
      lastWriteAt: result.didAppend ? now : (current?.lastWriteAt ?? 0),
    });
    return true;
  }

  private changed() {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }
}
