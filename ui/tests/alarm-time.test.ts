import { describe, expect, it } from 'vitest';
import { alarmDescription, alarmTimes, HIGH_SUPERHEAT_DESCRIPTION } from '../src/features/home/alarm-time';

describe('notification info times', () => {
  it.each([
    ['Mon 2026-03-02 14:05:09 (EST)', { kind: 'start', text: '02:05 PM | 03/02/2026' }],
    ['2026-12-24 00:30:00', { kind: 'start', text: '12:30 AM | 12/24/2026' }],
    ['not a date', { kind: 'start', text: 'not a date' }],
    [
      'Set: 03/02 10:00\nReset: 03/02 11:00',
      { kind: 'historical', set: '03/02 10:00', reset: '03/02 11:00' },
    ],
    [
      'Set: 03/02 10:00 | Reset: 03/02 11:00',
      { kind: 'historical', set: '03/02 10:00', reset: '03/02 11:00' },
    ],
    ['Set: 03/02 10:00', { kind: 'historical', set: '03/02 10:00' }],
  ])('%s', (timeRaised, expected) => {
    expect(alarmTimes(timeRaised)).toEqual(expected);
  });

  it('describes the superheat warning by its fixed text and others by their display string', () => {
    expect(alarmDescription('High Superheat Warning', 'x')).toBe(HIGH_SUPERHEAT_DESCRIPTION);
    expect(alarmDescription('Filter', 'Change the filter')).toBe('Change the filter');
    expect(alarmDescription('Filter')).toBe('No description.');
  });
});
