import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { listen, readPayload } from '../../lib/bridge';
import { WidgetGrid } from '../../components/widgets/WidgetGrid';
import { withCause } from '../../lib/failure-cause';
import type { GridItem } from '../../lib/monitoring/widgets';
import { parseLocalDateTime } from '../../utils/local-date-time';
import { importProgressText, isTemplateSwitch, loadGraphs, type LoadSource } from './graph-loader';
import type { MarkedInterval } from '../../components/widgets/historical-graph/historical-chart';
import { HistoricalGraphWidget } from '../../components/widgets/historical-graph/HistoricalGraphWidget';
import {
  sameWindow,
  seriesForWidget,
  type HistoricalSeries,
  type ZoomWindow,
} from '../../components/widgets/historical-graph/historical-series';
import type { GraphWidget } from './template-rules';
import type { TrendCommands } from './trend-commands';

// The graph widgets of the Trend Logs page on the widget grid, and the loading of their
// data: on a range, zoom or reset change every graph with data points loads; otherwise
// only the graphs whose data points changed. Stale answers are dropped by generation.

export interface HistoricalGraphWidgetGridProps {
  commands: TrendCommands;
  widgets: readonly GraphWidget[];
  widgetOrder: readonly string[];
  setWidgets: (widgets: GraphWidget[]) => void;
  setWidgetOrder: (order: string[]) => void;
  range: ZoomWindow | null;
  /** Device mode: the unit whose trend logs are connected; file mode: none. */
  device: { deviceId: string; ipAddress: string; name?: string } | null;
  mode: 'device' | 'file';
  breakGaps: boolean;
  syncZoom: boolean;
  temperature: readonly string[];
  difference: readonly string[];
  editingId: string | null;
  resetCounter: number;
  /** The notification marked on every graph (the panel's selection while shown), or none. */
  interval: MarkedInterval | null;
  onEdit: (widgetId: string) => void;
  onDelete: (widgetId: string) => void;
  onError: (text: string) => void;
}

const pointsKey = (w: GraphWidget) => w.topic_titles.join('\n');

