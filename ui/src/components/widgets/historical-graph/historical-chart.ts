import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { GraphTooltip, type TooltipRow } from '../graph/graph-tooltip';
import { clockLabel } from '../../../lib/monitoring/graph-time';
import { shortDate } from '../../../utils/calendar-days';
import {
  alignHistorical,
  historicalYRange,
  MIN_ZOOM_MS,
  sameWindow,
  valueLabel,
  type AlignedSeries,
  type HistoricalSeries,
  type ZoomWindow,
} from './historical-series';

// One historical graph on a canvas: step lines over aligned series, drag-to-zoom on the
// time axis, a tooltip at the cursor and hidden series.

export type ChartTheme = 'light' | 'dark';

const COLOURS: Record<ChartTheme, string[]> = {
  light: ['#3b82f6', '#ef4444', '#10b981', '#f59e0b', '#8b5cf6', '#ec4899', '#14b8a6', '#f97316'],
  dark: ['#60a5fa', '#f87171', '#34d399', '#fbbf24', '#a78bfa', '#f472b6', '#2dd4bf', '#fb923c'],
};
const AXIS = { light: '#52525b', dark: '#71717a' };
const GRID = { light: '#e4e4e7', dark: '#27272a' };

export const historicalColour = (index: number, theme: ChartTheme) => COLOURS[theme][index % 8];

/** A notification marked on the graph: from its set to its reset (open while active). */
export interface MarkedInterval {
  level: 'Warning' | 'Alarm' | 'Fault';
  setMs: number;
  resetMs: number | null;
}

const INTERVAL_COLOUR_VAR: Record<MarkedInterval['level'], string> = {
  Warning: '--orange-200',
  Alarm: '--red-bright',
  Fault: '--fault',
};

const cssColour = (name: string) =>
  getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#f97316';

export interface HistoricalChartOptions {
  names: string[];
  theme: ChartTheme;
  use24h: boolean;
  tooltips: boolean;
  breakGaps: boolean;
  /** Whether a series holds its last value to the window end (a unit's values do). */
  holdLast: boolean;
  temperature: ReadonlySet<string>;
  unitSymbol: string;
  convert: (name: string, v: number) => number;
  /** A settled zoom (rounded outward), to be reported. */
  onZoom: (window: ZoomWindow) => void;
}

const DRAG_PX = 5;
const SETTLE_MS = 300;

/** Time-axis labels: "<Mon> <day>" at midnight, else the clock, with seconds when neighbours share a minute. */
export function timeLabels(ticks: readonly number[], use24h: boolean): string[] {
  const minute = (t: number) => Math.floor(t / 60_000);
  return ticks.map((t, n) => {
    const d = new Date(t);
    if (d.getHours() === 0 && d.getMinutes() === 0 && d.getSeconds() === 0)
      return shortDate(d).replace(/, \d+$/, '');
    const seconds =
      (n > 0 && minute(ticks[n - 1]) === minute(t)) ||
      (n < ticks.length - 1 && minute(ticks[n + 1]) === minute(t));
    return clockLabel(t, use24h, seconds);
  });
}

export class HistoricalChart {
  readonly plot: uPlot;
  private data: AlignedSeries = { times: [], columns: [] };
  private visible: boolean[];
  private custom: { min: number; max: number } | null = null;
  private yRange = { min: 0, max: 10 };
  private window: ZoomWindow | null = null;
  private series: HistoricalSeries = {};
  private tooltip: GraphTooltip | null;
  private frame = 0;
  private settle: ReturnType<typeof setTimeout> | null = null;
  private detach: (() => void)[] = [];
  private interval: MarkedInterval | null = null;

  constructor(
    target: HTMLElement,
    private readonly options: HistoricalChartOptions,
    size: { width: number; height: number },
    hidden: readonly string[],
  ) {
    this.visible = options.names.map((n) => !hidden.includes(n));
    this.tooltip = options.tooltips ? new GraphTooltip() : null;
    this.plot = new uPlot(
      this.plotOptions(size),
      [[], ...options.names.map(() => [])] as uPlot.AlignedData,
      target,
    );
    this.bindPointer();
  }

