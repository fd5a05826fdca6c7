import {
  displayTime,
  parseUnitTime,
  usDate,
  type Alarm,
  type ObservedClear,
} from '../../lib/alarms/alarm-records';
import type { HistoryAlarmRow } from '../../lib/alarms/alarm-rows';
import type { GroupRecord } from '../../lib/groups/records';
import { OTG_GROUP_ID, OTG_GROUP_NAME } from '../../lib/groups/records';
import { dayKey, rangeKeys, type DayRange } from '../../utils/calendar-days';

// What the Notifications page lists: the active alarms of its scope under the filters,
// the historical entries of one unit, their order, and the key figures of both.

export const NOTIFICATION_TYPES = [
  { key: 'Warning', label: 'Warning' },
  { key: 'Alarm', label: 'Alarm' },
  { key: 'Fault', label: 'Fault' },
  { key: 'SystemRestart', label: 'System Restart' },
] as const;
export const ALL_TYPES: readonly string[] = NOTIFICATION_TYPES.map((t) => t.key);
export const PAGE_SIZE = 100;
export const TYPE_COLOURS: Record<string, string> = {
  Alarm: '#FF3D00',
  Fault: '#FF9800',
  Warning: '#FFEB3B',
};

export interface NotificationFilters {
  search: string;
  types: readonly string[];
  range: DayRange;
}

export interface SortOrder {
  key: 'time' | 'name';
  direction: 'asc' | 'desc';
  isDefault: boolean;
}

export const DEFAULT_SORT: SortOrder = { key: 'time', direction: 'desc', isDefault: true };

export const allTypes = (types: readonly string[]) => ALL_TYPES.every((t) => types.includes(t));

export const filtersSet = (f: NotificationFilters) =>
  f.search.trim() !== '' || !allTypes(f.types) || f.range.startDate !== null;

/** A cleared alarm that waits for its acknowledgement: historical, not live. */
export const isMoved = (alarm: Alarm) => alarm.ackReq === true && alarm.alarmed === false;

export interface ScopeDevice {
  deviceName: string;
  deviceId: string;
  alarms: Alarm[];
}

export interface ScopeGroup {
  groupId: string;
  groupName: string;
  devices: ScopeDevice[];
}

/** Whether a time lies on the chosen day or between the range's whole days. */
export function inDayRange(date: Date | null, range: DayRange): boolean {
  const keys = rangeKeys(range);
  if (!keys) return true;
  if (!date) return false;
  const key = dayKey(date);
  return key >= keys[0] && key <= keys[1];
}

export type Scope = 'unit' | 'group' | 'all';

export function scopeOf(groupId: string, deviceId: string): Scope {
  if (deviceId) return 'unit';
  return groupId && groupId !== OTG_GROUP_ID ? 'group' : 'all';
}

const isOtg = (group: GroupRecord) => group.name === OTG_GROUP_NAME || group.id === OTG_GROUP_ID;

/** The active alarms of the scope, by group and unit, under the filters. */
export function scopeLists(
  groups: readonly GroupRecord[],
  deviceAlarms: Readonly<Record<string, readonly Alarm[]>>,
  selection: { groupId: string; deviceId: string },
  filters: NotificationFilters,
  labelOf: (deviceId: string) => string,
): ScopeGroup[] {
  const scope = scopeOf(selection.groupId, selection.deviceId);
  let inScope = [...groups];
  if (scope === 'unit')
    inScope = groups
      .filter((g) => g.devices.some((d) => d.id === selection.deviceId))
      .map((g) => ({ ...g, devices: g.devices.filter((d) => d.id === selection.deviceId) }))
      .slice(0, 1);
  else if (scope === 'group') inScope = groups.filter((g) => g.id === selection.groupId);
  // The hidden group of the directly attached unit comes first.
  inScope.sort((a, b) => Number(isOtg(b)) - Number(isOtg(a)));

  const active = filtersSet(filters);
  const search = filters.search.trim().toLowerCase();
  const everyType = allTypes(filters.types);
  const result: ScopeGroup[] = [];
  for (const group of inScope) {
    const devices: ScopeDevice[] = [];
    for (const device of group.devices) {
      let alarms = [...(deviceAlarms[device.id] ?? [])];
      if (scope === 'unit') alarms = alarms.filter((a) => !isMoved(a));
      const label = labelOf(device.id);
      if (active) {
        alarms = alarms.filter((alarm) => {
          if (!everyType && !filters.types.includes(alarm.level)) return false;
          if (!inDayRange(parseUnitTime(alarm.timeRaised), filters.range)) return false;
          if (!search) return true;
          const texts =
            scope === 'unit'
              ? [alarm.name]
              : scope === 'group'
                ? [label, alarm.name]
                : [isOtg(group) ? 'OTG Device' : group.name, label, alarm.name];
          return texts.some((t) => t.toLowerCase().includes(search));
        });
      }
      if (alarms.length) devices.push({ deviceName: label, deviceId: device.id, alarms });
    }
    if (devices.length)
      result.push({ groupId: group.id, groupName: isOtg(group) ? 'OTG Device' : group.name, devices });
  }
  return result;
}

