// The texts and numbers of the trend import and export dialogs: sizes, proposed file
// names and the progress percent shown for a stage.

/** Bytes with base 1024 and two decimals at most: "0 B", "512 B", "1.5 KB". */
export function sizeText(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${Number(value.toFixed(2))} ${units[unit]}`;
}

/** A text fit for a file name: runs of other characters become "_", none at the ends. */
export function safeName(text: string | null | undefined, fallback: string): string {
  const cleaned = (text ?? '')
    .trim()
    .replace(/[^A-Za-z0-9_-]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return cleaned || fallback;
}

/** The days part of a file name: the one day, or "<first>_<last>". */
export function daysPart(days: readonly string[]): string {
  const sorted = [...days].sort();
  if (sorted.length === 0) return '';
  return sorted.length === 1 ? sorted[0] : `${sorted[0]}_${sorted[sorted.length - 1]}`;
}

/** The last path segment after "/" or "\". */
export const fileNameOf = (path: string) => path.split(/[/\\]/).pop() ?? path;

/** Whether a chosen path names a native package (any case, surrounding blanks ignored). */
export const isNativePackage = (path: string) => path.trim().toLowerCase().endsWith('.corvane');

export interface Progress {
  stage: string;
  completed: number;
  total: number;
  percent: number;
}

export const START_PROGRESS = (stage: string): Progress => ({ stage, completed: 0, total: 5, percent: 0 });

/** The general rule: the completed steps plus the running step's share, over the total. */
export function generalPercent(p: Progress): number {
  const total = Number.isFinite(p.total) && p.total > 0 ? p.total : 1;
  const done = Math.min(Math.max(p.completed, 0), total - 1);
  const share = Math.min(Math.max(Number.isFinite(p.percent) ? p.percent : 0, 0), 100) / 100;
  return Math.min(100, Math.max(0, Math.floor(((done + share) / total) * 100 + 0.5)));
}

/** The stage text shown: counters such as "1,204 / 5,000" and empty brackets removed. */
export function progressLabel(stage: string): string {
  const trimmed = stage.trim();
  if (!trimmed) return 'Working';
  const cleaned = trimmed
    .replace(/[\d,]+\s*\/\s*[\d,]+/g, '')
    .replace(/\(\s*\)/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  return cleaned || trimmed;
}

type Band = [RegExp, number, number];

function banded(p: Progress, bands: readonly Band[]): number {
  const stage = p.stage.toLowerCase();
  const f = Math.min(1, Math.max(0, (Number.isFinite(p.percent) ? p.percent : 0) / 100));
  for (const [re, from, span] of bands) if (re.test(stage)) return Math.round(from + span * f);
  return stage.includes('complete') ? 100 : generalPercent(p);
}

const DEVICE_CSV: readonly Band[] = [
  [/planning|preparing/, 0, 12],
  [/querying|preparing native trends/, 12, 23],
  [/downloading/, 35, 20],
  [/writing/, 55, 40],
  [/finishing/, 95, 4],
];

const FILE_EXPORT: readonly Band[] = [
  [/choose save location/, 0, 5],
  [/planning|preparing/, 5, 10],
  [/querying|preparing native trends/, 15, 20],
  [/writing/, 35, 60],
  [/finishing/, 95, 4],
];

export const deviceCsvPercent = (p: Progress) => banded(p, DEVICE_CSV);
export const fileExportPercent = (p: Progress) => banded(p, FILE_EXPORT);
export const nativeExportPercent = (p: Progress) =>
  Math.round(Math.min(100, Math.max(0, Number.isFinite(p.percent) ? p.percent : 0)));

/** "1,234,567". */
export const thousands = (n: number) => Math.round(n).toLocaleString('en-US');

/** Days between two chosen ends (inclusive) among the available ones. */
export function daysBetween(
  available: readonly string[],
  first: string | null,
  last: string | null,
): string[] {
  if (!first) return [];
  const [a, b] = [first, last ?? first].sort();
  return available.filter((d) => d >= a && d <= b);
}

const longDate = (day: string) =>
  new Date(`${day}T12:00:00`).toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });

/** The days section's one-line summary. */
export function daysSummary(selected: readonly string[], available: readonly string[]): string {
  if (selected.length === 0) return 'No days selected';
  if (selected.length === 1) return longDate(selected[0]);
  const span = `${longDate(selected[0])} - ${longDate(selected[selected.length - 1])}`;
  return selected.length === available.length ? `${span} (All days)` : `${span} (${selected.length} days)`;
}
