import { describe, expect, it } from 'vitest';
import {
  buildFaultIntervals,
  mergeBands,
  rawTracePoints,
  traceKind,
} from '../src/lib/monitoring/fault-intervals';
import { lookupStatusCode } from '../src/lib/monitoring/status-codes';
import type { SeriesPoint } from '../src/lib/samples';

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
    const intervals = buildFaultIntervals([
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
    const held = buildFaultIntervals([valid(0, 50), invalid(10, '-1')]);
    expect(held[0]).toMatchObject({ endMs: null, heldValue: 50 });
    expect(traceKind(held[0])).toBe('last-good-hold');
    const rail = buildFaultIntervals([
      valid(0, 50),
      { timestamp: 5, value: null, cleared: true },
      invalid(10, '-1'),
    ]);
    expect(traceKind(rail[0])).toBe('status-rail');
    // Statuses 1 and 2 are values, not faults.
    expect(buildFaultIntervals([valid(0, 1), { timestamp: 1, value: 3, statusCode: '1' }])).toEqual([]);
  });

  it('draws an open raw run up to now and converts to the display unit', () => {
    const [run] = buildFaultIntervals([valid(0, 212), invalid(10, '-6', 32)], (f) => ((f - 32) * 5) / 9);
    expect(rawTracePoints(run, 50)).toEqual([
      { t: 0, v: 100 },
      { t: 10, v: 0 },
      { t: 50, v: 0 },
    ]);
  });

  it('merges overlapping and touching bands of all series; open ones end now', () => {
    const a = buildFaultIntervals([valid(0, 1), invalid(10, '-1'), valid(30, 1)]);
    const b = buildFaultIntervals([valid(0, 1), invalid(20, '-2'), valid(40, 1), invalid(40, '-3')]);
    expect(mergeBands([a, b], 100)).toEqual([{ startMs: 10, endMs: 100, ended: false }]);
  });
});
