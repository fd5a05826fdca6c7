// How the table widgets show one value: times as MM:SS, efforts, temperatures with their
// unit, plain numbers, percents and pressures. Absent values and the unit's "nan" texts
// read "--"; a number with more than six integer digits is a sensor fault and reads "Error".

const NAN_TEXTS = new Set(['nan', 'NaN', 'NAN', '--']);

type Reading = { kind: 'none' } | { kind: 'error' } | { kind: 'number'; value: number };

function readNumber(value: unknown): Reading {
  if (value === undefined || value === null) return { kind: 'none' };
  const text = String(value).trim();
  if (text === '' || NAN_TEXTS.has(text)) return { kind: 'none' };
  const n = Number(text);
  if (!Number.isFinite(n)) return { kind: 'none' };
  if (Math.trunc(Math.abs(n)).toString().length > 6) return { kind: 'error' };
  return { kind: 'number', value: n };
}

/** Whole seconds as MM:SS; "--" for anything that is not a count of seconds. */
export function minutesSeconds(value: unknown): string {
  const n = Number.parseInt(String(value ?? ''), 10);
  if (!Number.isFinite(n) || n < 0) return '--';
  const pad = (k: number) => String(k).padStart(2, '0');
  return `${pad(Math.floor(n / 60))}:${pad(n % 60)}`;
}

/** An effort with one decimal; a text that is not a number unchanged. */
export function effortText(value: unknown): string {
  if (typeof value === 'number') return value.toFixed(1);
  const text = String(value ?? '');
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) ? n.toFixed(1) : text;
}

export function temperatureText(value: unknown, unit: string, decimals = 1): string {
  const r = readNumber(value);
  if (r.kind === 'none') return `--${unit}`;
  if (r.kind === 'error') return 'Error';
  return `${r.value.toFixed(decimals)}${unit}`;
}

function numberText(value: unknown, decimals: number, suffix: string): string {
  const r = readNumber(value);
  if (r.kind === 'none') return '--';
  if (r.kind === 'error') return 'Error';
  return `${r.value.toFixed(decimals)}${suffix}`;
}

export const plainText = (value: unknown) => numberText(value, 1, '');
export const percentText = (value: unknown) => numberText(value, 1, '%');
export const pressureText = (value: unknown) => numberText(value, 2, '');

/** True for a true value or the text "true". */
export const isTrue = (value: unknown) => value === true || value === 'true';
export const isFalse = (value: unknown) => value === false || value === 'false';
