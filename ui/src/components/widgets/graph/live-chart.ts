import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import {
  buildFaultIntervals,
  faultValueAt,
  intervalAt,
  type FaultInterval,
} from '../../../lib/monitoring/fault-intervals';
import {
  alignSeries,
  onlyExtended,
  yExtent,
  type AlignedData,
  type SeriesMap,
} from '../../../lib/monitoring/graph-data';
import {
  autoRange,
  leftPadding,
  yTickLabels,
  yTicks,
  type YRange,
} from '../../../lib/monitoring/graph-scale';
import {
  durationText,
  LIVE_WINDOW_MS,
  liveTicks,
  MIN_ZOOM_MS,
  relativeLabel,
  tooltipTime,
  zoomedLabels,
  zoomedTicks,
  type TimeRange,
} from '../../../lib/monitoring/graph-time';
import { lookupStatusCode } from '../../../lib/monitoring/status-codes';
import { Series } from '../../../lib/samples';
import { drawBands, drawFaultOverlay, type FaultLayer } from './fault-drawing';
import { readChartColours, type ChartColours, type Theme } from './graph-colours';
import { GraphTooltip, type TooltipRow } from './graph-tooltip';

// One live graph on a canvas: uPlot draws the series and axes; the time window, zoom,
// Y range, ticks, tooltip and fault intervals are ours.

export interface ChartSeries {
  title: string;
  colour: string;
  unit: string;
  decimals: number;
  /** Fahrenheit to the display unit where the point is a temperature. */
  toDisplay: (value: number) => number;
}

export interface LiveChartOptions {
  series: ChartSeries[];
  theme: Theme;
  use24h: boolean;
  tooltips: boolean;
  /** A zoom or a return to live; null is following live. */
  onZoom: (range: TimeRange | null) => void;
  onHint: (text: string | null) => void;
  onPreview: (preview: { text: string; tooShort: boolean; x: number } | null) => void;
}

const DRAG_THRESHOLD_PX = 4;
const RIGHT_SNAP_PX = 12;
const HINT_MS = 2500;
const DEFER_Y_MS = 500;

export class LiveChart {
  readonly plot: uPlot;
  private colours: ChartColours;
  private tooltip: GraphTooltip | null;
  private following = true;
  private window: TimeRange;
  private custom: YRange | null = null;
  private yRange: YRange = { min: 0, max: 100 };
  private pendingY: YRange | null = null;
  private resizedAt = 0;
  private visible: boolean[];
  private faults: FaultInterval[][] = [];
  private data: AlignedData = { times: [], columns: [] };
  private lastSeries: SeriesMap = {};
  private drawn: { endMs: number; series: SeriesMap } | null = null;
  private drag: { x: number; t: number } | null = null;
  private hintTimer: ReturnType<typeof setTimeout> | null = null;
  private detach: (() => void)[] = [];
  private readonly toDisplay: Map<string, (value: number) => number>;
  private readonly displayValue = (title: string, value: number) => this.toDisplay.get(title)!(value);

  constructor(
    target: HTMLElement,
    private readonly options: LiveChartOptions,
    size: { width: number; height: number },
    zoom: TimeRange | null,
    hidden: readonly string[],
  ) {
    this.colours = readChartColours();
    this.toDisplay = new Map();
    for (const s of options.series)
      if (!this.toDisplay.has(s.title)) this.toDisplay.set(s.title, s.toDisplay);
    this.visible = options.series.map((s) => !hidden.includes(s.title));
    const now = Date.now();
    this.window = zoom ?? { startMs: now - LIVE_WINDOW_MS, endMs: now };
    this.following = !zoom;
    this.tooltip = options.tooltips ? new GraphTooltip() : null;
    this.plot = new uPlot(
      this.plotOptions(size),
      [[], ...options.series.map(() => [])] as uPlot.AlignedData,
      target,
    );
    this.bindPointer();
  }

  get isFollowing() {
    return this.following;
  }

  get currentWindow() {
    return this.window;
  }

  /**
   * Whether drawing `series` at `now` would show anything new. Following live, samples
   * added at the right edge and the window's slide change the plot only once the window
   * has moved by one of its pixels (an hour over 640 pixels is 5.6 s a pixel), or
   * `slackMs` later; any other change of the series shows at once. A zoomed window always is.
   */
  isRedrawDue(series: SeriesMap, now: number, slackMs = 0): boolean {
    const width = this.plot.bbox.width;
    if (!this.following || this.drag || !this.drawn || !(width > 0)) return true;
    if (!onlyExtended(this.drawn.series, series)) return true;
    return now - this.drawn.endMs >= LIVE_WINDOW_MS / width + slackMs;
  }