/** Reads "02:03 PM" or "14:03" with "01/06/2025" as a local time. */
function readSetTime(time: string, date: string): number {
  const d = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(date.trim());
  const t = /^(\d{1,2}):(\d{2})(?::(\d{2}))?\s*(AM|PM)?$/i.exec(time.trim());
  if (!d || !t) return 0;
  let hours = Number(t[1]);
  if (t[4]) hours = (hours % 12) + (t[4].toUpperCase() === 'PM' ? 12 : 0);
  return new Date(
    Number(d[3]),
    Number(d[1]) - 1,
    Number(d[2]),
    hours,
    Number(t[2]),
    Number(t[3] ?? 0),
  ).getTime();
}

/** The time and date parts of the line after `label`, or null. */
function labelledParts(timeRaised: string, label: string): [string, string] | null {
  const line = timeRaised.split('\n').find((l) => l.includes(label));
  if (line === undefined) return null;
  const rest = line.slice(line.indexOf(label) + label.length);
  const bar = rest.indexOf(' | ');
  return bar < 0 ? [rest.trim(), ''] : [rest.slice(0, bar).trim(), rest.slice(bar + 3).trim()];
}

/** An entry's time in ms: its "Set: " line when the first line has one, else the parsed text; 0 when unreadable. */
export function entryTime(timeRaised: string): number {
  const first = timeRaised.split('\n')[0] ?? '';
  if (first.includes('Set: ')) {
    const parts = labelledParts(first, 'Set: ');
    return parts ? readSetTime(parts[0], parts[1]) : 0;
  }
  return parseUnitTime(timeRaised)?.getTime() ?? 0;
}

export function sortEntries<T extends { name: string; timeRaised: string }>(
  entries: readonly T[],
  sort: SortOrder,
): T[] {
  const list = [...entries];
  if (sort.key === 'name') {
    const factor = sort.direction === 'asc' ? 1 : -1;
    return list.sort((a, b) => factor * a.name.localeCompare(b.name));
  }
  const factor = sort.direction === 'asc' ? 1 : -1;
  return list.sort((a, b) => factor * (entryTime(a.timeRaised) - entryTime(b.timeRaised)));
}

/** The Time header: ascending, descending, then back to newest first. */
export function nextTimeSort(sort: SortOrder): SortOrder {
  if (sort.isDefault || sort.key !== 'time') return { key: 'time', direction: 'asc', isDefault: false };
  if (sort.direction === 'asc') return { key: 'time', direction: 'desc', isDefault: false };
  return DEFAULT_SORT;
}

/** The Name header: ascending, descending, then back to newest first. */
export function nextNameSort(sort: SortOrder): SortOrder {
  if (sort.key !== 'name') return { key: 'name', direction: 'asc', isDefault: false };
  if (sort.direction === 'asc') return { key: 'name', direction: 'desc', isDefault: false };
  return DEFAULT_SORT;
}

/** A historical entry as the unit view lists it. */
export interface HistoricalEntry extends HistoryAlarmRow {
  ackReq?: boolean;
  /** "history", "moved" or "observed". */
  origin: 'history' | 'moved' | 'observed';
}

