// A point status as text, and which statuses leave a value usable.

export const HEALTHY_STATUS_CODES: ReadonlySet<string> = new Set(['0', '1', '2']);

/** Absent stays absent; blank is "unknown"; a number in its shortest form ("-1.0" → "-1"). */
export function normalizeStatusCode(code: unknown): string | undefined {
  if (code === undefined || code === null) return undefined;
  const text = String(code).trim();
  if (text === '') return 'unknown';
  const number = Number(text);
  return Number.isFinite(number) ? String(number) : text;
}

export const isHealthyStatus = (code: string | undefined) =>
  code !== undefined && HEALTHY_STATUS_CODES.has(code);