export function HistoricalGraphWidgetGrid(props: HistoricalGraphWidgetGridProps) {
  const { commands, widgets, range, device, mode, editingId, resetCounter } = props;
  const [data, setData] = useState<Record<string, HistoricalSeries>>({});
  const [loading, setLoading] = useState<ReadonlySet<string>>(new Set());
  const [zoom, setZoom] = useState<ZoomWindow | null>(null);
  const [queryNow, setQueryNow] = useState<number | null>(null);
  const [importDetail, setImportDetail] = useState<string | null>(null);
  const generation = useRef(0);
  const lastImport = useRef<string | null>(null);
  const loaded = useRef(new Map<string, string>());
  const last = useRef<{ range: string; zoom: string; reset: number; ids: string[] }>({
    range: '',
    zoom: '',
    reset: resetCounter,
    ids: [],
  });
  const report = useRef(props.onError);
  report.current = props.onError;

  const ids = widgets.map((w) => w.id);
  const idsKey = ids.join('\n');
  // A new set of widgets abandons running loads and drops the zoom.
  useEffect(() => {
    const before = last.current.ids;
    const after = idsKey ? idsKey.split('\n') : [];
    last.current.ids = after;
    if (before.join('\n') === idsKey) return;
    generation.current++;
    setLoading(new Set());
    setZoom(null);
    if (isTemplateSwitch(before, after)) {
      console.info('[HistoricalGraphWidgetGrid] Template switch detected, clearing all widget data');
      setData({});
      loaded.current.clear();
    } else {
      const kept = new Set(after);
      setData((d) => Object.fromEntries(Object.entries(d).filter(([id]) => kept.has(id))));
      for (const id of [...loaded.current.keys()]) if (!kept.has(id)) loaded.current.delete(id);
    }
  }, [idsKey]);

  const source: LoadSource | null = useMemo(
    () =>
      mode === 'device'
        ? device
          ? { mode: 'device', deviceId: device.deviceId, ipAddress: device.ipAddress }
          : null
        : { mode: 'file' },
    [mode, device],
  );

  const run = useCallback(
    async (targets: GraphWidget[], window: ZoomWindow, zoomed: ZoomWindow | null, onlyZoom: boolean) => {
      if (!source) return;
      const gen = ++generation.current;
      const targetIds = targets.map((w) => w.id);
      targets.forEach((w) => loaded.current.set(w.id, pointsKey(w)));
      setLoading((s) => new Set([...s, ...targetIds]));
      try {
        const outcome = await loadGraphs(commands, {
          source,
          range: window,
          zoom: zoomed,
          points: [...new Set(targets.flatMap((w) => w.topic_titles))],
          allPoints: [...new Set(widgets.flatMap((w) => w.topic_titles))],
          onlyZoomChanged: onlyZoom,
          lastImportKey: lastImport.current,
          now: Date.now(),
        });
        if (gen !== generation.current) return;
        if (outcome.kind === 'widen') {
          setZoom(outcome.zoom);
          return;
        }
        lastImport.current = outcome.importKey;
        if (source.mode === 'device') setQueryNow(outcome.now);
        setData((d) => ({
          ...d,
          ...Object.fromEntries(targets.map((w) => [w.id, seriesForWidget(w.topic_titles, outcome.series)])),
        }));
      } catch (error) {
        console.error('[HistoricalGraphWidgetGrid] Failed to load graph data:', error);
        if (gen !== generation.current) return;
        report.current(withCause("Couldn't load graph data. Try again.", error));
        setData((d) => ({ ...d, ...Object.fromEntries(targets.map((w) => [w.id, {}])) }));
      } finally {
        setLoading((s) => new Set([...s].filter((id) => !targetIds.includes(id))));
      }
    },
    [commands, source, widgets],
  );

  // While device graphs load, the import's progress events say how far the download is.
  const loadingAny = loading.size > 0;
  useEffect(() => {
    if (mode !== 'device' || !loadingAny) {
      setImportDetail(null);
      return;
    }
    let off: (() => void) | null = null;
    let gone = false;
    void listen('trend-server-import-progress', (event) => {
      const progress = readPayload<Record<string, unknown> | null>(event.payload);
      if (progress && typeof progress === 'object') setImportDetail(importProgressText(progress));
    }).then((u) => (gone ? void u() : (off = u)));
    return () => {
      gone = true;
      off?.();
    };
  }, [mode, loadingAny]);

  const rangeKey = range ? `${range.startMs}|${range.endMs}` : '';
  const zoomKey = zoom ? `${zoom.startMs}|${zoom.endMs}` : '';
  useEffect(() => {
    if (editingId) return;
    const previous = last.current;
    const rangeChanged = previous.range !== rangeKey;
    const zoomChanged = previous.zoom !== zoomKey;
    const reset = previous.reset !== resetCounter;
    previous.range = rangeKey;
    previous.reset = resetCounter;
    let activeZoom = zoom;
    if ((rangeChanged || reset) && zoom) {
      activeZoom = null;
      setZoom(null);
    }
    previous.zoom = activeZoom ? zoomKey : '';
    const all = rangeChanged || zoomChanged || reset;
    const empty = widgets.filter((w) => w.topic_titles.length === 0 && !data[w.id]);
    if (empty.length) setData((d) => ({ ...d, ...Object.fromEntries(empty.map((w) => [w.id, {}])) }));
    const targets = widgets.filter(
      (w) => w.topic_titles.length > 0 && (all || loaded.current.get(w.id) !== pointsKey(w)),
    );
    if (targets.length === 0) return;
    if (!range) {
      if (mode === 'device') {
        report.current('Select a date range to load graphs.');
        return;
      }
      void commands
        .getTrendDateRange()
        .then((bounds) => {
          if (!Array.isArray(bounds) || bounds.length < 2) return;
          const window = { startMs: parseLocalDateTime(bounds[0]), endMs: parseLocalDateTime(bounds[1]) };
          if (Number.isNaN(window.startMs) || Number.isNaN(window.endMs)) return;
          return run(targets, window, activeZoom, false);
        })
        .catch((error) => console.error('[HistoricalGraphWidgetGrid] Failed to read the date range:', error));
      return;
    }
    void run(targets, range, activeZoom, zoomChanged && !rangeChanged && !reset);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rangeKey, zoomKey, resetCounter, widgets, editingId, run]);

  // In device mode the shown range ends at the last query's "now".
  const shownRange = useMemo(() => {
    if (!range || mode !== 'device' || queryNow === null) return range;
    return { startMs: range.startMs, endMs: Math.min(range.endMs, queryNow) };
  }, [range, mode, queryNow]);
  const shownZoom = useMemo(() => {
    if (!zoom || !shownRange || mode !== 'device') return zoom;
    if (zoom.startMs >= shownRange.endMs) return null;
    return { startMs: zoom.startMs, endMs: Math.min(zoom.endMs, shownRange.endMs) };
  }, [zoom, shownRange, mode]);

  const onZoom = useCallback(
    (w: ZoomWindow) => setZoom((current) => (current && sameWindow(w, current) ? current : w)),
    [],
  );

  const onLayoutChange = (items: GridItem[]) => {
    let changed = false;
    const next = widgets.map((w) => {
      const item = items.find((i) => i.i === w.id);
      const size = item ? `${item.w}x${item.h}` : w.widgetSize;
      if (size === w.widgetSize) return w;
      changed = true;
      return { ...w, widgetSize: size };
    });
    if (changed) props.setWidgets(next);
  };

  return (
    <WidgetGrid
      widgets={widgets}
      widgetOrder={props.widgetOrder}
      setWidgetOrder={props.setWidgetOrder}
      onLayoutChange={onLayoutChange}
      containerClassName="widget-container historical-widget-grid"
      renderWidget={(w) => (
        <HistoricalGraphWidget
          widgetId={w.id}
          title={w.title}
          points={(w as GraphWidget).topic_titles ?? []}
          series={data[w.id] ?? EMPTY}
          loading={loading.has(w.id)}
          loadingDetail={importDetail}
          breakGaps={props.breakGaps}
          syncZoom={props.syncZoom}
          temperature={props.temperature}
          difference={props.difference}
          zoom={props.syncZoom ? shownZoom : null}
          range={shownRange}
          resetCounter={resetCounter}
          deviceId={device?.deviceId}
          deviceName={device?.name}
          deviceIp={device?.ipAddress}
          interval={props.interval}
          onZoom={onZoom}
          onEdit={props.onEdit}
          onDelete={props.onDelete}
        />
      )}
    />
  );
}

const EMPTY: HistoricalSeries = {};
