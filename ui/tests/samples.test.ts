import { describe, expect, it } from 'vitest';
import {
  appendSample,
  normalizeStatusCode,
  readPayload,
  Series,
  trimSeries,
  type SeriesPoint,
} from '../src/lib/samples';

describe('sample reading', () => {
  it.each([
    ['{"value": 72, "sc": 1}', { topic: 'sts/i/x' }, { kind: 'value', value: 72 }],
    [
      '{"value": 72, "sc": -1}',
      { topic: 'sts/i/x' },
      { kind: 'invalid', statusCode: '-1', invalidValue: 72 },
    ],
    [
      '{"value": 72, "sc": "abc"}',
      { topic: 'sts/i/x' },
      { kind: 'invalid', statusCode: 'abc', invalidValue: 72 },
    ],
    [
      '{"value": 72, "sc": ""}',
      { topic: 'sts/i/x' },
      { kind: 'invalid', statusCode: 'unknown', invalidValue: 72 },
    ],
    [{ data: { value: 5 } }, { topic: 'sts/i/x' }, { kind: 'value', value: 5 }],
    ['{"locked": true}', { topic: 'sts/i/x', jsonKey: 'locked' }, { kind: 'unusable' }],
    ['{"value": 3}', { topic: 'cfg/i/x' }, { kind: 'unusable' }],
    ['   ', {}, { kind: 'cleared' }],
    ['12.5', {}, { kind: 'value', value: 12.5 }],
    ['{bad', {}, { kind: 'unusable' }],
    [
      '{"value": 4}',
      { topic: 'sts/i/x', statusCode: -5 },
      { kind: 'invalid', statusCode: '-5', invalidValue: 4 },
    ],
  ])('%j with %j reads as %j', (payload, options, sample) => {
    expect(readPayload(payload, options)).toEqual(sample);
  });

  it.each([
    [' -1.0 ', '-1'],
    ['02', '2'],
    ['', 'unknown'],
    ['abc', 'abc'],
    [undefined, undefined],
  ])('status %j normalises to %j', (code, text) => {
    expect(normalizeStatusCode(code)).toBe(text);
  });
});

describe('sample series', () => {
  const v = (timestamp: number, value: number | null, extra: Partial<SeriesPoint> = {}): SeriesPoint => ({
    timestamp,
    value,
    ...extra,
  });

  const points = (series: Series) => series.toArray();

  it('throttles values but appends a gap edge at once', () => {
    const opts = { retentionMs: 60_000, throttleMs: 1000 };
    let r = appendSample(
      Series.EMPTY,
      { kind: 'value', value: 1 },
      { ...opts, timestamp: 1000, lastWriteAt: 0 },
    );
    expect(r.didAppend).toBe(true);
    r = appendSample(r.points, { kind: 'value', value: 2 }, { ...opts, timestamp: 1300, lastWriteAt: 1000 });
    expect(r.didAppend).toBe(false);
    r = appendSample(r.points, { kind: 'cleared' }, { ...opts, timestamp: 1400, lastWriteAt: 1000 });
    expect(r.didAppend).toBe(true);
    r = appendSample(r.points, { kind: 'value', value: 3 }, { ...opts, timestamp: 1500, lastWriteAt: 1400 });
    expect(r.didAppend).toBe(true);
    expect(points(r.points).map((p) => p.value)).toEqual([1, null, 3]);
    r = appendSample(r.points, { kind: 'unusable' }, { ...opts, timestamp: 5000, lastWriteAt: 1500 });
    expect(r).toMatchObject({ didAppend: false, didChange: false });
  });

  it('keeps every version of a series as it was while newer ones grow and lose old points', () => {
    // An hour of one sample a second: each second a point comes and the oldest goes, and
    // the windows that show the series hold the versions they were given.
    const opts = { retentionMs: 3_600_000, maxPoints: 3600, throttleMs: 1000 };
    let series = Series.of(Array.from({ length: 3600 }, (_, n) => v(n * 1000, n)));
    const first = series;
    const kept: Series[] = [];
    for (let t = 3_600_000; t < 3_600_000 + 5000 * 1000; t += 1000) {
      const r = appendSample(
        series,
        { kind: 'value', value: t / 1000 },
        { ...opts, timestamp: t, lastWriteAt: t - 1000 },
      );
      series = r.points;
      if (t % 1_000_000 === 0) kept.push(series);
    }
    expect(series).toHaveLength(3600);
    expect([series.at(0)?.value, series.at(-1)?.value]).toEqual([5000, 8599]);
    expect(points(first)).toEqual(Array.from({ length: 3600 }, (_, n) => v(n * 1000, n)));
    for (const version of kept) {
      const last = version.at(-1)!.value!;
      expect(points(version).map((p) => p.value)).toEqual(
        Array.from({ length: 3600 }, (_, n) => last - 3599 + n),
      );
    }
    // A version that is not the newest any more grows apart from the newest.
    const branch = kept[0].append(v(1e12, -1));
    expect([branch.at(-1)?.value, kept[0].at(-1)?.value, kept[1].at(0)?.value]).toEqual([-1, 4000, 1401]);
  });

  it('hands back a series it leaves alone as it is', () => {
    const hour = Series.of(Array.from({ length: 3600 }, (_, n) => v(n * 1000, n)));
    const opts = { retentionMs: 3_600_000, maxPoints: 3600, throttleMs: 1000 };
    const throttled = appendSample(
      hour,
      { kind: 'value', value: 1 },
      { ...opts, timestamp: 3_599_500, lastWriteAt: 3_599_000 },
    );
    expect(throttled.points).toBe(hour);
    expect(throttled.didChange).toBe(false);
    expect(trimSeries(hour, 3_599_500, 3_600_000, 3600)).toBe(hour);
  });

  it('keeps an anchor and the last real value before a window that starts after every point', () => {
    const gapLast = [v(1, 10), v(2, null, { cleared: true })];
    expect(points(trimSeries(Series.of(gapLast), 100, 10))).toEqual(gapLast);
    expect(points(trimSeries(Series.of([v(1, 10), v(2, 11)]), 100, 10))).toEqual([v(2, 11)]);
  });

  it('bounds the series and replaces a leading gap by the last dropped value', () => {
    const bounded = [v(90, 1), v(91, 2), v(92, null, { statusCode: '-1' }), v(93, 4), v(94, 5)];
    expect(points(trimSeries(Series.of(bounded), 100, 50, 3))).toEqual([v(91, 2), v(93, 4), v(94, 5)]);
  });
});