  /** Lays `series` on `window` (none: the data's own bounds). */
  setData(series: HistoricalSeries, window: ZoomWindow | null) {
    this.series = series;
    this.window = window;
    this.data = alignHistorical(
      this.options.names,
      series,
      window,
      this.options.breakGaps,
      this.options.convert,
      this.options.holdLast,
    );
    this.redraw();
  }

  setWindow(window: ZoomWindow | null) {
    this.setData(this.series, window);
  }

  setCustomRange(range: { min: number; max: number } | null) {
    this.custom = range;
    this.redraw();
  }

  /** The notification to mark, or none. */
  markInterval(interval: MarkedInterval | null) {
    this.interval = interval;
    this.plot.redraw(false);
  }

  setHidden(hidden: readonly string[]) {
    this.visible = this.options.names.map((n) => !hidden.includes(n));
    this.visible.forEach((show, n) => this.plot.setSeries(n + 1, { show }));
    this.redraw();
  }

  resize(width: number, height: number) {
    this.plot.setSize({ width: Math.max(50, width), height: Math.max(50, height) });
  }

  destroy() {
    this.detach.forEach((off) => off());
    if (this.settle) clearTimeout(this.settle);
    cancelAnimationFrame(this.frame);
    this.tooltip?.dispose();
    this.plot.destroy();
  }

  private bounds(): ZoomWindow | null {
    if (this.window) return this.window;
    const t = this.data.times;
    return t.length ? { startMs: t[0], endMs: t[t.length - 1] } : null;
  }

  private redraw() {
    this.yRange = this.custom ?? historicalYRange(this.data.columns, this.visible);
    const b = this.bounds();
    const u = this.plot;
    u.batch(() => {
      u.setData([this.data.times, ...this.data.columns] as uPlot.AlignedData, false);
      if (b) u.setScale('x', { min: b.startMs, max: Math.max(b.endMs, b.startMs + 1) });
      u.setScale('y', { ...this.yRange });
    });
  }

  private plotOptions(size: { width: number; height: number }): uPlot.Options {
    const { theme } = this.options;
    const font = "12px 'Inter', sans-serif";
    return {
      width: Math.max(50, size.width),
      height: Math.max(50, size.height),
      ms: 1,
      legend: { show: false },
      padding: [8, 16, 0, null],
      cursor: {
        drag: { x: true, y: false, setScale: false },
        points: { size: 6, width: 2, fill: '#fff' },
        bind: { dblclick: () => null },
      },
      select: { show: true, left: 0, top: 0, width: 0, height: 0 },
      scales: {
        x: { time: true, auto: false },
        y: { auto: false, range: () => [this.yRange.min, this.yRange.max] },
      },
      series: [
        {},
        ...this.options.names.map((name, n) => ({
          label: name,
          stroke: historicalColour(n, theme),
          width: 2,
          show: this.visible[n],
          spanGaps: !this.options.breakGaps,
          paths: uPlot.paths.stepped!({ align: 1 }),
          points: { show: false },
        })),
      ],
      axes: [
        {
          stroke: AXIS[theme],
          font,
          space: 80,
          grid: { stroke: GRID[theme], width: 1 },
          ticks: { stroke: AXIS[theme] },
          values: (_u, splits) => timeLabels(splits, this.options.use24h),
        },
        {
          stroke: AXIS[theme],
          font,
          space: 40,
          size: 56,
          grid: { stroke: GRID[theme], width: 1 },
          ticks: { stroke: AXIS[theme] },
          values: (_u, splits) => splits.map(valueLabel),
        },
      ],
      hooks: { setCursor: [(u) => this.queueTooltip(u)], draw: [(u) => this.drawInterval(u)] },
    };
  }

