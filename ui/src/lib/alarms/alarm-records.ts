// The alarms units report, as the pages read them: normalised records, the alert level
// of a unit and of a group, the alarms that disappear while watched (observed clears),
// and the unit's time texts turned into dates and display forms.

export interface Alarm {
  id?: unknown;
  name: string;
  level: string;
  topic: string;
  timeRaised: string;
  displayString: string;
  alarmed?: unknown;
  ackReq?: unknown;
  alarm_type?: unknown;
  [key: string]: unknown;
}

export interface ObservedClear {
  id: number;
  name: string;
  level: string;
  topic: string;
  timeRaised: string;
  displayString: string;
  clearedAt: string;
  observedAt: number;
}

export type AlertLevel = 'fault' | 'alarm' | 'warning';

export const MAX_OBSERVED_CLEARS = 500;

const LEVEL_NAMES: Record<string, string> = { alarm: 'Alarm', fault: 'Fault', warning: 'Warning' };

function firstText(record: Record<string, unknown>, keys: readonly string[]): string {
  for (const key of keys) {
    const value = record[key];
    if (typeof value === 'string' && value !== '') return value;
  }
  return '';
}

/** Keeps the object entries and fills the members every page reads. */
export function normalizeAlarms(list: unknown): Alarm[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((e): e is Record<string, unknown> => typeof e === 'object' && e !== null && !Array.isArray(e))
    .map((entry) => {
      const level = firstText(entry, ['level', 'severity', 'type']);
      return {
        ...entry,
        level: LEVEL_NAMES[level.toLowerCase()] ?? level,
        name: firstText(entry, ['name', 'alarmName']),
        timeRaised: firstText(entry, ['timeRaised', 'raisedAt', 'timestamp']),
        displayString: firstText(entry, ['displayString', 'stringDisp', 'dispString']),
        topic: firstText(entry, ['topic']),
      };
    });
}

export const isActive = (alarm: { alarmed?: unknown }) => alarm.alarmed !== false;

/** The level of a unit from its active alarms' "alarm_type". */
export function unitAlertLevel(alarms: readonly Alarm[]): AlertLevel | null {
  const types = alarms.filter(isActive).map((a) => String(a.alarm_type ?? '').toLowerCase());
  if (types.includes('fault')) return 'fault';
  if (types.includes('alarm')) return 'alarm';
  if (types.includes('warning')) return 'warning';
  return null;
}

const RANK: Record<AlertLevel, number> = { fault: 3, alarm: 2, warning: 1 };

export function worstLevel(levels: Iterable<AlertLevel | null | undefined>): AlertLevel | null {
  let worst: AlertLevel | null = null;
  for (const level of levels) if (level && (!worst || RANK[level] > RANK[worst])) worst = level;
  return worst;
}

/** The worst level among active alarms by "alarm_type", else "level", else "type". */
export function scopeLevel(alarms: readonly Alarm[]): AlertLevel | null {
  return worstLevel(
    alarms.filter(isActive).map((a) => {
      const text = firstText(a, ['alarm_type', 'level', 'type']).toLowerCase();
      if (text.includes('fault')) return 'fault';
      if (text.includes('alarm')) return 'alarm';
      if (text.includes('warning')) return 'warning';
      return null;
    }),
  );
}

/** "99+" above 99. */
export const countText = (count: number) => (count > 99 ? '99+' : String(count));

export function alarmKey(alarm: Alarm): string | null {
  if (typeof alarm.id !== 'number' || !Number.isFinite(alarm.id) || !alarm.timeRaised) return null;
  return `${alarm.id}|${alarm.topic ?? ''}|${alarm.timeRaised}`;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** "Mon 2025-01-06 14:03:22 (EST)": weekday, local date and time, zone when named. */
export function clearTimeText(date: Date): string {
  const weekday = date.toLocaleDateString('en-US', { weekday: 'short' });
  const day = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
  const time = `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
  const zone = new Intl.DateTimeFormat('en-US', { timeZoneName: 'short' })
    .formatToParts(date)
    .find((p) => p.type === 'timeZoneName')?.value;
  return `${weekday} ${day} ${time}${zone ? ` (${zone})` : ''}`;
}

/** Watches one unit's lists and reports the alarms that cleared between them. */
export class ClearTracker {
  private previous: unknown = undefined;
  private previousAlarms = new Map<string, Alarm>();
  private clearTimes = new Map<string, number>();

  /** The clears the new list reveals; the first list only starts the tracker. */
  update(list: unknown, now: number): ObservedClear[] {
    if (!Array.isArray(list) || list === this.previous) return [];
    const first = this.previous === undefined;
    const keyed = new Map<string, Alarm>();
    for (const alarm of list as Alarm[]) {
      const key = alarmKey(alarm);
      if (key) keyed.set(key, alarm);
    }
    const produced: ObservedClear[] = [];
    if (!first) {
      for (const [key, old] of this.previousAlarms) {
        if (keyed.has(key)) continue;
        const at = isActive(old) ? now : this.clearTimes.get(key);
        if (at !== undefined) produced.push(observedClear(old, at));
        this.clearTimes.delete(key);
      }
      for (const [key, alarm] of keyed) {
        if (alarm.alarmed !== false || this.clearTimes.has(key)) continue;
        const before = this.previousAlarms.get(key);
        if (!before || isActive(before)) this.clearTimes.set(key, now);
      }
    }
    this.previous = list;
    this.previousAlarms = keyed;
    return produced;
  }
}

function observedClear(alarm: Alarm, at: number): ObservedClear {
  return {
    id: alarm.id as number,
    name: alarm.name || 'Alarm',
    level: alarm.level,
    topic: alarm.topic,
    timeRaised: alarm.timeRaised,
    displayString: alarm.displayString ?? '',
    clearedAt: clearTimeText(new Date(at)),
    observedAt: at,
  };
}

/**
 * A unit's time text as a date. The unit writes "Mon 2025-01-06 14:03:22 (EST)": the
 * zone name and weekday go, and the date and time are read as local time by hand,
 * because the engines' own date parsers disagree on that form.
 */
export function parseUnitTime(text: string): Date | null {
  const cleaned = text
    .replace(/\([^)]*\)/g, '')
    .trim()
    .replace(/^[A-Za-z]{3}\s+/, '');
  const match = /^(\d{4})-(\d{1,2})-(\d{1,2})[ T](\d{1,2}):(\d{2}):(\d{2})$/.exec(cleaned);
  if (match) {
    const [, y, mo, d, h, mi, s] = match.map(Number);
    return new Date(y, mo - 1, d, h, mi, s);
  }
  const parsed = new Date(cleaned);
  return Number.isNaN(parsed.getTime()) ? null : parsed;
}

/** HH:MM in 24-hour mode, else hh:MM AM or PM (12 for midnight and noon). */
export function clock(date: Date, hour24: boolean): string {
  if (hour24) return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
  const hours = date.getHours() % 12 || 12;
  return `${pad(hours)}:${pad(date.getMinutes())} ${date.getHours() < 12 ? 'AM' : 'PM'}`;
}

/** MM/DD/YYYY. */
export const usDate = (date: Date) =>
  `${pad(date.getMonth() + 1)}/${pad(date.getDate())}/${date.getFullYear()}`;

export function displayTime(text: string, hour24: boolean): { dateStr: string; dateOnly: string } {
  const date = parseUnitTime(text);
  if (!date) return { dateStr: text, dateOnly: '' };
  return { dateStr: `${clock(date, hour24)} | ${usDate(date)}`, dateOnly: usDate(date) };
}
