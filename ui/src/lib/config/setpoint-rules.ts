import { celsiusOf, fahrenheitOf } from '../live/temperature';
import type { SetpointEntry, SetpointValidationRule } from './menu-data';
import { displayValue, isTemperature } from './setpoint-values';
import { isVersionAtLeast, isVersionDeprecated } from './version-checks';

// The rules of a setpoint page apart from its controls: which setpoints are listed and
// on which page, which are greyed or read-only, the step of minus and plus, the sum
// limit and validation rules, and the filter that keeps the unit's echo of a write from
// moving the value the user just chose.

type Values = Readonly<Record<string, unknown>>;
export type Listed = [string, SetpointEntry];
/** A place of the grid: a setpoint, or an empty place left by a page break. */
export type Place = Listed | null;

export const PER_PAGE = 6;

const textOf = (v: unknown) => (v === undefined || v === null ? undefined : String(v));

/** Listed unless a validation topic has no value yet or holds the payload that hides it. */
export function setpointListed(sp: SetpointEntry, values: Values): boolean {
  const topics = sp.validationTopics ?? [];
  const payloads = sp.validationPayloads ?? [];
  const pairs = Math.min(topics.length, payloads.length);
  for (let i = 0; i < pairs; i++) {
    const value = textOf(values[topics[i]]);
    if (value === undefined || value === String(payloads[i])) return false;
  }
  return true;
}

/** The places of the grid in data order; a page break pads to the next multiple of six. */
export function setpointPlaces(setpoints: Readonly<Record<string, SetpointEntry>>, values: Values): Place[] {
  const places: Place[] = [];
  for (const [key, sp] of Object.entries(setpoints)) {
    if (sp.pageBreak) {
      while (places.length % PER_PAGE !== 0) places.push(null);
      continue;
    }
    if (setpointListed(sp, values)) places.push([key, sp]);
  }
  return places;
}

export const placesPageCount = (places: readonly Place[]) => Math.max(1, Math.ceil(places.length / PER_PAGE));
export const pagePlaces = (places: readonly Place[], page: number) =>
  places.slice(page * PER_PAGE, (page + 1) * PER_PAGE);

/** Why a setpoint is greyed, or null. */
export function greyReason(sp: SetpointEntry, version: string | null): string | null {
  if (sp.grayedOut) return sp.grayedOutError ?? 'Not available';
  if (sp.implemented && !isVersionAtLeast(version, sp.implemented).compatible) {
    return `Requires version ${sp.implemented}+, please update`;
  }
  if (sp.deprecated && isVersionDeprecated(version, sp.deprecated).isDeprecated) {
    return 'No longer available on this firmware version';
  }
  return null;
}

/** What pressing a greyed grid item says. */
export function greyToast(sp: SetpointEntry, version: string | null): string {
  if (sp.grayedOut) return sp.grayedOutError ?? 'Not available';
  if (sp.implemented && !isVersionAtLeast(version, sp.implemented).compatible) {
    return `Requires version ${sp.implemented}+, please update`;
  }
  return 'This setpoint is no longer available on this firmware version';
}

export const editable = (sp: SetpointEntry, role: number | null) =>
  sp.role === undefined || sp.role === null || (role !== null && role <= sp.role);

/** The first setpoint that is not greyed and may be edited, else the first. */
export function initialSelection(listed: readonly Listed[], version: string | null, role: number | null) {
  return (listed.find(([, sp]) => !greyReason(sp, version) && editable(sp, role)) ?? listed[0])?.[0];
}

/** The step of minus and plus. */
export function stepOf(sp: SetpointEntry): number {
  const float = sp.payload1 === 'float';
  if (typeof sp.increment === 'number') {
    if (sp.increment === 0 && float) return sp.incrementString === '.00' ? 0.01 : 0.1;
    if (sp.increment > 0) return sp.increment;
  }
  return float ? 0.1 : 1;
}

/** Minus or plus from the pending value, else the shown one, else 0 °F (−18 in Celsius). */
export function stepped(
  sp: SetpointEntry,
  from: number | null,
  sign: 1 | -1,
  limits: { min?: number; max?: number },
  preference: 'F' | 'C',
): number {
  const zero = isTemperature(sp) && preference === 'C' ? Math.round(celsiusOf(0)) : 0;
  const start = from ?? zero;
  const next = Math.round((start + sign * stepOf(sp)) * 100) / 100;
  return Math.min(limits.max ?? Infinity, Math.max(limits.min ?? -Infinity, next));
}

/** A shown value as the unit stores it (Fahrenheit, times the scaling), as a number. */
export function storedNumber(sp: SetpointEntry, shown: number, preference: 'F' | 'C'): number {
  let n = shown;
  if (isTemperature(sp) && preference === 'C') {
    n = Math.round(fahrenheitOf(n, sp.simpleConversion) * 100) / 100;
  }
  return sp.backendScaling ? n * sp.backendScaling : n;
}

