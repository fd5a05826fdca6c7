import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { useChartTheme } from '../graph/useChartTheme';
import { WidgetHeader } from '../WidgetHeader';
import { temperatureSymbol } from '../../../lib/live';
import { columnsInUserUnit } from '../../../lib/monitoring/graph-data';
import { usePopouts } from '../../../lib/popout/PopoutProvider';
import { useUserPreferences } from '../../../lib/preferences/UserPreferencesProvider';
import { HistoricalChart, historicalColour, type MarkedInterval } from './historical-chart';
import { HISTORICAL_POPOUT_TYPE, historicalPopoutId, historicalQueryRecord } from './historical-popout';
import type { HistoricalSeries, ZoomWindow } from './historical-series';
import './historical-graph.css';

// One graph of the Trend Logs page, or of its pop-out window: its header, the chart, a
// legend that hides series, the marked notification and the loading overlay (shown once
// a load has lasted 50 ms).

export interface HistoricalGraphWidgetProps {
  widgetId: string;
  title: string;
  points: readonly string[];
  series: HistoricalSeries;
  loading: boolean;
  /** What the back end reports of the load while it runs (a device import's chunks). */
  loadingDetail?: string | null;
  breakGaps: boolean;
  syncZoom: boolean;
  temperature: readonly string[];
  difference: readonly string[];
  /** The shared zoom window (sync on), else none. */
  zoom: ZoomWindow | null;
  /** The window the graph shows without zoom: the date range. */
  range: ZoomWindow | null;
  resetCounter: number;
  /** Device mode: the unit whose trend logs are shown. */
  deviceId?: string;
  deviceName?: string;
  deviceIp?: string;
  /** The notification marked on the graph, or none. */
  interval?: MarkedInterval | null;
  onZoom: (window: ZoomWindow) => void;
  onEdit?: (widgetId: string) => void;
  onDelete?: (widgetId: string) => void;
  /** In a pop-out window: a minimal header and the display settings handed over. */
  isInPopout?: boolean;
  initialYRange?: { min: number; max: number } | null;
  displayInCelsius?: boolean;
  use24HourTime?: boolean;
  hideTooltip?: boolean;
}

const OVERLAY_DELAY_MS = 50;

