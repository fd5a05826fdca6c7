import { parseLocalDateTime } from '../../../utils/local-date-time';

// The data side of the historical graphs: how many points a query asks for, reading the
// answers into series, and laying several series on one time axis.

export const DAY_MS = 86_400_000;
export const DEVICE_IMPORT_REACH_MS = 7 * DAY_MS;
export const POINT_BUDGET = 60_000;
export const FILE_QUERY_POINTS = 5000;
export const MIN_ZOOM_MS = 1000;

export interface HistoricalPoint {
  timestamp: number;
  value: number;
}

export type HistoricalSeries = Record<string, HistoricalPoint[]>;

export interface ZoomWindow {
  startMs: number;
  endMs: number;
}

/** Points a zoomed query asks: 10 a second of the window plus one, at most 10000. */
export const zoomPoints = (w: ZoomWindow) =>
  Math.min(10_000, Math.floor(((w.endMs - w.startMs) / 1000) * 10) + 1);

/** Points an unzoomed device query asks, spread over `pointCount` data points. */
export function devicePoints(pointCount: number, windowMs: number): number {
  let points = Math.floor(POINT_BUDGET / Math.max(1, pointCount));
  if (windowMs > 7 * DAY_MS) points = Math.floor(points * 0.75);
  else if (windowMs > DAY_MS) points = Math.floor(points * 0.9);
  return Math.min(8000, Math.max(1500, points));
}

/** The key of a device import: a new key means a new import. */
export function importKey(
  deviceId: string,
  ip: string,
  startMs: number,
  endMs: number,
  points: readonly string[],
): string {
  return `${deviceId}|${ip}|${startMs}|${endMs}|${[...points].sort().join(',')}`;
}

/** Two windows are the same when both ends differ by at most max(0.1 % of the span, 500 ms). */
export function sameWindow(a: ZoomWindow, b: ZoomWindow): boolean {
  const tolerance = Math.max((b.endMs - b.startMs) * 0.001, 500);
  return Math.abs(a.startMs - b.startMs) <= tolerance && Math.abs(a.endMs - b.endMs) <= tolerance;
}

/** A zoom twice as wide around its centre; none once it covers the whole range. */
export function widenZoom(zoom: ZoomWindow, range: ZoomWindow): ZoomWindow | null {
  const centre = (zoom.startMs + zoom.endMs) / 2;
  const half = zoom.endMs - zoom.startMs;
  const next = { startMs: Math.round(centre - half), endMs: Math.round(centre + half) };
  return next.startMs <= range.startMs && next.endMs >= range.endMs ? null : next;
}

interface AnswerPoint {
  timestamp_ms?: unknown;
  timestamp?: unknown;
  value?: unknown;
}

function pointTime(p: AnswerPoint): number | null {
  if (typeof p.timestamp_ms === 'number' && Number.isFinite(p.timestamp_ms)) return p.timestamp_ms;
  if (typeof p.timestamp === 'string') {
    const local = parseLocalDateTime(p.timestamp);
    if (!Number.isNaN(local)) return local;
    const parsed = Date.parse(p.timestamp.replace(' ', 'T'));
    if (!Number.isNaN(parsed)) return parsed;
  }
  return null;
}

/** A query's answer as series by data point; points without a time are dropped. */
export function readSeriesAnswer(answer: unknown): HistoricalSeries {
  const out: HistoricalSeries = {};
  if (!Array.isArray(answer)) return out;
  for (const item of answer as { column_name?: unknown; data?: unknown }[]) {
    if (!item || typeof item.column_name !== 'string') continue;
    const points: HistoricalPoint[] = [];
    for (const p of Array.isArray(item.data) ? (item.data as AnswerPoint[]) : []) {
      const t = p ? pointTime(p) : null;
      if (t === null) continue;
      points.push({ timestamp: t, value: typeof p.value === 'number' ? p.value : Number(p.value) });
    }
    out[item.column_name] = points;
  }
  return out;
}

/** Each widget's own series out of one answer (empty for a data point that is absent). */
export function seriesForWidget(points: readonly string[], answer: HistoricalSeries): HistoricalSeries {
  return Object.fromEntries(points.map((p) => [p, answer[p] ?? []]));
}

