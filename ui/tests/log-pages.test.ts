import { describe, expect, it } from 'vitest';
import {
  cleanFileName,
  dayCounts,
  daysSummary,
  entryCount,
  openingRange,
  progressDisplay,
  selectedDays,
  suggestedFileName,
} from '../src/lib/log-export/export-days';
import { clickDay, dayDate } from '../src/utils/calendar-days';
import {
  auditExportPrefix,
  auditPager,
  auditTimeText,
  nextAuditSort,
  DEFAULT_AUDIT_SORT,
} from '../src/features/audit/audit-rows';
import {
  ALL_TYPES,
  DEFAULT_SORT,
  computeFigures,
  entryTime,
  exportPrefix,
  filterEntries,
  nextTimeSort,
  peakHourText,
  pickerDays,
  scopeLists,
} from '../src/features/notifications/notification-lists';
import { toggleType, typeButtonText } from '../src/features/notifications/NotificationFiltersBar';
import {
  deviceIntervals,
  fileIntervals,
  filterIntervals,
  overlapping,
} from '../src/lib/alarms/alarm-intervals';
import { normalizeAlarms } from '../src/lib/alarms/alarm-records';
import { EMPTY_RANGE } from '../src/utils/calendar-days';

// The rules of the log pages that decide what the user sees and exports: export days,
// names and progress; notification scope, filters and order; the audit table; and the
// notification spans of the trend graphs.

const day = (key: string) => dayDate(key)!;

describe('log export choices', () => {
  const rows = [
    { setDate: '3/5/2025', resetDate: '' },
    { setDate: '03/05/2025' },
    { setDate: '', resetDate: '3/1/2025' },
    { setDate: '3/2/2025' },
    { setDate: 'not a date' },
  ];

  it('puts rows of one day written two ways on that day, and counts what the range selects', () => {
    const counts = dayCounts({ data: { kind: 'notifications', rows } });
    expect([...counts]).toEqual([
      ['2025-03-01', 1],
      ['2025-03-02', 1],
      ['2025-03-05', 2],
    ]);
    const available = [...counts.keys()];
    const all = openingRange(available);
    expect(daysSummary(selectedDays(available, all), available)).toBe(
      'March 1, 2025 - March 5, 2025 (All days)',
    );
    const two = { startDate: day('2025-03-01'), endDate: day('2025-03-02') };
    expect(daysSummary(selectedDays(available, two), available)).toBe(
      'March 1, 2025 - March 2, 2025 (2 days)',
    );
    // A reversed range selects the same days; a start alone selects its day.
    expect(selectedDays(available, { startDate: day('2025-03-05'), endDate: day('2025-03-02') })).toEqual([
      '2025-03-02',
      '2025-03-05',
    ]);
    expect(entryCount(counts, selectedDays(available, { startDate: day('2025-03-05'), endDate: null }))).toBe(
      2,
    );
  });

  it('merges the history days with the extra rows and proposes the file name of the days', () => {
    const counts = dayCounts({
      history: {
        deviceId: 'd1',
        kind: 'alarm',
        generation: 'g',
        days: [{ label: '2025-03-04', value: 7 }],
        additionalNotifications: [{ setDate: '3/4/2025' }, { setDate: '3/6/2025' }],
      },
    });
    expect([...counts]).toEqual([
      ['2025-03-04', 8],
      ['2025-03-06', 1],
    ]);
    expect(suggestedFileName('Roof_alarms', ['2025-03-04'])).toBe('Roof_alarms_2025-03-04.csv');
    expect(suggestedFileName('Roof_alarms', ['2025-03-04', '2025-03-05', '2025-03-06'])).toBe(
      'Roof_alarms_2025-03-04_2025-03-06.csv',
    );
    expect(cleanFileName('  Roof unit: #2 ', 'export')).toBe('Roof_unit_2');
    expect(cleanFileName('***', 'export')).toBe('export');
  });

  it.each([
    [
      { stage: 'Downloading 1,204 / 5,000 files', completed: 2, total: 4, percent: 50 },
      'Downloading files',
      63,
    ],
    [{ stage: '  ', completed: 0, total: 0, percent: 250 }, 'Working', 100],
    [{ stage: 'Writing (3/9)', completed: -1, total: 3, percent: 0 }, 'Writing', 0],
    [{ stage: '12/40', completed: 9, total: 3, percent: 100 }, '12/40', 100],
  ])('shows progress %j as %s at %i%%', (progress, label, percent) => {
    expect(progressDisplay(progress)).toEqual({ label, percent });
  });

  it('starts a range, ends it, and turns it round when the end comes first', () => {
    let range = clickDay(EMPTY_RANGE, day('2025-03-05'));
    expect(range.endDate).toBeNull();
    range = clickDay(range, day('2025-03-02'));
    expect([range.startDate, range.endDate]).toEqual([day('2025-03-02'), day('2025-03-05')]);
    expect(clickDay(range, day('2025-03-09'))).toEqual({ startDate: day('2025-03-09'), endDate: null });
  });
});

