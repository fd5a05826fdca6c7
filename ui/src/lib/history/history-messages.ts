import type { HistoryKind } from './history-calls';

// How the history pages read the back end's failures: a cancelled or superseded import
// is no failure, a refused trend server says why the MQTT road is taken, and a failed
// load is told once per failure.

const CANCELLATION = /^History (import|request|query) (canceled|cancelled|superseded)/i;

export const errorMessage = (error: unknown): string => {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  if (
    typeof error === 'object' &&
    error !== null &&
    typeof (error as { message?: unknown }).message === 'string'
  )
    return (error as { message: string }).message;
  return String(error ?? '');
};

export const isHistoryCancellation = (error: unknown) => CANCELLATION.test(errorMessage(error));

export const AUTH_WARNING = 'Trend Server authorization failed; using legacy MQTT history.';
export const MALFORMED_WARNING = 'Trend Server history was malformed; using legacy MQTT history.';
export const UNAVAILABLE_WARNING = 'Trend Server is unavailable; using legacy MQTT history.';
export const PROGRESS_WARNING =
  'Live import progress is unavailable. The final request result will still be reported.';

/** The warning shown when the trend server failed and MQTT takes over. */
export function serverFallbackWarning(message: string): string {
  if (/401|403|unauthor|forbidden|permission/i.test(message)) return AUTH_WARNING;
  if (/(json|utf8|utf-8|malformed|invalid).*history/i.test(message)) return MALFORMED_WARNING;
  return UNAVAILABLE_WARNING;
}

/** The toast of a failed load: kept results are said to stay. */
export function historyFailureText(kind: HistoryKind, retained: boolean): string {
  const what = kind === 'audit' ? 'audit history' : 'notifications';
  return retained
    ? `Unable to update ${what}. Previous results are still shown.`
    : `Unable to load ${what}. Please try again.`;
}

/** A random UUID, else the time and a random number. */
export function freshId(): string {
  const uuid = globalThis.crypto?.randomUUID?.bind(globalThis.crypto);
  return uuid ? uuid() : `${Date.now()}-${Math.random()}`;
}
