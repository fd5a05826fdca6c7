import { describe, expect, it } from 'vitest';
import { alignSeries, mergeWidgetSeries, onlyExtended, yExtent } from '../src/lib/monitoring/graph-data';
import { autoRange, yTickLabels, yTicks } from '../src/lib/monitoring/graph-scale';
import { durationText, relativeLabel, sameRange, zoomedTicks } from '../src/lib/monitoring/graph-time';
import { buildFaultIntervals } from '../src/lib/monitoring/fault-intervals';
import { Series, trimSeries } from '../src/lib/samples';
import { pointsMap, seriesMap } from './support/series';

describe('graph Y range and ticks', () => {
  it.each([
    [
      { lo: 70, hi: 75 },
      { min: 0, max: 100 },
    ],
    [
      { lo: -3, hi: 12 },
      { min: -5, max: 20 },
    ],
    [
      { lo: 0.12, hi: 0.3 },
      { min: 0, max: 0.5 },
    ],
    [
      { lo: 0, hi: 0 },
      { min: 0, max: 10 },
    ],
    [
      { lo: 5, hi: 1 },
      { min: 0, max: 10 },
    ],
    [
      { lo: 1, hi: 250_001 },
      { min: 0, max: 500_000 },
    ],
    [null, { min: 0, max: 100 }],
  ])('extent %j gives %j', (extent, range) => expect(autoRange(extent)).toEqual(range));

  it('steps ticks nicely and labels them without trailing zeros', () => {
    expect(yTicks({ min: 0, max: 100 }, false)).toEqual([0, 20, 40, 60, 80, 100]);
    expect(yTickLabels(yTicks({ min: 0, max: 0.5 }, false))).toEqual([
      '0',
      '0.1',
      '0.2',
      '0.3',
      '0.4',
      '0.5',
    ]);
    expect(yTickLabels([0, 2000, 4000])).toEqual(['0k', '2k', '4k']);
    expect(yTicks({ min: 10, max: 20 }, true)).toEqual([10, 12, 14, 16, 18, 20]);
  });

  it('includes fault values of visible series in the extent', () => {
    const series = [
      { timestamp: 1000, value: 10 },
      { timestamp: 2000, value: null, statusCode: '-6', invalidValue: 500 },
    ];
    const data = alignSeries(['a'], seriesMap({ a: series }), { startMs: 0, endMs: 3000 });
    const faults = [buildFaultIntervals(Series.of(series))];
    expect(yExtent(data, [true], faults)).toEqual({ lo: 10, hi: 500 });
    expect(yExtent(data, [false], faults)).toBeNull();
  });
});

describe('aligned series', () => {
  it('holds the last value to the end of the window and interpolates between samples', () => {
    const now = 3_600_000;
    const data = alignSeries(
      ['old', 'pair'],
      seriesMap({
        old: [{ timestamp: now - 20 * 60_000, value: 5 }],
        pair: [
          { timestamp: 1000, value: 0 },
          { timestamp: 3000, value: 10 },
        ],
      }),
      { startMs: 0, endMs: now },
    );
    expect(data.times).toEqual([0, 1000, 3000, now - 20 * 60_000, now]);
    expect(data.columns[0]).toEqual([null, null, null, 5, 5]);
    expect(data.columns[1]).toEqual([null, 0, 10, 10, 10]);
    // A window that ends where it starts lasts one second.
    const mid = alignSeries(
      ['pair'],
      seriesMap({
        pair: [
          { timestamp: 0, value: 0 },
          { timestamp: 4000, value: 8 },
        ],
      }),
      {
        startMs: 2000,
        endMs: 2000,
      },
    );
    expect(mid.times).toEqual([2000, 3000]);
    expect(mid.columns[0]).toEqual([4, 6]);
  });

  it('breaks at invalid samples', () => {
    const data = alignSeries(
      ['a'],
      seriesMap({
        a: [
          { timestamp: 0, value: 1 },
          { timestamp: 10, value: null, statusCode: '-1', invalidValue: 9 },
          { timestamp: 20, value: 3 },
        ],
      }),
      { startMs: 0, endMs: 20 },
    );
    expect(data.columns[0]).toEqual([1, null, 3]);
  });

  it('puts older pop-out history in front of the session series and keeps one per time', () => {
    const merged = mergeWidgetSeries(
      seriesMap({ a: [{ timestamp: 500, value: 2 }] }),
      seriesMap({
        a: [
          { timestamp: 100, value: 1 },
          { timestamp: 600, value: 9 },
        ],
        b: [{ timestamp: 200, value: 4 }],
      }),
      seriesMap({ a: [{ timestamp: 500, value: 7 }] }),
      1000,
    );
    expect(pointsMap(merged)).toEqual({
      a: [
        { timestamp: 100, value: 1 },
        { timestamp: 500, value: 2 },
      ],
      b: [{ timestamp: 200, value: 4 }],
    });
  });
});

