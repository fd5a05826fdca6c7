import { fullDay } from './day-periods';
import type { ScheduleException, TimePeriod } from './schedule-records';

// Holidays are the exceptions of the unit's schedule, one per date (YYYY/MM/DD).

export const LAST_RECURRING_YEAR = 2050;
const pad = (n: number) => String(n).padStart(2, '0');

export const holidayDate = (year: number, month: number, day: number) => `${year}/${pad(month)}/${pad(day)}`;

/** A date brought to YYYY/MM/DD for comparison with dates the unit sent. */
export function normaliseDate(text: string): string {
  if (/^\d{4}\/\d{2}\/\d{2}$/.test(text)) return text;
  const parts = text.split(/[-/]/);
  if (parts.length === 3 && parts.every((p) => /^\d+$/.test(p))) {
    const year = parts[0].length === 2 ? `20${parts[0]}` : parts[0];
    return `${year}/${parts[1].padStart(2, '0')}/${parts[2].padStart(2, '0')}`;
  }
  const parsed = new Date(text);
  if (!Number.isNaN(parsed.getTime()))
    return holidayDate(parsed.getFullYear(), parsed.getMonth() + 1, parsed.getDate());
  return text;
}

/** The local midnight the date stands for, or null when it is not a date. */
export function dateValue(text: string): Date | null {
  const match = /^(\d{4})\/(\d{2})\/(\d{2})$/.exec(normaliseDate(text));
  if (!match) return null;
  return new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
}

export function isPastDate(text: string, now: Date): boolean {
  const value = dateValue(text);
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return value !== null && value < midnight;
}

export interface CalendarChoice {
  year: number;
  /** 1–12. */
  month: number;
  day: number;
}

/** The chosen days as dates; recurring ones repeat every year from `fromYear` to 2050. */
export function expandChoices(
  choices: readonly CalendarChoice[],
  recurring: boolean,
  fromYear: number,
): string[] {
  if (!recurring) return choices.map((c) => holidayDate(c.year, c.month, c.day));
  const dates: string[] = [];
  for (const c of choices)
    for (let year = fromYear; year <= LAST_RECURRING_YEAR; year += 1)
      dates.push(holidayDate(year, c.month, c.day));
  return dates;
}

export const fullDayHoliday = (date: string): ScheduleException => ({
  CalendarEntry: { Date: date },
  Priority: 1,
  TimePeriods: fullDay(0),
});

/** The calendar's list applied: listed existing dates go, the other listed dates come. */
export function toggleHolidays(
  exceptions: readonly ScheduleException[],
  dates: readonly string[],
): ScheduleException[] {
  const listed = new Set(dates);
  const existing = new Set(exceptions.map((e) => e.CalendarEntry.Date));
  const kept = exceptions.filter((e) => !listed.has(e.CalendarEntry.Date));
  const added = dates.filter((d) => !existing.has(d)).map(fullDayHoliday);
  return [...kept, ...added];
}

/** The quick schedule applied: every handed date gets the list and priority. */
export function applyHolidaySchedule(
  exceptions: readonly ScheduleException[],
  dates: readonly string[],
  periods: readonly TimePeriod[],
  priority: number,
): ScheduleException[] {
  const handed = new Set(dates);
  const kept = exceptions.filter((e) => !handed.has(e.CalendarEntry.Date));
  const added = dates.map((date) => ({
    CalendarEntry: { Date: date },
    Priority: priority,
    TimePeriods: [...periods],
  }));
  return [...kept, ...added];
}

export const removeHoliday = (exceptions: readonly ScheduleException[], date: string) =>
  exceptions.filter((e) => e.CalendarEntry.Date !== date);

/** How many chosen dates are new and how many name existing holidays. */
export function countChoice(
  choices: readonly CalendarChoice[],
  recurring: boolean,
  existingDates: readonly string[],
): { added: number; existing: number } {
  const normalised = existingDates.map(normaliseDate);
  const monthDays = new Set(normalised.map((d) => d.slice(5)));
  const full = new Set(normalised);
  let existing = 0;
  for (const c of choices) {
    const hit = recurring
      ? monthDays.has(`${pad(c.month)}/${pad(c.day)}`)
      : full.has(holidayDate(c.year, c.month, c.day));
    if (hit) existing += 1;
  }
  return { added: choices.length - existing, existing };
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The calendar's closing toast. */
export function calendarResultText(added: number, removed: number): string {
  if (added > 0 && removed > 0)
    return `Added ${added} and removed ${removed} holiday${removed === 1 ? '' : 's'}`;
  if (added > 0) return `Added ${plural(added, 'holiday')}`;
  if (removed > 0) return `Removed ${plural(removed, 'holiday')}`;
  return 'Holiday calendar updated successfully';
}

export interface HolidayMonth {
  key: string;
  title: string;
  holidays: ScheduleException[];
  allPast: boolean;
}

/** The panel's groups: by month, in date order, past ones only when asked for. */
export function holidayMonths(
  exceptions: readonly ScheduleException[],
  showPast: boolean,
  now: Date,
): HolidayMonth[] {
  const listed = exceptions
    .filter((e) => showPast || !isPastDate(e.CalendarEntry.Date, now))
    .map((e) => ({ e, value: dateValue(e.CalendarEntry.Date) }))
    .filter((x): x is { e: ScheduleException; value: Date } => x.value !== null)
    .sort((a, b) => a.value.getTime() - b.value.getTime());
  const months = new Map<string, HolidayMonth>();
  for (const { e, value } of listed) {
    const key = `${value.getFullYear()}-${pad(value.getMonth() + 1)}`;
    let month = months.get(key);
    if (!month) {
      const title = value.toLocaleDateString('en-US', { month: 'long', year: 'numeric' });
      month = { key, title, holidays: [], allPast: true };
      months.set(key, month);
    }
    month.holidays.push(e);
    if (!isPastDate(e.CalendarEntry.Date, now)) month.allPast = false;
  }
  return [...months.values()];
}