describe('notification lists', () => {
  const groups = [
    {
      id: 'g1',
      name: 'Roof',
      devices: [
        { id: 'd1', name: 'a', ip_address: '1' },
        { id: 'd2', name: 'b', ip_address: '2' },
      ],
    },
  ];
  const alarms = {
    d1: normalizeAlarms([
      { id: 1, name: 'High Head', level: 'alarm', timeRaised: 'Mon 2025-03-03 10:00:00 (EST)' },
      { id: 2, name: 'Filter', level: 'warning', timeRaised: 'Tue 2025-03-04 14:00:00 (EST)' },
      {
        id: 3,
        name: 'Door',
        level: 'fault',
        timeRaised: 'Tue 2025-03-04 15:00:00',
        ackReq: true,
        alarmed: false,
      },
    ]),
    d2: normalizeAlarms([
      { id: 9, name: 'Low Suction', level: 'alarm', timeRaised: 'Tue 2025-03-04 09:00:00' },
    ]),
  };
  const labels: Record<string, string> = { d1: 'East Roof', d2: 'West' };
  const labelOf = (id: string) => labels[id];
  const filters = (patch = {}) => ({ search: '', types: ALL_TYPES, range: EMPTY_RANGE, ...patch });

  it('lists a matching unit whole in group scope and leaves moved alarms out of a unit live list', () => {
    const group = scopeLists(
      groups,
      alarms,
      { groupId: 'g1', deviceId: '' },
      filters({ search: 'east' }),
      labelOf,
    );
    expect(group[0].devices.map((d) => [d.deviceId, d.alarms.length])).toEqual([['d1', 3]]);
    const unit = scopeLists(groups, alarms, { groupId: 'g1', deviceId: 'd1' }, filters(), labelOf);
    expect(unit[0].devices[0].alarms.map((a) => a.name)).toEqual(['High Head', 'Filter']);
    const day4 = scopeLists(
      groups,
      alarms,
      { groupId: '', deviceId: '' },
      filters({ range: { startDate: day('2025-03-04'), endDate: null }, types: ['Alarm'] }),
      labelOf,
    );
    expect(day4.flatMap((g) => g.devices.flatMap((d) => d.alarms.map((a) => a.name)))).toEqual([
      'Low Suction',
    ]);
  });

  it('keeps the last type and cycles the time sort back to newest first', () => {
    let types: readonly string[] = ALL_TYPES;
    for (const key of ['Warning', 'Alarm', 'Fault']) types = toggleType(types, key);
    expect(types).toEqual(['SystemRestart']);
    expect(toggleType(types, 'SystemRestart')).toEqual(['SystemRestart']);
    expect(typeButtonText(types)).toBe('1 of 4 types');
    let sort = DEFAULT_SORT;
    const seen: string[] = [];
    for (let i = 0; i < 3; i += 1) {
      sort = nextTimeSort(sort);
      seen.push(`${sort.direction}${sort.isDefault ? ' default' : ''}`);
    }
    expect(seen).toEqual(['asc', 'desc', 'desc default']);
  });

  it('reads entry times from the Set line and filters historical entries by their reset day', () => {
    expect(entryTime('Set: 02:03 PM | 01/06/2025\nReset: 03:00 PM | 01/07/2025')).toBe(
      new Date(2025, 0, 6, 14, 3).getTime(),
    );
    expect(entryTime('garbage')).toBe(0);
    const entries = [
      { name: 'A', level: 'Alarm', timeRaised: 'Set: 11:00 PM | 03/03/2025\nReset: 01:00 AM | 03/04/2025' },
      { name: 'B', level: 'Alarm', timeRaised: 'Set: 10:00 AM | 03/03/2025' },
    ];
    expect(
      filterEntries(entries, filters({ range: { startDate: day('2025-03-04'), endDate: null } })),
    ).toEqual([entries[0]]);
    expect(pickerDays(entries.map((e) => e.timeRaised))).toEqual(['2025-03-03', '2025-03-04']);
  });

  it('counts figures in the page and names the peak hour in both clocks', () => {
    const figures = computeFigures(
      [
        { name: 'A', level: 'Alarm', timeRaised: 'Set: 02:03 PM | 01/06/2025', deviceId: 'd1' },
        { name: 'A', level: 'Alarm', timeRaised: 'Mon 2025-01-06 14:30:00', deviceId: 'd1' },
        { name: 'B', level: 'Fault', timeRaised: 'Mon 2025-01-07 01:00:00', deviceId: 'd2' },
      ],
      labelOf,
    );
    expect(figures.names[0]).toEqual({ label: 'A', value: 2 });
    expect(figures.days[0]).toEqual({ label: '01/06/2025', value: 2 });
    expect(figures.hours[14]).toBe(2);
    expect(figures.criticalDevice).toBe('East Roof');
    expect([
      peakHourText(14, false, false),
      peakHourText(0, false, false),
      peakHourText(14, true, false),
    ]).toEqual(['2PM', '12AM', '14:00']);
    expect(exportPrefix('Roof Unit: East', false, null)).toBe('Roof_Unit__East_alarms');
    expect(exportPrefix('x', true, 'Cart')).toBe('OTG_Device_(Cart)_alarms');
  });
});

