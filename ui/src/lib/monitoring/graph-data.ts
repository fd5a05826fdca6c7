import {
  isFahrenheitUnit,
  isTemperatureDifference,
  temperatureSymbol,
  toDisplayTemperature,
} from '../live/temperature';
import { isFaultGap, isGap, Series, trimSeries, type SeriesPoint } from '../samples';
import type { FaultInterval } from './fault-intervals';
import { LIVE_WINDOW_MS, type TimeRange } from './graph-time';

// The live graph's series turned into the chart's aligned columns: one time column and
// one value column per title, interpolated between samples and held after the last one.

export type SeriesMap = Record<string, Series>;

/**
 * A series in the user's unit: its unit text and how its values (kept in the unit's
 * Fahrenheit) are drawn. Superheat, subcooling and offsets convert as differences.
 */
export function seriesInUserUnit(point: { unit?: string; topic: string } | undefined, celsius: boolean) {
  const temperature = isFahrenheitUnit(point?.unit);
  const difference = temperature && isTemperatureDifference(point!.topic);
  return {
    unit: temperature ? temperatureSymbol(celsius) : (point?.unit ?? ''),
    toDisplay: (v: number) => (temperature ? toDisplayTemperature(v, celsius, difference) : v),
  };
}

/** The same for named columns of stored data: which are temperatures, which differences. */
export function columnsInUserUnit(
  temperature: ReadonlySet<string>,
  difference: ReadonlySet<string>,
  celsius: boolean,
) {
  return (name: string, v: number) =>
    temperature.has(name) ? toDisplayTemperature(v, celsius, difference.has(name)) : v;
}

const gapReason = (p: SeriesPoint) => (p.cleared ? 'cleared' : (p.statusCode ?? ''));

/**
 * Whether `after` is `before` with newer samples added at the end (old ones may have left
 * at the start, none come before them), none of them beginning or ending a gap or
 * changing its reason: a change a live plot shows only at its right edge.
 */
export function onlyExtended(before: SeriesMap, after: SeriesMap): boolean {
  for (const title of new Set([...Object.keys(before), ...Object.keys(after)])) {
    const old = before[title] ?? Series.EMPTY;
    const now = after[title] ?? Series.EMPTY;
    if (old === now) continue;
    const last = old.at(-1);
    if (!last) {
      if (now.length > 0) return false;
      continue;
    }
    if (now.length > 0 && now.point(0).timestamp < old.point(0).timestamp) return false;
    let k = now.length - 1;
    for (; k >= 0 && now.point(k).timestamp > last.timestamp; k--) {
      const p = now.point(k);
      if (isGap(p) !== isGap(last) || (isGap(last) && gapReason(p) !== gapReason(last))) return false;
    }
    const kept = now.at(k);
    if (!kept || kept.timestamp !== last.timestamp || kept.value !== last.value) return false;
    if (isGap(last) && gapReason(kept) !== gapReason(last)) return false;
  }
  return true;
}

