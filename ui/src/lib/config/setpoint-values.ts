import { celsiusOf, fahrenheitOf } from '../live/temperature';
import type { SetpointEntry } from './menu-data';

// A setpoint between the unit's units and the user's: temperatures arrive in Fahrenheit
// and are shown in the preferred unit, scaled values (minutes shown, seconds stored) are
// converted both ways, and a written value is rounded as the unit expects it.

export const isTemperature = (sp: SetpointEntry) => sp.unit === '°F';

/** The unit's value as the page shows it, or null when there is none. */
export function displayValue(sp: SetpointEntry, raw: unknown, preference: 'F' | 'C'): number | null {
  const text = raw === undefined || raw === null ? '' : String(raw).trim();
  if (text === '' || text.toLowerCase() === 'null') return null;
  let n = Number(text);
  if (!Number.isFinite(n)) return null;
  if (sp.backendScaling) n /= sp.backendScaling;
  if (isTemperature(sp) && preference === 'C') {
    return Math.round(celsiusOf(n, sp.simpleConversion));
  }
  return sp.payload1 === 'integer' ? Math.round(n) : n;
}

/** A limit in the shown unit. */
export function displayLimit(
  sp: SetpointEntry,
  limit: number | undefined,
  preference: 'F' | 'C',
): number | undefined {
  if (limit === undefined) return undefined;
  if (!(isTemperature(sp) && preference === 'C')) return limit;
  const c = celsiusOf(limit, sp.simpleConversion);
  return sp.payload1 === 'integer' ? Math.round(c) : Math.round(c * 100) / 100;
}

const round2 = (n: number) => Math.round(n * 100) / 100;

/** The text written for a shown value. */
export function writtenValue(sp: SetpointEntry, shown: number, preference: 'F' | 'C'): string {
  let n = shown;
  const converted = isTemperature(sp) && preference === 'C';
  if (converted) n = round2(fahrenheitOf(n, sp.simpleConversion));
  if (sp.backendScaling) n *= sp.backendScaling;
  n = sp.payload1 === 'integer' ? Math.round(n) : round2(n);
  return String(n);
}

/** A value as the grid shows it: up to two decimals, no trailing zeros. */
export function shownText(value: number | null): string {
  if (value === null) return '--';
  return String(Math.round(value * 100) / 100);
}

export const unitLabel = (sp: SetpointEntry, preference: 'F' | 'C') =>
  isTemperature(sp) && preference === 'C' ? '°C' : (sp.unit ?? '');
