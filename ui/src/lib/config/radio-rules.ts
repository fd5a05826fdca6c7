import type { RadioOption } from './menu-data';
import { isVersionAtLeast, isVersionDeprecated } from './version-checks';

// How a radio page treats its options: which are listed and in what order, which are
// greyed and why, which are shown selected, and the lists a checkbox maintains. Values
// are compared as texts, the way the unit reports them.

export type Values = Readonly<Record<string, unknown>>;
export type Listed = [string, RadioOption];

export const OPTIONS_PER_PAGE = 10;
export const OPTIONS_PER_COLUMN = 5;

const has = (values: Values, topic: string) => values[topic] !== undefined && values[topic] !== null;
const textOf = (value: unknown) => (value === undefined || value === null ? undefined : String(value));
const holds = (values: Values, topic: string, payload: unknown) =>
  has(values, topic) && textOf(values[topic]) === String(payload);

/** Options with a key, not deprecated for this unit; "none" first, the rest in order. */
export function listOptions(
  options: Readonly<Record<string, RadioOption>>,
  version: string | null,
): Listed[] {
  const listed = Object.entries(options).filter(([key, option]) => {
    if (key.trim() === '') {
      console.warn('[RadioTemplate] Filtering out option with empty key:', option);
      return false;
    }
    return !(option.deprecated && isVersionDeprecated(version, option.deprecated).isDeprecated);
  });
  const none = listed.filter(([key]) => key.toLowerCase() === 'none');
  return [...none, ...listed.filter(([key]) => key.toLowerCase() !== 'none')];
}

/** The options of one page, split into the left and right columns. */
export function pageColumns(listed: readonly Listed[], page: number): [Listed[], Listed[]] {
  const shown = listed.slice(page * OPTIONS_PER_PAGE, (page + 1) * OPTIONS_PER_PAGE);
  return [shown.slice(0, OPTIONS_PER_COLUMN), shown.slice(OPTIONS_PER_COLUMN)];
}

export const pageCount = (listed: readonly unknown[]) =>
  Math.max(1, Math.ceil(listed.length / OPTIONS_PER_PAGE));

/**
 * The page's topic check: which options it greys, or null when the page has none.
 * [topic, payload, key]: until the topic has a value only `key` is greyed; while it holds
 * the payload every other option is; otherwise `key` is. The form with pairs works alike.
 */
export function topicCheckGreys(topicCheck: readonly unknown[] | undefined, values: Values) {
  if (!Array.isArray(topicCheck) || topicCheck.length < 2) return null;
  const key = String(topicCheck[topicCheck.length - 1]);
  let pairs: [string, unknown][];
  if (Array.isArray(topicCheck[0])) {
    pairs = topicCheck.slice(0, -1).map((p) => [String((p as unknown[])[0]), (p as unknown[])[1]]);
  } else {
    if (topicCheck.length < 3) return null;
    pairs = [[String(topicCheck[0]), topicCheck[1]]];
  }
  const waiting = pairs.some(([topic]) => !has(values, topic));
  const all = !waiting && pairs.every(([topic, payload]) => holds(values, topic, payload));
  return { key, greys: (optionKey: string) => (all ? optionKey !== key : optionKey === key) };
}

/** Greying by the option's value pairs, or null when it has none. */
export function validationGreyed(option: RadioOption, values: Values): boolean | null {
  const topics = option.validationTopics ?? [];
  const payloads = option.validationPayloads ?? [];
  if (topics.length === 0 || topics.length !== payloads.length) return null;
  const matches = topics.map((topic, i) => holds(values, topic, payloads[i]));
  const reverse = option.validationReverse;
  const reversed = (i: number) => (Array.isArray(reverse) ? reverse[i] === true : reverse === true);
  if (option.validationSelectionMatch === 'any') {
    // Reversed, a matching pair greys the option; otherwise it needs one match.
    if (matches.some((_, i) => reversed(i))) return matches.some((m, i) => m && reversed(i));
    return !matches.some(Boolean);
  }
  return matches.some((m, i) => (reversed(i) ? m : !m));
}