  // The span from set to reset at 15 % opacity, dashed lines at the ends inside the plot.
  private drawInterval(u: uPlot) {
    const marked = this.interval;
    if (!marked) return;
    const { min, max } = u.scales.x;
    if (min === undefined || max === undefined) return;
    const end = marked.resetMs ?? max;
    if (end < min || marked.setMs > max) return;
    const colour = cssColour(INTERVAL_COLOUR_VAR[marked.level]);
    const { left, top, width, height } = u.bbox;
    const x = (t: number) => u.valToPos(t, 'x', true);
    const from = Math.max(left, x(Math.max(marked.setMs, min)));
    const to = Math.min(left + width, x(Math.min(end, max)));
    const ctx = u.ctx;
    ctx.save();
    ctx.fillStyle = colour;
    ctx.globalAlpha = 0.15;
    ctx.fillRect(from, top, Math.max(1, to - from), height);
    ctx.globalAlpha = 0.9;
    ctx.strokeStyle = colour;
    ctx.lineWidth = 1.5 * devicePixelRatio;
    ctx.setLineDash([5 * devicePixelRatio, 4 * devicePixelRatio]);
    for (const t of [marked.setMs, marked.resetMs]) {
      if (t === null || t < min || t > max) continue;
      ctx.beginPath();
      ctx.moveTo(x(t), top);
      ctx.lineTo(x(t), top + height);
      ctx.stroke();
    }
    ctx.restore();
  }

  private queueTooltip(u: uPlot) {
    if (!this.tooltip) return;
    cancelAnimationFrame(this.frame);
    this.frame = requestAnimationFrame(() => this.showTooltip(u));
  }

  private showTooltip(u: uPlot) {
    const tooltip = this.tooltip!;
    const left = u.cursor.left ?? -1;
    if (left < 0 || this.dragging) {
      tooltip.hide();
      return;
    }
    const t = u.posToVal(left, 'x');
    const firsts = this.data.columns.map((c) => this.data.times[c.findIndex((v) => v !== null)]);
    if (firsts.every((f) => f === undefined || t < f)) {
      tooltip.hide();
      return;
    }
    let idx = -1;
    for (let i = 0; i < this.data.times.length && this.data.times[i] <= t; i++) idx = i;
    if (idx < 0) return;
    const rows: TooltipRow[] = this.options.names.map((name, n) => {
      let value: number | null = null;
      for (let i = idx; i >= 0 && value === null; i--) value = this.data.columns[n][i];
      return {
        title: name,
        colour: historicalColour(n, this.options.theme),
        value,
        decimals: 2,
        unit: this.options.temperature.has(name) ? this.options.unitSymbol : '',
        inactive: !this.visible[n],
      };
    });
    const at = new Date(this.data.times[idx]);
    const rect = u.over.getBoundingClientRect();
    tooltip.show(
      rect.left + left,
      rect.top + (u.cursor.top ?? 0),
      `${shortDate(at)} ${clockLabel(at.getTime(), this.options.use24h, true)}`,
      rows,
    );
  }

  private dragging = false;

  private bindPointer() {
    const over = this.plot.over;
    const on = <K extends keyof HTMLElementEventMap>(
      el: EventTarget,
      name: K,
      fn: (e: HTMLElementEventMap[K]) => void,
    ) => {
      el.addEventListener(name, fn as EventListener);
      this.detach.push(() => el.removeEventListener(name, fn as EventListener));
    };
    let start: { x: number; t: number } | null = null;
    const timeAt = (clientX: number) => this.plot.posToVal(clientX - over.getBoundingClientRect().left, 'x');
    on(over, 'mousedown', (e) => {
      if (e.button === 0) start = { x: e.clientX, t: timeAt(e.clientX) };
    });
    on(window, 'mousemove', (e) => {
      if (start && Math.abs(e.clientX - start.x) >= DRAG_PX) this.dragging = true;
    });
    on(window, 'mouseup', (e) => {
      const from = start;
      start = null;
      const dragged = this.dragging;
      this.dragging = false;
      if (!from || !dragged) return;
      this.plot.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
      const end = timeAt(e.clientX);
      const window = { startMs: Math.floor(Math.min(from.t, end)), endMs: Math.ceil(Math.max(from.t, end)) };
      this.zoomTo(window);
    });
    on(over, 'mouseleave', () => this.tooltip?.hide());
  }

  private zoomTo(window: ZoomWindow) {
    if (window.endMs - window.startMs < MIN_ZOOM_MS) return;
    const t = this.data.times;
    const own = t.length ? { startMs: t[0], endMs: t[t.length - 1] } : null;
    if (this.window && sameWindow(window, this.window)) return;
    if (own && sameWindow(window, own)) return;
    this.window = window;
    this.setData(this.series, window);
    if (this.settle) clearTimeout(this.settle);
    this.settle = setTimeout(() => this.options.onZoom(window), SETTLE_MS);
  }
}
