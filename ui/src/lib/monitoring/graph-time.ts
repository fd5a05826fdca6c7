// The live graph's time window: the ticks and labels of the time axis, zoom spans and
// the range comparisons the zoom logic needs.

export const LIVE_WINDOW_MS = 3_600_000;
export const MIN_ZOOM_MS = 10_000;

export interface TimeRange {
  startMs: number;
  endMs: number;
}

/** "<h>h <m>m", "<h>h", "<m>m <s>s", "<m>m" or "<s>s" of a span, to whole seconds. */
export function durationText(ms: number): string {
  const total = Math.round(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  if (h > 0) return m > 0 ? `${h}h ${m}m` : `${h}h`;
  if (m > 0) return s > 0 ? `${m}m ${s}s` : `${m}m`;
  return `${s}s`;
}

/** A range in ms from two times in seconds. */
export const rangeFromSeconds = (a: number, b: number): TimeRange => ({
  startMs: Math.floor(a * 1000),
  endMs: Math.ceil(b * 1000),
});

/** The range of a time column in seconds; none with fewer than two times. */
export function dataRange(times: readonly number[]): TimeRange | null {
  return times.length < 2 ? null : rangeFromSeconds(times[0], times[times.length - 1]);
}

const tolerance = (reference: TimeRange) => Math.max((reference.endMs - reference.startMs) * 0.001, 500);

export function sameRange(a: TimeRange, reference: TimeRange): boolean {
  const t = tolerance(reference);
  return Math.abs(a.startMs - reference.startMs) <= t && Math.abs(a.endMs - reference.endMs) <= t;
}

export function insideRange(a: TimeRange, reference: TimeRange): boolean {
  const t = tolerance(reference);
  return a.startMs > reference.startMs + t || a.endMs < reference.endMs - t;
}

/** A range longer than `limit` keeps its end. */
export const limitSpan = (r: TimeRange, limit = LIVE_WINDOW_MS): TimeRange =>
  r.endMs - r.startMs > limit ? { startMs: r.endMs - limit, endMs: r.endMs } : r;

const pad = (n: number) => String(n).padStart(2, '0');

export function clockLabel(ms: number, use24h: boolean, seconds: boolean): string {
  const d = new Date(ms);
  const tail = seconds ? `:${pad(d.getSeconds())}` : '';
  if (use24h) return `${pad(d.getHours())}:${pad(d.getMinutes())}${tail}`;
  const h = d.getHours() % 12 || 12;
  return `${h}:${pad(d.getMinutes())}${tail} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

export function relativeLabel(tickMs: number, endMs: number): string {
  const ago = endMs - tickMs;
  if (ago <= 30_000) return 'Now';
  const minutes = ago / 60_000;
  if (minutes < 60) return `${Math.round(minutes)} min`;
  const hours = Math.round(minutes / 60);
  return hours === 1 ? '1 hour' : `${hours} hours`;
}

export const liveTicks = (r: TimeRange) =>
  [0, 0.25, 0.5, 0.75, 1].map((f) => r.startMs + (r.endMs - r.startMs) * f);

const ZOOM_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900].map((s) => s * 1000);

export function zoomedTicks(r: TimeRange, plotWidth: number): number[] {
  const span = r.endMs - r.startMs;
  const target = Math.min(6, Math.max(2, Math.floor(plotWidth / 115)));
  const step = ZOOM_STEPS.find((s) => span / s <= target) ?? 900_000;
  const shrink = Math.min(span * 0.08, step / 2);
  const lo = r.startMs + shrink;
  const hi = r.endMs - shrink;
  const ticks: number[] = [];
  for (let t = Math.ceil(lo / step) * step; t <= hi; t += step) ticks.push(t);
  if (ticks.length >= 2) return ticks;
  const count = Math.min(3, target);
  return Array.from({ length: count }, (_, n) => r.startMs + (span * (n + 1)) / (count + 1));
}

export function zoomedLabels(ticks: readonly number[], span: number, use24h: boolean): string[] {
  const minuteOf = (t: number) => Math.floor(t / 60_000);
  return ticks.map((t, n) => {
    const seconds =
      span <= 120_000 ||
      (n > 0 && minuteOf(ticks[n - 1]) === minuteOf(t)) ||
      (n < ticks.length - 1 && minuteOf(ticks[n + 1]) === minuteOf(t));
    return clockLabel(t, use24h, seconds);
  });
}

/** The tooltip's time: HH:MM:SS, or hh:MM:SS AM/PM with the hour padded. */
export function tooltipTime(ms: number, use24h: boolean): string {
  const d = new Date(ms);
  const mmss = `${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  if (use24h) return `${pad(d.getHours())}:${mmss}`;
  return `${pad(d.getHours() % 12 || 12)}:${mmss} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}
