import { orderFromItems } from './grid-placement';
import type { GridItem, WidgetDescriptor } from './widgets';

// Each fixed monitoring page remembers, per unit, the order and sizes of its widgets in
// browser storage; positions follow from them.

export type LayoutKind = 'general' | 'heating' | 'refrigeration' | 'ioboards';

export const layoutKey = (deviceId: string, kind: string) => `monitoring-layout:${deviceId}:${kind}`;

export interface LoadedLayout {
  widgets: WidgetDescriptor[];
  widgetOrder: string[];
}

type Store = Pick<Storage, 'getItem' | 'setItem'>;

export function loadMonitoringLayout(
  deviceId: string | undefined,
  kind: string,
  defaults: readonly WidgetDescriptor[],
  storage: Store = window.localStorage,
): LoadedLayout {
  const fallback = { widgets: [...defaults], widgetOrder: defaults.map((w) => w.id) };
  if (!deviceId) return fallback;
  try {
    const text = storage.getItem(layoutKey(deviceId, kind));
    if (!text) return fallback;
    const stored = JSON.parse(text) as { widgetOrder?: unknown; widgetSizes?: unknown };
    const ids = new Set(defaults.map((w) => w.id));
    const storedOrder = Array.isArray(stored.widgetOrder)
      ? stored.widgetOrder.filter((id): id is string => typeof id === 'string' && ids.has(id))
      : [];
    const order = [...new Set(storedOrder)];
    const widgetOrder = [...order, ...defaults.map((w) => w.id).filter((id) => !order.includes(id))];
    const sizes =
      typeof stored.widgetSizes === 'object' && stored.widgetSizes !== null
        ? (stored.widgetSizes as Record<string, unknown>)
        : {};
    const widgets = defaults.map((w) =>
      typeof sizes[w.id] === 'string' ? { ...w, widgetSize: sizes[w.id] as string } : w,
    );
    return { widgets, widgetOrder };
  } catch (error) {
    console.error(`[Monitoring] Failed to load ${kind} layout:`, error);
    return fallback;
  }
}

export function saveMonitoringLayout(
  deviceId: string | undefined,
  kind: string,
  widgets: readonly WidgetDescriptor[],
  items: readonly GridItem[],
  storage: Store = window.localStorage,
): LoadedLayout {
  const widgetOrder = orderFromItems(items);
  const byId = new Map(items.map((it) => [it.i, it]));
  const updated = widgets.map((w) => {
    const item = byId.get(w.id);
    return item ? { ...w, widgetSize: `${item.w}x${item.h}` } : w;
  });
  if (deviceId) {
    const widgetSizes: Record<string, string> = {};
    for (const w of updated) if (w.widgetSize) widgetSizes[w.id] = w.widgetSize;
    try {
      storage.setItem(layoutKey(deviceId, kind), JSON.stringify({ widgetOrder, widgetSizes }));
    } catch (error) {
      console.error(`[Monitoring] Failed to save ${kind} layout:`, error);
    }
  }
  return { widgets: updated, widgetOrder };
}
