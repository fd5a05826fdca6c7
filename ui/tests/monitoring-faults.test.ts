import type uPlot from 'uplot';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { drawBands, drawFaultOverlay, type FaultLayer } from '../src/components/widgets/graph/fault-drawing';
import type { ChartColours } from '../src/components/widgets/graph/graph-colours';
import {
  buildFaultIntervals,
  mergeBands,
  rawTracePoints,
  traceKind,
} from '../src/lib/monitoring/fault-intervals';
import { lookupStatusCode } from '../src/lib/monitoring/status-codes';
import { Series, type SeriesPoint } from '../src/lib/samples';

const faultsOf = (points: SeriesPoint[], toDisplay?: (value: number) => number) =>
  buildFaultIntervals(Series.of(points), toDisplay);

const valid = (timestamp: number, value: number): SeriesPoint => ({ timestamp, value });
const invalid = (timestamp: number, statusCode: string, invalidValue: number | null = null): SeriesPoint => ({
  timestamp,
  value: null,
  statusCode,
  invalidValue,
});

describe('point status codes', () => {
  it.each([
    [-1.0, '-1', true, 'No Sensor', 'Missing Sensor'],
    [' 2 ', '2', true, 'Valve Moving', 'Gas Valve is currently moving, waiting for move to complete'],
    ['abc', 'abc', false, 'Status abc', 'Unknown status code abc'],
    ['', 'unknown', false, 'Status unknown', 'Unknown status code unknown'],
    [-8, '-8', false, 'Status -8', 'Unknown status code -8'],
  ])('%j reads as code %s', (input, code, known, short, meaning) => {
    expect(lookupStatusCode(input)).toEqual({ code, known, short, meaning });
  });
});

describe('fault intervals', () => {
  it('splits runs at a change of code and ends them with the recovering value', () => {
    const intervals = faultsOf([
      valid(1000, 70),
      invalid(2000, '-4', 99),
      invalid(3000, '-4'),
      invalid(4000, '-16', 5),
      valid(5000, 71),
    ]);
    expect(intervals).toEqual([
      {
        startMs: 2000,
        endMs: 4000,
        statusCode: '-4',
        heldValue: 70,
        connectFromMs: 1000,
        samples: [{ timestamp: 2000, value: 99 }],
        endValue: 5,
        recoveryValue: null,
      },
      {
        startMs: 4000,
        endMs: 5000,
        statusCode: '-16',
        heldValue: 70,
        connectFromMs: null,
        samples: [{ timestamp: 4000, value: 5 }],
        endValue: 71,
        recoveryValue: 71,
      },
    ]);
  });

  it('holds the last good value, or lies on a rail without one; a cleared sample forgets it', () => {
    const held = faultsOf([valid(0, 50), invalid(10, '-1')]);
    expect(held[0]).toMatchObject({ endMs: null, heldValue: 50 });
    expect(traceKind(held[0])).toBe('last-good-hold');
    const rail = faultsOf([valid(0, 50), { timestamp: 5, value: null, cleared: true }, invalid(10, '-1')]);
    expect(traceKind(rail[0])).toBe('status-rail');
    // Statuses 1 and 2 are values, not faults.
    expect(faultsOf([valid(0, 1), { timestamp: 1, value: 3, statusCode: '1' }])).toEqual([]);
  });

  it('draws an open raw run up to now and converts to the display unit', () => {
    const [run] = faultsOf([valid(0, 212), invalid(10, '-6', 32)], (f) => ((f - 32) * 5) / 9);
    expect(rawTracePoints(run, 50)).toEqual([
      { t: 0, v: 100 },
      { t: 10, v: 0 },
      { t: 50, v: 0 },
    ]);
  });

  it('merges overlapping and touching bands of all series; open ones end now', () => {
    const a = faultsOf([valid(0, 1), invalid(10, '-1'), valid(30, 1)]);
    const b = faultsOf([valid(0, 1), invalid(20, '-2'), valid(40, 1), invalid(40, '-3')]);
    expect(mergeBands([a, b], 100)).toEqual([{ startMs: 10, endMs: 100, ended: false }]);
  });
});

