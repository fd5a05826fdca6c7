import { isFaultGap, Series, type SeriesPoint } from '../samples';

// Runs of invalid samples become fault intervals: when the run started and ended, its
// status, the last good value before it and the numbers the unit sent meanwhile. A
// graph shades them and draws what is known about the value during the run.

export interface FaultInterval {
  startMs: number;
  endMs: number | null;
  statusCode: string;
  heldValue: number | null;
  connectFromMs: number | null;
  samples: { timestamp: number; value: number }[];
  endValue: number | null;
  recoveryValue: number | null;
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const hasFiniteTime = (p: SeriesPoint) => finite(p.timestamp);
const byTime = (a: SeriesPoint, b: SeriesPoint) => a.timestamp - b.timestamp;

/** The points with a finite time, in time order: a live series as it is, without a copy. */
function inTimeOrder(points: Series): Series {
  for (let n = 0; n < points.length; n++) {
    const t = points.point(n).timestamp;
    if (!finite(t) || (n > 0 && t < points.point(n - 1).timestamp))
      return Series.taking(points.toArray().filter(hasFiniteTime).sort(byTime));
  }
  return points;
}

/** The intervals of one series (values already in the display unit via `toDisplay`). */
export function buildFaultIntervals(
  points: Series,
  toDisplay: (value: number) => number = (v) => v,
): FaultInterval[] {
  const sorted = inTimeOrder(points);
  const intervals: FaultInterval[] = [];
  let open: FaultInterval | null = null;
  let lastValid: { value: number; at: number } | null = null;

  const close = (at: number, endValue: number | null, recovery: number | null) => {
    if (!open) return;
    open.endMs = at;
    open.endValue = endValue;
    open.recoveryValue = recovery;
    open = null;
  };

  for (let n = 0; n < sorted.length; n++) {
    const p = sorted.point(n);
    if (p.value === null && p.cleared) {
      close(p.timestamp, null, null);
      lastValid = null;
      continue;
    }
    if (isFaultGap(p)) {
      const code = p.statusCode ?? 'unknown';
      const number = finite(p.invalidValue) ? toDisplay(p.invalidValue) : null;
      if (open && open.statusCode === code) {
        if (number !== null) open.samples.push({ timestamp: p.timestamp, value: number });
        continue;
      }
      const followedOpen: boolean = open !== null;
      close(p.timestamp, number, null);
      open = {
        startMs: p.timestamp,
        endMs: null,
        statusCode: code,
        heldValue: lastValid?.value ?? null,
        connectFromMs: !followedOpen && lastValid ? lastValid.at : null,
        samples: number !== null ? [{ timestamp: p.timestamp, value: number }] : [],
        endValue: null,
        recoveryValue: null,
      };
      intervals.push(open);
      continue;
    }
    if (finite(p.value)) {
      const value = toDisplay(p.value);
      close(p.timestamp, value, value);
      lastValid = { value, at: p.timestamp };
    }
  }
  return intervals;
}

export interface Band {
  startMs: number;
  endMs: number;
  /** False while the band's run still lasts (its end is now). */
  ended: boolean;
}

/** The shaded bands: every interval of the visible series, open ones up to now, merged. */
export function mergeBands(intervalsPerSeries: readonly (readonly FaultInterval[])[], now: number): Band[] {
  const spans = intervalsPerSeries
    .flat()
    .map((i) => ({ startMs: i.startMs, endMs: i.endMs ?? now, ended: i.endMs !== null }))
    .filter((b) => b.endMs > b.startMs)
    .sort((a, b) => a.startMs - b.startMs);
  const merged: Band[] = [];
  for (const band of spans) {
    const last = merged.at(-1);
    if (last && band.startMs <= last.endMs) {
      if (band.endMs >= last.endMs) {
        last.ended = band.endMs === last.endMs ? last.ended && band.ended : band.ended;
        last.endMs = band.endMs;
      }
    } else {
      merged.push({ ...band });
    }
  }
  return merged;
}

export type TraceKind = 'raw-value' | 'last-good-hold' | 'status-rail';

export const traceKind = (i: FaultInterval): TraceKind =>
  i.samples.length > 0 ? 'raw-value' : i.heldValue !== null ? 'last-good-hold' : 'status-rail';

/** The points of a raw-value trace, in time order. */
export function rawTracePoints(i: FaultInterval, now: number): { t: number; v: number }[] {
  const out: { t: number; v: number }[] = [];
  if (i.connectFromMs !== null && i.heldValue !== null) out.push({ t: i.connectFromMs, v: i.heldValue });
  for (const s of i.samples) out.push({ t: s.timestamp, v: s.value });
  const last = i.samples.at(-1);
  if (i.endMs !== null) {
    if (i.endValue !== null) out.push({ t: i.endMs, v: i.endValue });
  } else if (last && now > last.timestamp) {
    out.push({ t: now, v: last.value });
  }
  return out;
}

/** The interval that covers `t` (start inclusive, end exclusive), if any. */
export function intervalAt(intervals: readonly FaultInterval[], t: number): FaultInterval | undefined {
  return intervals.find((i) => t >= i.startMs && (i.endMs === null || t < i.endMs));
}

/** The value a fault shows at `t`: the last number the unit sent at or before it. */
export function faultValueAt(i: FaultInterval, t: number): number | null {
  let value: number | null = null;
  for (const s of i.samples) if (s.timestamp <= t) value = s.value;
  return value;
}