describe('audit table', () => {
  it('pages 250 entries in hundreds and sorts a column up, down and back to the default', () => {
    expect(auditPager(250, 0, 0)).toMatchObject({ pages: 3, first: 1, last: 100 });
    expect(auditPager(250, 2, 2)).toMatchObject({ first: 201, last: 250 });
    expect(auditPager(0, null, 4)).toMatchObject({ pages: 1, page: 0 });
    let sort = DEFAULT_AUDIT_SORT;
    const seen = [1, 2, 3].map(() => (sort = nextAuditSort(sort, 'changes')));
    expect(seen.map((s) => [s.key, s.direction, s.isDefault])).toEqual([
      ['changes', 'asc', false],
      ['changes', 'desc', false],
      ['time', 'desc', true],
    ]);
  });

  it.each([
    [true, '17:05 | 03/04/2025'],
    [false, '05:05 PM | 03/04/2025'],
  ])('shows a unit time text in 24-hour mode %s as %s', (hour24, shown) => {
    expect(auditTimeText('Mon 2025-03-04 17:05:09 UTC', hour24)).toBe(shown);
    expect(auditTimeText('yesterday', hour24)).toBe('yesterday');
    expect(auditExportPrefix('d1', 'Roof Unit: East')).toBe('Roof_Unit__East_audit_log');
    expect(auditExportPrefix('d1', null)).toBe('device_d1_audit_log');
  });
});

describe('notification spans of the trend graphs', () => {
  it('closes file alarms in time order and turns a lone clear into a span of no length', () => {
    const at = (h: number, m: number) => new Date(2025, 2, 4, h, m).getTime();
    const intervals = fileIntervals([
      { tsMs: at(10, 30), event: 'Cleared', alarmName: 'High Head', topic: 't' },
      { tsMs: at(10, 0), event: 'Raised', alarmName: 'High Head', topic: 't', level: 'critical' },
      { tsMs: at(10, 0), event: 'Raised', alarmName: 'High Head', topic: 't', level: 'critical' },
      { tsMs: at(11, 0), event: 'cleared', alarmName: 'High Head', topic: 't' },
      { tsMs: at(12, 0), event: 'unknown', alarmName: 'X', topic: 't' },
      { tsMs: 0, event: 'Raised', alarmName: 'Y', topic: 't' },
    ]);
    expect(intervals.map((i) => [i.level, i.setMs, i.resetMs])).toEqual([
      ['Alarm', at(11, 0), at(11, 0)],
      ['Fault', at(10, 0), at(10, 30)],
    ]);
  });

  it('keeps a device alarm that began before the range and shows all rows with every chip off', () => {
    const intervals = deviceIntervals([
      {
        alarmEvent: 'Raised',
        alarmName: 'Door',
        topic: 'a',
        raisedAt: 'Mon 2025-03-03 23:00:00',
        level: 'odd',
      },
      {
        alarmEvent: 'Cleared',
        alarmName: 'Door',
        topic: 'a',
        raisedAt: 'Mon 2025-03-03 23:00:00',
        clearedAt: 'Tue 2025-03-04 01:00:00',
      },
      { alarmEvent: 'Raised', alarmName: 'Door', topic: 'a', raisedAt: 'Mon 2025-03-03 23:00:00' },
      {
        alarmEvent: 'Raised',
        alarmName: '',
        topic: 'b',
        raisedAt: 'Tue 2025-03-04 08:00:00',
        level: 'Warning',
      },
      { alarmEvent: 'Raised', alarmName: 'No time', topic: 'c' },
    ]);
    expect(intervals.map((i) => [i.name, i.level, i.resetMs !== null])).toEqual([
      ['Alarm', 'Warning', false],
      ['Door', 'Alarm', true],
    ]);
    const range = {
      startMs: new Date(2025, 2, 4, 0, 0).getTime(),
      endMs: new Date(2025, 2, 4, 23, 0).getTime(),
    };
    expect(overlapping(intervals, range)).toHaveLength(2);
    expect(overlapping(intervals, null)).toEqual([]);
    expect(filterIntervals(intervals, [], '')).toHaveLength(2);
    expect(filterIntervals(intervals, ['Warning'], 'ALA')).toHaveLength(1);
  });
});
