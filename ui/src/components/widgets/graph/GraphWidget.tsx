import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useToastContext } from '../../../lib/toasts/toast-context';
import { findPointByTitle } from '../../../lib/catalogue';
import type { DeviceRecord } from '../../../lib/groups/records';
import { mergeWidgetSeries, seriesInUserUnit, type SeriesMap } from '../../../lib/monitoring/graph-data';
import { temperatureSymbol } from '../../../lib/live';
import { useDisplayClock } from '../../../lib/live/display-clock';
import { TopicValueStore } from '../../../lib/live/topic-values';
import type { YRange } from '../../../lib/monitoring/graph-scale';
import {
  readGraphViewState,
  writeGraphViewState,
  type GraphViewState,
} from '../../../lib/monitoring/graph-view-state';
import { lookupStatusCode } from '../../../lib/monitoring/status-codes';
import { pointsForTitles } from '../../../lib/monitoring/topic-sets';
import { storePopoutRecord } from '../../../lib/popout/popout-names';
import { usePopoutHistory, usePopouts } from '../../../lib/popout/PopoutProvider';
import { useUserPreferences } from '../../../lib/preferences/UserPreferencesProvider';
import { fixedSeries, isFaultGap, Series, type SeriesSource } from '../../../lib/samples';
import { GraphStatusKey } from '../GraphStatusKey';
import { WidgetConfigModal } from '../WidgetConfigModal';
import { WidgetHeader } from '../WidgetHeader';
import { seriesColour } from './graph-colours';
import { GraphLegend, legendValueText, type LegendEntry } from './GraphLegend';
import { LiveChart, type ChartSeries } from './live-chart';
import { useChartTheme } from './useChartTheme';
import {
  PAGE_STATUS_KEY_TRIGGER,
  requestStatusKeyFocus,
  STATUS_KEY_OPEN_CODE_EVENT,
} from './status-key-events';
import './graph.css';

// Trends up to ten points of one unit over the last hour (see LiveChart for the chart).
// The graph follows its series itself: a change of them is drawn on the chart and in the
// legend's values without a render, and renders the widget only when the legend changes
// shape (a fault shown or gone, the first samples).

export interface GraphWidgetProps {
  widgetIndex: string;
  title?: string;
  topicTitles: string[];
  /** The series to draw (captured on the main page, kept growing in a pop-out). */
  series?: SeriesSource;
  /** The values handed to a pop-out with the graph, read when it opens. */
  readSharedValues?: () => Readonly<Record<string, string | undefined>>;
  onSave?: (widgetId: string, values: { title: string; topic_titles: string[] }) => void;
  onDelete?: (widgetId: string) => void;
  device?: DeviceRecord;
  deviceName?: string;
  deviceIp?: string;
  minimalHeader?: boolean;
  isInPopout?: boolean;
  customYRange?: YRange | null;
  use24h?: boolean;
  unitSymbol?: string;
}

const TICK_MS = 1000;
const OVERLAY_FADE_MS = 300;
const OVERLAY_GIVE_UP_MS = 5000;
const NO_SERIES = fixedSeries({});

/** What the legend renders beyond its values: each entry's fault, and whether any sample is there. */
interface LegendShape {
  /** Status code of each title whose latest sample is a fault. */
  faults: Readonly<Record<string, string>>;
  hasSamples: boolean;
}
const NO_SHAPE: LegendShape = { faults: {}, hasSamples: false };
const shapeKey = (shape: LegendShape) => JSON.stringify(shape);

function useOpenStatusCode(enabled: boolean) {
  const [code, setCode] = useState<string | null>(null);
  useEffect(() => {
    if (!enabled) return;
    const on = (e: Event) => setCode((e as CustomEvent<string | null>).detail ?? null);
    window.addEventListener(STATUS_KEY_OPEN_CODE_EVENT, on);
    return () => window.removeEventListener(STATUS_KEY_OPEN_CODE_EVENT, on);
  }, [enabled]);
  return code;
}