export interface AlignedSeries {
  times: number[];
  columns: (number | null)[][];
}

function cleaned(points: readonly HistoricalPoint[], convert: (v: number) => number): HistoricalPoint[] {
  const byTime = new Map<number, number>();
  for (const p of points) {
    if (!Number.isFinite(p.timestamp) || !Number.isFinite(p.value)) continue;
    byTime.set(p.timestamp, convert(p.value));
  }
  return [...byTime.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([timestamp, value]) => ({ timestamp, value }));
}

/** Index of the last point at or before `t`, or -1. */
function lastAtOrBefore(points: readonly HistoricalPoint[], t: number): number {
  let lo = 0;
  let hi = points.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid].timestamp <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/**
 * Lays the series on one time axis (the union of their times and the window ends). With
 * `breakGaps`, a time inside a gap of at most a day takes the previous value and a gap
 * over a day gets an empty midpoint that breaks the line; otherwise only the window
 * ends are filled, from the last value at or before them (or the first one). Without
 * `holdLast` (an imported file, whose data simply begins and ends) a series runs from its
 * first point to its last: nothing is filled before or after them.
 */
export function alignHistorical(
  names: readonly string[],
  series: HistoricalSeries,
  window: ZoomWindow | null,
  breakGaps: boolean,
  convert: (name: string, v: number) => number = (_n, v) => v,
  holdLast = true,
): AlignedSeries {
  const lists = names.map((n) => cleaned(series[n] ?? [], (v) => convert(n, v)));
  const times = new Set<number>();
  for (const list of lists) {
    list.forEach((p, i) => {
      times.add(p.timestamp);
      const next = list[i + 1];
      if (breakGaps && next && next.timestamp - p.timestamp > DAY_MS)
        times.add(Math.floor((p.timestamp + next.timestamp) / 2));
    });
  }
  if (window) {
    times.add(window.startMs);
    times.add(window.endMs);
  }
  const axis = [...times].sort((a, b) => a - b);
  const isEnd = (t: number) => !!window && (t === window.startMs || t === window.endMs);
  const columns = lists.map((list) =>
    axis.map((t) => {
      const i = lastAtOrBefore(list, t);
      if (i >= 0 && list[i].timestamp === t) return list[i].value;
      if (!holdLast && (i < 0 || i === list.length - 1)) return null;
      if (breakGaps) {
        if (i < 0) {
          const first = list[0];
          return first && isEnd(t) && first.timestamp - t <= DAY_MS ? first.value : null;
        }
        const next = list[i + 1];
        if (next) return next.timestamp - list[i].timestamp <= DAY_MS ? list[i].value : null;
        return t - list[i].timestamp <= DAY_MS ? list[i].value : null;
      }
      if (!isEnd(t)) return null;
      if (i >= 0) return list[i].value;
      return list[0]?.value ?? null;
    }),
  );
  return { times: axis, columns };
}

/** The Y range of the shown values, padded by 10 % of their span. */
export function historicalYRange(columns: readonly (number | null)[][], visible: readonly boolean[]) {
  let lo = Infinity;
  let hi = -Infinity;
  columns.forEach((c, n) => {
    if (visible[n] === false) return;
    for (const v of c) {
      if (v === null) continue;
      lo = Math.min(lo, v);
      hi = Math.max(hi, v);
    }
  });
  if (!Number.isFinite(lo)) return { min: 0, max: 10 };
  if (lo === hi) return { min: lo - 1, max: hi + 1 };
  const pad = (hi - lo) * 0.1;
  return { min: lo - pad, max: hi + pad };
}

/** Value labels: one decimal without ".0"; 1000 and more in thousands with "k". */
export function valueLabel(v: number): string {
  const oneDecimal = (x: number) => {
    const text = x.toFixed(1);
    return text.endsWith('.0') ? text.slice(0, -2) : text;
  };
  return Math.abs(v) >= 1000 ? `${oneDecimal(v / 1000)}k` : oneDecimal(v);
}