  /** Lays the series on the window; following live moves the window to now. */
  update(series: SeriesMap, now: number) {
    if (this.following && !this.drag) this.window = { startMs: now - LIVE_WINDOW_MS, endMs: now };
    this.lastSeries = series;
    this.drawn = { endMs: this.window.endMs, series };
    const { series: defs } = this.options;
    this.faults = defs.map((s) => buildFaultIntervals(series[s.title] ?? Series.EMPTY, s.toDisplay));
    this.data = alignSeries(
      defs.map((s) => s.title),
      series,
      this.window,
      this.displayValue,
    );
    const auto = autoRange(yExtent(this.data, this.visible, this.faults));
    const deferring = Date.now() - this.resizedAt < DEFER_Y_MS;
    if (this.custom) this.yRange = this.custom;
    else if (deferring) this.pendingY = auto;
    else this.yRange = auto;
    const u = this.plot;
    u.batch(() => {
      u.setData([this.data.times, ...this.data.columns] as uPlot.AlignedData, false);
      u.setScale('x', { min: this.window.startMs, max: this.window.endMs });
      u.setScale('y', { ...this.yRange });
    });
  }

  hasOpenFault() {
    return this.faults.some((list) => list.some((i) => i.endMs === null));
  }

  setCustomRange(range: YRange | null) {
    this.custom = range;
    this.update(this.lastSeries, Date.now());
  }

  setHidden(hidden: readonly string[]) {
    this.visible = this.options.series.map((s) => !hidden.includes(s.title));
    this.visible.forEach((show, n) => this.plot.setSeries(n + 1, { show }));
    this.update(this.lastSeries, Date.now());
  }

  emphasise(title: string | null) {
    this.options.series.forEach((s, n) => {
      const series = this.plot.series[n + 1];
      const base = this.options.theme === 'dark' ? 2.5 : 2;
      series.width = title === s.title ? 3 : base;
      series.alpha = title === s.title ? 0.9 : this.visible[n] ? 1 : 0.25;
    });
    this.plot.redraw(false);
  }

  resetLive() {
    this.following = true;
    this.options.onZoom(null);
    this.update(this.lastSeries, Date.now());
  }

  resize(width: number, height: number) {
    this.resizedAt = Date.now();
    this.plot.setSize({ width: Math.max(50, width), height: Math.max(50, height) });
    setTimeout(() => {
      if (Date.now() - this.resizedAt < DEFER_Y_MS || !this.pendingY || this.custom) return;
      this.yRange = this.pendingY;
      this.pendingY = null;
      this.plot.setScale('y', { ...this.yRange });
    }, DEFER_Y_MS + 10);
  }

  destroy() {
    this.detach.forEach((off) => off());
    if (this.hintTimer) clearTimeout(this.hintTimer);
    this.tooltip?.dispose();
    this.plot.destroy();
  }

  private layer(): FaultLayer {
    return {
      intervals: this.faults,
      visible: this.visible,
      colours: this.options.series.map((s) => s.colour),
      now: Date.now(),
    };
  }

  private plotOptions(size: { width: number; height: number }): uPlot.Options {
    const width = this.options.theme === 'dark' ? 2.5 : 2;
    const font = "bold 12px 'Inter', sans-serif";
    return {
      width: Math.max(50, size.width),
      height: Math.max(50, size.height),
      ms: 1,
      legend: { show: false },
      padding: [8, 24, 20, null],
      cursor: {
        drag: { x: true, y: false, setScale: false },
        points: { size: 6, width: 2, fill: '#fff' },
        bind: { dblclick: () => null },
        dataIdx: (_u, _s, idx) => idx,
      },
      select: { show: true, left: 0, top: 0, width: 0, height: 0 },
      scales: {
        x: { time: true, auto: false },
        y: { auto: false, range: () => [this.yRange.min, this.yRange.max] },
      },
      series: [
        {},
        ...this.options.series.map((s, n) => ({
          label: s.title,
          stroke: s.colour,
          width,
          show: this.visible[n],
          spanGaps: false,
          points: { show: true, size: 4, filter: (u: uPlot, si: number) => isolatedPoints(u, si) },
        })),
      ],
      axes: [
        {
          stroke: this.colours.label,
          font: "12px 'Inter', sans-serif",
          size: 44,
          gap: 10,
          space: 110,
          grid: { stroke: this.colours.grid, width: 1 },
          ticks: { show: false },
          splits: () =>
            this.following ? liveTicks(this.window) : zoomedTicks(this.window, this.plot?.bbox.width ?? 600),
          values: (_u, splits) =>
            this.following
              ? splits.map((t) => relativeLabel(t, this.window.endMs))
              : zoomedLabels(splits, this.window.endMs - this.window.startMs, this.options.use24h),
        },
        {
          stroke: this.colours.label,
          font,
          size: () => Math.max(40, leftPadding(this.yRange)),
          gap: 8,
          space: 60,
          ticks: { size: 10, width: 1.5, stroke: this.colours.grid },
          grid: { stroke: this.colours.grid, width: 1 },
          splits: () => yTicks(this.yRange, this.custom !== null),
          values: (_u, splits) => yTickLabels(splits),
        },
      ],
      hooks: {
        drawClear: [(u) => drawBands(u, this.layer(), this.colours)],
        draw: [(u) => drawFaultOverlay(u, this.layer(), this.colours)],
        setCursor: [(u) => this.showTooltip(u)],
      },
    };
  }

