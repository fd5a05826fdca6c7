import type { WidgetDescriptor } from '../../lib/monitoring/widgets';

// The Custom tab's widgets as the unit record's monitoring preset holds them, plus the
// earlier local form of saved psychrometric charts, which is only ever read.

type Json = Record<string, unknown>;
const list = (v: unknown): Json[] =>
  Array.isArray(v) ? v.filter((x): x is Json => typeof x === 'object' && x !== null) : [];
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

export function presetWidgets(preset: unknown): { widgets: WidgetDescriptor[]; order: string[] } {
  const p = (typeof preset === 'object' && preset !== null && !Array.isArray(preset) ? preset : {}) as Json;
  const base = (w: Json, type: string): WidgetDescriptor => ({
    id: String(w.id ?? ''),
    type,
    title: text(w.title) ?? '',
    widgetSize: text(w.widget_size) ?? text(w.widgetSize),
    topic_titles: Array.isArray(w.topic_titles)
      ? w.topic_titles.filter((t): t is string => typeof t === 'string')
      : [],
  });
  const psych = p.psych_charts ?? p.psychCharts ?? p.psychcharts ?? p.psychrometricCharts;
  const widgets = [
    ...list(p.graphs).map((w) => base(w, 'graph')),
    ...list(p.dashboards).map((w) => base(w, 'dashboard')),
    ...list(p.envelopes).map((w) => ({ ...base(w, 'envelope'), circuit: text(w.circuit) })),
    ...list(psych).map((w) => base(w, 'psychChart')),
    ...list(p.ioboards).map((w) => ({
      ...base(w, 'ioboard'),
      boardType: text(w.board_type) ?? text(w.boardType),
      boardNumber: text(w.board_number) ?? text(w.boardNumber),
    })),
  ].filter((w) => w.id);
  const order = Array.isArray(p.widget_order)
    ? p.widget_order.filter((x): x is string => typeof x === 'string')
    : [];
  return { widgets, order };
}

/** The earlier local psychrometric charts, when the preset has none. */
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