// A canvas that records what is drawn on it: method calls with their arguments, and the
// style in force at each stroke or fill.
function recordingChart() {
  const drawn: unknown[][] = [];
  const style: Record<string, unknown> = {};
  const ctx = new Proxy(style, {
    get: (target, key: string) =>
      key in target
        ? target[key]
        : (...args: unknown[]) => {
            if (key === 'stroke' || key === 'fill' || key === 'fillRect')
              drawn.push([key, ...args, { ...style }]);
            else drawn.push([key, ...args]);
          },
    set: (target, key: string, value) => {
      target[key] = value;
      return true;
    },
  });
  // 1 ms per device pixel across, 1 unit per pixel up from a 100 px plot's bottom.
  const chart = {
    ctx,
    bbox: { left: 0, top: 0, width: 1000, height: 100 },
    scales: { x: { min: 0, max: 1000 }, y: { min: 0, max: 100 } },
    valToPos: (v: number, axis: string) => (axis === 'x' ? v : 100 - v),
  } as unknown as uPlot;
  const calls = (name: string) => drawn.filter((d) => d[0] === name);
  return { chart, drawn, calls };
}

const COLOURS = { invalidBand: 'band', invalidEmphasis: 'edge' } as ChartColours;
const layer = (intervals: FaultLayer['intervals'], visible = intervals.map(() => true)): FaultLayer => ({
  intervals,
  visible,
  colours: intervals.map((_, n) => `series-${n}`),
  now: 900,
});

describe('fault drawing', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('fills merged bands over the full height, at least 3 px wide, for visible series only', () => {
    const { chart, calls } = recordingChart();
    const a = faultsOf([valid(0, 1), invalid(100, '-1'), valid(300, 1), invalid(500, '-2'), valid(501, 1)]);
    const b = faultsOf([valid(0, 1), invalid(200, '-1'), valid(400, 1)]);
    const hidden = faultsOf([valid(0, 1), invalid(700, '-1'), valid(800, 1)]);
    drawBands(chart, layer([a, b, hidden], [true, true, false]), COLOURS);
    expect(
      calls('fillRect').map(([, x, y, w, h, s]) => [x, y, w, h, (s as { fillStyle: string }).fillStyle]),
    ).toEqual([
      [100, 0, 300, 100, 'band'],
      [499, 0, 3, 100, 'band'],
    ]);
  });

  it('draws each trace kind dashed in its series colour, with edges at band ends', () => {
    vi.stubGlobal('window', { devicePixelRatio: 2 });
    const { chart, drawn } = recordingChart();
    const raw = faultsOf([valid(100, 50), invalid(200, '-6', 60), invalid(300, '-6', 70), valid(400, 55)]);
    const held = faultsOf([valid(0, 40), invalid(500, '-1')]);
    const rail = faultsOf([invalid(600, '-1'), valid(700, 20)]);
    drawFaultOverlay(chart, layer([raw, held, rail]), COLOURS);

    // Each stroked path with its points and style.
    const paths: { points: unknown[][]; style: Record<string, unknown> }[] = [];
    let points: unknown[][] = [];
    for (const [name, ...args] of drawn) {
      if (name === 'beginPath') points = [];
      else if (name === 'moveTo' || name === 'lineTo') points.push(args);
      else if (name === 'stroke') paths.push({ points, style: args[0] as Record<string, unknown> });
    }
    // Edges, 1 device pixel: both ends of a closed band, only the start of one that lasts
    // (the rail's run lies inside the held run's band).
    expect(
      paths.filter((p) => p.style.strokeStyle === 'edge').map((p) => [p.points, p.style.lineWidth]),
    ).toEqual(
      [200.5, 400.5, 500.5].map((x) => [
        [
          [x, 0],
          [x, 100],
        ],
        2,
      ]),
    );
    const traces = paths.filter((p) => p.style.lineWidth === 6);
    expect(traces.map((p) => [p.style.strokeStyle, p.points])).toEqual([
      // Raw values from the last good value through the samples to the recovering one.
      [
        'series-0',
        [
          [100, 50],
          [200, 40],
          [300, 30],
          [400, 45],
        ],
      ],
      // Held at the last good value up to now.
      [
        'series-1',
        [
          [500, 60],
          [900, 60],
        ],
      ],
      // The third series' rail: 10 + 8 × 2 pixels, at 2 device pixels each, above the bottom.
      [
        'series-2',
        [
          [600, 48],
          [700, 48],
        ],
      ],
    ]);
    expect(drawn.filter((d) => d[0] === 'setLineDash' && (d[1] as number[]).length)).toEqual(
      Array(3).fill(['setLineDash', [20, 12]]),
    );
    // The raw run's two samples are marked with circles of 3 device pixels.
    expect(drawn.filter((d) => d[0] === 'arc').map((d) => d.slice(1, 4))).toEqual([
      [200, 40, 6],
      [300, 30, 6],
    ]);
  });
});
