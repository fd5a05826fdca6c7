import type { Sample } from './sample';
import { isHealthyStatus } from './status-code';

// A bounded, throttled series of samples. Gaps (value null) carry why they are gaps, so
// that a graph can draw fault intervals; an anchor point before the window keeps the
// line reaching the window's edge.

export interface SeriesPoint {
  value: number | null;
  timestamp: number;
  statusCode?: string;
  invalidValue?: number | null;
  cleared?: true;
}

export const isGap = (p: SeriesPoint) => p.value === null;

export function isFaultGap(p: SeriesPoint): boolean {
  return p.value === null && !p.cleared && !isHealthyStatus(p.statusCode);
}

// Points dropped at the front stay in a shared list until they are this many and more
// than half of it; the live points are then copied to a list of their own.
const COMPACT_AFTER = 1024;

/**
 * The points of a series in time order, never changed once made. A live series gains a
 * point a second and keeps an hour of them, and several windows hold it: versions share
 * one list that only grows at its end, each reading its own range of it, so a new point
 * or the loss of the oldest one costs no copy of the hour. Only a version that is no
 * longer the newest is copied when it is extended.
 */
export class Series implements Iterable<SeriesPoint> {
  static readonly EMPTY = new Series([], 0, 0);

  /** A series of a copy of `points` (which may be changed afterwards). */
  static of(points: readonly SeriesPoint[]): Series {
    return Series.taking(points.slice());
  }

  /** A series of `points` themselves: an array made for it, which nothing changes afterwards. */
  static taking(points: SeriesPoint[]): Series {
    return points.length === 0 ? Series.EMPTY : new Series(points, 0, points.length);
  }

  private constructor(
    private readonly list: SeriesPoint[],
    private readonly start: number,
    private readonly end: number,
  ) {}

  get length() {
    return this.end - this.start;
  }

  /** The point at `index` (from the end when negative), as `Array.prototype.at`. */
  at(index: number): SeriesPoint | undefined {
    const n = index < 0 ? this.end + index : this.start + index;
    return n >= this.start && n < this.end ? this.list[n] : undefined;
  }

  /** The point at `index`, which must be within the series: for loops over it. */
  point(index: number): SeriesPoint {
    return this.list[this.start + index];
  }

  /** This series with `point` after its last one. */
  append(point: SeriesPoint): Series {
    if (this.length === 0) return new Series([point], 0, 1);
    const shared = this.end !== this.list.length;
    if (shared || (this.start >= COMPACT_AFTER && this.start > this.length)) {
      return Series.taking([...this.toArray(), point]);
    }
    this.list.push(point);
    return new Series(this.list, this.start, this.end + 1);
  }

  /** The points from `index` on, as `Array.prototype.slice(index)`. */
  from(index: number): Series {
    if (index <= 0) return this;
    if (index >= this.length) return Series.EMPTY;
    return new Series(this.list, this.start + index, this.end);
  }

  /** A new array of the points. */
  toArray(): SeriesPoint[] {
    return this.list.slice(this.start, this.end);
  }

  /** As an array of points, the form in which a series is handed to another window. */
  toJSON(): SeriesPoint[] {
    return this.toArray();
  }

  *[Symbol.iterator](): Iterator<SeriesPoint> {
    for (let n = this.start; n < this.end; n++) yield this.list[n];
  }
}

export function trimSeries(points: Series, now: number, retentionMs: number, maxPoints?: number): Series {
  const start = now - retentionMs;
  let first = 0;
  while (first < points.length && points.point(first).timestamp < start) first++;
  let kept = points.from(first);
  if (first > 0) {
    // The anchor is the point before the first kept one: the range from it is the same
    // points, unless a gap needs the last value before it as well.
    const anchorIndex = first - 1;
    const anchor = points.point(anchorIndex);
    kept = points.from(anchorIndex);
    if (isGap(anchor) || (first < points.length && isGap(points.point(first)))) {
      let valued = anchorIndex;
      while (valued >= 0 && isGap(points.point(valued))) valued--;
      if (valued >= 0 && valued !== anchorIndex) {
        kept = Series.taking([points.point(valued), ...points.from(anchorIndex)]);
      }
    }
  }
  if (maxPoints !== undefined && kept.length > maxPoints) {
    const cut = kept.length - maxPoints;
    let last = kept.from(cut);
    if (isGap(last.point(0)) && maxPoints > 1) {
      let valued = cut - 1;
      while (valued >= 0 && isGap(kept.point(valued))) valued--;
      if (valued >= 0)
        last = Series.taking([kept.point(valued), ...kept.from(kept.length - (maxPoints - 1))]);
    }
    kept = last;
  }
  return kept;
}

export interface AppendOptions {
  timestamp: number;
  retentionMs: number;
  maxPoints?: number;
  throttleMs?: number;
  lastWriteAt?: number;
}

function sameSeries(a: Series, b: Series) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let n = 0; n < a.length; n++) if (a.point(n) !== b.point(n)) return false;
  return true;
}

function gapReason(p: SeriesPoint) {
  return p.cleared ? 'cleared' : (p.statusCode ?? '');
}

export function appendSample(
  points: Series,
  sample: Sample,
  options: AppendOptions,
): { points: Series; didAppend: boolean; didChange: boolean } {
  const { timestamp, retentionMs, maxPoints, throttleMs = 0, lastWriteAt = 0 } = options;
  const trimmed = trimSeries(points, timestamp, retentionMs, maxPoints);
  const trimChanged = !sameSeries(trimmed, points);
  if (sample.kind === 'unusable') return { points: trimmed, didAppend: false, didChange: trimChanged };

  const point: SeriesPoint =
    sample.kind === 'invalid'
      ? { value: null, timestamp, statusCode: sample.statusCode, invalidValue: sample.invalidValue }
      : sample.kind === 'cleared'
        ? { value: null, timestamp, cleared: true }
        : { value: sample.value, timestamp };

  const last = trimmed.at(-1);
  if (last) {
    const edge = isGap(last) !== isGap(point);
    const reasonChanged = isGap(last) && isGap(point) && gapReason(last) !== gapReason(point);
    if (!edge && !reasonChanged && timestamp - lastWriteAt < throttleMs) {
      return { points: trimmed, didAppend: false, didChange: trimChanged };
    }
  }
  return {
    points: trimSeries(trimmed.append(point), timestamp, retentionMs, maxPoints),
    didAppend: true,
    didChange: true,
  };
}
