import { localText, parseLocalDateTime } from '../../utils/local-date-time';

// Date ranges of the Trend Logs page: the full span of the available days, the range
// the range control hands back, its button text and its calendar choice.

export interface DateRange {
  /** Local date-times; null when not chosen. */
  start: Date | null;
  end: Date | null;
}

export const EMPTY_RANGE: DateRange = Object.freeze({ start: null, end: null });

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** "YYYY-MM-DD" of a local date. */
export const dayKey = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

/** "YYYY-MM-DD HH:MM:SS" in local time, as the trend store reads range ends. */
export { localText };

/** A local day "YYYY-MM-DD" at a time of that day; null when the text names no day. */
export function dayAt(day: string, h: number, m: number, s: number, ms: number): Date | null {
  const start = parseLocalDateTime(day);
  if (Number.isNaN(start)) return null;
  const d = new Date(start);
  d.setHours(h, m, s, ms);
  return d;
}

/**
 * The whole span of the available days: the first day 00:00:00 to the last 23:59:59,
 * with `endMs` the milliseconds of the last second (999 for the range control's reset).
 */
export function fullRange(days: readonly string[], endMs = 0): DateRange {
  const sorted = [...days].sort();
  if (sorted.length === 0) return EMPTY_RANGE;
  return { start: dayAt(sorted[0], 0, 0, 0, 0), end: dayAt(sorted[sorted.length - 1], 23, 59, 59, endMs) };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Mon D, YYYY". */
export const shortDate = (d: Date) => `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;

export function clockText(d: Date, use24h: boolean): string {
  if (use24h) return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
  return `${d.getHours() % 12 || 12}:${pad(d.getMinutes())} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

/** The range control's button text. */
export function rangeLabel(range: DateRange, use24h: boolean): string {
  const { start, end } = range;
  if (!start) return 'Select Date Range';
  if (!end) return shortDate(start);
  if (dayKey(start) === dayKey(end))
    return `${shortDate(start)} ${clockText(start, use24h)} - ${clockText(end, use24h)}`;
  return `${shortDate(start)} - ${shortDate(end)}`;
}

/** The calendar's choice of days: a first day, and a last one once extended. */
export interface DayChoice {
  first: string | null;
  last: string | null;
}

/** A click on `day`: a first click (or one after a full range) picks that day; the next extends. */
export function clickDay(choice: DayChoice, day: string): DayChoice {
  if (!choice.first || choice.last) return { first: day, last: null };
  if (day === choice.first) return choice;
  return day < choice.first ? { first: day, last: choice.first } : { first: choice.first, last: day };
}

/** "HH:MM" of 24 hours to minutes of the day; NaN when malformed. */
export function minutesOf(text: string): number {
  const match = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!match) return NaN;
  const [h, m] = [Number(match[1]), Number(match[2])];
  return h > 23 || m > 59 ? NaN : h * 60 + m;
}

export type ApplyResult = { range: DateRange } | { error: string };

/**
 * What "Apply" hands back: one day from its start time (seconds 0) to its end time
 * (seconds 59.999), several days from 00:00:00.000 of the first to 23:59:59.999 of the last.
 */
export function applyChoice(choice: DayChoice, startTime: string, endTime: string): ApplyResult {
  if (!choice.first) return { error: 'Select a start day' };
  if (choice.last && choice.last !== choice.first) {
    return { range: { start: dayAt(choice.first, 0, 0, 0, 0), end: dayAt(choice.last, 23, 59, 59, 999) } };
  }
  const from = minutesOf(startTime);
  const to = minutesOf(endTime);
  if (!(from < to)) return { error: 'Start time must be before end time' };
  return {
    range: {
      start: dayAt(choice.first, Math.floor(from / 60), from % 60, 0, 0),
      end: dayAt(choice.first, Math.floor(to / 60), to % 60, 59, 999),
    },
  };
}

/** The days of the month grid: leading blanks (weeks from Sunday), then each day. */
export function monthCells(year: number, month: number): (string | null)[] {
  const first = new Date(year, month, 1);
  const count = new Date(year, month + 1, 0).getDate();
  const cells: (string | null)[] = Array.from({ length: first.getDay() }, () => null);
  for (let d = 1; d <= count; d++) cells.push(dayKey(new Date(year, month, d)));
  return cells;
}