/** The option's choice is already taken by one of its `singleSelection` topics. */
export function singleSelectionTaken(option: RadioOption, values: Values): boolean {
  const payloads = (option.publishPayloads ?? []).map((p) => String(p).trim());
  return (option.singleSelection ?? []).some((topic) => {
    const value = textOf(values[topic]);
    return value !== undefined && payloads.includes(value.trim());
  });
}

export interface GreyContext {
  values: Values;
  version: string | null;
  role: number | null;
  topicCheck?: readonly unknown[];
}

export type Grey = { greyed: false } | { greyed: true; reason: string | null };

export const roleRestricted = (limit: number | null | undefined, role: number | null) =>
  limit !== undefined && limit !== null && (role === null || role > limit);

/** Whether an option is greyed: the first rule that applies decides. */
export function optionGrey(key: string, option: RadioOption, ctx: GreyContext): Grey {
  if (option.implemented) {
    const check = isVersionAtLeast(ctx.version, option.implemented);
    if (!check.compatible) return { greyed: true, reason: check.message };
  }
  if (roleRestricted(option.role, ctx.role)) return { greyed: true, reason: null };
  if (option.grayedOut) return { greyed: true, reason: option.grayedOutError ?? null };
  const check = topicCheckGreys(ctx.topicCheck, ctx.values);
  const byCheck = check ? check.greys(key) : null;
  const byValidation = validationGreyed(option, ctx.values);
  let greyed: boolean;
  if (byCheck !== null || byValidation !== null) greyed = byCheck === true || byValidation === true;
  else greyed = singleSelectionTaken(option, ctx.values);
  return greyed ? { greyed: true, reason: option.grayedOutError ?? null } : { greyed: false };
}

/** A JSON list held by a topic, as texts; anything else reads as an empty list. */
export function readList(value: unknown): string[] {
  if (Array.isArray(value)) return value.map(String);
  if (typeof value !== 'string' || value.trim() === '') return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.map(String) : [];
  } catch {
    return [];
  }
}

export const isBooleanCheckbox = (option: RadioOption) =>
  (option.publishPayloads ?? []).length > 0 && (option.publishPayloads ?? []).every((p) => p === 'boolean');
export const isTextBooleanCheckbox = (option: RadioOption) =>
  (option.publishPayloads ?? []).length === 1 &&
  ['true', 'false'].includes(String(option.publishPayloads?.[0]));

/** Whether a checkbox is on by the unit's values, before greying is considered. */
export function checkboxOn(option: RadioOption, values: Values, arrayPublish: boolean): boolean {
  if (typeof option.checked === 'boolean') return option.checked;
  const topics = option.publishTopics ?? [];
  const payloads = option.publishPayloads ?? [];
  if (arrayPublish && payloads.length === 1 && topics.length > 0) {
    return readList(values[topics[0]]).includes(String(payloads[0]));
  }
  let on = topics.some((t) => textOf(values[t]) === 'true');
  if (option.trueWhileNull && topics.length > 0) {
    const first = textOf(values[topics[0]]);
    on = on || first === undefined || first === 'null';
  }
  return option.reverseBoolean ? !on : on;
}

/** Whether a radio option's topics hold its payloads, by its `selectionMatch`. */
export function radioMatches(option: RadioOption, values: Values): boolean {
  const topics = option.publishTopics ?? [];
  const payloads = option.publishPayloads ?? [];
  if (topics.length === 0) return false;
  const pair = (i: number) => i >= 0 && i < topics.length && holds(values, topics[i], payloads[i]);
  const match = option.selectionMatch ?? 'all';
  if (match === 'any') return topics.some((_, i) => pair(i));
  if (typeof match === 'number') return pair(match);
  if (Array.isArray(match)) return match.length > 0 && match.every(pair);
  return topics.every((_, i) => pair(i));
}

export interface SelectContext {
  values: Values;
  arrayPublish: boolean;
  options: Readonly<Record<string, RadioOption>>;
  greyed: (key: string) => boolean;
}

