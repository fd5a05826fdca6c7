import { findPointByTitle } from '../catalogue';
import {
  acceptUpdate,
  parseBatch,
  parsePayloadJson,
  releaseTopic,
  type RevisionMap,
  type TopicUpdate,
} from '../live';
import { appendSample, isFaultStatus, readPayload, Series, trimSeries } from '../samples';

// The pop-out page's live state: the values its widget shows and, for a graph, the
// series it keeps growing. Fed by the back end's batches, releases and disconnects.

export const LIVE_LIMITS = { retentionMs: 3_600_000, maxPoints: 3600, throttleMs: 1000 };

export type ShownValues = Record<string, string>;
export type LiveSeries = Record<string, Series>;

function shownText(topic: string, payload: string, type: string): string {
  if (type === 'ioboard') return payload;
  if (!topic.startsWith('sts/i/') && !topic.startsWith('ctrl/i/')) return payload;
  try {
    const parsed = parsePayloadJson(payload);
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return payload;
    const record = parsed as Record<string, unknown>;
    if ('sc' in record && isFaultStatus(record.sc)) return '--';
    if ('value' in record)
      return typeof record.value === 'string' ? record.value : JSON.stringify(record.value);
    return payload;
  } catch {
    return payload;
  }
}

export class PopupLive {
  values: ShownValues = {};
  series: LiveSeries = {};
  private lastWriteAt = new Map<string, number>();
  private revisions: RevisionMap = new Map();
  private readonly quotedDeviceId: string;
  private seriesTopics?: {
    titles: readonly string[];
    byTopic: Map<string, { title: string; jsonKey?: string }[]>;
  };

  constructor(
    readonly deviceId: string,
    readonly type: string,
    private titles: readonly string[],
    private readonly now: () => number = Date.now,
  ) {
    this.quotedDeviceId = JSON.stringify(deviceId);
  }

  setTitles(titles: readonly string[]) {
    this.titles = titles;
  }

  /** A new subscription run starts with a fresh revision map. */
  resetRevisions() {
    this.revisions = new Map();
  }

  /** True when values or series changed. */
  applyBatch(payload: unknown): boolean {
    // The back end sends a pop-out only the values it holds, but an urgent update goes to
    // every window: a batch whose text never names this unit is passed over unread.
    if (typeof payload === 'string' && !payload.includes(this.quotedDeviceId)) return false;
    const kept: TopicUpdate[] = [];
    for (const u of parseBatch(payload))
      if (u.deviceId === this.deviceId && acceptUpdate(this.revisions, u, this.now())) kept.push(u);
    if (kept.length === 0) return false;
    let changed = false;
    let values = this.values;
    for (const u of kept) {
      if (!u.topic || u.payload === undefined) continue;
      const text = shownText(u.topic, u.payload, this.type);
      if (values[u.topic] === text) continue;
      if (values === this.values) values = { ...values };
      values[u.topic] = text;
    }
    if (values !== this.values) {
      this.values = values;
      changed = true;
    }
    if (this.type !== 'graph') return changed;
    const series = this.seriesByTopic();
    for (const u of kept) {
      if (u.source !== 'mqtt' && u.source !== 'reconcile') continue;
      for (const { title, jsonKey } of series.get(u.topic) ?? []) {
        const sample = readPayload(u.payload, { topic: u.topic, jsonKey });
        if (sample.kind === 'unusable') continue;
        changed = this.append(title, sample) || changed;
      }
    }
    return changed;
  }

  /** The graph's series by the topic that feeds them, worked out once per set of titles. */
  private seriesByTopic() {
    if (this.seriesTopics?.titles === this.titles) return this.seriesTopics.byTopic;
    const byTopic = new Map<string, { title: string; jsonKey?: string }[]>();
    for (const title of this.titles) {
      const point = findPointByTitle(title);
      if (!point) continue;
      byTopic.set(point.topic, [...(byTopic.get(point.topic) ?? []), { title, jsonKey: point.topicJsonKey }]);
    }
    this.seriesTopics = { titles: this.titles, byTopic };
    return byTopic;
  }

  applyRelease(payload: unknown): boolean {
    const p = (typeof payload === 'string' ? JSON.parse(payload) : payload) as Record<string, unknown> | null;
    if (p?.deviceId !== this.deviceId || !Array.isArray(p.topics)) return false;
    const revision = typeof p.releasedRevision === 'number' ? p.releasedRevision : undefined;
    let values = this.values;
    for (const topic of p.topics) {
      if (typeof topic !== 'string') continue;
      if (!releaseTopic(this.revisions, this.deviceId, topic, revision, this.now()) || !(topic in values))
        continue;
      if (values === this.values) values = { ...values };
      delete values[topic];
    }
    const changed = values !== this.values;
    this.values = values;
    return changed;
  }

  applyDisconnect(): boolean {
    if (this.type !== 'graph') return false;
    let changed = false;
    for (const title of this.titles) changed = this.append(title, { kind: 'cleared' }) || changed;
    return changed;
  }

  trim() {
    const now = this.now();
    const next: LiveSeries = {};
    for (const [title, points] of Object.entries(this.series)) {
      const kept = trimSeries(points, now, LIVE_LIMITS.retentionMs, LIVE_LIMITS.maxPoints);
      if (kept.length) next[title] = kept;
    }
    this.series = next;
  }

  private append(title: string, sample: Parameters<typeof appendSample>[1]): boolean {
    const now = this.now();
    const result = appendSample(this.series[title] ?? Series.EMPTY, sample, {
      timestamp: now,
      ...LIVE_LIMITS,
      lastWriteAt: this.lastWriteAt.get(title),
    });
    if (result.didAppend) this.lastWriteAt.set(title, now);
    if (result.didChange) this.series = { ...this.series, [title]: result.points };
    return result.didChange;
  }
}

/** The topics a pop-out subscribes for its titles (a title the catalogue lacks is a topic). */
export const popupTopics = (titles: readonly string[]) => [
  ...new Set(titles.map((t) => findPointByTitle(t)?.topic ?? t).filter(Boolean)),
];
