import type { DropdownCard, DropdownOption, DropdownRow } from './menu-data';
import { roleRestricted } from './radio-rules';
import { isVersionAtLeast, isVersionDeprecated } from './version-checks';

// How a dropdown page treats its cards, rows and choices: which cards are listed, which
// choices are unavailable, which choice a row shows, and a row that is a plain switch.

type Values = Readonly<Record<string, unknown>>;
type Validated = Pick<
  DropdownCard,
  'validationTopics' | 'validationPayloads' | 'validationPayloadContains' | 'validationReverse'
>;

const textOf = (v: unknown) => (v === undefined || v === null ? undefined : String(v));

/** The validation condition, or null when there is none to test. */
export function validationHolds(item: Validated, values: Values): boolean | null {
  const topics = item.validationTopics ?? [];
  if (topics.length === 0) return null;
  if (item.validationPayloadContains !== undefined) {
    return topics.some((t) => textOf(values[t])?.includes(item.validationPayloadContains as string) === true);
  }
  const payloads = item.validationPayloads ?? [];
  return topics.every((topic, i) => {
    const value = textOf(values[topic]);
    if (value === undefined) return item.validationReverse === true;
    return value === String(payloads[i]);
  });
}

export function cardListed(card: DropdownCard, values: Values, version: string | null): boolean {
  if (card.implemented && !isVersionAtLeast(version, card.implemented).compatible) return false;
  if (card.deprecated && isVersionDeprecated(version, card.deprecated).isDeprecated) return false;
  const holds = validationHolds(card, values);
  if (holds === null) return true;
  return card.validationReverse ? !holds : holds;
}

/** Cards dealt into three columns in turn: left, middle, right, left... */
export function dealColumns<T>(cards: readonly T[]): [T[], T[], T[]] {
  const out: [T[], T[], T[]] = [[], [], []];
  cards.forEach((card, i) => out[i % 3].push(card));
  return out;
}

export const rowDisabled = (row: DropdownRow, card: DropdownCard, role: number | null) =>
  roleRestricted(row.role, role) || roleRestricted(card.role, role);

const BOOLEAN_PAYLOADS = ['boolean', 'true', 'false'];

/** A row of one choice with the single payload "boolean" (or true/false) is a switch. */
export function isSwitch(row: DropdownRow): boolean {
  if (row.options.length !== 1) return false;
  const payloads = row.options[0].publishPayloads ?? [];
  return payloads.length === 1 && BOOLEAN_PAYLOADS.includes(String(payloads[0]));
}

/** The choices a row offers: a switch becomes "Enabled" and "Disabled". */
export function rowChoices(row: DropdownRow): DropdownOption[] {
  if (!isSwitch(row)) return row.options;
  const base = row.options[0];
  const on = base.reverseBoolean ? 'false' : 'true';
  const off = base.reverseBoolean ? 'true' : 'false';
  return [
    { ...base, text: 'Enabled', publishPayloads: [on] },
    { ...base, text: 'Disabled', publishPayloads: [off], nav: undefined },
  ];
}

/** The text a row shows: the choice the unit holds, else the one chosen here, else the first. */
export function rowValueText(row: DropdownRow, values: Values, lastChosen?: string): string {
  const choices = rowChoices(row);
  if (isSwitch(row)) {
    const topic = row.options[0].publishTopics?.[0];
    const on = topic !== undefined && textOf(values[topic]) === 'true';
    const enabled = row.options[0].reverseBoolean ? !on : on;
    return enabled ? 'Enabled' : 'Disabled';
  }
  const held = choices.find(
    (o) =>
      (o.publishTopics ?? []).length > 0 &&
      (o.publishTopics ?? []).every((t, i) => textOf(values[t]) === String(o.publishPayloads?.[i])),
  );
  return held?.text ?? lastChosen ?? choices[0]?.text ?? '';
}

export type ChoiceGrey = { greyed: false } | { greyed: true; message: string | null };

export function choiceGrey(
  option: DropdownOption,
  values: Values,
  version: string | null,
  role: number | null,
): ChoiceGrey {
  if (option.implemented) {
    const check = isVersionAtLeast(version, option.implemented);
    if (!check.compatible) return { greyed: true, message: check.message };
  }
  if (roleRestricted(option.role, role)) return { greyed: true, message: null };
  if (option.grayedOut) return { greyed: true, message: option.grayedOutError ?? null };
  const holds = validationHolds(option, values);
  if (holds !== null && (option.validationReverse ? holds : !holds)) {
    return { greyed: true, message: option.grayedOutError ?? null };
  }
  return { greyed: false };
}

export const choiceHidden = (option: DropdownOption, version: string | null) =>
  !!option.deprecated && isVersionDeprecated(version, option.deprecated).isDeprecated;

/** The writes of choosing `option`: its payloads, and "false" to the last choice's boolean topics. */
export function choiceWrites(option: DropdownOption, previous: DropdownOption | undefined, row: DropdownRow) {
  const writes: { topic: string; payload: string }[] = [];
  const topics = option.publishTopics ?? [];
  if (isSwitch(row)) {
    if (topics[0]) writes.push({ topic: topics[0], payload: String(option.publishPayloads?.[0]) });
    return writes;
  }
  const bool = (o: DropdownOption, on: boolean) => String(o.reverseBoolean ? !on : on);
  topics.forEach((topic, i) => {
    const payload = String(option.publishPayloads?.[i] ?? '');
    writes.push({ topic, payload: BOOLEAN_PAYLOADS.includes(payload) ? bool(option, true) : payload });
  });
  if (previous && previous !== option) {
    (previous.publishTopics ?? []).forEach((topic, i) => {
      if (BOOLEAN_PAYLOADS.includes(String(previous.publishPayloads?.[i]))) {
        writes.push({ topic, payload: bool(previous, false) });
      }
    });
  }
  return writes;
}

/** Every topic a page's cards and choices name. */
export function dropdownTopics(cards: readonly DropdownCard[]): string[] {
  return cards.flatMap((card) => [
    ...(card.validationTopics ?? []),
    ...card.items.flatMap((row) =>
      row.options.flatMap((o) => [...(o.validationTopics ?? []), ...(o.publishTopics ?? [])]),
    ),
  ]);
}