/** Whether an option is drawn selected (never while greyed; a child only under its parent). */
export function optionSelected(key: string, option: RadioOption, ctx: SelectContext): boolean {
  if (ctx.greyed(key)) return false;
  if (option.isChild && option.parent) {
    const parent = ctx.options[option.parent];
    if (!parent || !radioMatches(parent, ctx.values)) return false;
  }
  if (option.isCheckbox) return checkboxOn(option, ctx.values, ctx.arrayPublish);
  // Generators say themselves which of their radios holds (an empty serial counts as "none").
  return typeof option.checked === 'boolean' ? option.checked : radioMatches(option, ctx.values);
}

/**
 * The list an array checkbox writes: entries that are not the choice of an available
 * option are dropped, then `payload` is removed or appended once.
 */
export function nextArrayList(
  current: unknown,
  payload: string,
  adding: boolean,
  availablePayloads: readonly string[],
): string[] {
  const keep = (list: string[]) => list.filter((entry) => availablePayloads.includes(entry));
  const list = keep(readList(current)).filter((entry) => entry !== payload);
  if (adding) list.push(payload);
  return keep(list);
}

/**
 * Checkboxes to switch off now: single-topic checkboxes found on while greyed, once per
 * greyed spell (also on the first look after the page opens). `done` remembers the
 * checkboxes switched off and forgets them once they are available again.
 */
export function autoDisableKeys(
  states: readonly { key: string; greyed: boolean; on: boolean }[],
  done: Set<string>,
): string[] {
  const out: string[] = [];
  for (const { key, greyed, on } of states) {
    if (!greyed) done.delete(key);
    else if (on && !done.has(key)) {
      done.add(key);
      out.push(key);
    }
  }
  return out;
}

/** The off state a checkbox writes when it is switched off for being greyed. */
export function offPayload(option: RadioOption): unknown {
  const off = option.reverseBoolean === true;
  return isBooleanCheckbox(option) ? off : String(off);
}

/** Whether the follow-up arrow of a selected option with `nav` is shown. */
export function chevronShown(option: RadioOption, values: Values, stackPages: readonly string[]): boolean {
  if (!option.nav) return false;
  const rule = option.disableChevron;
  if (typeof rule === 'string') return stackPages.includes(rule);
  if (rule && typeof rule === 'object') return !holds(values, rule.topic, rule.payload);
  return true;
}

/** The texts that say why a greyed option cannot be pressed, with version first. */
export function optionVersionMessage(option: RadioOption, version: string | null): string | null {
  if (!option.implemented) return null;
  const check = isVersionAtLeast(version, option.implemented);
  return check.compatible ? null : check.message;
}

/** Every topic an option names, for the page's subscription. */
export function optionTopics(option: RadioOption): string[] {
  const out = [
    ...(option.publishTopics ?? []),
    ...(option.singleSelection ?? []),
    ...(option.validationTopics ?? []),
  ];
  if (option.disableChevron && typeof option.disableChevron === 'object')
    out.push(option.disableChevron.topic);
  for (const list of [option.dumpsterFire, option.AAbOrtioN]) out.push(...listTopics(list));
  return out;
}

function listTopics(list: unknown[] | undefined): string[] {
  const out: string[] = [];
  for (const item of list ?? []) {
    if (typeof item !== 'object' || item === null) continue;
    const { topic, secondaryPublish } = item as { topic?: unknown; secondaryPublish?: unknown };
    if (typeof topic === 'string') out.push(topic);
    if (!Array.isArray(secondaryPublish)) continue;
    for (const secondary of secondaryPublish as Record<string, unknown>[]) {
      if (typeof secondary?.topic === 'string') out.push(secondary.topic);
      const exceptions = (secondary?.Exceptions ?? secondary?.exceptions) as
        { topic?: unknown }[] | undefined;
      for (const e of exceptions ?? []) if (typeof e?.topic === 'string') out.push(e.topic);
    }
  }
  return out;
}

/** The topics of a page's topic check. */
export function topicCheckTopics(topicCheck: readonly unknown[] | undefined): string[] {
  if (!Array.isArray(topicCheck) || topicCheck.length < 2) return [];
  if (Array.isArray(topicCheck[0])) return topicCheck.slice(0, -1).map((p) => String((p as unknown[])[0]));
  return [String(topicCheck[0])];
}
