import type { RadioOption } from './menu-data/types';

// The form of a radio page's option generator: the topics it reads, and the options it
// builds from their values (and, for the few that adjust the page's own options, from
// those). Pure functions, so that a test can feed any unit configuration.

export type GeneratorArgs = Readonly<Record<string, unknown>>;
export type TopicValues = Readonly<Record<string, unknown>>;
export type Options = Record<string, RadioOption>;

/** What the configuration area has chosen along the way, and the unit's version. */
export interface OptionContext {
  selectedCircuit: string;
  selectedCompressor: number;
  selectedBoardNum: number;
  selectedVfdNum: number;
  version: string | null;
}

export interface OptionGenerator {
  topics: (args: GeneratorArgs, ctx: OptionContext) => string[];
  options: (args: GeneratorArgs, values: TopicValues, ctx: OptionContext, pageOptions: Options) => Options;
}

export const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
export const str = (value: unknown, fallback: string) =>
  typeof value === 'string' && value !== '' ? value : fallback;
export const num = (value: unknown, fallback: number) => {
  const n = typeof value === 'number' ? value : Number.parseInt(text(value), 10);
  return Number.isFinite(n) ? n : fallback;
};
export const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.map(String) : typeof value === 'string' && value !== '' ? [value] : [];

/** A radio option writing one payload to one topic. */
export const radio = (label: string, topic: string, payload: string, extra: Partial<RadioOption> = {}) => ({
  text: label,
  publishTopics: [topic],
  publishPayloads: [payload],
  ...extra,
});

export const greyIf = (condition: boolean, error: string): Partial<RadioOption> =>
  condition ? { grayedOut: true, grayedOutError: error } : {};

/** A JSON list of texts held by a topic; anything else reads as an empty list. */
export function jsonList(value: unknown, onError?: (error: unknown) => void): string[] {
  if (Array.isArray(value)) return value.map(String);
  if (typeof value !== 'string' || value.trim() === '') return [];
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.map((v) => (typeof v === 'string' ? v : JSON.stringify(v))) : [];
  } catch (error) {
    onError?.(error);
    return [];
  }
}

/** A JSON list of records held by a topic, or null when it does not parse. */
export function jsonRecords(value: unknown): Record<string, unknown>[] | null {
  if (value === undefined || value === null || value === '') return [];
  const parsed: unknown = typeof value === 'string' ? JSON.parse(value) : value;
  if (!Array.isArray(parsed)) throw new Error('not a list');
  return parsed.filter((v): v is Record<string, unknown> => typeof v === 'object' && v !== null);
}
