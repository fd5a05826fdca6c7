import { clock, parseUnitTime, usDate, type ObservedClear } from './alarm-records';

// Notifications as spans of time for the trend graphs: each alarm from its set to its
// reset (open while active), from a unit's alarm history or from the alarm log of an
// imported package, and the panel's filters and texts.

export type IntervalLevel = 'Warning' | 'Alarm' | 'Fault';
export const INTERVAL_LEVELS: readonly IntervalLevel[] = ['Warning', 'Alarm', 'Fault'];

export interface NotificationInterval {
  id: string;
  name: string;
  description: string;
  level: IntervalLevel;
  topic: string;
  setMs: number;
  resetMs: number | null;
  setText: string;
  resetText: string;
}

/** A row of a unit's alarm history as the trend page reads it. */
export interface DeviceAlarmRow {
  alarmEvent?: string;
  level?: string;
  alarmName?: string;
  stringDisp?: string;
  topic?: string;
  raisedAt?: string;
  clearedAt?: string;
}

/** A row of an imported package's alarm log. */
export interface FileAlarmRow {
  tsMs: number;
  timeText?: string;
  event?: string;
  level?: string;
  alarmName?: string;
  topic?: string;
  detail?: string;
}

const asLevel = (level: unknown): IntervalLevel =>
  level === 'Warning' || level === 'Alarm' || level === 'Fault' ? level : 'Alarm';

const timeMs = (text: string | undefined) => (text ? (parseUnitTime(text)?.getTime() ?? null) : null);

/** An observed clear as a history row that was seen to clear. */
export const clearAsRow = (clear: ObservedClear): DeviceAlarmRow => ({
  alarmEvent: 'Cleared',
  level: clear.level,
  alarmName: clear.name,
  stringDisp: clear.displayString,
  topic: clear.topic,
  raisedAt: clear.timeRaised,
  clearedAt: clear.clearedAt,
});

/** One interval per topic and raise time; a key that already ended keeps its first end. */
export function deviceIntervals(rows: readonly DeviceAlarmRow[]): NotificationInterval[] {
  const byKey = new Map<string, NotificationInterval>();
  for (const row of rows) {
    const setMs = timeMs(row.raisedAt);
    if (!row.raisedAt || setMs === null) continue;
    const key = `${row.topic ?? ''}${row.raisedAt}`;
    if (byKey.get(key)?.resetMs != null) continue;
    const cleared = row.alarmEvent === 'Cleared' && row.clearedAt ? timeMs(row.clearedAt) : null;
    byKey.set(key, {
      id: key,
      name: row.alarmName || 'Alarm',
      description: (row.stringDisp ?? '').trim(),
      level: asLevel(row.level),
      topic: row.topic ?? '',
      setMs,
      resetMs: cleared,
      setText: row.raisedAt,
      resetText: cleared !== null ? (row.clearedAt ?? '') : '',
    });
  }
  return newestFirst([...byKey.values()]);
}

const fileLevel = (level: unknown): IntervalLevel => {
  const text = String(level ?? '')
    .trim()
    .toLowerCase();
  if (text === 'critical' || text === 'fault') return 'Fault';
  return text === 'warning' ? 'Warning' : 'Alarm';
};

/** Raised rows open an interval of their topic and name; "cleared" rows close the latest open one. */
export function fileIntervals(rows: readonly FileAlarmRow[]): NotificationInterval[] {
  const seen = new Set<string>();
  const open = new Map<string, NotificationInterval[]>();
  const all: NotificationInterval[] = [];
  const ordered = [...rows]
    .filter((r) => Number.isFinite(r.tsMs) && r.tsMs > 0)
    .sort((a, b) => a.tsMs - b.tsMs);
  for (const row of ordered) {
    const event = String(row.event ?? '')
      .trim()
      .toLowerCase();
    if (event === 'unknown') continue;
    const repeat = JSON.stringify([row.topic ?? '', row.alarmName ?? '', row.event ?? '', row.tsMs]);
    if (seen.has(repeat)) continue;
    seen.add(repeat);
    const name = (row.alarmName ?? '').trim() || 'Alarm';
    const key = `${row.topic ?? ''}${name}`;
    const text = row.timeText ?? '';
    const interval: NotificationInterval = {
      id: `${key}${row.tsMs}`,
      name,
      description: (row.detail ?? '').trim(),
      level: fileLevel(row.level),
      topic: row.topic ?? '',
      setMs: row.tsMs,
      resetMs: null,
      setText: text,
      resetText: '',
    };
    if (event === 'cleared') {
      const latest = open.get(key)?.pop();
      if (latest) {
        latest.resetMs = Math.max(latest.setMs, row.tsMs);
        latest.resetText = text;
      } else {
        // A clear without its raise: a span of no length at the clear.
        all.push({ ...interval, resetMs: row.tsMs, resetText: text });
      }
      continue;
    }
    all.push(interval);
    open.set(key, [...(open.get(key) ?? []), interval]);
  }
  return newestFirst(all);
}

const newestFirst = (list: NotificationInterval[]) => list.sort((a, b) => b.setMs - a.setMs);

/** The intervals that overlap the range; none without a range. */
export function overlapping(
  intervals: readonly NotificationInterval[],
  range: { startMs: number; endMs: number } | null,
): NotificationInterval[] {
  if (!range) return [];
  return intervals.filter((i) => i.setMs <= range.endMs && (i.resetMs ?? Infinity) >= range.startMs);
}

/** Rows whose level chip is on (all when none is) and whose name holds the search. */
export function filterIntervals(
  intervals: readonly NotificationInterval[],
  levels: readonly IntervalLevel[],
  search: string,
): NotificationInterval[] {
  const text = search.trim().toLowerCase();
  return intervals.filter(
    (i) =>
      (levels.length === 0 || levels.includes(i.level)) && (!text || i.name.toLowerCase().includes(text)),
  );
}

/** "hh:MM AM | MM/DD/YYYY". */
export const intervalTime = (ms: number) => `${clock(new Date(ms), false)} | ${usDate(new Date(ms))}`;

export const intervalDate = (ms: number) => usDate(new Date(ms));