export const movedEntry = (alarm: Alarm, hour24: boolean): HistoricalEntry => ({
  id: typeof alarm.id === 'number' ? alarm.id : null,
  name: alarm.name,
  level: alarm.level,
  topic: alarm.topic,
  displayString: alarm.displayString,
  timeRaised: `Set: ${displayTime(alarm.timeRaised, hour24).dateStr}`,
  historyRowId: '',
  moved: true,
  restart: false,
  ackReq: alarm.ackReq === true,
  origin: 'moved',
});

export const observedRowId = (clear: ObservedClear) =>
  `observed:${clear.id}|${clear.topic ?? ''}|${clear.timeRaised}`;

export const observedEntry = (clear: ObservedClear, hour24: boolean): HistoricalEntry => ({
  id: clear.id,
  name: clear.name,
  level: clear.level,
  topic: clear.topic,
  displayString: clear.displayString,
  timeRaised: `Set: ${displayTime(clear.timeRaised, hour24).dateStr}\nReset: ${displayTime(clear.clearedAt, hour24).dateStr}`,
  historyRowId: observedRowId(clear),
  moved: true,
  restart: false,
  origin: 'observed',
});

/** The observed clears seen since the current import started (all when unknown). */
export const clearsSince = (clears: readonly ObservedClear[], startedAt: number | null) =>
  startedAt === null ? [...clears] : clears.filter((c) => c.observedAt >= startedAt);

/** An observed clear as the history query takes it among its own rows. */
export const observedAlarm = (clear: ObservedClear) => ({
  ...clear,
  rowId: observedRowId(clear),
  moved: true,
});

/** The date an entry is filtered by: its "Reset: " line, else its "Set: " line, else the parsed time. */
function entryFilterDate(timeRaised: string): Date | null {
  for (const label of ['Reset: ', 'Set: ']) {
    const parts = labelledParts(timeRaised, label);
    if (parts) {
      const ms = readSetTime(parts[0], parts[1]);
      return ms ? new Date(ms) : null;
    }
  }
  return parseUnitTime(timeRaised);
}

/** Entries filtered in the page, for when the back end has not answered a page. */
export function filterEntries<T extends { name: string; level: string; timeRaised: string }>(
  entries: readonly T[],
  filters: NotificationFilters,
): T[] {
  const search = filters.search.trim().toLowerCase();
  const everyType = allTypes(filters.types);
  return entries.filter(
    (e) =>
      (everyType || filters.types.includes(e.level)) &&
      inDayRange(entryFilterDate(e.timeRaised), filters.range) &&
      (!search || e.name.toLowerCase().includes(search)),
  );
}

/** The days the date picker offers, "YYYY-MM-DD". */
export function pickerDays(texts: readonly string[], pageDates: readonly string[] = []): string[] {
  const days = new Set<string>(pageDates.filter((d) => /^\d{4}-\d{2}-\d{2}$/.test(d)));
  for (const text of texts) {
    let found = false;
    for (const match of text.matchAll(/\|\s*(\d{2})\/(\d{2})\/(\d{4})/g)) {
      days.add(`${match[3]}-${match[1]}-${match[2]}`);
      found = true;
    }
    if (!found) {
      const date = parseUnitTime(text);
      if (date) days.add(dayKey(date));
    }
  }
  return [...days].sort();
}

export interface AnalyticsEntry {
  name: string;
  level: string;
  timeRaised: string;
  deviceId?: string;
}

export interface KeyFigures {
  total: number;
  levels: Record<string, number>;
  names: { label: string; value: number }[];
  days: { label: string; value: number }[];
  hours: number[];
  devices: { label: string; value: number }[];
  criticalDevice: string;
  /** True when the figures came from the back end's page (12-hour peak form differs). */
  fromPage: boolean;
}

const top = (counts: Map<string, number>, n: number) =>
  [...counts]
    .sort((a, b) => b[1] - a[1])
    .slice(0, n)
    .map(([label, value]) => ({ label, value }));

