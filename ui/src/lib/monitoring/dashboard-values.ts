import { findPointByTitle, formatBooleanValue, type MonitoringPoint } from '../catalogue';

// How a dashboard (and a table) shows one point: implausibly large numbers read
// "Error", a JSON payload gives the point's key, numbers get the point's decimals.

const ERROR_LIMIT = 1_000_000;

/** True for a present, non-boolean value whose number has a magnitude of a million or more. */
export function isErrorValue(value: unknown): boolean {
  if (value === null || value === undefined || typeof value === 'boolean') return false;
  if (typeof value === 'string' && value.trim() === '') return false;
  const number = typeof value === 'number' ? value : Number(String(value).trim().replace(/,/g, ''));
  return Number.isFinite(number) && Math.abs(number) >= ERROR_LIMIT;
}

const NUMBER_IN_TEXT = /[-+]?\d{1,3}(?:,\d{3})+(?:\.\d+)?|[-+]?\d+(?:\.\d+)?/g;

/** Every number of a million or more in a text replaced by "Error". */
export function maskErrorNumbers(text: string): string {
  return text.replace(NUMBER_IN_TEXT, (match) =>
    Math.abs(Number(match.replace(/,/g, ''))) >= ERROR_LIMIT ? 'Error' : match,
  );
}

function jsonKeyValue(raw: string, key: string): unknown {
  try {
    const parsed: unknown = JSON.parse(raw);
    if (typeof parsed !== 'object' || parsed === null) return raw;
    const record = parsed as Record<string, unknown>;
    if (key in record) return record[key];
    const data = record.data;
    return typeof data === 'object' && data !== null ? (data as Record<string, unknown>)[key] : undefined;
  } catch {
    return raw;
  }
}

export interface ShownValue {
  text: string;
  unit: string;
}

export function pointDisplay(
  point: MonitoringPoint | undefined,
  values: Readonly<Record<string, string | undefined>>,
  unitSymbol = '°F',
): ShownValue {
  const unit = point?.unit === '°F' ? unitSymbol : (point?.unit ?? '');
  let raw: unknown = point ? values[point.topic] : undefined;
  if (point?.topicJsonKey && raw !== undefined && raw !== null)
    raw = jsonKeyValue(String(raw), point.topicJsonKey);
  if (isErrorValue(raw)) return { text: 'Error', unit };
  if (point?.formatValue) return { text: formatBooleanValue(raw, point.formatValue), unit };
  if (raw === undefined || raw === null || String(raw).trim() === '') return { text: '--', unit };
  const number = typeof raw === 'number' ? raw : Number(String(raw).trim());
  if (typeof raw !== 'boolean' && Number.isFinite(number)) {
    return { text: number.toFixed(point?.decimals ?? 1), unit };
  }
  return { text: maskErrorNumbers(String(raw)), unit };
}

export const dashboardPoint = (title: string) => findPointByTitle(title);
