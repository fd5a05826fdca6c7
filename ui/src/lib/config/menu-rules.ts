import type { MenuEntry, ValidationPayload } from './menu-data';
import { subtitleValueLabel } from './menu-data';
import { appType } from '../monitoring/top-card';
import { isVersionAtLeast, isVersionDeprecated } from './version-checks';

// How a menu page treats its entries: which are shown, which are greyed and why, and
// what each entry's subtitle says.

type Values = Readonly<Record<string, unknown>>;
const text = (value: unknown) => (value === undefined || value === null ? undefined : String(value));

/** Shown: a title, not deprecated for this unit, and a role at or above the entry's limit. */
export function isEntryVisible(entry: MenuEntry, role: number | null, version: string | null): boolean {
  if (!entry.title) return false;
  if (entry.deprecated && isVersionDeprecated(version, entry.deprecated).isDeprecated) return false;
  if (entry.role === undefined || entry.role === null) return true;
  return role !== null && role <= entry.role;
}

function pairMatches(value: unknown, payload: ValidationPayload): boolean {
  if (typeof payload === 'string') return text(value) === payload;
  if (value === undefined) return false;
  try {
    let read: unknown = typeof value === 'string' ? JSON.parse(value) : value;
    if (Array.isArray(read)) read = read[0];
    const n = typeof read === 'number' ? read : Number(read);
    return Number.isFinite(n) && n >= payload.atLeast;
  } catch (error) {
    console.error('Validation error:', error);
    return false;
  }
}

/** Greyed by its value pairs (see the data's validation fields). */
export function isValidationGreyed(entry: MenuEntry, values: Values): boolean {
  const topics = entry.validationTopics ?? [];
  const payloads = entry.validationPayloads ?? [];
  if (topics.length > 0 && topics.length === payloads.length) {
    const matches = topics.map((t, i) => pairMatches(values[t], payloads[i]));
    if ((entry.validationSelectionMatch ?? 'all') === 'any') {
      return entry.validationReverse ? matches.some(Boolean) : !matches.some(Boolean);
    }
    return entry.validationReverse ? matches.every(Boolean) : !matches.every(Boolean);
  }
  if (topics.length > 0 && topics.length < payloads.length && entry.validationReverse) {
    const first = values[topics[0]];
    return payloads.some((p) => pairMatches(first, p));
  }
  return false;
}

export type Greyed = { greyed: false } | { greyed: true; reason: string | null };

export function entryGreyed(entry: MenuEntry, values: Values, version: string | null): Greyed {
  if (entry.implemented) {
    const check = isVersionAtLeast(version, entry.implemented);
    if (!check.compatible) return { greyed: true, reason: check.message };
  }
  if (entry.grayedOut || isValidationGreyed(entry, values)) {
    return { greyed: true, reason: entry.grayedOutError ?? null };
  }
  return { greyed: false };
}

const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** The subtitle of an entry: its fixed label or its topics' values, as the unit reports them. */
export function entrySubtitle(key: string, entry: MenuEntry, values: Values, pageTitle: string): string {
  return finish(rawSubtitle(key, entry, values, pageTitle));
}

function rawSubtitle(key: string, entry: MenuEntry, values: Values, pageTitle: string): string {
  if (entry.subtitleLabel) return entry.subtitleLabel;
  const topics = entry.subtitleTopics ?? [];
  if (topics.length === 0) return '';
  const v = topics.map((t) => text(values[t]));
  if (key === 'network' && topics[0] === 'Corvane/IP') {
    try {
      return JSON.parse(v[0] ?? '')?.dhcp === true ? 'Auto' : 'Manual';
    } catch {
      return 'Manual';
    }
  }
  // The application type as the unit runs it (the top card's name for it).
  if (key === 'appType' && topics.length === 3) {
    const name = appType(v[0], v[1], v[2]).appType;
    return name === '--' ? '' : name;
  }
  if (key === 'heatingMainMenu' && topics.length === 2) {
    return v[1] === 'true' ? 'Heat Pump' : capitalise(v[0] ?? '');
  }
  if (pageTitle === 'Dehum' && topics.length === 2) {
    if (v[0] === 'true' && v[1] === 'true') return 'Dewpoint Control';
    if (v[0] === 'true' && v[1] === 'false') return 'Humidity Control';
    if (v[0] === 'false' && v[1] === 'false') return 'None';
    return '';
  }
  return topics
    .map((t, i) => (v[i] === undefined ? '' : subtitleValueLabel(t, v[i] as string)))
    .filter((s) => s !== '')
    .join(' ');
}

function finish(subtitle: string): string {
  if (subtitle === '') return '';
  const n = Number(subtitle);
  const shown = subtitle.trim() !== '' && Number.isFinite(n) ? String(Math.floor(n)) : subtitle;
  return shown === 'ExhaustDamperBuildingPressure' ? 'Exhaust Damper' : capitalise(shown);
}

/** The type size of a subtitle, stepping down with its length. */
export function subtitleSize(subtitle: string): 'smallest' | 'smaller' | 'small' | 'normal' {
  if (subtitle.length > 24) return 'smallest';
  if (subtitle.length > 20) return 'smaller';
  if (subtitle.length > 16) return 'small';
  return 'normal';
}

/** "Circuit B" (a title naming a circuit) selects that circuit. */
export const circuitOfTitle = (title: string) => /^Circuit\s+([A-Za-z])(?![A-Za-z])/.exec(title)?.[1] ?? null;
