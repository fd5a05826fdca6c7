// The unit's weekly schedule in two forms: the page's own (periods with start and
// end) and the unit's BACnet form (switching points only, sent as JSON text).

export const WEEK_DAYS = [
  'Monday',
  'Tuesday',
  'Wednesday',
  'Thursday',
  'Friday',
  'Saturday',
  'Sunday',
] as const;
export type WeekDay = (typeof WEEK_DAYS)[number];

export interface TimePeriod {
  TimeStart: string;
  TimeEnd: string;
  /** 1 occupied, 0 unoccupied. */
  Value: number;
}

export interface CalendarEntry {
  Date: string;
  [key: string]: unknown;
}

export interface ScheduleException {
  CalendarEntry: CalendarEntry;
  Priority: number;
  TimePeriods: TimePeriod[];
}

export interface Schedule {
  Weekly: Record<WeekDay, TimePeriod[]>;
  Exceptions: ScheduleException[];
}

export interface SwitchingPoint {
  TimeStart: string;
  Value: number;
}

export interface BacnetException {
  CalendarEntry: CalendarEntry;
  /** The unit spells the key this way. */
  Priorty: number;
  TimePeriods: SwitchingPoint[];
}

export interface BacnetSchedule {
  DateRange: { Start: string; End: string };
  WeeklySchedule: Record<`${WeekDay}Schedule`, { TimePeriods: SwitchingPoint[] }>;
  Exceptions: BacnetException[];
  OutputTo: { Alias: string; Property: string }[];
}

export const SCHEDULE_TOPIC = 'sch/2';
export const EXPORT_SCHEDULE_TOPIC = 'BACnetService/ExportSchedule/2';
export const IMPORT_SCHEDULE_TOPIC = 'BACnetService/ImportSchedule/2';
export const FIXED_DATE_RANGE = Object.freeze({ Start: '2023/1/1', End: '2074/12/31' });
export const FIXED_OUTPUT_TO = Object.freeze([{ Alias: 'ScheduleOccupied', Property: 'PresentValue' }]);

export const END_OF_DAY = '24:00';

export function emptySchedule(): Schedule {
  return {
    Weekly: Object.fromEntries(WEEK_DAYS.map((day) => [day, []])) as unknown as Record<WeekDay, TimePeriod[]>,
    Exceptions: [],
  };
}

/** Minutes since midnight of an HH:MM text. */
export function minutesOf(time: string): number {
  const [hours, minutes] = time.split(':');
  return Number(hours) * 60 + Number(minutes);
}

const byStart = <T extends { TimeStart: string }>(list: readonly T[]) =>
  [...list].sort((a, b) => minutesOf(a.TimeStart) - minutesOf(b.TimeStart));

const asRecord = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};

const numberOr = (value: unknown, fallback: number) => {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : fallback;
};

/** Switching points as received become periods, each ending where the next begins. */
export function periodsFromPoints(points: unknown): TimePeriod[] {
  const list = Array.isArray(points) ? points.map(asRecord) : [];
  return list.map((point, index) => ({
    TimeStart: String(point.TimeStart ?? ''),
    TimeEnd: index + 1 < list.length ? String(list[index + 1].TimeStart ?? '') : END_OF_DAY,
    Value: numberOr(point.Value, 0),
  }));
}

export function pointsFromPeriods(periods: readonly TimePeriod[]): SwitchingPoint[] {
  return byStart(periods).map(({ TimeStart, Value }) => ({ TimeStart, Value }));
}

/** The first present, non-zero priority; 1 when there is none. */
function priorityOf(entry: Record<string, unknown>): number {
  for (const key of ['Priorty', 'Priority']) {
    const value = numberOr(entry[key], 0);
    if (value !== 0) return value;
  }
  return 1;
}

export function exceptionFromBacnet(value: unknown): ScheduleException {
  const entry = asRecord(value);
  return {
    CalendarEntry: {
      ...asRecord(entry.CalendarEntry),
      Date: String(asRecord(entry.CalendarEntry).Date ?? ''),
    },
    Priority: priorityOf(entry),
    TimePeriods: periodsFromPoints(entry.TimePeriods),
  };
}

export function exceptionToBacnet(exception: ScheduleException): BacnetException {
  return {
    CalendarEntry: exception.CalendarEntry,
    Priorty: exception.Priority,
    TimePeriods: pointsFromPeriods(exception.TimePeriods),
  };
}

/** The unit's schedule (parsed JSON) in the page's form. */
export function scheduleFromBacnet(value: unknown): Schedule {
  const record = asRecord(value);
  const weekly = asRecord(record.WeeklySchedule);
  const schedule = emptySchedule();
  for (const day of WEEK_DAYS)
    schedule.Weekly[day] = periodsFromPoints(asRecord(weekly[`${day}Schedule`]).TimePeriods);
  schedule.Exceptions = Array.isArray(record.Exceptions) ? record.Exceptions.map(exceptionFromBacnet) : [];
  return schedule;
}

export function weeklyToBacnet(weekly: Schedule['Weekly']): BacnetSchedule['WeeklySchedule'] {
  return Object.fromEntries(
    WEEK_DAYS.map((day) => [`${day}Schedule`, { TimePeriods: pointsFromPeriods(weekly[day]) }]),
  ) as BacnetSchedule['WeeklySchedule'];
}

/** The page's schedule in the unit's form, keys in the order the unit expects. */
export function scheduleToBacnet(schedule: Schedule): BacnetSchedule {
  return {
    DateRange: { ...FIXED_DATE_RANGE },
    WeeklySchedule: weeklyToBacnet(schedule.Weekly),
    Exceptions: schedule.Exceptions.map(exceptionToBacnet),
    OutputTo: FIXED_OUTPUT_TO.map((entry) => ({ ...entry })),
  };
}

const samePeriods = (a: readonly TimePeriod[], b: readonly TimePeriod[]) =>
  a.length === b.length &&
  a.every((p, i) => p.TimeStart === b[i].TimeStart && p.TimeEnd === b[i].TimeEnd && p.Value === b[i].Value);

export function sameSchedule(a: Schedule, b: Schedule): boolean {
  if (a.Exceptions.length !== b.Exceptions.length) return false;
  const exceptionsEqual = a.Exceptions.every((e, i) => {
    const other = b.Exceptions[i];
    return (
      e.CalendarEntry.Date === other.CalendarEntry.Date &&
      e.Priority === other.Priority &&
      samePeriods(e.TimePeriods, other.TimePeriods)
    );
  });
  return exceptionsEqual && WEEK_DAYS.every((day) => samePeriods(a.Weekly[day], b.Weekly[day]));
}
