import { describe, expect, it } from 'vitest';
import {
  ClearTracker,
  displayTime,
  normalizeAlarms,
  parseUnitTime,
  scopeLevel,
  unitAlertLevel,
  type Alarm,
} from '../src/lib/alarms/alarm-records';

const alarm = (id: unknown, extra: Record<string, unknown> = {}) =>
  normalizeAlarms([{ id, name: `A${String(id)}`, timeRaised: 'Mon 2025-01-06 14:03:22 (EST)', ...extra }])[0];

describe('alarm records', () => {
  it('normalises levels, names, times and texts from the members units use', () => {
    const [a, b, c] = normalizeAlarms([
      { id: 1, type: 'FAULT', alarmName: 'Hi', raisedAt: 't1', stringDisp: 'text' },
      { id: 2, severity: 'critical', name: 'Lo', timestamp: 't2', dispString: 'd' },
      { id: 3, level: '', severity: 'warning' },
    ]);
    expect([a.level, a.name, a.timeRaised, a.displayString]).toEqual(['Fault', 'Hi', 't1', 'text']);
    expect([b.level, b.name, b.timeRaised, b.displayString]).toEqual(['critical', 'Lo', 't2', 'd']);
    expect([c.level, c.topic]).toEqual(['Warning', '']);
    expect(normalizeAlarms([null, [1], 'x', { id: 4 }])).toHaveLength(1);
    expect(normalizeAlarms('not a list')).toEqual([]);
  });

  it.each([
    [['warning', 'fault'], 'fault'],
    [['Warning', 'Alarm'], 'alarm'],
    [['warning'], 'warning'],
    [[], null],
  ])('gives a unit with alarm types %j the level %s', (types, level) => {
    const list = types.map((t, n) => alarm(n, { alarm_type: t }));
    expect(unitAlertLevel(list)).toBe(level);
  });

  it('ignores cleared alarms for the level, and reads "level" when the type is missing', () => {
    expect(unitAlertLevel([alarm(1, { alarm_type: 'fault', alarmed: false })])).toBeNull();
    expect(scopeLevel([alarm(1, { level: 'Major Fault' }), alarm(2, { alarm_type: 'warning' })])).toBe(
      'fault',
    );
  });
});

describe('observed clears', () => {
  const at = (text: string) => new Date(text).getTime();

  it('times an alarm that vanishes while active now, and one that cleared first at its clear time', () => {
    const tracker = new ClearTracker();
    const a = alarm(1);
    const b = alarm(2);
    expect(tracker.update([a, b], at('2025-01-06T10:00:00'))).toEqual([]);
    expect(tracker.update([a, { ...b, alarmed: false }], at('2025-01-06T10:05:00'))).toEqual([]);
    const clears = tracker.update([], at('2025-01-06T10:10:00'));
    expect(clears.map((c) => [c.id, c.observedAt])).toEqual([
      [1, at('2025-01-06T10:10:00')],
      [2, at('2025-01-06T10:05:00')],
    ]);
    expect(clears[0].clearedAt).toMatch(/^Mon 2025-01-06 10:10:00( \(.+\))?$/);
  });

  it('ignores the same list twice and alarms without a numeric id', () => {
    const tracker = new ClearTracker();
    const list: Alarm[] = [alarm(1), alarm('x')];
    tracker.update(list, 1);
    expect(tracker.update(list, 2)).toEqual([]);
    expect(tracker.update([alarm(1)], 3)).toEqual([]);
    expect(tracker.update([], 4).map((c) => c.id)).toEqual([1]);
  });
});

describe('unit time texts', () => {
  it('reads the unit form as local time, whatever the engine parses', () => {
    const date = parseUnitTime('Mon 2025-01-06 14:03:22 (EST)');
    expect(
      date && [date.getFullYear(), date.getMonth(), date.getDate(), date.getHours(), date.getSeconds()],
    ).toEqual([2025, 0, 6, 14, 22]);
    expect(parseUnitTime('no time')).toBeNull();
  });

  it.each([
    ['Mon 2025-01-06 14:03:22 (EST)', false, '02:03 PM | 01/06/2025'],
    ['Mon 2025-01-06 14:03:22 (EST)', true, '14:03 | 01/06/2025'],
    ['2025-01-06 00:15:00', false, '12:15 AM | 01/06/2025'],
    ['garbage', false, 'garbage'],
  ])('shows %s (24 h: %s) as %s', (text, hour24, shown) => {
    expect(displayTime(text, hour24).dateStr).toBe(shown);
  });
});
