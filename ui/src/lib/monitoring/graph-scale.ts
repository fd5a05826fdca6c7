// The live graph's Y range and axis ticks. The auto range always contains 0 and ends on
// "nice" numbers, so a trend of 70..75 reads against 0..100 rather than a zoomed band.

export interface YRange {
  min: number;
  max: number;
}

const NICE_STEPS = [
  1, 2, 5, 10, 20, 25, 50, 100, 200, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000,
];
const NICE_MULTIPLES = [2, 2.5, 5, 10, 20, 25, 50];

const round = (value: number, digits: number) => Number(value.toPrecision(digits));

/** The first "nice" number not below |v|. */
export function nice(v: number): number {
  const a = Math.abs(v);
  if (a >= 1) {
    const step = NICE_STEPS.find((s) => s >= a);
    if (step !== undefined) return step;
    const e = 10 ** Math.floor(Math.log10(a));
    const multiple = NICE_MULTIPLES.find((m) => m * e >= a);
    return (multiple ?? 100) * e;
  }
  if (a === 0) return 0;
  const e = 10 ** Math.floor(Math.log10(a));
  return round(nice(a / e) * e, 12);
}

/** The auto range of an extent; no data gives [0, 100]. */
export function autoRange(extent: { lo: number; hi: number } | null): YRange {
  if (!extent) return { min: 0, max: 100 };
  const { lo, hi } = extent;
  if (!Number.isFinite(lo) || !Number.isFinite(hi) || lo > hi) return { min: 0, max: 10 };
  if (lo === 0 && hi === 0) return { min: 0, max: 10 };
  return { min: lo < 0 ? -nice(lo) : 0, max: hi > 0 ? nice(hi) : 0 };
}

const TICK_STEPS = [1, 2, 2.5, 5, 10];

export function yTicks(range: YRange, custom: boolean): number[] {
  const { min, max } = range;
  if (custom) return Array.from({ length: 6 }, (_, n) => (n === 5 ? max : min + ((max - min) * n) / 5));
  const raw = (max - min) / 7;
  if (!(raw > 0) || !Number.isFinite(raw)) return [min, max];
  const power = 10 ** Math.floor(Math.log10(raw));
  const step = (TICK_STEPS.find((s) => s * power >= raw - 1e-12 * power) ?? 10) * power;
  const ticks: number[] = [];
  for (let t = Math.ceil(min / step - 1e-9) * step; t <= max + step * 1e-9; t += step) {
    ticks.push(round(t, 15));
  }
  return ticks.length < 2 ? [min, max] : ticks;
}

/** Labels of the Y ticks: scaled to k or M for large steps, trailing zeros cut. */
export function yTickLabels(ticks: readonly number[]): string[] {
  const step = ticks.length > 1 ? Math.abs(ticks[1] - ticks[0]) : 1;
  const [divisor, suffix] = step >= 1_000_000 ? [1_000_000, 'M'] : step >= 1_000 ? [1_000, 'k'] : [1, ''];
  const decimals = Math.min(12, Math.max(0, 1 - Math.floor(Math.log10(step / divisor))));
  const labels = ticks.map((t) => {
    let text = (t / divisor).toFixed(decimals);
    if (decimals > 0) text = text.replace(/0+$/, '').replace(/\.$/, '');
    if (text === '-0') text = '0';
    return text + suffix;
  });
  return new Set(labels).size === labels.length ? labels : ticks.map((t) => String(t));
}

/** Left padding that fits the longer end label of the range. */
export function leftPadding(range: YRange): number {
  const label = (v: number) => (Number.isInteger(v) ? v.toFixed(0) : v.toFixed(1));
  const chars = Math.max(label(range.min).length, label(range.max).length);
  const negative = range.min < 0 || range.max < 0 ? 1 : 0;
  return Math.max(8 * (chars + negative) + 8, 16);
}
