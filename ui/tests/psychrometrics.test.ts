import { describe, expect, it } from 'vitest';
import { connectingLine, readAirStates, readoutParts, streamDots } from '../src/lib/psychro/air-streams';
import {
  chartCurves,
  DRY_BULB_GRID,
  humidityRatioFromEnthalpy,
  humidityRatioFromRH,
  humidityRatioFromVolume,
  humidityRatioFromWetBulb,
} from '../src/lib/psychro/psychrometrics';

// Expected humidity ratios (lb/lb) computed separately from the chart's formulas at
// 101325 Pa, to six significant digits.
const RH_CASES: [number, number, number][] = [
  [20, 100, 0.00228428],
  [50, 100, 0.00763027],
  [75, 50, 0.00923247],
  [75, 100, 0.0187431],
  [95, 40, 0.0141192],
  [110, 90, 0.0526798],
];
const WET_BULB_CASES: [number, number, number][] = [
  [80, 70, 0.0133139],
  [60, 50, 0.00527527],
  [95, 60, 0.00273539],
  [70, 70, 0.0157604],
];
const ENTHALPY_CASES: [number, number, number][] = [
  [60, 25, 0.00974587],
  [80, 30, 0.00984934],
  [20, 50, 0.0422477],
];
const VOLUME_CASES: [number, number, number][] = [
  [70, 13.5, 0.00684584],
  [90, 14.5, 0.0288494],
];

const close = (actual: number | null, expected: number) =>
  expect(Math.abs((actual ?? NaN) / expected - 1)).toBeLessThan(1e-5);
const at = (t: number) => DRY_BULB_GRID.indexOf(t);

describe('psychrometric formulas', () => {
  it.each(RH_CASES)('%s °F at %s %% RH', (t, rh, w) => close(humidityRatioFromRH(t, rh), w));
  it.each(WET_BULB_CASES)('%s °F with wet bulb %s °F', (t, wb, w) =>
    close(humidityRatioFromWetBulb(t, wb), w),
  );
  it.each(ENTHALPY_CASES)('%s °F at %s BTU/lb', (t, h, w) => close(humidityRatioFromEnthalpy(t, h), w));
  it.each(VOLUME_CASES)('%s °F at %s ft³/lb', (t, v, w) => close(humidityRatioFromVolume(t, v), w));
});

describe('chart curves', () => {
  const curves = chartCurves();
  const line = <T extends { values: (number | null)[] }>(list: T[], pick: (l: T) => boolean) =>
    list.find(pick)!.values;

  it('spans 20 to 110 °F in tenths, with the saturation curve as the 100 % line', () => {
    expect(DRY_BULB_GRID).toHaveLength(901);
    expect([DRY_BULB_GRID[0], DRY_BULB_GRID[550], DRY_BULB_GRID[900]]).toEqual([20, 75, 110]);
    for (const [t, , w] of RH_CASES.filter(([, rh]) => rh === 100)) close(curves.saturation[at(t)], w);
    close(line(curves.rh, (l) => l.rh === 50)[at(75)], 0.00923247);
  });

  it('leaves lines out where they leave the chart', () => {
    const wet80 = line(curves.wetBulb, (l) => l.wetBulbF === 80);
    const h50 = line(curves.enthalpy, (l) => l.enthalpy === 50);
    const v13 = line(curves.volume, (l) => l.volume === 13);
    // Below its own temperature, above saturation or above the chart's top: no point.
    expect([wet80[at(20)], wet80[at(79.9)], h50[at(20)], v13[at(20)]]).toEqual([null, null, null, null]);
    close(wet80[at(80)], humidityRatioFromRH(80, 100));
    close(line(curves.wetBulb, (l) => l.wetBulbF === 70)[at(80)], 0.0133139);
    close(line(curves.enthalpy, (l) => l.enthalpy === 25)[at(60)], 0.00974587);
    // 14.5 ft³/lb at 90 °F lies below saturation but the curve still stays under 0.036.
    close(line(curves.volume, (l) => l.volume === 14.5)[at(90)], 0.0288494);
  });
});

describe('air streams', () => {
  const values = {
    'sts/i/space/temp': '75',
    'sts/i/space/humidity': '50',
    'sts/i/oa/temp': '88.5',
    'sts/i/sa/temp': '55',
    'sts/i/sa/humidity': '90',
  };

  it('plots each stream with both readings at its grid temperature and joins them by temperature', () => {
    const [space, outdoor, ret, supply] = readAirStates(values, false);
    close(space.ratio, 0.00923247);
    const dots = streamDots(space);
    expect(dots.flatMap((v, i) => (v === null ? [] : [DRY_BULB_GRID[i]]))).toEqual([75]);
    expect(streamDots(outdoor).every((v) => v === null)).toBe(true);
    expect(readoutParts(outdoor, '°F')).toEqual({
      label: 'Outdoor Air:',
      temp: '88.5°F',
      humidity: '--',
      ratio: '--',
    });
    expect(readoutParts(ret, '°F')).toEqual({
      label: 'Return Air:',
      temp: '--',
      humidity: '--',
      ratio: '--',
    });
    expect(readoutParts(space, '°F')).toEqual({
      label: 'Space Air:',
      temp: '75.0°F',
      humidity: '50.0%',
      ratio: '0.009 lb/lb',
    });
    const joined = connectingLine([space, outdoor, ret, supply]);
    expect(joined.flatMap((v, i) => (v === null ? [] : [DRY_BULB_GRID[i]]))).toEqual([55, 75]);
  });

  it('reads Celsius displays back in Fahrenheit', () => {
    const [space] = readAirStates({ 'sts/i/space/temp': '23.9', 'sts/i/space/humidity': '50' }, true);
    expect(space.temp).toBeCloseTo(75.02, 6);
    close(space.ratio, 0.00923872);
    expect(readoutParts(space, '°C').temp).toBe('23.9°C');
    expect(streamDots(space)[at(75)]).not.toBeNull();
  });
});
