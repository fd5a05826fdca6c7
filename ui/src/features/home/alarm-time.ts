import { parseUnitTime } from '../../lib/alarms/alarm-records';

// The times of an alarm as the notification info panel shows them.

export type AlarmTimes =
  { kind: 'historical'; set: string; reset?: string } | { kind: 'start'; text: string };

const pad = (n: number) => String(n).padStart(2, '0');

/** A date in the forms the units write, as local time; none when it cannot be read. */
export const parseAlarmDate = parseUnitTime;

export function formatStartTime(date: Date): string {
  const hours = date.getHours() % 12 || 12;
  const suffix = date.getHours() < 12 ? 'AM' : 'PM';
  return `${pad(hours)}:${pad(date.getMinutes())} ${suffix} | ${pad(date.getMonth() + 1)}/${pad(date.getDate())}/${date.getFullYear()}`;
}

export function alarmTimes(timeRaised: string): AlarmTimes {
  if (timeRaised.includes('Set:')) {
    const [first = '', second] = timeRaised.split(/\r?\n|\|/);
    const set = first.replace('Set: ', '').trim();
    const reset = second?.replace('Reset: ', '').trim();
    return reset ? { kind: 'historical', set, reset } : { kind: 'historical', set };
  }
  const date = parseAlarmDate(timeRaised);
  return { kind: 'start', text: date ? formatStartTime(date) : timeRaised };
}

export const HIGH_SUPERHEAT_DESCRIPTION =
  'Superheat for circuit #1 has been above setpoint for longer than 2 hours.\n\nIf left unattended, this can lead to compressor faults or further issues with your HVAC unit.';

export function alarmDescription(name: string, displayString?: string): string {
  if (name === 'High Superheat Warning') return HIGH_SUPERHEAT_DESCRIPTION;
  return displayString || 'No description.';
}
