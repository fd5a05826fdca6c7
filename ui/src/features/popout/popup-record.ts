import { findPointByTitle } from '../../lib/catalogue';
import { Series, type SeriesPoint } from '../../lib/samples';
import { findPopoutRecord, popoutRecordKey } from '../../lib/popout/popout-names';

// The pop-out page's stored record: read under the key with its unit (else without), and
// written back under the key with its unit, which the main page removes on close.

export type PopupRecord = Record<string, unknown>;

export interface PopupAddress {
  widgetId: string;
  type: string;
  theme: string | null;
  deviceId: string | null;
}

export function readAddress(search: string): PopupAddress {
  const q = new URLSearchParams(search);
  return {
    widgetId: q.get('widgetId') ?? '',
    type: q.get('type') ?? '',
    theme: q.get('theme'),
    deviceId: q.get('deviceId'),
  };
}

export function loadRecord(address: PopupAddress, storage: Storage = window.localStorage) {
  const found = findPopoutRecord(storage, address.type, address.widgetId, address.deviceId);
  if (!found) return null;
  try {
    const record = JSON.parse(found.text) as unknown;
    return typeof record === 'object' && record !== null
      ? { key: found.key, record: record as PopupRecord }
      : null;
  } catch {
    return null;
  }
}

export function writeRecord(
  address: PopupAddress,
  deviceId: string | null,
  patch: PopupRecord,
  storage: Storage = window.localStorage,
) {
  const key = popoutRecordKey(address.type, address.widgetId, deviceId);
  try {
    const current = JSON.parse(storage.getItem(key) ?? '{}') as PopupRecord;
    storage.setItem(key, JSON.stringify({ ...current, ...patch }));
  } catch (error) {
    console.error('[PopupEntry] Failed to set localStorage:', error);
  }
}

/** Series of each title from a handed-over map keyed by title or by the point's topic. */
export function seriesFromSession(titles: readonly string[], session: unknown): Record<string, Series> {
  if (typeof session !== 'object' || session === null) return {};
  const map = session as Record<string, unknown>;
  const out: Record<string, Series> = {};
  for (const title of titles) {
    const entry = map[title] ?? map[findPointByTitle(title)?.topic ?? ''];
    if (Array.isArray(entry)) out[title] = Series.of(entry as SeriesPoint[]);
  }
  return out;
}
