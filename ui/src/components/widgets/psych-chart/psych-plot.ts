import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { AIR_STREAMS, type AirState, connectingLine, streamDots } from '../../../lib/psychro/air-streams';
import {
  DRY_BULB_GRID,
  DRY_BULB_MAX_F,
  DRY_BULB_MIN_F,
  HUMIDITY_RATIO_MAX,
  type ChartCurves,
} from '../../../lib/psychro/psychrometrics';
import { celsiusOf } from '../../../lib/live';

// The psychrometric chart on uPlot: the fixed curves, one dot series per air stream and
// the line that joins the streams, with the legend below and no cursor.

const FONT = '14px Inter, sans-serif';
const GRID_STROKE = 'rgba(200, 200, 200, 0.25)';

export interface PsychPlotInput {
  curves: ChartCurves;
  streams: readonly AirState[];
  celsius: boolean;
  unitSymbol: string;
}

function series(input: PsychPlotInput): uPlot.Series[] {
  const { celsius, unitSymbol } = input;
  const dashed = { width: 1, dash: [4, 4], points: { show: false } };
  const wetBulb = (t: number) => (celsius ? celsiusOf(t).toFixed(1) : String(t));
  return [
    {},
    { label: 'Saturation (100% RH)', stroke: '#005cb9', width: 3, points: { show: false } },
    ...input.curves.rh.map(() => ({ label: '', stroke: '#005cb9', ...dashed })),
    ...input.curves.wetBulb.map((l) => ({
      label: `Wet Bulb ${wetBulb(l.wetBulbF)}${unitSymbol}`,
      stroke: '#43a047',
      ...dashed,
    })),
    ...input.curves.enthalpy.map((l) => ({
      label: `Enthalpy ${l.enthalpy} BTU/lb`,
      stroke: '#d32f2f',
      ...dashed,
    })),
    ...input.curves.volume.map((l) => ({ label: `Vol ${l.volume} ft³/lb`, stroke: '#7b1fa2', ...dashed })),
    ...AIR_STREAMS.map((s) => ({
      label: s.label,
      stroke: s.colour,
      fill: s.colour,
      paths: () => null,
      points: { show: true, size: 10, fill: s.colour, stroke: s.colour },
    })),
    { label: 'Connecting Line', stroke: '#FF9800', width: 1.5, spanGaps: true, points: { show: false } },
  ];
}

export function psychData(input: PsychPlotInput): uPlot.AlignedData {
  const { curves, streams } = input;
  return [
    [...DRY_BULB_GRID],
    curves.saturation,
    ...curves.rh.map((l) => l.values),
    ...curves.wetBulb.map((l) => l.values),
    ...curves.enthalpy.map((l) => l.values),
    ...curves.volume.map((l) => l.values),
    ...streams.map((s) => streamDots(s)),
    connectingLine(streams),
  ] as uPlot.AlignedData;
}

export function createPsychPlot(
  target: HTMLElement,
  input: PsychPlotInput,
  size: { width: number; height: number },
) {
  const { celsius, unitSymbol } = input;
  const xLabel = (f: number) => (celsius ? celsiusOf(f).toFixed(1) : f.toFixed(0));
  const plot = new uPlot(
    {
      width: size.width,
      height: size.height,
      cursor: { show: false },
      legend: {
        show: true,
        live: false,
        isolate: false,
        markers: { width: 10, stroke: 'rgba(0,0,0,0.2)', fill: 'rgba(255,255,255,0.3)' },
      },
      scales: {
        x: { time: false, range: [DRY_BULB_MIN_F, DRY_BULB_MAX_F] },
        y: { range: [0, HUMIDITY_RATIO_MAX] },
      },
      axes: [
        {
          label: `Dry Bulb Temp (${unitSymbol})`,
          stroke: '#797979',
          grid: { stroke: GRID_STROKE },
          labelSize: 20,
          labelFont: FONT,
          font: FONT,
          space: 10,
          values: (_u, ticks) => ticks.map((t) => (Math.abs(t % 10) < 1e-9 ? xLabel(t) : '')),
        },
        {
          scale: 'y',
          side: 1,
          label: 'Humidity Ratio (lb/lb)',
          stroke: '#999999 ',
          grid: { stroke: GRID_STROKE },
          labelSize: 20,
          labelFont: FONT,
          font: FONT,
          // Room for "0.036" in the axis font beside the ticks, clear of the axis label.
          size: 64,
          values: (_u, ticks) => ticks.map((t) => t.toFixed(3)),
        },
      ],
      series: series(input),
    },
    psychData(input),
    target,
  );
  // The relative-humidity lines carry no label: they have no legend entry. A legend that is
  // not live has no row for the x series, so series k sits in row k - 1.
  const rows = plot.root.querySelectorAll<HTMLElement>('.u-legend .u-series');
  const skipped = plot.series.length - rows.length;
  input.curves.rh.forEach((_l, n) => {
    const row = rows[2 + n - skipped];
    if (row) row.style.display = 'none';
  });
  // The legend sits under the canvas: the two together fill the measured area.
  const legend = plot.root.querySelector<HTMLElement>('.u-legend')?.offsetHeight ?? 0;
  if (legend > 0)
    plot.setSize({ width: size.width, height: Math.max(size.height - legend, size.height / 2) });
  return plot;
}
