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

export function trimSeries(
  points: readonly SeriesPoint[],
  now: number,
  retentionMs: number,
  maxPoints?: number,
): SeriesPoint[] {
  const start = now - retentionMs;
  let first = points.findIndex((p) => p.timestamp >= start);
  if (first < 0) first = points.length;
  let kept = points.slice(first);
  if (first > 0) {
    const anchorIndex = first - 1;
    const anchor = points[anchorIndex];
    const prefix: SeriesPoint[] = [];
    if (isGap(anchor) || (kept.length > 0 && isGap(kept[0]))) {
      let valued = anchorIndex;
      while (valued >= 0 && isGap(points[valued])) valued--;
      if (valued >= 0 && valued !== anchorIndex) prefix.push(points[valued]);
    }
    kept = [...prefix, anchor, ...kept];
  }
  if (maxPoints !== undefined && kept.length > maxPoints) {
    const dropped = kept.slice(0, kept.length - maxPoints);
    let last = kept.slice(kept.length - maxPoints);
    if (isGap(last[0]) && maxPoints > 1) {
      const valued = [...dropped].reverse().find((p) => !isGap(p));
      if (valued) last = [valued, ...last.slice(last.length - (maxPoints - 1))];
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

const sameSeries = (a: readonly SeriesPoint[], b: readonly SeriesPoint[]) =>
  a.length === b.length && a.every((p, n) => p === b[n]);

function gapReason(p: SeriesPoint) {
  return p.cleared ? 'cleared' : (p.statusCode ?? '');
}

export function appendSample(
  points: readonly SeriesPoint[],
  sample: Sample,
  options: AppendOptions,
): { points: SeriesPoint[]; didAppend: boolean; didChange: boolean } {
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
    points: trimSeries([...trimmed, point], timestamp, retentionMs, maxPoints),
    didAppend: true,
    didChange: true,
  };
}