describe('a widget series merged with what it gathered', () => {
  const at = (timestamp: number, value = timestamp) => ({ timestamp, value });
  it.each([
    ['interleaved, the session winning a shared time', [at(1), at(3), at(5)], [at(2), at(3, 30), at(6)]],
    ['gathered samples out of order', [at(5), at(1)], [at(3)]],
    ['a session time twice', [at(1)], [at(2), at(4, 7), at(4, 40)]],
  ])('%s', (_name, gathered, session) => {
    const merged = mergeWidgetSeries(seriesMap({ a: session }), null, seriesMap({ a: gathered }), 10);
    const byTime = new Map([...gathered, ...session].map((p) => [p.timestamp, p]));
    expect(merged.a.toArray()).toEqual([...byTime.values()].sort((x, y) => x.timestamp - y.timestamp));
  });

  it('hands on an hour that lost its oldest samples as the trim of the session alone gives it', () => {
    const hour = 3_600_000;
    const now = hour + 5500;
    const gathered = Series.of(Array.from({ length: 3601 }, (_, n) => at(n * 1000)));
    const session = Series.of(Array.from({ length: 3601 }, (_, n) => at(5000 + n * 1000)));
    const merged = mergeWidgetSeries({ a: session }, null, { a: gathered }, now).a;
    const union = new Map([...gathered, ...session].map((p) => [p.timestamp, p]));
    const all = Series.of([...union.values()].sort((x, y) => x.timestamp - y.timestamp));
    expect(merged.toArray()).toEqual(trimSeries(all, now, hour).toArray());
    expect(merged.toArray()).toEqual(trimSeries(session, now, hour).toArray());
  });

  it('hands on a series that only grew since the last merge as it is', () => {
    const gathered = Series.of([at(1), at(2)]);
    const grown = gathered.append(at(3));
    expect(mergeWidgetSeries({ a: grown }, null, { a: gathered }, 10).a).toBe(grown);
    const history = mergeWidgetSeries({ a: grown }, { a: Series.of([at(2), at(5)]) }, {}, 10);
    expect(history.a).toBe(grown);
  });
});

describe('changes a live plot shows only at its right edge', () => {
  const a = { timestamp: 1000, value: 1 };
  const b = { timestamp: 2000, value: 2 };
  const c = { timestamp: 3000, value: 3 };
  const fault = (timestamp: number, statusCode = '-6') => ({ timestamp, value: null, statusCode });
  it.each([
    ['a newer sample', { s: [a, b] }, { s: [a, b, c] }, true],
    ['newer samples with old ones gone from the start', { s: [a, b] }, { s: [b, c] }, true],
    ['nothing new', { s: [a, b] }, { s: [a, b] }, true],
    ['a fault that goes on', { s: [a, fault(2000)] }, { s: [a, fault(2000), fault(3000)] }, true],
    ['a first sample', { s: [] }, { s: [a] }, false],
    ['a new series', { s: [a] }, { s: [a], t: [b] }, false],
    ['a series cleared', { s: [a, b] }, { s: [] }, false],
    ['an older sample added', { s: [b, c] }, { s: [a, b, c] }, false],
    ['the last sample changed', { s: [a, b] }, { s: [a, { timestamp: 2000, value: 5 }] }, false],
    ['the last sample gone', { s: [a, b] }, { s: [a, c] }, false],
    ['a fault beginning', { s: [a, b] }, { s: [a, b, fault(3000)] }, false],
    ['a fault ending', { s: [a, fault(2000)] }, { s: [a, fault(2000), c] }, false],
    ['a fault changing its code', { s: [fault(1000)] }, { s: [fault(1000), fault(2000, '-1')] }, false],
  ])('%s: %j -> %j is %s', (_name, before, after, extended) =>
    expect(onlyExtended(seriesMap(before), seriesMap(after))).toBe(extended),
  );
});

describe('graph time axis', () => {
  it.each([
    [3_725_000, '1h 2m'],
    [7_200_000, '2h'],
    [65_000, '1m 5s'],
    [120_000, '2m'],
    [8_400, '8s'],
  ])('%i ms reads %s', (ms, text) => expect(durationText(ms)).toBe(text));

  it('labels live ticks relative to the end', () => {
    const end = 10_000_000;
    expect([0, 25, 45 * 60, 90 * 60].map((s) => relativeLabel(end - s * 1000, end))).toEqual([
      'Now',
      'Now',
      '45 min',
      '2 hours',
    ]);
  });

  it('picks a zoom step that gives at most the target count', () => {
    const ticks = zoomedTicks({ startMs: 0, endMs: 600_000 }, 600);
    expect(ticks).toEqual([120_000, 240_000, 360_000, 480_000]);
  });

  it('treats ranges within the tolerance as the same', () => {
    const live = { startMs: 0, endMs: 3_600_000 };
    expect(sameRange({ startMs: 1500, endMs: 3_601_000 }, live)).toBe(true);
    expect(sameRange({ startMs: 5000, endMs: 3_600_000 }, live)).toBe(false);
  });
});
