import { describe, expect, it } from 'vitest';
import { MONITORING_POINTS, findPointByTitle } from '../src/lib/catalogue';
import { isErrorValue, maskErrorNumbers, pointDisplay } from '../src/lib/monitoring/dashboard-values';
import { rankPoints, scoreText } from '../src/lib/monitoring/topic-ranking';

describe('dashboard values', () => {
  it.each([
    [1250000, true],
    ['1,250,000', true],
    [' -2000000 ', true],
    [999999.9, false],
    [true, false],
    ['', false],
    ['abc', false],
  ])('%j is an error: %s', (value, error) => expect(isErrorValue(value)).toBe(error));

  it('masks large numbers inside texts', () => {
    expect(maskErrorNumbers('Fan 1,250,000 rpm, 12 Hz')).toBe('Fan Error rpm, 12 Hz');
  });

  it('formats with decimals, reads JSON keys inside "data" and maps °F to the unit symbol', () => {
    const temp = findPointByTitle('Space Temp')!;
    expect(pointDisplay(temp, { [temp.topic]: '71.26' }, '°C')).toEqual({ text: '71.3', unit: '°C' });
    expect(pointDisplay(temp, {}, '°F')).toEqual({ text: '--', unit: '°F' });
    expect(pointDisplay(undefined, {})).toEqual({ text: '--', unit: '' });
    const keyed = MONITORING_POINTS.find((p) => p.topicJsonKey && !p.formatValue)!;
    const payload = JSON.stringify({ data: { [keyed.topicJsonKey!]: 4 } });
    expect(pointDisplay(keyed, { [keyed.topic]: payload }).text).toBe((4).toFixed(keyed.decimals ?? 1));
  });
});

describe('point picker ranking', () => {
  it.each([
    ['temp', 100],
    ['sup', 80],
    ['suply', 40],
    ['ply', 20],
    ['zzz', 0],
  ])('query %s scores %i against Supply Air Temp', (query, score) =>
    expect(scoreText(query, 'Supply Air Temp')).toBe(score),
  );

  it('lists better matches first and drops non-matches', () => {
    const ranked = rankPoints('space temp', MONITORING_POINTS);
    expect(ranked[0].title).toBe('Space Temp');
    expect(ranked.length).toBeLessThan(MONITORING_POINTS.length);
  });
});
