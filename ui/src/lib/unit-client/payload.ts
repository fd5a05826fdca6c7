import { isStatusTopic, parsePayloadJson } from '../live';

// The texts the unit client writes and the values it hands to the pages.

export const DEVICE_PLACEHOLDER = '{deviceId}';

/** A topic template with every "{deviceId}" replaced by the unit's id. */
export const resolveTopic = (topic: string, deviceId: string) =>
  topic.split(DEVICE_PLACEHOLDER).join(deviceId);

const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/**
 * The text published for a written value: an object as JSON with the unit's id added
 * when it has none, a text unchanged, anything else as its JSON text.
 */
export function encodePayload(payload: unknown, deviceId: string): string {
  try {
    if (typeof payload === 'string') return payload;
    if (isPlainObject(payload)) {
      const withId = Object.prototype.hasOwnProperty.call(payload, 'id')
        ? payload
        : { ...payload, id: deviceId };
      return JSON.stringify(withId);
    }
    const text = JSON.stringify(payload);
    return text === undefined ? String(payload) : text;
  } catch {
    return String(payload);
  }
}

const textOf = (value: unknown) =>
  typeof value === 'object' && value !== null ? JSON.stringify(value) : String(value);

/**
 * A status or control payload {"value", "sc"} becomes the value's text, or "--" when
 * the point reports a non-zero status; every other payload is kept as received.
 */
export function readReceivedValue(topic: string, payload: string): string {
  if (!isStatusTopic(topic)) return payload;
  let parsed: unknown;
  try {
    parsed = parsePayloadJson(payload);
  } catch {
    return payload;
  }
  if (!isPlainObject(parsed) || !Object.prototype.hasOwnProperty.call(parsed, 'value')) return payload;
  if (Object.prototype.hasOwnProperty.call(parsed, 'sc') && parsed.sc !== 0) return '--';
  return textOf(parsed.value);
}

/** The text of a failure as the bridge delivers it: a text, an Error or {message}. */
export function failureText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(error);
}

/** Releases after a disconnect are answered so; they are expected and stay silent. */
export const isNotConnectedError = (error: unknown) => failureText(error).includes('Device not connected');