/** The sum limit's message for a candidate value, or an empty text when it holds. */
export function sumLimitMessage(
  sp: SetpointEntry,
  shown: number,
  values: Values,
  preference: 'F' | 'C',
): string {
  const limit = sp.sumLimit;
  if (!limit || !Array.isArray(limit.topics)) return '';
  const own = [sp.topic1, sp.topic2].filter(Boolean);
  const candidate = storedNumber(sp, shown, preference);
  let total = 0;
  for (const topic of limit.topics) {
    const n = own.includes(topic) ? candidate : Number(textOf(values[topic]));
    total += Number.isFinite(n) ? n : 0;
  }
  return total > limit.maxSum
    ? (limit.errorMessage ?? `Total across related setpoints cannot exceed ${limit.maxSum}.`)
    : '';
}

const FAHRENHEIT_TOPIC = /temp|sat|superheat|oat|satempcoolsp|satempheatsp/i;
const round3 = (n: number) => Math.round(n * 1000) / 1000;

export const rulesOf = (sp: SetpointEntry): SetpointValidationRule[] =>
  sp.validation ? (Array.isArray(sp.validation) ? sp.validation : [sp.validation]) : [];

/**
 * The first failing rule's message, or an empty text. A rule compares with the shown
 * value of the page's setpoint on that topic, else with the topic's own value (taken as
 * Fahrenheit for temperature topics when the user sees Celsius).
 */
export function validationMessage(
  sp: SetpointEntry,
  value: number,
  page: Readonly<Record<string, SetpointEntry>>,
  values: Values,
  preference: 'F' | 'C',
  fallback = 'Invalid value',
): string {
  for (const rule of rulesOf(sp)) {
    const other = comparedValue(rule.compareTo, page, values, preference);
    if (other === null) continue;
    // A rule's difference is a temperature difference: 5/9 in Celsius, never shifted by 32.
    const difference =
      isTemperature(sp) && preference === 'C'
        ? celsiusOf(rule.difference ?? 0, true)
        : (rule.difference ?? 0);
    const v = round3(value);
    const ok =
      rule.mustBe === 'greaterThan' ? v >= round3(other + difference) : v <= round3(other - difference);
    if (!ok) return rule.errorMessage ?? fallback;
  }
  return '';
}

function comparedValue(
  topic: string,
  page: Readonly<Record<string, SetpointEntry>>,
  values: Values,
  preference: 'F' | 'C',
): number | null {
  const owner = Object.values(page).find((other) => !other.pageBreak && other.topic1 === topic);
  if (owner) return displayValue(owner, firstValue(owner, values), preference);
  const text = textOf(values[topic]);
  if (text === undefined || text.trim() === '') return null;
  const n = Number(text);
  if (!Number.isFinite(n)) return null;
  const fahrenheit =
    FAHRENHEIT_TOPIC.test(topic) ||
    Object.values(page).some((o) => isTemperature(o) && (o.topic1 === topic || o.topic2 === topic));
  return fahrenheit && preference === 'C' ? celsiusOf(n) : n;
}

/** The value that decides a setpoint: the first of its topics that has one. */
export function firstValue(sp: SetpointEntry, values: Values): unknown {
  for (const topic of [sp.topic1, sp.topic2, sp.readTopic]) {
    if (topic && values[topic] !== undefined) return values[topic];
  }
  return undefined;
}

export const HOLD_MS = 50;
export const ECHO_MS = 500;
export const FORGET_MS = 1000;

/**
 * Remembers the page's own writes for a moment: values arriving within 50 ms of a write
 * are ignored, and so is a value equal (within 0.01) to what was written less than
 * 500 ms ago. Writes are forgotten after a second.
 */
export class EchoFilter {
  private writes = new Map<string, { value: number; at: number }>();

  constructor(private readonly now: () => number = Date.now) {}

  wrote(topic: string, value: number) {
    this.writes.set(topic, { value, at: this.now() });
  }

  /** Whether an incoming value of the topic counts. */
  accepts(topic: string, incoming: unknown): boolean {
    const write = this.writes.get(topic);
    if (!write) return true;
    const age = this.now() - write.at;
    if (age < HOLD_MS) return false;
    const n = Number(textOf(incoming));
    return !(age < ECHO_MS && Number.isFinite(n) && Math.abs(n - write.value) <= 0.01);
  }

  /** Drops the writes older than a second. */
  forget() {
    const now = this.now();
    for (const [topic, write] of this.writes) if (now - write.at >= FORGET_MS) this.writes.delete(topic);
  }

  clear() {
    this.writes.clear();
  }
}
