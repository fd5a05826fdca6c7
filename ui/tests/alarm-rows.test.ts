import { describe, expect, it } from 'vitest';
import {
  historyRowToAlarmRow,
  notificationRowsToCsvRows,
  type HistoryRow,
  type NotificationRow,
} from '../src/lib/alarms/alarm-rows';

const history = (patch: Partial<HistoryRow>): HistoryRow => ({
  rowId: 'r1',
  id: 7,
  name: 'High Discharge Pressure',
  level: 'Alarm',
  topic: 'note/i/active',
  description: 'Circuit 1 above limit',
  ...patch,
});

describe('history row to alarm row', () => {
  it.each([
    [
      'raised and cleared, 12-hour',
      history({ raisedAt: 'Mon 2025-01-06 14:03:22 (EST)', clearedAt: '2025-01-06 15:10:00' }),
      false,
      'Set: 02:03 PM | 01/06/2025\nReset: 03:10 PM | 01/06/2025',
    ],
    [
      'still raised, 24-hour',
      history({ raisedAt: 'Mon 2025-01-06 00:05:00 (EST)' }),
      true,
      'Set: 00:05 | 01/06/2025',
    ],
    [
      'a restart is set at its timestamp',
      history({ restart: true, timestamp: 'Tue 2025-01-07 12:00:00', name: 'Restart' }),
      false,
      'Set: 12:00 PM | 01/07/2025',
    ],
    ['an unreadable time is kept as it is', history({ raisedAt: 'soon' }), true, 'Set: soon'],
    ['no times at all', history({}), true, ''],
  ])('%s', (_, row, hour24, timeRaised) => {
    const alarm = historyRowToAlarmRow(row, hour24);
    expect(alarm.timeRaised).toBe(timeRaised);
    expect(alarm).toMatchObject({
      id: row.id,
      name: row.name,
      displayString: 'Circuit 1 above limit',
      historyRowId: 'r1',
      moved: false,
      restart: row.restart === true,
    });
  });
});

describe('notification rows to CSV rows', () => {
  const row = (timeRaised: string, patch: Partial<NotificationRow> = {}): NotificationRow => ({
    name: 'Filter',
    displayString: 'Change the filter',
    level: 'Warning',
    timeRaised,
    ...patch,
  });
  const times = (r: ReturnType<typeof notificationRowsToCsvRows>[number]) => [
    r.setTime,
    r.setDate,
    r.resetTime,
    r.resetDate,
  ];

  it.each([
    [
      'Set: 02:03 PM | 01/06/2025\nReset: 12:15 AM | 01/07/2025',
      true,
      ['14:03', '01/06/2025', '00:15', '01/07/2025'],
    ],
    [
      'Set: 02:03 PM | 01/06/2025\nReset: 12:15 AM | 01/07/2025',
      false,
      ['02:03 PM', '01/06/2025', '12:15 AM', '01/07/2025'],
    ],
    ['Set: 12:30 PM | 01/06/2025', true, ['12:30', '01/06/2025', '', '']],
    ['Mon 2025-01-06 14:03:22 (EST)', true, ['14:03', '01/06/2025', '', '']],
    ['Mon 2025-01-06 14:03:22 (EST)', false, ['02:03 PM', '01/06/2025', '', '']],
    ['not a time', false, ['', '', '', '']],
  ])('%j (24-hour %s)', (timeRaised, hour24, expected) => {
    const [csv] = notificationRowsToCsvRows([row(timeRaised)], hour24);
    expect(times(csv)).toEqual(expected);
  });

  it('keeps the back end row keys in order and marks rows Live unless told', () => {
    const rows = notificationRowsToCsvRows(
      [row('Set: 01:00 AM | 01/06/2025'), row('', { csvStatus: 'Historical', displayString: undefined })],
      true,
    );
    expect(Object.keys(rows[0])).toEqual([
      'name',
      'description',
      'notificationType',
      'status',
      'setTime',
      'setDate',
      'resetTime',
      'resetDate',
    ]);
    expect(rows.map((r) => [r.description, r.notificationType, r.status])).toEqual([
      ['Change the filter', 'Warning', 'Live'],
      ['', 'Warning', 'Historical'],
    ]);
  });
});
