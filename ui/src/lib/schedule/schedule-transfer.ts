import {
  FIXED_DATE_RANGE,
  FIXED_OUTPUT_TO,
  WEEK_DAYS,
  exceptionToBacnet,
  minutesOf,
  type BacnetSchedule,
  type Schedule,
} from './schedule-records';

// Copying the shown unit's weekly schedule and holidays to other connected units.

export interface TransferUnit {
  id: string;
  name: string;
  ip: string;
}

export interface TransferGroup {
  id: string;
  name: string;
  units: TransferUnit[];
}

export interface GroupLike {
  id: string;
  name?: string;
  devices: { id: string; name?: string | null; ip_address?: string | null }[];
}

/** Every group with its connected units other than the source; empty groups are left out. */
export function transferTargets(
  groups: readonly GroupLike[],
  connected: ReadonlyMap<string, boolean>,
  sourceId: string,
  name: (device: GroupLike['devices'][number], index: number) => string,
): TransferGroup[] {
  return groups
    .map((group) => ({
      id: group.id,
      name: group.name ?? '',
      units: group.devices
        .map((device, index) => ({ device, index }))
        .filter(({ device }) => device.id !== sourceId && connected.get(device.id) === true)
        .map(({ device, index }) => ({
          id: device.id,
          name: name(device, index),
          ip: device.ip_address ?? '',
        })),
    }))
    .filter((group) => group.units.length > 0);
}

const asRecord = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};

const allUnoccupied = { TimePeriods: [{ TimeStart: '00:00', Value: 0 }] };

/**
 * What one target receives: the chosen parts from the source, the others from the
 * target's own schedule when it was read, else fixed defaults.
 */
export function transferSchedule(
  source: Schedule,
  target: unknown,
  options: { weekly: boolean; holidays: boolean },
): BacnetSchedule {
  const own = target === undefined || target === null ? null : asRecord(target);
  const ownWeekly = own ? asRecord(own.WeeklySchedule) : null;
  const weekly = Object.fromEntries(
    WEEK_DAYS.map((day) => {
      const key = `${day}Schedule`;
      if (options.weekly) {
        const points = [...source.Weekly[day]]
          .sort((a, b) => minutesOf(a.TimeStart) - minutesOf(b.TimeStart))
          .map(({ TimeStart, Value }) => ({ TimeStart, Value }));
        return [key, points.length > 0 ? { TimePeriods: points } : structuredClone(allUnoccupied)];
      }
      if (ownWeekly && key in ownWeekly) return [key, ownWeekly[key]];
      return [key, structuredClone(allUnoccupied)];
    }),
  ) as BacnetSchedule['WeeklySchedule'];
  const exceptions = options.holidays
    ? source.Exceptions.map(exceptionToBacnet)
    : own && Array.isArray(own.Exceptions)
      ? (own.Exceptions as BacnetSchedule['Exceptions'])
      : [];
  return {
    DateRange:
      own && own.DateRange !== undefined
        ? (own.DateRange as BacnetSchedule['DateRange'])
        : { ...FIXED_DATE_RANGE },
    WeeklySchedule: weekly,
    Exceptions: exceptions,
    OutputTo:
      own && own.OutputTo !== undefined
        ? (own.OutputTo as BacnetSchedule['OutputTo'])
        : FIXED_OUTPUT_TO.map((e) => ({ ...e })),
  };
}

export function transferResultText(written: number, failed: number): string {
  const devices = (n: number) => `${n} device${n === 1 ? '' : 's'}`;
  if (failed === 0) return `Schedule transferred to ${devices(written)}`;
  if (written === 0) return 'Transfer failed for all devices';
  return `Transferred to ${devices(written)}, ${failed} failed`;
}