/** A sample's number for drawing, or null when it is cleared, invalid or not finite. */
export function sampleNumber(p: SeriesPoint | undefined): number | null {
  if (!p || p.cleared || isFaultGap(p)) return null;
  const v = p.value ?? p.invalidValue;
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

export interface AlignedData {
  /** Milliseconds. */
  times: number[];
  /** One column per title, in the given title order. */
  columns: (number | null)[][];
}

export function alignSeries(
  titles: readonly string[],
  series: SeriesMap,
  window: TimeRange,
  toDisplay: (title: string, value: number) => number = (_t, v) => v,
): AlignedData {
  const start = window.startMs;
  const end = window.endMs > start ? window.endMs : start + 1000;
  const stamps = new Set<number>([start, end]);
  for (const title of titles) {
    const points = series[title] ?? Series.EMPTY;
    for (let n = 0; n < points.length; n++) {
      const t = points.point(n).timestamp;
      if (t >= start && t <= end) stamps.add(t);
    }
  }
  const times = [...stamps].sort((a, b) => a - b);
  // Plain loops: a graph aligns thousands of samples on each drawing.
  const columns = titles.map((title) => {
    const points = series[title] ?? Series.EMPTY;
    const out: (number | null)[] = new Array(times.length).fill(null);
    let a = -1; // index of the last sample at or before t
    for (let n = 0; n < times.length; n++) {
      const t = times[n];
      while (a + 1 < points.length && points.point(a + 1).timestamp <= t) a++;
      if (a < 0) continue;
      const A = points.point(a);
      const av = sampleNumber(A);
      if (A.timestamp === t || av === null) {
        out[n] = av === null ? null : toDisplay(title, av);
        continue;
      }
      const B = points.at(a + 1);
      const bv = sampleNumber(B);
      if (!B || bv === null) {
        out[n] = toDisplay(title, av);
        continue;
      }
      const f = (t - A.timestamp) / (B.timestamp - A.timestamp);
      out[n] = toDisplay(title, av + (bv - av) * f);
    }
    return out;
  });
  return { times, columns };
}

const finite = (v: number | null | undefined): v is number =>
  v !== null && v !== undefined && Number.isFinite(v);

/** Min and max over the visible columns and their fault intervals in the window. */
export function yExtent(
  data: AlignedData,
  visible: readonly boolean[],
  faults: readonly (readonly FaultInterval[])[],
): { lo: number; hi: number } | null {
  let lo = Infinity;
  let hi = -Infinity;
  const first = data.times[0];
  const last = data.times[data.times.length - 1];
  for (let n = 0; n < data.columns.length; n++) {
    if (!visible[n]) continue;
    const taken: (number | null | undefined)[] = [];
    for (const i of faults[n] ?? []) {
      if (i.startMs > last || (i.endMs !== null && i.endMs < first)) continue;
      taken.push(i.heldValue);
      let before: number | null = null;
      for (const s of i.samples) {
        if (s.timestamp <= first) before = s.value;
        else if (s.timestamp <= last) taken.push(s.value);
      }
      taken.push(before);
    }
    for (const values of [data.columns[n], taken]) {
      for (const v of values) {
        if (!finite(v)) continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
    }
  }
  return lo === Infinity ? null : { lo, hi };
}

/**
 * A widget's series: the handed-in series, with the pop-out history in front of it where
 * the history is older, merged with what the widget gathered before, trimmed to an hour.
 */
export function mergeWidgetSeries(
  session: SeriesMap,
  history: SeriesMap | null,
  accumulated: SeriesMap,
  now: number,
): SeriesMap {
  const base: SeriesMap = { ...session };
  if (history) {
    for (const [title, past] of Object.entries(history)) {
      const own = base[title];
      if (!own || own.length === 0) {
        if (!own) base[title] = past;
        continue;
      }
      const first = own.point(0).timestamp;
      const earlier = pointsBefore(past, first);
      if (earlier.length > 0) base[title] = Series.taking([...earlier, ...own]);
    }
  }
  const out: SeriesMap = {};
  for (const title of new Set([...Object.keys(accumulated), ...Object.keys(base)])) {
    const older = accumulated[title] ?? Series.EMPTY;
    const newer = base[title] ?? Series.EMPTY;
    const merged = mergeInOrder(older, newer, now - LIVE_WINDOW_MS) ?? mergeBySorting(older, newer);
    const trimmed = trimSeries(merged, now, LIVE_WINDOW_MS);
    if (trimmed.length > 0) out[title] = trimmed;
  }
  return out;
}

// One point per time, `newer`'s where both have one, in time order.
function mergeBySorting(older: Series, newer: Series): Series {
  const byTime = new Map<number, SeriesPoint>();
  for (const p of older) byTime.set(p.timestamp, p);
  for (const p of newer) byTime.set(p.timestamp, p);
  return Series.taking([...byTime.values()].sort((a, b) => a.timestamp - b.timestamp));
}

function pointsBefore(points: Series, time: number) {
  const out: SeriesPoint[] = [];
  for (let n = 0; n < points.length; n++) if (points.point(n).timestamp < time) out.push(points.point(n));
  return out;
}

// The same in one pass for two series already in strictly rising time, as a live series
// grows (every second, up to an hour of samples); null when either is not. When `older`
// adds nothing to `newer` that the trim to the window keeps (the usual case: the last merge
// of a series that has since grown, and lost its oldest points) the answer is `newer`
// itself, so that a graph copies no hour of samples a second.
function mergeInOrder(older: Series, newer: Series, windowStart: number): Series | null {
  if (older === newer || older.length === 0) return rising(newer) ? newer : null;
  if (newer.length === 0) return rising(older) ? older : null;
  if (rising(older) && rising(newer) && addsNothingKept(older, newer, windowStart)) return newer;
  const out: SeriesPoint[] = [];
  let i = 0;
  let j = 0;
  let last = -Infinity;
  while (i < older.length || j < newer.length) {
    const a = older.at(i);
    const b = newer.at(j);
    let next: SeriesPoint;
    if (b === undefined || (a !== undefined && a.timestamp < b.timestamp)) {
      next = a!;
      i++;
    } else {
      if (a !== undefined && a.timestamp === b.timestamp) i++;
      next = b;
      j++;
    }
    if (next.timestamp <= last) return null;
    last = next.timestamp;
    out.push(next);
  }
  return Series.taking(out);
}

// Whether each time of `older` is a time of `newer`, both in rising time, but for times
// before a first point of `newer` that has a value and lies before the window: the trim
// then takes its anchor, and any value it needs before a gap, from `newer` alone.
function addsNothingKept(older: Series, newer: Series, windowStart: number) {
  const head = newer.point(0);
  const cut = !isGap(head) && head.timestamp < windowStart ? head.timestamp : -Infinity;
  let j = 0;
  for (let i = 0; i < older.length; i++) {
    const t = older.point(i).timestamp;
    if (t < cut) continue;
    while (j < newer.length && newer.point(j).timestamp < t) j++;
    if (j === newer.length || newer.point(j).timestamp !== t) return false;
  }
  return true;
}

function rising(points: Series) {
  for (let n = 1; n < points.length; n++)
    if (points.point(n).timestamp <= points.point(n - 1).timestamp) return false;
  return true;
}
