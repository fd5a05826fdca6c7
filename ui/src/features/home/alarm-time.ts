// The times of an alarm as the notification info panel shows them.

export type AlarmTimes =
  { kind: 'historical'; set: string; reset?: string } | { kind: 'start'; text: string };

const pad = (n: number) => String(n).padStart(2, '0');

/** A date in the forms the units write, as local time; none when it cannot be read. */
export function parseAlarmDate(text: string): Date | null {
  const cleaned = text
    .replace(/\([^)]*\)/g, '')
    .replace(/^\s*[A-Za-z]{3}\s+/, '')
    .trim();
  const match = /^(\d{4})-(\d{1,2})-(\d{1,2})\s+(\d{1,2}):(\d{2}):(\d{2})$/.exec(cleaned);
  if (match) {
    const [, y, mo, d, h, mi, s] = match.map(Number);
    return new Date(y, mo - 1, d, h, mi, s);
  }
  const parsed = new Date(cleaned);
  return Number.isNaN(parsed.getTime()) ? null : parsed;
}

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
