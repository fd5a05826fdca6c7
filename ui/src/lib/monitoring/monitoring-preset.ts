import { canonicalTitle } from '../catalogue';
import type { DashboardRow, WidgetDescriptor } from './widgets';

// The Custom tab's widgets as a unit record keeps them: the monitoring preset, one list
// per widget kind plus the display order. Read into widget descriptors, written back from
// them; a widget keeps the keys it was saved with.

type Json = Record<string, unknown>;

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v);
const list = (v: unknown): Json[] => (Array.isArray(v) ? v.filter(isObject) : []);
const text = (v: unknown) => (typeof v === 'string' ? v : undefined);

/** A new widget id: eight random base-36 characters. */
export function newWidgetId(random: () => number = Math.random): string {
  return Array.from({ length: 8 }, () => Math.floor(random() * 36).toString(36)).join('');
}

const titles = (v: unknown) =>
  Array.isArray(v) ? v.map((t) => (typeof t === 'string' ? canonicalTitle(t) : t)) : v;

function normaliseRow(row: unknown): unknown {
  if (!isObject(row) || (row.type !== 'single' && row.type !== 'dual')) {
    console.warn('[Monitoring] Invalid dashboard row:', row);
    return row;
  }
  if (row.type === 'single')
    return typeof row.topic === 'string' ? { ...row, topic: canonicalTitle(row.topic) } : row;
  if (!Array.isArray(row.topics)) {
    console.warn('[Monitoring] Invalid dashboard row topics:', row);
    return row;
  }
  return { ...row, topics: titles(row.topics) };
}

export interface ReadPreset {
  widgets: WidgetDescriptor[];
  order: string[];
  /** Some psychrometric chart had no id: the preset is worth saving back once. */
  psychChartsWithoutId: boolean;
}

export function readMonitoringPreset(preset: unknown, makeId: () => string = newWidgetId): ReadPreset {
  const p = isObject(preset) ? preset : {};
  const size = (w: Json) => text(w.widgetSize) ?? text(w.widget_size);
  const base = (w: Json, type: string) => {
    const { widget_size: _size, ...keys } = w;
    void _size;
    return {
      ...keys,
      id: text(w.id) || makeId(),
      type,
      title: text(w.title) ?? '',
      widgetSize: size(w),
    } as WidgetDescriptor;
  };
  const withTitles = (w: Json) =>
    Array.isArray(w.topic_titles) ? { topic_titles: titles(w.topic_titles) as string[] } : {};

  const dashboards = list(p.dashboards).map((w) => ({
    ...base(w, 'dashboard'),
    ...withTitles(w),
    ...(Array.isArray(w.rows) ? { rows: w.rows.map(normaliseRow) as DashboardRow[] } : {}),
  }));
  const graphs = list(p.graphs).map((w) => ({ ...base(w, 'graph'), ...withTitles(w) }));
  const envelopes = list(p.envelopes).map((w) => ({
    ...base(w, 'envelope'),
    circuit: text(w.circuit) ?? 'A',
    envelopeName: text(w.envelopeName),
  }));
  const rawPsych = list(p.psych_charts ?? p.psychCharts ?? p.psychcharts ?? p.psychrometricCharts);
  const psychCharts = rawPsych.map((w) => ({
    ...base(w, 'psychChart'),
    title: text(w.title) ?? 'Psychrometric Chart',
  }));
  const ioboards = list(p.ioboards).map((w) => {
    // The unit record names the source unit in snake case; the page keeps one spelling,
    // so that a save never carries the key twice.
    const { source_device_id: stored, ...rest } = w;
    const source = text(w.sourceDeviceId) ?? text(stored);
    return {
      ...base(rest, 'ioboard'),
      boardType: text(w.boardType) ?? text(w.board_type) ?? 'powerComm',
      boardNumber: text(w.boardNumber) ?? text(w.board_number) ?? '1',
      ...(source !== undefined ? { sourceDeviceId: source } : {}),
    };
  });

  const widgets: WidgetDescriptor[] = [...dashboards, ...graphs, ...envelopes, ...psychCharts, ...ioboards];
  const ids = new Set(widgets.map((w) => w.id));
  const order = Array.isArray(p.widget_order)
    ? p.widget_order.filter((id): id is string => typeof id === 'string' && ids.has(id))
    : widgets.map((w) => w.id);
  return { widgets, order, psychChartsWithoutId: rawPsych.some((w) => !text(w.id)) };
}

function saved(w: WidgetDescriptor): Json {
  const { type: _type, widgetSize, ...keys } = w;
  void _type;
  return { ...keys, widget_size: widgetSize };
}

/** The `preset` argument of save_monitoring_preset for the page's widgets and order. */
export function writeMonitoringPreset(widgets: readonly WidgetDescriptor[], order: readonly string[]) {
  const of = (type: string) => widgets.filter((w) => w.type === type);
  return {
    dashboards: of('dashboard').map(saved),
    graphs: of('graph').map(saved),
    envelopes: of('envelope').map((w) => ({
      ...saved(w),
      circuit: w.circuit ?? 'A',
      envelopeName: w.envelopeName,
    })),
    psych_charts: of('psychChart').map(saved),
    ioboards: of('ioboard').map((w) => {
      const { boardType, boardNumber, ...rest } = saved(w);
      return { ...rest, board_type: boardType, board_number: boardNumber };
    }),
    widget_order: [...order],
  };
}
