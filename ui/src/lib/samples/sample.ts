import { parsePayloadJson } from '../live/payload-json';
import { HEALTHY_STATUS_CODES, normalizeStatusCode } from './status-code';

// One reading of a unit payload into a sample: a value, a fault gap, a cleared value,
// or nothing usable. Status 0, 1 and 2 leave the value usable.

export type Sample =
  | { kind: 'value'; value: number }
  | { kind: 'invalid'; statusCode: string; invalidValue: number | null }
  | { kind: 'cleared' }
  | { kind: 'unusable' };

export interface ReadOptions {
  topic?: string;
  jsonKey?: string;
  statusCode?: unknown;
}

export function isEmptyValue(value: unknown): boolean {
  return value === null || value === undefined || (typeof value === 'string' && value.trim() === '');
}

/** Fault test of a status value: every non-zero status and every non-number counts. */
export function isFaultStatus(sc: unknown): boolean {
  if (sc === undefined || sc === null) return false;
  if (typeof sc === 'boolean') return sc;
  if (sc === '') return true;
  const number = typeof sc === 'number' ? sc : Number(sc);
  if (!Number.isFinite(number)) return true;
  return number !== 0;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

function toNumber(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const number = Number(value.trim());
    return Number.isFinite(number) ? number : null;
  }
  return null;
}

export function readPayload(payload: unknown, options: ReadOptions = {}): Sample {
  let body = payload;
  if (typeof body === 'string') {
    const text = body.trim();
    if (text === '') return { kind: 'cleared' };
    body = text;
    if (text.startsWith('{') || text.startsWith('[')) {
      try {
        body = parsePayloadJson(text);
      } catch {
        body = text;
      }
    }
  }
  let status: unknown;
  let value: unknown;
  if (isObject(body)) {
    const data = isObject(body.data) ? body.data : undefined;
    status = 'sc' in body ? body.sc : data?.sc;
    const topic = options.topic ?? '';
    const key =
      options.jsonKey ?? (topic.startsWith('sts/i/') || topic.startsWith('ctrl/i/') ? 'value' : undefined);
    if (key !== undefined) value = key in body ? body[key] : data?.[key];
  } else {
    value = body;
  }
  if (options.statusCode !== undefined) status = options.statusCode;

  const number = toNumber(value);
  if (isFaultStatus(status)) {
    const code = normalizeStatusCode(status) ?? 'unknown';
    if (!HEALTHY_STATUS_CODES.has(code)) return { kind: 'invalid', statusCode: code, invalidValue: number };
  }
  return number === null ? { kind: 'unusable' } : { kind: 'value', value: number };
}
