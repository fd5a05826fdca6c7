import type { HistoryCount, HistoryKind } from '../history/history-calls';
import { dayDate, longDate, rangeKeys, slashDateKey, type DayRange } from '../../utils/calendar-days';

// What the log export dialog works out before it writes: the day of each row, the days
// a user may pick, the rows and counts of the chosen days, the file name it proposes and
// the progress it shows.

export type LogRowsKind = 'audit' | 'notifications';

/** Rows the page already holds, written by `export_log_csv`. */
export interface RowsSource {
  kind: LogRowsKind;
  rows: readonly Record<string, unknown>[];
}

/** A generation of the back end's history workspace, written by `export_device_history_csv`. */
export interface HistorySource {
  deviceId: string;
  kind: HistoryKind;
  generation: string;
  days: readonly HistoryCount[];
  additionalNotifications?: readonly Record<string, unknown>[];
  [key: string]: unknown;
}

export type ExportSource = { data: RowsSource } | { history: HistorySource };

export interface ExportProgress {
  stage: string;
  completed: number;
  total: number;
  percent: number;
}

/** A notification row's set date, else its reset date; an audit row's date. */
export function rowDay(row: Record<string, unknown>, kind: LogRowsKind): string | null {
  if (kind === 'audit') return slashDateKey(row.date);
  return slashDateKey(row.setDate) ?? slashDateKey(row.resetDate);
}

const sourceKind = (source: ExportSource): LogRowsKind =>
  'data' in source ? source.data.kind : source.history.kind === 'audit' ? 'audit' : 'notifications';

/** Entries per available day, in day order. */
export function dayCounts(source: ExportSource): Map<string, number> {
  const counts = new Map<string, number>();
  const add = (day: string | null, n: number) => day && counts.set(day, (counts.get(day) ?? 0) + n);
  if ('data' in source) {
    for (const row of source.data.rows) add(rowDay(row, source.data.kind), 1);
  } else {
    for (const day of source.history.days) if (dayDate(day.label)) add(day.label, Number(day.value) || 0);
    for (const row of source.history.additionalNotifications ?? []) add(rowDay(row, 'notifications'), 1);
  }
  return new Map([...counts].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

/** The available days between the range's ends, both included. */
export function selectedDays(available: readonly string[], range: DayRange): string[] {
  const keys = rangeKeys(range);
  if (!keys) return [];
  return available.filter((day) => day >= keys[0] && day <= keys[1]);
}

/** The initial range when it has a start, else every available day. */
export function openingRange(available: readonly string[], initial?: DayRange | null): DayRange {
  if (initial?.startDate) return initial;
  if (!available.length) return { startDate: null, endDate: null };
  return { startDate: dayDate(available[0]), endDate: dayDate(available[available.length - 1]) };
}

export function fullRange(available: readonly string[]): DayRange {
  return openingRange(available, null);
}

export function daysSummary(selected: readonly string[], available: readonly string[]): string {
  if (!selected.length) return 'No days selected';
  const long = (day: string) => longDate(dayDate(day)!);
  if (selected.length === 1) return long(selected[0]);
  const span = `${long(selected[0])} - ${long(selected[selected.length - 1])}`;
  return selected.length === available.length ? `${span} (All days)` : `${span} (${selected.length} days)`;
}

export function entryCount(counts: ReadonlyMap<string, number>, selected: readonly string[]): number {
  return selected.reduce((sum, day) => sum + (counts.get(day) ?? 0), 0);
}

export const countText = (count: number, days: number) =>
  `${count} ${count === 1 ? 'entry' : 'entries'} · ${days} day(s)`;

export const noDaysText = (source: ExportSource) =>
  `No ${sourceKind(source) === 'audit' ? 'audit entries' : 'notifications'} available to export.`;

/** The selected days' part of a file name: none, the day, or first_last. */
export function daysPart(selected: readonly string[]): string {
  if (!selected.length) return '';
  if (selected.length === 1) return selected[0];
  return `${selected[0]}_${selected[selected.length - 1]}`;
}

export function suggestedFileName(prefix: string, selected: readonly string[]): string {
  return `${prefix}_${daysPart(selected)}.csv`;
}

/** Runs of anything but ASCII letters, digits, "_" and "-" become "_"; outer "_" go. */
export function cleanFileName(text: string, fallback: string): string {
  const cleaned = text
    .trim()
    .replace(/[^A-Za-z0-9_-]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return cleaned || fallback;
}

/** The stage without its counters ("1,204 / 5,000") and empty brackets; "Working" when blank. */
export function progressLabel(stage: unknown): string {
  const text = String(stage ?? '').trim();
  if (!text) return 'Working';
  const stripped = text
    .replace(/\d[\d,]*\s*\/\s*\d[\d,]*/g, '')
    .replace(/\(\s*\)/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  return stripped || text;
}

/** The overall percent of a run: the completed steps plus the running step's share, over the total. */
export function generalPercent(progress: ExportProgress): number {
  const total = Number.isFinite(progress.total) && progress.total > 0 ? progress.total : 1;
  const completed = Math.min(Math.max(Number(progress.completed) || 0, 0), total - 1);
  const part = Math.min(Math.max(Number(progress.percent) || 0, 0), 100) / 100;
  const percent = Math.floor(((completed + part) / total) * 100 + 0.5);
  return Math.min(Math.max(percent, 0), 100);
}

/** What the progress bar shows. */
export const progressDisplay = (progress: ExportProgress) => ({
  label: progressLabel(progress.stage),
  percent: generalPercent(progress),
});

/** The months that hold available days ("YYYY-MM"), or the current month when none. */
export function offeredMonths(available: readonly string[], today: Date): string[] {
  const months = [...new Set(available.map((day) => day.slice(0, 7)))].sort();
  if (months.length) return months;
  return [`${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}`];
}

export const isExportCanceled = (message: string) => /^Export cancel(l)?ed/.test(message);