function HistoricalGraphWidgetView(props: HistoricalGraphWidgetProps) {
  const { widgetId, points, series, zoom, range, syncZoom, resetCounter } = props;
  const { isInPopout = false } = props;
  const { preferences } = useUserPreferences();
  const celsius = props.displayInCelsius ?? preferences.temperatureUnit === 'C';
  const use24h = props.use24HourTime ?? preferences.timeFormat === '24';
  const tooltips = props.hideTooltip === undefined ? preferences.showTooltips : !props.hideTooltip;
  const theme = useChartTheme();
  const holdLast = Boolean(props.deviceId || props.deviceIp);
  const popouts = usePopouts();
  const area = useRef<HTMLDivElement>(null);
  const chart = useRef<HistoricalChart | null>(null);
  const [hidden, setHidden] = useState<string[]>([]);
  const [customY, setCustomY] = useState<{ min: number; max: number } | null>(props.initialYRange ?? null);
  const [ownZoom, setOwnZoom] = useState<ZoomWindow | null>(null);
  const [overlay, setOverlay] = useState(false);
  const names = useMemo(() => [...new Set(points)], [points]);
  const namesKey = names.join('\n');
  const tempKey = `${props.temperature.join('\n')}|${props.difference.join('\n')}`;
  const shown = syncZoom ? zoom : ownZoom;
  const interval = props.interval ?? null;
  const latest = useRef({ series, shown: shown ?? range, interval });
  latest.current = { series, shown: shown ?? range, interval };
  const onZoom = useRef(props.onZoom);
  onZoom.current = props.onZoom;
  const sync = useRef(syncZoom);
  sync.current = syncZoom;

  useEffect(() => {
    if (!props.loading) {
      setOverlay(false);
      return;
    }
    const timer = setTimeout(() => setOverlay(true), OVERLAY_DELAY_MS);
    return () => clearTimeout(timer);
  }, [props.loading]);

  useEffect(() => setOwnZoom(null), [resetCounter, range]);

  useEffect(() => {
    const el = area.current;
    if (!el || names.length === 0) return;
    const temperature = new Set(props.temperature);
    const difference = new Set(props.difference);
    let made: HistoricalChart;
    try {
      made = new HistoricalChart(
        el,
        {
          names,
          theme,
          use24h,
          tooltips,
          breakGaps: props.breakGaps,
          // A unit records on change, so its last value holds; an imported file just ends.
          holdLast,
          temperature,
          unitSymbol: temperatureSymbol(celsius),
          convert: columnsInUserUnit(temperature, difference, celsius),
          onZoom: (w) => (sync.current ? onZoom.current(w) : setOwnZoom(w)),
        },
        { width: el.clientWidth, height: el.clientHeight },
        [],
      );
    } catch (error) {
      console.error('[HistoricalGraphWidget] Failed to create chart:', error);
      return;
    }
    chart.current = made;
    made.setData(latest.current.series, latest.current.shown);
    made.markInterval(latest.current.interval);
    const observer = new ResizeObserver(() => made.resize(el.clientWidth, el.clientHeight));
    observer.observe(el);
    return () => {
      observer.disconnect();
      made.destroy();
      if (chart.current === made) chart.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [namesKey, theme, use24h, tooltips, props.breakGaps, holdLast, celsius, tempKey]);

  useEffect(() => chart.current?.setData(series, shown ?? range), [series, shown, range]);
  useEffect(() => chart.current?.setHidden(hidden), [hidden]);
  useEffect(() => chart.current?.setCustomRange(customY), [customY]);
  const intervalKey = interval ? `${interval.level}|${interval.setMs}|${interval.resetMs}` : '';
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => chart.current?.markInterval(interval), [intervalKey]);

  const popOut = () => {
    const record = historicalQueryRecord({
      title: props.title,
      columnNames: names,
      range,
      deviceId: props.deviceId,
      ipAddress: props.deviceIp,
      customYRange: customY,
      breakLargeGaps: props.breakGaps,
      displayInCelsius: celsius,
      use24HourTime: use24h,
      hideTooltip: !tooltips,
      temperatureColumns: props.temperature,
      temperatureDifferenceColumns: props.difference,
    });
    void popouts?.openWidgetPopup({
      widgetId: historicalPopoutId(widgetId, props.deviceId, props.deviceIp),
      type: HISTORICAL_POPOUT_TYPE,
      sessionData: record,
      title: props.title,
      unitName: props.deviceName,
      unitAddress: props.deviceIp,
      config: record,
    });
  };

  return (
    <div className="graph-widget historical-graph-widget">
      <WidgetHeader
        title={props.title}
        minimalHeader={isInPopout}
        isInPopout={isInPopout}
        deviceName={props.deviceName}
        deviceIp={props.deviceIp}
        onEdit={props.onEdit && (() => props.onEdit!(widgetId))}
        onDelete={props.onDelete && (() => props.onDelete!(widgetId))}
        onPopOut={!isInPopout && popouts && names.length > 0 ? popOut : undefined}
        customYRange={customY}
        onSetCustomYRange={(min, max) => setCustomY({ min, max })}
        onClearCustomYRange={() => setCustomY(null)}
        onResetZoom={syncZoom && !isInPopout ? undefined : () => setOwnZoom(null)}
      />
      {names.length === 0 ? (
        <div className="historical-graph-empty">
          <p className="font-14-medium">No data selected</p>
          <p className="font-12-regular">Click the edit icon to select data</p>
        </div>
      ) : (
        <>
          <div className="graph-plot" ref={area} data-testid={`historical-plot-${widgetId}`}>
            {overlay && (
              <div className="graph-loading" role="status">
                Loading data...
                {props.loadingDetail && <span className="graph-loading-detail">{props.loadingDetail}</span>}
              </div>
            )}
          </div>
          <ul className="historical-legend" aria-label="Legend">
            {names.map((name, n) => (
              <li key={name}>
                <button
                  type="button"
                  aria-pressed={!hidden.includes(name)}
                  style={{ opacity: hidden.includes(name) ? 0.3 : 1 }}
                  onClick={() =>
                    setHidden((h) => (h.includes(name) ? h.filter((x) => x !== name) : [...h, name]))
                  }
                >
                  <span
                    className="historical-legend-swatch"
                    style={{ background: historicalColour(n, theme) }}
                  />
                  {name}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export const HistoricalGraphWidget = memo(HistoricalGraphWidgetView);
