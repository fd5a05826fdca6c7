import {
  MAX_EVENTS,
  dayListFromEvents,
  fullDay,
  fullDayOption,
  occupiedPeriods,
  validateEvents,
  type DayEvent,
} from './day-periods';
import type { TimePeriod } from './schedule-records';

// The events part every schedule dialog shares: two full-day options and a list of at
// most five events. The dialogs differ in what "Add Event" appends and what unchecking
// an option restores; those differences are the editor's flavour.

export interface EventsFlavour {
  /** The event "Add Event" appends. */
  added: DayEvent;
  /** The event list "Add Event" starts over with while an option is checked. */
  restart: DayEvent;
  /** Unchecking an option always restores the working day (else only when nothing was changed). */
  alwaysRestore: boolean;
}

export const WORKING_DAY: DayEvent = Object.freeze({ start: '08:00', end: '17:00' });

const EVENING: DayEvent = Object.freeze({ start: '17:00', end: '24:00' });
const DAYTIME: DayEvent = Object.freeze({ start: '06:00', end: '18:00' });

export const DAY_FLAVOUR: EventsFlavour = { added: DAYTIME, restart: DAYTIME, alwaysRestore: false };
export const QUICK_FLAVOUR: EventsFlavour = { added: EVENING, restart: WORKING_DAY, alwaysRestore: false };
export const HOLIDAY_FLAVOUR: EventsFlavour = { added: EVENING, restart: WORKING_DAY, alwaysRestore: true };

export interface EventsState {
  occupied: boolean;
  clear: boolean;
  events: DayEvent[];
}

/** The day editor's start: its options as the day stands, its occupied periods as events. */
export function stateFromDay(list: readonly TimePeriod[]): EventsState {
  const option = fullDayOption(list);
  const events = occupiedPeriods(list).map((p) => ({ start: p.TimeStart, end: p.TimeEnd }));
  return {
    occupied: option === 'occupied',
    clear: option === 'unoccupied',
    events: option === 'unoccupied' ? [] : events.length > 0 ? events : [{ ...WORKING_DAY }],
  };
}

export function stateFromPeriods(list: readonly TimePeriod[] | undefined): EventsState {
  const events = occupiedPeriods(list ?? []).map((p) => ({ start: p.TimeStart, end: p.TimeEnd }));
  return { occupied: false, clear: false, events: events.length > 0 ? events : [{ ...WORKING_DAY }] };
}

const isOnlyFullDay = (events: readonly DayEvent[]) =>
  events.length === 1 && events[0].start === '00:00' && events[0].end === '24:00';

export function toggleOccupied(state: EventsState, flavour: EventsFlavour): EventsState {
  if (!state.occupied) return { occupied: true, clear: false, events: [{ start: '00:00', end: '24:00' }] };
  const restore = flavour.alwaysRestore || isOnlyFullDay(state.events);
  return { ...state, occupied: false, events: restore ? [{ ...WORKING_DAY }] : state.events };
}

export function toggleClear(state: EventsState, flavour: EventsFlavour): EventsState {
  if (!state.clear) return { occupied: false, clear: true, events: [] };
  const restore = flavour.alwaysRestore || state.events.length === 0;
  return { ...state, clear: false, events: restore ? [{ ...WORKING_DAY }] : state.events };
}

export function addEvent(state: EventsState, flavour: EventsFlavour): EventsState {
  const optionChecked = state.occupied || state.clear;
  if (!optionChecked && state.events.length >= MAX_EVENTS) return state;
  const events = optionChecked ? [{ ...flavour.restart }] : [...state.events, { ...flavour.added }];
  return { occupied: false, clear: false, events };
}

export function editEvent(state: EventsState, index: number, change: Partial<DayEvent>): EventsState {
  return {
    occupied: false,
    clear: false,
    events: state.events.map((event, i) => (i === index ? { ...event, ...change } : event)),
  };
}

export function deleteEvent(state: EventsState, index: number): EventsState {
  return { occupied: false, clear: false, events: state.events.filter((_, i) => i !== index) };
}

/** The day list the editor saves, or the first problem of its events. */
export function editorResult(
  state: EventsState,
): { ok: true; list: TimePeriod[] } | { ok: false; error: string } {
  if (state.occupied) return { ok: true, list: fullDay(1) };
  if (state.clear) return { ok: true, list: fullDay(0) };
  const error = validateEvents(state.events);
  return error ? { ok: false, error } : { ok: true, list: dayListFromEvents(state.events) };
}
