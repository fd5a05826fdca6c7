import type { AliasMap, DataPoint } from './data-points';

// A unit's trend summary as the page uses it: data points with their unit topics, the
// available days and the range they span.

export interface SummaryDay {
  date: string;
  start_epoch_ms?: number | null;
  end_epoch_ms?: number | null;
  bytes?: number | null;
}

export interface SummaryTopic {
  topic_id: string | number;
  mqtt_topic?: string | null;
  name?: string | null;
  records?: number | null;
  category?: string | null;
  unit?: string | null;
}

export interface DeviceTrendSummary {
  days?: SummaryDay[];
  topics?: SummaryTopic[];
}

export interface SummaryView {
  points: DataPoint[];
  aliases: AliasMap;
  days: string[];
  /** Null when the summary gives no bound on one side. */
  range: { startMs: number; endMs: number } | null;
}

export const topicName = (t: SummaryTopic) => t.name?.trim() || `Topic ${t.topic_id}`;

/** The page's view of a summary; the range's end is cut to `now`. */
export function readSummary(summary: DeviceTrendSummary, now: number): SummaryView {
  const aliases: Record<string, string> = {};
  const points = (summary.topics ?? []).map((t) => {
    const name = topicName(t);
    aliases[name] = t.mqtt_topic || name;
    return { name, count: typeof t.records === 'number' ? t.records : 0 };
  });
  points.sort((a, b) => a.name.localeCompare(b.name));
  const days = (summary.days ?? []).map((d) => d.date).sort();
  const starts = (summary.days ?? [])
    .map((d) => d.start_epoch_ms)
    .filter((v): v is number => Number.isFinite(v));
  const ends = (summary.days ?? []).map((d) => d.end_epoch_ms).filter((v): v is number => Number.isFinite(v));
  const range =
    starts.length && ends.length
      ? { startMs: Math.min(...starts), endMs: Math.min(Math.max(...ends), now) }
      : null;
  return { points, aliases, days, range };
}

export const connectedText = (n: number) =>
  `Trend logs connected: ${n} data ${n === 1 ? 'point' : 'points'} available.`;
