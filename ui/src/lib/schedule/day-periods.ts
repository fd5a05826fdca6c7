import { END_OF_DAY, minutesOf, type TimePeriod } from './schedule-records';

// A day's list as the editors write it: the operator's occupied events, with
// unoccupied periods filling the rest of the day.

export interface DayEvent {
  start: string;
  end: string;
}

export const MAX_EVENTS = 5;
export const START_OF_DAY = '00:00';

export const fullDay = (value: 0 | 1): TimePeriod[] => [
  { TimeStart: START_OF_DAY, TimeEnd: END_OF_DAY, Value: value },
];

const sorted = (events: readonly DayEvent[]) =>
  [...events].sort((a, b) => minutesOf(a.start) - minutesOf(b.start));

export function dayListFromEvents(events: readonly DayEvent[]): TimePeriod[] {
  const ordered = sorted(events);
  const list: TimePeriod[] = [];
  if (ordered.length === 0 || ordered[0].start !== START_OF_DAY)
    list.push({ TimeStart: START_OF_DAY, TimeEnd: ordered[0]?.start ?? END_OF_DAY, Value: 0 });
  ordered.forEach((event, index) => {
    list.push({ TimeStart: event.start, TimeEnd: event.end, Value: 1 });
    const next = ordered[index + 1];
    if (next && next.start !== event.end) list.push({ TimeStart: event.end, TimeEnd: next.start, Value: 0 });
  });
  const last = ordered[ordered.length - 1];
  if (last && last.end !== END_OF_DAY) list.push({ TimeStart: last.end, TimeEnd: END_OF_DAY, Value: 0 });
  return list;
}

/** The first problem of the events, in start order, or null when they can be saved. */
export function validateEvents(events: readonly DayEvent[]): string | null {
  const ordered = sorted(events);
  for (let i = 0; i < ordered.length; i += 1) {
    const { start, end } = ordered[i];
    if (minutesOf(start) >= minutesOf(end))
      return `Event ${i + 1}: Start time (${start}) must be before end time (${end})`;
    const next = ordered[i + 1];
    if (next && minutesOf(end) > minutesOf(next.start))
      return `Events ${i + 1} and ${i + 2} overlap: Event ${i + 1} ends at ${end} but Event ${i + 2} starts at ${next.start}`;
  }
  return null;
}

export const occupiedPeriods = (list: readonly TimePeriod[]) =>
  [...list].filter((p) => p.Value === 1).sort((a, b) => minutesOf(a.TimeStart) - minutesOf(b.TimeStart));

export const isFullDay = (p: TimePeriod) => p.TimeStart === START_OF_DAY && p.TimeEnd === END_OF_DAY;

/** Which full-day option a list stands for, if any. */
export function fullDayOption(list: readonly TimePeriod[]): 'occupied' | 'unoccupied' | null {
  if (list.length !== 1 || !isFullDay(list[0])) return null;
  if (list[0].Value === 1) return 'occupied';
  return list[0].Value === 0 ? 'unoccupied' : null;
}

/** A day shows "No events scheduled." when it is empty or one unoccupied period from midnight. */
export const hasNoEvents = (list: readonly TimePeriod[]) =>
  list.length === 0 || (list.length === 1 && list[0].Value === 0 && list[0].TimeStart === START_OF_DAY);

export function daySummary(list: readonly TimePeriod[], format: (time: string) => string): string {
  if (list.length === 0) return 'No schedule';
  const option = fullDayOption(list);
  if (option) return option === 'occupied' ? '24 Hour Occupied' : '24 Hour Unoccupied';
  const occupied = occupiedPeriods(list);
  if (occupied.length === 0) return '24 Hour Unoccupied';
  const first = `${format(occupied[0].TimeStart)} - ${format(occupied[0].TimeEnd)}`;
  return occupied.length === 1 ? first : `${first} (+${occupied.length - 1} more)`;
}