const bump = (counts: Map<string, number>, key: string) => counts.set(key, (counts.get(key) ?? 0) + 1);

/** Figures computed in the page from live alarms and loaded rows. */
export function computeFigures(
  entries: readonly AnalyticsEntry[],
  labelOf: (deviceId: string) => string,
): KeyFigures {
  const levels: Record<string, number> = {};
  const names = new Map<string, number>();
  const days = new Map<string, number>();
  const devices = new Map<string, number>();
  const hours = Array.from({ length: 24 }, () => 0);
  for (const entry of entries) {
    levels[entry.level] = (levels[entry.level] ?? 0) + 1;
    bump(names, entry.name);
    const set = labelledParts(entry.timeRaised, 'Set: ');
    const parsed = parseUnitTime(entry.timeRaised);
    const day = set?.[1] || (parsed ? usDate(parsed) : '');
    if (day) bump(days, day);
    const hour = set ? hourOf12(set[0]) : parsed ? parsed.getHours() : null;
    if (hour !== null) hours[hour] += 1;
    if (entry.deviceId) bump(devices, labelOf(entry.deviceId) || `Device ${entry.deviceId}`);
  }
  const topDevices = top(devices, 3);
  return {
    total: entries.length,
    levels,
    names: top(names, 3),
    days: top(days, 3),
    hours,
    devices: topDevices,
    criticalDevice: topDevices[0]?.label ?? 'N/A',
    fromPage: false,
  };
}

function hourOf12(time: string): number | null {
  const t = /^(\d{1,2}):\d{2}(?::\d{2})?\s*(AM|PM)?$/i.exec(time.trim());
  if (!t) return null;
  const h = Number(t[1]);
  if (!t[2]) return h < 24 ? h : null;
  return (h % 12) + (t[2].toUpperCase() === 'PM' ? 12 : 0);
}

/** Figures of a back-end page's aggregates. */
export function pageFigures(aggregates: {
  total?: number;
  levels?: { label: string; value: number }[];
  names?: { label: string; value: number }[];
  days?: { label: string; value: number }[];
  hours?: number[];
}): KeyFigures {
  const levels: Record<string, number> = {};
  for (const l of aggregates.levels ?? []) levels[l.label] = l.value;
  const hours = Array.from({ length: 24 }, (_, h) => Number(aggregates.hours?.[h] ?? 0));
  return {
    total: Number(aggregates.total ?? 0),
    levels,
    names: aggregates.names ?? [],
    days: aggregates.days ?? [],
    hours,
    devices: [],
    criticalDevice: 'N/A',
    fromPage: true,
  };
}

/** The first hour with the most entries. */
export const peakHour = (hours: readonly number[]) => hours.indexOf(Math.max(...hours));

export function peakHourText(hour: number, hour24: boolean, fromPage: boolean): string {
  if (hour24) return `${String(hour).padStart(2, '0')}:00`;
  if (fromPage) return `${hour % 12 || 12}${hour < 12 ? 'AM' : 'PM'}`;
  if (hour === 0) return '12AM';
  if (hour === 12) return '12PM';
  return hour < 12 ? `${hour}AM` : `${hour - 12}PM`;
}

/** A name's colour: its character codes summed, as a hue. */
export function nameColour(name: string): string {
  let sum = 0;
  for (let i = 0; i < name.length; i += 1) sum += name.charCodeAt(i);
  return `hsl(${sum % 360}, 60%, 50%)`;
}

/** The export file name prefix of a unit. */
export function exportPrefix(label: string, otg: boolean, nickname: string | null): string {
  const name = otg ? (nickname ? `OTG_Device_(${nickname})` : 'OTG_Device') : label.replace(/[\s:]/g, '_');
  return `${name}_alarms`;
}

/** Live and moved alarms without repeats of one state, id, topic and time. */
export function distinctRows<
  T extends { csvStatus?: string; id?: unknown; topic?: string; timeRaised: string },
>(rows: readonly T[]): T[] {
  const seen = new Set<string>();
  return rows.filter((row) => {
    const key = JSON.stringify([row.csvStatus, row.id ?? null, row.topic ?? '', row.timeRaised]);
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}
