// Names of a pop-out window: its label (also the owner name of its subscriptions), the
// browser-storage key of its record, its page address and its title; and its size.

export type PopoutType =
  'graph' | 'envelope' | 'psychChart' | 'dashboard' | 'table' | 'ioboard' | 'historical-graph';

export const POPOUT_LABEL_PREFIX = 'kq-widget-popup-';

/** The size in pixels a pop-out window opens at. */
export const POPOUT_WINDOW_SIZE = { width: 900, height: 700 } as const;

export const popoutLabel = (type: string, widgetId: string, deviceId?: string | null) =>
  `${POPOUT_LABEL_PREFIX}${type}-${widgetId}${deviceId ? `-${deviceId}` : ''}`;

export const popoutRecordKey = (type: string, widgetId: string, deviceId?: string | null) =>
  `popup-${type}-${widgetId}${deviceId ? `-${deviceId}` : ''}`;

/**
 * Keeps a widget's record for its pop-out window under its record key. Storage that is full
 * or blocked only costs the pop-out its saved state, so the failure is logged, not raised.
 */
export function storePopoutRecord(
  type: string,
  widgetId: string,
  deviceId: string | null | undefined,
  record: unknown,
  what: string,
) {
  try {
    window.localStorage.setItem(popoutRecordKey(type, widgetId, deviceId), JSON.stringify(record));
  } catch (error) {
    console.warn(`[PopoutWidget] Failed to store ${what} record:`, error);
  }
}

export function popoutAddress(widgetId: string, type: string, theme: string, deviceId?: string | null) {
  const unit = deviceId ? `&deviceId=${encodeURIComponent(deviceId)}` : '';
  return `popup.html?widgetId=${widgetId}&type=${type}&theme=${encodeURIComponent(theme)}${unit}`;
}

/** "<unit>: <title> (<address>)" with the parts that exist; none leaves the shell's default. */
export function popoutTitle(title?: string, unitName?: string, unitAddress?: string): string | undefined {
  if (unitName && title && unitAddress) return `${unitName}: ${title} (${unitAddress})`;
  if (unitName && title) return `${unitName}: ${title}`;
  return title || undefined;
}

/**
 * The stored record of a pop-out: the key with the unit, else the key without it. A key
 * of another widget whose id merely begins with this one ("1" and "10") never matches.
 */
export function findPopoutRecord(
  storage: Pick<Storage, 'getItem'>,
  type: string,
  widgetId: string,
  deviceId?: string | null,
): { key: string; text: string } | null {
  const read = (key: string) => {
    try {
      const text = storage.getItem(key);
      return text === null ? null : { key, text };
    } catch {
      return null;
    }
  };
  if (deviceId) {
    const own = read(popoutRecordKey(type, widgetId, deviceId));
    if (own) return own;
  }
  return read(popoutRecordKey(type, widgetId));
}
