// The unit's clock as the schedule page reads and sets it.

export const CLOCK_CURRENT_TOPIC = 'Corvane/clock/current';
export const CLOCK_SET_TOPIC = 'Corvane/clock/set';
export const CLOCK_MODE_TOPIC = 'ui/dateTime/set';

export interface TimeZoneOption {
  label: string;
  abbreviations: readonly string[];
  zone: string;
  offset: string;
}

export const TIME_ZONES: readonly TimeZoneOption[] = [
  { label: 'NFLD', abbreviations: ['NST', 'NDT'], zone: 'America/St_Johns', offset: 'UTC-03:30' },
  { label: 'Atlantic', abbreviations: ['AST', 'ADT'], zone: 'America/Halifax', offset: 'UTC-04:00' },
  { label: 'Eastern', abbreviations: ['EST', 'EDT'], zone: 'America/New_York', offset: 'UTC-05:00' },
  { label: 'Central', abbreviations: ['CST', 'CDT'], zone: 'America/Chicago', offset: 'UTC-06:00' },
  { label: 'Mountain', abbreviations: ['MST', 'MDT'], zone: 'America/Denver', offset: 'UTC-07:00' },
  { label: 'Pacific', abbreviations: ['PST', 'PDT'], zone: 'America/Los_Angeles', offset: 'UTC-08:00' },
  { label: 'Alaska', abbreviations: ['AKST', 'AKDT'], zone: 'America/Anchorage', offset: 'UTC-09:00' },
  { label: 'Hawaii', abbreviations: ['HST'], zone: 'Pacific/Honolulu', offset: 'UTC-10:00' },
  { label: 'UTC', abbreviations: ['UTC'], zone: 'UTC', offset: 'UTC±00:00' },
];

export const zoneOptionText = (z: TimeZoneOption) => `${z.label} (${z.abbreviations[0]}) - ${z.offset}`;

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const pad = (n: number) => String(n).padStart(2, '0');

export interface UnitClock {
  /** YYYY-MM-DD, when the month is known. */
  date: string | null;
  /** HH:MM:SS as the unit sent it. */
  time: string;
  zoneField: string;
  /** The zone name the zone field stands for, else "UTC". */
  zone: string;
}

/** Weekday, month, day, HH:MM:SS, zone, year; null for text of fewer than six fields. */
export function parseClockText(text: string): UnitClock | null {
  const fields = text.trim().split(/\s+/);
  if (fields.length < 6) return null;
  const [, monthText, dayText, time, zoneField, year] = fields;
  const month = MONTHS.indexOf(monthText);
  const day = Number(dayText);
  const date = month >= 0 && /^\d{4}$/.test(year) && day > 0 ? `${year}-${pad(month + 1)}-${pad(day)}` : null;
  const known = TIME_ZONES.find((z) => z.abbreviations.includes(zoneField) || z.zone === zoneField);
  return { date, time, zoneField, zone: known?.zone ?? 'UTC' };
}

/** "Current RTU Time: " text for a clock text. */
export function clockDisplay(text: string | null, use24Hour: boolean): string {
  if (text === null) return 'Loading...';
  const clock = parseClockText(text);
  if (!clock || !clock.date) return 'Invalid time format';
  const [year, month, day] = clock.date.split('-');
  const [hourText, minute = '00'] = clock.time.split(':');
  const hour = Number(hourText);
  const shownTime = use24Hour
    ? `${pad(hour)}:${minute}`
    : `${hour % 12 === 0 ? 12 : hour % 12}:${minute} ${hour >= 12 ? 'PM' : 'AM'}`;
  return `${month}/${day}/${year} ${shownTime} ${clock.zoneField}`;
}

export const DATE_ERROR = 'Invalid date - must be between 2024 and 2070';

/** A real calendar date YYYY-MM-DD within 2024–2070. */
export function isAllowedDate(date: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (year < 2024 || year > 2070) return false;
  const real = new Date(Date.UTC(year, month - 1, day));
  return real.getUTCFullYear() === year && real.getUTCMonth() === month - 1 && real.getUTCDate() === day;
}

export interface ClockEdits {
  time: string;
  date: string;
  timezone: string;
}

export interface ClockSaveInputs {
  edits: ClockEdits;
  /** The switch as toggled. */
  automatic: boolean;
  /** The mode the unit reported; null before it has. */
  unitAutomatic: boolean | null;
  clockText: string | null;
  unitDate: string | null;
}

export type ClockRequest =
  | { ok: true; request: { timezone?: string; timeDate?: string; ntp?: boolean }; modeChanged: boolean }
  | { ok: false; error: string };

export function buildClockRequest(inputs: ClockSaveInputs): ClockRequest {
  const { edits, automatic, unitAutomatic } = inputs;
  const request: { timezone?: string; timeDate?: string; ntp?: boolean } = {};
  if (edits.timezone) request.timezone = edits.timezone;
  if (!automatic && (edits.time || edits.date)) {
    if (edits.date && !isAllowedDate(edits.date)) return { ok: false, error: DATE_ERROR };
    const unitTime = inputs.clockText ? parseClockText(inputs.clockText)?.time : undefined;
    const time = edits.time
      ? edits.time.length === 5
        ? `${edits.time}:00`
        : edits.time
      : (unitTime ?? '00:00:00');
    const date = edits.date || inputs.unitDate;
    if (!date) return { ok: false, error: 'No date available - please wait for RTU time to load' };
    const year = Number(date.slice(0, 4));
    if (!(year >= 2024 && year <= 2070)) return { ok: false, error: 'Year must be between 2024 and 2070' };
    request.timeDate = `${date} ${time}`;
  }
  const modeChanged = unitAutomatic !== null && automatic !== unitAutomatic;
  if (modeChanged) request.ntp = automatic;
  if (Object.keys(request).length === 0) return { ok: false, error: 'No changes to save' };
  return { ok: true, request, modeChanged };
}
