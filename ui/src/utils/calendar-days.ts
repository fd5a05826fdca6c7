// Days as the calendars of the log pages handle them: "YYYY-MM-DD" keys of local dates,
// the weeks of a month, the range a click makes, and the en-US texts of days.

export interface DayRange {
  startDate: Date | null;
  endDate: Date | null;
}

export const EMPTY_RANGE: DayRange = { startDate: null, endDate: null };
export const WEEKDAYS = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
export const MONTH_NAMES = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

const pad = (n: number) => String(n).padStart(2, '0');

/** The local date's "YYYY-MM-DD". */
export const dayKey = (date: Date) =>
  `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;

/** The local midnight of a "YYYY-MM-DD" key, or null. */
export function dayDate(key: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!match) return null;
  const date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
  return dayKey(date) === key ? date : null;
}

/** "M/D/YYYY" (one or two digits for month and day) as "YYYY-MM-DD", else null. */
export function slashDateKey(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const match = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(text.trim());
  return match ? `${match[3]}-${pad(Number(match[1]))}-${pad(Number(match[2]))}` : null;
}

export const addDays = (date: Date, days: number) =>
  new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);

/** The range's day keys, ordered; the end defaults to the start. */
export function rangeKeys(range: DayRange): [string, string] | null {
  if (!range.startDate) return null;
  const start = dayKey(range.startDate);
  const end = dayKey(range.endDate ?? range.startDate);
  return start <= end ? [start, end] : [end, start];
}

/**
 * A click on a day: a new range without a start or with both ends set; on the start,
 * the range ends there; before the start, from the day to the start; after it, to the day.
 */
export function clickDay(range: DayRange, day: Date): DayRange {
  if (!range.startDate || range.endDate) return { startDate: day, endDate: null };
  const start = dayKey(range.startDate);
  const key = dayKey(day);
  if (key === start) return { startDate: range.startDate, endDate: range.startDate };
  return key < start
    ? { startDate: day, endDate: range.startDate }
    : { startDate: range.startDate, endDate: day };
}

/** The range shown while only a start is set and a day is hovered. */
export function previewRange(range: DayRange, hovered: Date | null): DayRange {
  if (!range.startDate || range.endDate || !hovered) return range;
  return dayKey(hovered) < dayKey(range.startDate)
    ? { startDate: hovered, endDate: range.startDate }
    : { startDate: range.startDate, endDate: hovered };
}

export function inRange(range: DayRange, key: string): boolean {
  const keys = rangeKeys(range);
  return keys !== null && key >= keys[0] && key <= keys[1];
}

/** The month's weeks, Sunday first; days of other months are null. */
export function monthWeeks(year: number, month: number): (Date | null)[][] {
  const first = new Date(year, month, 1);
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (Date | null)[] = Array.from({ length: first.getDay() }, () => null);
  for (let d = 1; d <= days; d += 1) cells.push(new Date(year, month, d));
  while (cells.length % 7) cells.push(null);
  const weeks: (Date | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

export const monthHeading = (year: number, month: number) =>
  new Date(year, month, 1).toLocaleDateString('en-US', { month: 'long', year: 'numeric' });

/** "March 5, 2025". */
export const longDate = (date: Date) =>
  date.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' });

/** "Mar 5, 2025". */
export const shortDate = (date: Date) =>
  date.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' });
