import type { WidgetDescriptor } from '../../lib/monitoring/widgets';

// The earlier local form of saved psychrometric charts, which the Custom tab only reads:
// their topics are subscribed while the preset has no psychrometric chart of its own.

type Json = Record<string, unknown>;
const list = (v: unknown): Json[] =>
  Array.isArray(v) ? v.filter((x): x is Json => typeof x === 'object' && x !== null) : [];
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

export function legacyPsychCharts(
  deviceId: string,
  storage: Pick<Storage, 'getItem'> = window.localStorage,
): WidgetDescriptor[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(`device:${deviceId}:custom:psychCharts`) ?? 'null');
    return list(parsed).map((w) => ({
      id: text(w.id) ?? String(Date.now()),
      type: 'psychChart',
      title: text(w.title) ?? 'Psychrometric Chart',
    }));
  } catch {
    return [];
  }
}