  private showTooltip(u: uPlot) {
    if (!this.tooltip) return;
    const idx = u.cursor.idx;
    if (idx === null || idx === undefined || u.cursor.left === undefined || u.cursor.left < 0) {
      this.tooltip.hide();
      return;
    }
    const t = this.data.times[idx];
    if (t === undefined) return;
    const rows: TooltipRow[] = this.options.series.map((s, n) => {
      const fault = intervalAt(this.faults[n] ?? [], t);
      const base = {
        title: s.title,
        colour: s.colour,
        unit: s.unit,
        decimals: s.decimals,
        inactive: !this.visible[n],
      };
      if (fault) {
        const info = lookupStatusCode(fault.statusCode);
        return { ...base, value: faultValueAt(fault, t), fault: { code: info.code, short: info.short } };
      }
      return { ...base, value: this.data.columns[n]?.[idx] ?? null };
    });
    const rect = u.over.getBoundingClientRect();
    this.tooltip.show(
      rect.left + (u.cursor.left ?? 0),
      rect.top + (u.cursor.top ?? 0),
      tooltipTime(t, this.options.use24h),
      rows,
    );
  }

  private bindPointer() {
    const over = this.plot.over;
    const on = <K extends keyof HTMLElementEventMap>(
      target: EventTarget,
      name: K,
      fn: (e: HTMLElementEventMap[K]) => void,
    ) => {
      target.addEventListener(name, fn as EventListener);
      this.detach.push(() => target.removeEventListener(name, fn as EventListener));
    };
    const timeAt = (clientX: number) => {
      const rect = over.getBoundingClientRect();
      return this.plot.posToVal(clientX - rect.left, 'x');
    };
    on(over, 'mousedown', (e) => {
      if (e.button !== 0) return;
      this.drag = { x: e.clientX, t: timeAt(e.clientX) };
    });
    on(window, 'mousemove', (e) => {
      if (!this.drag || Math.abs(e.clientX - this.drag.x) < DRAG_THRESHOLD_PX) return;
      const span = Math.abs(timeAt(e.clientX) - this.drag.t);
      const rect = over.getBoundingClientRect();
      this.options.onPreview({
        text: durationText(span),
        tooShort: span < MIN_ZOOM_MS,
        x: (this.drag.x + e.clientX) / 2 - rect.left,
      });
    });
    on(window, 'mouseup', (e) => {
      const drag = this.drag;
      this.drag = null;
      if (!drag) return;
      this.options.onPreview(null);
      const clear = () => this.plot.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
      clear();
      requestAnimationFrame(clear);
      if (Math.abs(e.clientX - drag.x) < DRAG_THRESHOLD_PX) return;
      const rect = over.getBoundingClientRect();
      const end = e.clientX >= rect.right - RIGHT_SNAP_PX ? this.window.endMs : timeAt(e.clientX);
      const [a, b] = [Math.min(drag.t, end), Math.max(drag.t, end)];
      if (b - a < MIN_ZOOM_MS) {
        this.hint('Select at least 10s to zoom');
        return;
      }
      this.applyRange({ startMs: a, endMs: b });
    });
    on(over, 'dblclick', () => this.resetLive());
    on(over, 'mouseleave', () => this.tooltip?.hide());
  }

  private applyRange(range: TimeRange) {
    const span = range.endMs - range.startMs;
    if (!Number.isFinite(span) || span < MIN_ZOOM_MS) return;
    const limited =
      span > LIVE_WINDOW_MS ? { startMs: range.endMs - LIVE_WINDOW_MS, endMs: range.endMs } : range;
    const now = Date.now();
    const live = { startMs: now - LIVE_WINDOW_MS, endMs: now };
    const nearLive =
      Math.abs(limited.startMs - live.startMs) <= 2000 && Math.abs(limited.endMs - live.endMs) <= 2000;
    if (nearLive) {
      this.resetLive();
      return;
    }
    this.following = false;
    this.window = limited;
    this.options.onZoom(limited);
    this.update(this.lastSeries, now);
  }

  private hint(text: string) {
    this.options.onHint(text);
    if (this.hintTimer) clearTimeout(this.hintTimer);
    this.hintTimer = setTimeout(() => this.options.onHint(null), HINT_MS);
  }
}

// A defined value with empty neighbours on both sides is drawn as a point.
function isolatedPoints(u: uPlot, si: number): number[] | null {
  const column = u.data[si] as (number | null)[];
  const out: number[] = [];
  for (let n = 0; n < column.length; n++) {
    if (column[n] !== null && column[n - 1] == null && column[n + 1] == null) out.push(n);
  }
  return out.length ? out : null;
}