function GraphWidgetView(props: GraphWidgetProps) {
  const { widgetIndex: widgetId, topicTitles, device, isInPopout = false, minimalHeader } = props;
  const title = props.title ?? 'Graph';
  const deviceId = device?.id ?? '';
  const { preferences } = useUserPreferences();
  const celsius = preferences.temperatureUnit === 'C';
  const use24h = props.use24h ?? preferences.timeFormat === '24';
  const tooltips = preferences.showTooltips;
  const theme = useChartTheme();
  const toasts = useToastContext();
  const popouts = usePopouts();
  const history = usePopoutHistory();
  const [view, setView] = useState<GraphViewState>(() => readGraphViewState(deviceId, widgetId));
  const [editing, setEditing] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const [preview, setPreview] = useState<{ text: string; tooShort: boolean; x: number } | null>(null);
  const [overlay, setOverlay] = useState<'shown' | 'fading' | 'gone'>('shown');
  const [keyCode, setKeyCode] = useState<string | null>(null);
  const pageCode = useOpenStatusCode(!isInPopout);
  const plotArea = useRef<HTMLDivElement>(null);
  const chart = useRef<LiveChart | null>(null);
  const accumulated = useRef<{ key: string; series: SeriesMap }>({ key: '', series: {} });
  const failed = useRef(false);

  const points = useMemo(() => pointsForTitles(topicTitles), [topicTitles]);
  const titles = useMemo(
    () => topicTitles.map((t) => findPointByTitle(t)?.title).filter((t): t is string => !!t),
    [topicTitles],
  );
  const uniqueTitles = useMemo(() => [...new Set(titles)], [titles]);
  const customYRange = props.customYRange ?? view.customYRange;

  const saveView = useCallback(
    (next: Partial<GraphViewState>) =>
      setView((current) => {
        const state = { ...current, ...next };
        writeGraphViewState(deviceId, widgetId, state);
        return state;
      }),
    [deviceId, widgetId],
  );

  const source = props.series ?? NO_SERIES;
  const clock = useDisplayClock();
  // The merged series, kept outside React: the chart and the legend's values are drawn
  // from them as they change.
  const seriesRef = useRef<SeriesMap>({});
  const merged = useRef<{ session: unknown; historyVersion: number }>({ session: null, historyVersion: -1 });
  const historyVersion = useRef(0);
  const mergeSeries = useCallback(() => {
    const session = source.read();
    const key = `${deviceId}\0${widgetId}`;
    if (accumulated.current.key !== key) accumulated.current = { key, series: {} };
    const inputs = merged.current;
    if (inputs.session === session && inputs.historyVersion === historyVersion.current) return;
    merged.current = { session, historyVersion: historyVersion.current };
    const past = !isInPopout && deviceId ? history.getHistory(widgetId, deviceId) : null;
    const next = mergeWidgetSeries(
      session,
      past && Object.keys(past).length ? past : null,
      accumulated.current.series,
      Date.now(),
    );
    accumulated.current.series = next;
    seriesRef.current = next;
  }, [source, history, isInPopout, widgetId, deviceId]);

  const pointOf = useCallback((t: string) => points.find((p) => p.title === t), [points]);
  const chartSeries = useMemo<ChartSeries[]>(
    () =>
      uniqueTitles.map((t, n) => {
        const point = pointOf(t);
        return {
          title: t,
          colour: seriesColour(n, theme),
          decimals: point?.decimals ?? 1,
          ...seriesInUserUnit(point, celsius),
        };
      }),
    [uniqueTitles, pointOf, theme, celsius],
  );

  // The chart, rebuilt when what it draws with changes.
  const hasSize = useRef(false);
  const [sized, setSized] = useState(false);
  useEffect(() => {
    const area = plotArea.current;
    if (!area || uniqueTitles.length === 0 || !sized) return;
    let made: LiveChart;
    try {
      made = new LiveChart(
        area,
        {
          series: chartSeries,
          theme,
          use24h,
          tooltips,
          onZoom: (range) => saveView({ zoomRange: range }),
          onHint: setHint,
          onPreview: setPreview,
        },
        { width: area.clientWidth, height: area.clientHeight },
        readGraphViewState(deviceId, widgetId).zoomRange,
        readGraphViewState(deviceId, widgetId).inactiveSeries,
      );
    } catch (error) {
      console.error('[GraphWidget] Failed to create chart:', error);
      return;
    }
    chart.current = made;
    made.setCustomRange(props.customYRange ?? readGraphViewState(deviceId, widgetId).customYRange);
    made.update(seriesRef.current, Date.now());
    const remeasure = () => made.resize(area.clientWidth, area.clientHeight);
    const timers = [0, 10, 50, 100, 300, 500].map((ms) => setTimeout(remeasure, ms));
    const frame = requestAnimationFrame(remeasure);
    return () => {
      timers.forEach(clearTimeout);
      cancelAnimationFrame(frame);
      made.destroy();
      if (chart.current === made) chart.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chartSeries, theme, use24h, tooltips, deviceId, widgetId, sized]);

  // Size changes of more than 5 px, coalesced to one frame. The width is kept for the
  // drawing below, which then needs no layout of its own.
  const areaWidth = useRef(0);
  useEffect(() => {
    const area = plotArea.current;
    if (!area) return;
    let last = { w: 0, h: 0 };
    let frame = 0;
    const observer = new ResizeObserver(() => {
      const w = area.clientWidth;
      const h = area.clientHeight;
      areaWidth.current = w;
      if (w > 0 && h > 0 && !hasSize.current) {
        hasSize.current = true;
        setSized(true);
      }
      if (Math.abs(w - last.w) <= 5 && Math.abs(h - last.h) <= 5) return;
      last = { w, h };
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => chart.current?.resize(w, h));
    });
    observer.observe(area);
    return () => {
      observer.disconnect();
      cancelAnimationFrame(frame);
    };
  }, []);

  useEffect(() => chart.current?.setCustomRange(customYRange ?? null), [customYRange]);
  useEffect(() => chart.current?.setHidden(view.inactiveSeries), [view.inactiveSeries]);

  // Drawn when it would show something new (see LiveChart.isRedrawDue): new samples as
  // they arrive, in the frame that shows them in the legend, and once a second a window
  // that goes on following live after its data stopped.
  const lastDrawn = useRef<SeriesMap | null>(null);
  const drawIfDue = useCallback(
    (slackMs: number) => {
      const c = chart.current;
      if (!c || document.hidden || areaWidth.current === 0) return;
      const same = lastDrawn.current === seriesRef.current;
      if (same && !c.isFollowing && !c.hasOpenFault()) return;
      if (!c.isRedrawDue(seriesRef.current, Date.now(), slackMs)) return;
      try {
        c.update(seriesRef.current, Date.now());
        lastDrawn.current = seriesRef.current;
        failed.current = false;
      } catch (error) {
        console.error('[GraphWidget] Failed to render graph:', error);
        if (!failed.current)
          toasts.showError('Unable to update graph. Previous plotted data has been preserved.');
        failed.current = true;
      }
    },
    [toasts],
  );
  useEffect(() => {
    if (uniqueTitles.length === 0) return;
    const timer = setInterval(() => drawIfDue(TICK_MS), TICK_MS);
    const onVisible = () => !document.hidden && drawIfDue(0);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [uniqueTitles.length, drawIfDue]);

  // The legend: its entries render with the widget; their values are texts of their own.
  const [legendValues] = useState(() => new TopicValueStore());
  const [legendShape, setLegendShape] = useState<LegendShape>(NO_SHAPE);
  const shownShape = useRef(shapeKey(NO_SHAPE));
  const legendPoints = useMemo(
    () =>
      points
        .filter((p) => uniqueTitles.includes(p.title))
        .map((point) => ({ point, n: uniqueTitles.indexOf(point.title) })),
    [points, uniqueTitles],
  );
  const showSeries = useCallback(() => {
    const series = seriesRef.current;
    if (uniqueTitles.length > 0) drawIfDue(0);
    const texts: Record<string, string> = {};
    const faults: Record<string, string> = {};
    for (const { point, n } of legendPoints) {
      const latest = series[point.title]?.at(-1);
      const display = chartSeries[n];
      texts[point.title] = legendValueText(latest, point, display.toDisplay, display.unit);
      if (latest && isFaultGap(latest)) faults[point.title] = latest.statusCode ?? 'unknown';
    }
    legendValues.replace(texts);
    const shape = { faults, hasSamples: uniqueTitles.some((t) => (series[t]?.length ?? 0) > 0) };
    const key = shapeKey(shape);
    if (key === shownShape.current) return;
    shownShape.current = key;
    setLegendShape(shape);
  }, [uniqueTitles, drawIfDue, legendPoints, chartSeries, legendValues]);

  // Followed from the series and the pop-out history (which wakes on the display clock, as
  // the live values do, so that a batch's changes of both are drawn once).
  useLayoutEffect(() => {
    const refresh = () => {
      mergeSeries();
      showSeries();
    };
    // Whatever the follow changed with (unit, widget, source) merges again at once.
    merged.current = { session: null, historyVersion: -1 };
    refresh();
    const offSeries = source.subscribe(refresh);
    const offHistory =
      !isInPopout && deviceId
        ? history.subscribe(widgetId, deviceId, () => {
            historyVersion.current++;
            clock.request(refresh);
          })
        : () => {};
    return () => {
      offSeries();
      offHistory();
    };
  }, [source, history, clock, isInPopout, widgetId, deviceId, mergeSeries, showSeries]);

  // A change of titles returns to following live.
  const titlesKey = uniqueTitles.join('\n');
  const firstTitles = useRef(titlesKey);
  useEffect(() => {
    if (firstTitles.current === titlesKey) return;
    firstTitles.current = titlesKey;
    saveView({ zoomRange: null });
  }, [titlesKey, saveView]);

  const hasSamples = legendShape.hasSamples;
  // Each step keeps its own timer: the fade's end is set once the overlay is fading, so
  // that the change to fading does not cancel it.
  useEffect(() => {
    if (overlay === 'gone') return;
    if (overlay === 'shown' && hasSamples) {
      setOverlay('fading');
      return;
    }
    const timer = setTimeout(
      () => setOverlay('gone'),
      overlay === 'fading' ? OVERLAY_FADE_MS : OVERLAY_GIVE_UP_MS,
    );
    return () => clearTimeout(timer);
  }, [hasSamples, overlay]);

  const legend: LegendEntry[] = useMemo(
    () =>
      legendPoints.map(({ point, n }) => {
        const code = legendShape.faults[point.title];
        return {
          title: point.title,
          point,
          colour: seriesColour(n, theme),
          fault: code === undefined ? null : lookupStatusCode(code),
        };
      }),
    [legendPoints, legendShape, theme],
  );
  const activeCodes = Object.values(legendShape.faults);
  const ownTrigger = `graph-status-key-${widgetId}`;
  const [focus, setFocus] = useState<{ code: string; requestId: number } | null>(null);

  const popOut = () => {
    if (uniqueTitles.length === 0) {
      toasts.showError('Add at least one data point to this graph before opening a popout.');
      return;
    }
    const series = seriesRef.current;
    if (!uniqueTitles.some((t) => (series[t]?.length ?? 0) > 0)) {
      toasts.showError(
        'No data points to display yet — wait for the graph to receive data before opening a popout.',
      );
      return;
    }
    if (deviceId) {
      history.register({
        widgetId,
        deviceId,
        topics: points.map((p) => ({ title: p.title, topic: p.topic, topicJsonKey: p.topicJsonKey })),
      });
    }
    const past: SeriesMap = deviceId ? history.getHistory(widgetId, deviceId) : {};
    const handOver: SeriesMap = {};
    for (const t of uniqueTitles) {
      const own = series[t];
      handOver[t] = own && own.length ? own : (past[t] ?? Series.EMPTY);
    }
    const config = {
      title,
      topic_titles: topicTitles,
      deviceId: deviceId || undefined,
      customYRange: customYRange ?? null,
      initialTopicValues: props.readSharedValues?.() ?? {},
      is24hrFormat: use24h,
      // The shared values are in the user's unit; the pop-out reads them back by it.
      unitSymbol: temperatureSymbol(celsius),
    };
    storePopoutRecord(
      'graph',
      widgetId,
      deviceId || undefined,
      { ...config, sessionData: handOver },
      'graph',
    );
    void popouts?.openWidgetPopup({
      widgetId,
      type: 'graph',
      sessionData: handOver,
      deviceId: deviceId || undefined,
      title,
      unitName: device?.name,
      unitAddress: device?.ip_address,
      config,
    });
  };

  return (
    <div className={`graph-widget${minimalHeader ? ' graph-popout' : ''}`}>
      <WidgetHeader
        title={title}
        minimalHeader={minimalHeader}
        isInPopout={isInPopout}
        deviceName={props.deviceName}
        deviceIp={props.deviceIp}
        onEdit={props.onSave ? () => setEditing(true) : undefined}
        onDelete={props.onDelete && widgetId ? () => props.onDelete!(widgetId) : undefined}
        onPopOut={!isInPopout && popouts ? popOut : undefined}
        customYRange={customYRange}
        onSetCustomYRange={(min, max) => saveView({ customYRange: { min, max } })}
        onClearCustomYRange={() => saveView({ customYRange: null })}
        onResetZoom={() => chart.current?.resetLive()}
        extraActions={
          isInPopout ? (
            <GraphStatusKey
              triggerId={ownTrigger}
              activeCodes={activeCodes}
              focusRequest={focus}
              onSelectedCodeChange={setKeyCode}
            />
          ) : undefined
        }
      />
      <div className="graph-plot" ref={plotArea}>
        {preview && (
          <span
            className={`graph-zoom-drag-preview${preview.tooShort ? ' graph-zoom-drag-preview--too-short' : ''}`}
            style={{ left: preview.x }}
          >
            {preview.text}
          </span>
        )}
        {overlay !== 'gone' && (
          <div className={`graph-loading${overlay === 'fading' ? ' graph-loading--fading' : ''}`}>
            Loading data...
          </div>
        )}
      </div>
      <div className="graph-zoom-hint" role="status">
        {hint}
      </div>
      <GraphLegend
        entries={legend}
        values={legendValues}
        hidden={view.inactiveSeries}
        onToggle={(t) =>
          saveView({
            inactiveSeries: view.inactiveSeries.includes(t)
              ? view.inactiveSeries.filter((x) => x !== t)
              : [...view.inactiveSeries, t],
          })
        }
        onHover={(t) => chart.current?.emphasise(t)}
        onBadge={(code) => {
          if (isInPopout) setFocus((f) => ({ code, requestId: (f?.requestId ?? 0) + 1 }));
          else requestStatusKeyFocus(code);
        }}
        openCode={isInPopout ? keyCode : pageCode}
        triggerId={isInPopout ? ownTrigger : PAGE_STATUS_KEY_TRIGGER}
      />
      {editing && (
        <WidgetConfigModal
          type="graph"
          mode="edit"
          initialValues={{ title, topic_titles: topicTitles }}
          onSubmit={(values) => {
            props.onSave?.(widgetId, { title: values.title, topic_titles: values.topic_titles });
            setEditing(false);
          }}
          onCancel={() => setEditing(false)}
        />
      )}
    </div>
  );
}

// A graph redraws from its series only, so a new callback (the reader of the values it
// hands on to a pop-out, a save or delete) does not re-render it.
const IGNORED: ReadonlySet<string> = new Set<keyof GraphWidgetProps>([
  'readSharedValues',
  'onSave',
  'onDelete',
]);
function sameDrawing(a: GraphWidgetProps, b: GraphWidgetProps) {
  const x = a as unknown as Record<string, unknown>;
  const y = b as unknown as Record<string, unknown>;
  for (const k in x) if (!IGNORED.has(k) && x[k] !== y[k]) return false;
  for (const k in y) if (!IGNORED.has(k) && !(k in x) && y[k] !== undefined) return false;
  return true;
}
export const GraphWidget = memo(GraphWidgetView, sameDrawing);
