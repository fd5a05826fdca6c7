import { describe, expect, it } from 'vitest';
import {
  appendSample,
  normalizeStatusCode,
  readPayload,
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

  it('throttles values but appends a gap edge at once', () => {
    const opts = { retentionMs: 60_000, throttleMs: 1000 };
    let r = appendSample([], { kind: 'value', value: 1 }, { ...opts, timestamp: 1000, lastWriteAt: 0 });
    expect(r.didAppend).toBe(true);
    r = appendSample(r.points, { kind: 'value', value: 2 }, { ...opts, timestamp: 1300, lastWriteAt: 1000 });
    expect(r.didAppend).toBe(false);
    r = appendSample(r.points, { kind: 'cleared' }, { ...opts, timestamp: 1400, lastWriteAt: 1000 });
    expect(r.didAppend).toBe(true);
    r = appendSample(r.points, { kind: 'value', value: 3 }, { ...opts, timestamp: 1500, lastWriteAt: 1400 });
    expect(r.didAppend).toBe(true);
    expect(r.points.map((p) => p.value)).toEqual([1, null, 3]);
    r = appendSample(r.points, { kind: 'unusable' }, { ...opts, timestamp: 5000, lastWriteAt: 1500 });
    expect(r).toMatchObject({ didAppend: false, didChange: false });
  });

  it('keeps an anchor and the last real value before a window that starts after every point', () => {
    const points = [v(1, 10), v(2, null, { cleared: true })];
    expect(trimSeries(points, 100, 10)).toEqual(points);
    expect(trimSeries([v(1, 10), v(2, 11)], 100, 10)).toEqual([v(2, 11)]);
  });

  it('bounds the series and replaces a leading gap by the last dropped value', () => {
    const points = [v(90, 1), v(91, 2), v(92, null, { statusCode: '-1' }), v(93, 4), v(94, 5)];
    expect(trimSeries(points, 100, 50, 3)).toEqual([v(91, 2), v(93, 4), v(94, 5)]);
  });
});
