import { describe, expect, it } from 'vitest';
import { daySummary, dayListFromEvents, validateEvents } from '../src/lib/schedule/day-periods';
import {
  DAY_FLAVOUR,
  HOLIDAY_FLAVOUR,
  QUICK_FLAVOUR,
  addEvent,
  editorResult,
  stateFromDay,
  stateFromPeriods,
  toggleClear,
  toggleOccupied,
} from '../src/lib/schedule/events-editor';
import {
  applyHolidaySchedule,
  calendarResultText,
  countChoice,
  expandChoices,
  holidayMonths,
  normaliseDate,
  toggleHolidays,
} from '../src/lib/schedule/holidays';
import {
  emptySchedule,
  sameSchedule,
  scheduleFromBacnet,
  scheduleToBacnet,
  type Schedule,
} from '../src/lib/schedule/schedule-records';
import { transferResultText, transferSchedule, transferTargets } from '../src/lib/schedule/schedule-transfer';
import { leadingNumber, writeScheduleTopic, writesAsChangeRecord } from '../src/lib/schedule/schedule-writes';
import { formatTime, parseTypedTime } from '../src/lib/schedule/time-text';
import {
  buildClockRequest,
  clockDisplay,
  isAllowedDate,
  parseClockText,
} from '../src/lib/schedule/unit-clock';

// The weekly schedule's conversions, the editors' day lists, times, the unit's clock,
// holidays and the transfer: the rules the schedule page builds on.

const day24 = (t: string) => formatTime(t, true);

describe('schedule conversion', () => {
  it('reads switching points as periods and writes them back in the unit form and key order', () => {
    const unit = {
      WeeklySchedule: {
        MondaySchedule: {
          TimePeriods: [
            { TimeStart: '00:00', Value: 0 },
            { TimeStart: '08:00', Value: 1 },
            { TimeStart: '17:00', Value: 0 },
          ],
        },
      },
      Exceptions: [
        {
          CalendarEntry: { Date: '2026/12/25', Kind: 'x' },
          Priorty: 2,
          TimePeriods: [{ TimeStart: '00:00', Value: 0 }],
        },
        { CalendarEntry: { Date: '2026/12/26' }, TimePeriods: [] },
        { CalendarEntry: { Date: '2026/12/27' }, Priorty: 0, Priority: 3, TimePeriods: [] },
      ],
    };
    const schedule = scheduleFromBacnet(unit);
    expect(schedule.Weekly.Monday).toEqual([
      { TimeStart: '00:00', TimeEnd: '08:00', Value: 0 },
      { TimeStart: '08:00', TimeEnd: '17:00', Value: 1 },
      { TimeStart: '17:00', TimeEnd: '24:00', Value: 0 },
    ]);
    expect(daySummary(schedule.Weekly.Monday, day24)).toBe('08:00 - 17:00');
    expect(schedule.Weekly.Tuesday).toEqual([]);
    expect(schedule.Exceptions.map((e) => e.Priority)).toEqual([2, 1, 3]);

    const written = scheduleToBacnet(schedule);
    expect(Object.keys(written)).toEqual(['DateRange', 'WeeklySchedule', 'Exceptions', 'OutputTo']);
    expect(written.DateRange).toEqual({ Start: '2023/1/1', End: '2074/12/31' });
    expect(written.WeeklySchedule.TuesdaySchedule).toEqual({ TimePeriods: [] });
    expect(written.Exceptions[0]).toEqual({
      CalendarEntry: { Date: '2026/12/25', Kind: 'x' },
      Priorty: 2,
      TimePeriods: [{ TimeStart: '00:00', Value: 0 }],
    });
    expect(written.OutputTo).toEqual([{ Alias: 'ScheduleOccupied', Property: 'PresentValue' }]);
    expect(sameSchedule(scheduleFromBacnet(JSON.parse(JSON.stringify(written))), schedule)).toBe(true);
  });

  it('tells schedules apart by periods and exceptions', () => {
    const a = emptySchedule();
    const b: Schedule = {
      ...emptySchedule(),
      Weekly: { ...emptySchedule().Weekly, Friday: dayListFromEvents([{ start: '08:00', end: '17:00' }]) },
    };
    expect(sameSchedule(a, emptySchedule())).toBe(true);
    expect(sameSchedule(a, b)).toBe(false);
    expect(
      sameSchedule(a, { ...a, Exceptions: [{ CalendarEntry: { Date: 'x' }, Priority: 1, TimePeriods: [] }] }),
    ).toBe(false);
  });
});

describe('day editors', () => {
  it('fills unoccupied gaps around the events', () => {
    expect(
      dayListFromEvents([
        { start: '12:00', end: '17:00' },
        { start: '08:00', end: '12:00' },
      ]),
    ).toEqual([
      { TimeStart: '00:00', TimeEnd: '08:00', Value: 0 },
      { TimeStart: '08:00', TimeEnd: '12:00', Value: 1 },
      { TimeStart: '12:00', TimeEnd: '17:00', Value: 1 },
      { TimeStart: '17:00', TimeEnd: '24:00', Value: 0 },
    ]);
    expect(dayListFromEvents([{ start: '00:00', end: '24:00' }])).toEqual([
      { TimeStart: '00:00', TimeEnd: '24:00', Value: 1 },
    ]);
    expect(dayListFromEvents([])).toEqual([{ TimeStart: '00:00', TimeEnd: '24:00', Value: 0 }]);
  });

  it.each([
    [
      [
        { start: '08:00', end: '12:00' },
        { start: '12:00', end: '17:00' },
      ],
      null,
    ],
    [
      [
        { start: '08:00', end: '12:30' },
        { start: '12:00', end: '17:00' },
      ],
      'Events 1 and 2 overlap: Event 1 ends at 12:30 but Event 2 starts at 12:00',
    ],
    [
      [
        { start: '18:00', end: '20:00' },
        { start: '09:00', end: '09:00' },
      ],
      'Event 1: Start time (09:00) must be before end time (09:00)',
    ],
  ])('validates %j', (events, message) => expect(validateEvents(events)).toBe(message));

  it.each([
    [[], 'No schedule'],
    [[{ TimeStart: '00:00', TimeEnd: '24:00', Value: 0 }], '24 Hour Unoccupied'],
    [[{ TimeStart: '00:00', TimeEnd: '24:00', Value: 1 }], '24 Hour Occupied'],
    [
      dayListFromEvents([
        { start: '06:00', end: '09:00' },
        { start: '12:00', end: '13:00' },
        { start: '15:00', end: '16:00' },
      ]),
      '06:00 - 09:00 (+2 more)',
    ],
  ])('summarises %j', (list, text) => expect(daySummary(list, day24)).toBe(text));
});

describe('times', () => {
  it.each([
    ['00:00', true, '00:00'],
    ['24:00', true, '00:00'],
    ['24:00', false, '12:00 AM'],
    ['12:00', false, '12:00 PM'],
    ['07:05', false, '7:05 AM'],
    ['19:30', false, '7:30 PM'],
  ])('shows %s (24h %s) as %s', (time, use24, text) => expect(formatTime(time, use24)).toBe(text));

  it.each([
    ['7:30pm', false, { ok: true, value: '19:30' }],
    ['7:30 PM', false, { ok: true, value: '19:30' }],
    ['12:15 AM', false, { ok: true, value: '00:15' }],
    ['13:00 PM', false, { ok: false, error: 'Hours must be between 1-12' }],
    ['7:30', false, { ok: false, error: 'Invalid Time Format (HH:MM AM/PM)' }],
    ['9:05', true, { ok: true, value: '09:05' }],
    ['24:00', true, { ok: false, error: 'Hours must be between 0-23' }],
    ['10:60', true, { ok: false, error: 'Minutes must be between 0-59' }],
    ['1030', true, { ok: false, error: 'Invalid Time Format (HH:MM)' }],
  ])('reads typed %s (24h %s)', (text, use24, result) => expect(parseTypedTime(text, use24)).toEqual(result));
});

describe('unit clock', () => {
  it('reads the clock text and shows it', () => {
    expect(parseClockText('Tue Dec 15 14:05:09 EST 2026')).toEqual({
      date: '2026-12-15',
      time: '14:05:09',
      zoneField: 'EST',
      zone: 'America/New_York',
    });
    expect(parseClockText('Tue Dec 15 14:05:09 XYZ 2026')?.zone).toBe('UTC');
    expect(clockDisplay('Tue Dec 15 14:05:09 EST 2026', false)).toBe('12/15/2026 2:05 PM EST');
    expect(clockDisplay('Tue Dec 15 14:05:09 EST 2026', true)).toBe('12/15/2026 14:05 EST');
    expect(clockDisplay('Tue Dec 15', true)).toBe('Invalid time format');
    expect(clockDisplay(null, true)).toBe('Loading...');
    expect(isAllowedDate('2026-02-29')).toBe(false);
    expect(isAllowedDate('2028-02-29')).toBe(true);
    expect(isAllowedDate('2071-01-01')).toBe(false);
  });

  const base = {
    edits: { time: '', date: '', timezone: '' },
    clockText: 'Tue Dec 15 14:05:09 EST 2026',
    unitDate: '2026-12-15',
  };
  it.each([
    [
      'zone only in automatic mode',
      { ...base, edits: { ...base.edits, timezone: 'UTC' }, automatic: true, unitAutomatic: true },
      { ok: true, request: { timezone: 'UTC' }, modeChanged: false },
    ],
    [
      'switch to manual',
      { ...base, automatic: false, unitAutomatic: true },
      { ok: true, request: { ntp: false }, modeChanged: true },
    ],
    [
      'mode not yet known',
      { ...base, automatic: false, unitAutomatic: null },
      { ok: false, error: 'No changes to save' },
    ],
    [
      'edited time keeps the unit date',
      { ...base, edits: { ...base.edits, time: '09:30' }, automatic: false, unitAutomatic: false },
      { ok: true, request: { timeDate: '2026-12-15 09:30:00' }, modeChanged: false },
    ],
    [
      'bad date',
      { ...base, edits: { ...base.edits, date: '2023-05-01' }, automatic: false, unitAutomatic: false },
      { ok: false, error: 'Invalid date - must be between 2024 and 2070' },
    ],
    [
      'no date yet',
      {
        ...base,
        unitDate: null,
        edits: { ...base.edits, time: '09:30' },
        automatic: false,
        unitAutomatic: false,
      },
      { ok: false, error: 'No date available - please wait for RTU time to load' },
    ],
  ])('builds the clock request: %s', (_name, inputs, result) =>
    expect(buildClockRequest(inputs)).toEqual(result),
  );
});

describe('write path', () => {
  it.each([
    ['1.2.3', true],
    ['1.10', false],
    ['2.0', true],
    ['1.1', false],
    [null, false],
    ['beta', false],
  ])('version %s writes as a change record: %s', (version, record) =>
    expect(writesAsChangeRecord(version)).toBe(record),
  );

  it('prefers the live version and throws when the record did not go out', async () => {
    const calls: string[] = [];
    const deps = {
      sendChangeRecord: async (_d: string, topic: string, _p: string, ptName: string) => {
        calls.push(`record ${topic} ${ptName}`);
        return false;
      },
      publish: async (_d: string, topic: string, _p: string, retain: boolean) => {
        calls.push(`publish ${topic} ${retain}`);
      },
      sessionVersion: () => '1.3',
    };
    const target = { deviceId: 'u', ipAddress: '127.0.0.1', liveVersion: '1.1' };
    await writeScheduleTopic(deps, target, 'ui/dateTime/set', 'auto', 'Clock Mode', true);
    await expect(
      writeScheduleTopic(deps, { ...target, liveVersion: null }, 'x', '{}', 'Import Schedule'),
    ).rejects.toThrow();
    expect(calls).toEqual(['publish ui/dateTime/set true', 'record x Import Schedule']);
    expect(leadingNumber('1.2.3')).toBe(1.2);
  });
});

describe('holidays', () => {
  it('expands a recurring choice to every year up to 2050', () => {
    const dates = expandChoices([{ year: 2026, month: 12, day: 25 }], true, 2026);
    expect(dates).toHaveLength(25);
    expect([dates[0], dates[24]]).toEqual(['2026/12/25', '2050/12/25']);
  });

  it('toggles calendar dates and counts what changes', () => {
    const existing = [{ CalendarEntry: { Date: '2026/12/25' }, Priority: 3, TimePeriods: [] }];
    const after = toggleHolidays(existing, ['2026/12/25', '2027/01/01']);
    expect(after).toEqual([
      {
        CalendarEntry: { Date: '2027/01/01' },
        Priority: 1,
        TimePeriods: [{ TimeStart: '00:00', TimeEnd: '24:00', Value: 0 }],
      },
    ]);
    const choices = [
      { year: 2026, month: 12, day: 25 },
      { year: 2027, month: 1, day: 1 },
    ];
    expect(countChoice(choices, false, ['2026-12-25'])).toEqual({ added: 1, existing: 1 });
    expect(calendarResultText(1, 1)).toBe('Added 1 and removed 1 holiday');
    expect(calendarResultText(2, 0)).toBe('Added 2 holidays');
    expect(calendarResultText(0, 0)).toBe('Holiday calendar updated successfully');
  });

  it('keeps the priority it is given when a date is scheduled again', () => {
    const existing = [{ CalendarEntry: { Date: '2026/12/25' }, Priority: 3, TimePeriods: [] }];
    const periods = dayListFromEvents([{ start: '08:00', end: '12:00' }]);
    expect(applyHolidaySchedule(existing, ['2026/12/25'], periods, 3)[0].Priority).toBe(3);
  });

  it.each([
    ['2026/12/05', '2026/12/05'],
    ['26-1-5', '2026/01/05'],
    ['2026-1-5', '2026/01/05'],
    ['not a date', 'not a date'],
  ])('normalises %s', (text, date) => expect(normaliseDate(text)).toBe(date));

  it('groups upcoming holidays by month in date order', () => {
    const now = new Date(2026, 11, 16);
    const at = (d: string) => ({ CalendarEntry: { Date: d }, Priority: 1, TimePeriods: [] });
    const months = holidayMonths(
      [at('2027/01/01'), at('2026/12/25'), at('2026/12/01'), at('2026/12/24')],
      false,
      now,
    );
    expect(months.map((m) => [m.title, m.holidays.map((h) => h.CalendarEntry.Date)])).toEqual([
      ['December 2026', ['2026/12/24', '2026/12/25']],
      ['January 2027', ['2027/01/01']],
    ]);
    expect(holidayMonths([at('2026/12/01')], true, now)[0].allPast).toBe(true);
  });
});

describe('schedule transfer', () => {
  const source = scheduleFromBacnet({
    WeeklySchedule: {
      MondaySchedule: {
        TimePeriods: [
          { TimeStart: '08:00', Value: 1 },
          { TimeStart: '00:00', Value: 0 },
        ],
      },
    },
    Exceptions: [
      { CalendarEntry: { Date: '2026/12/25' }, Priorty: 1, TimePeriods: [{ TimeStart: '00:00', Value: 0 }] },
    ],
  });

  it('writes both parts with the fixed range and output without reading the target', () => {
    const written = transferSchedule(source, undefined, { weekly: true, holidays: true });
    expect(written.DateRange).toEqual({ Start: '2023/1/1', End: '2074/12/31' });
    expect(written.WeeklySchedule.MondaySchedule.TimePeriods).toEqual([
      { TimeStart: '00:00', Value: 0 },
      { TimeStart: '08:00', Value: 1 },
    ]);
    expect(written.WeeklySchedule.SundaySchedule.TimePeriods).toEqual([{ TimeStart: '00:00', Value: 0 }]);
    expect(written.Exceptions).toHaveLength(1);
  });

  it('keeps the target own weekly schedule and range when only holidays go', () => {
    const target = {
      DateRange: { Start: '2020/1/1', End: '2030/1/1' },
      WeeklySchedule: { MondaySchedule: { TimePeriods: [{ TimeStart: '06:00', Value: 1 }] } },
      Exceptions: [],
    };
    const written = transferSchedule(source, target, { weekly: false, holidays: true });
    expect(written.DateRange).toEqual({ Start: '2020/1/1', End: '2030/1/1' });
    expect(written.WeeklySchedule.MondaySchedule).toEqual({
      TimePeriods: [{ TimeStart: '06:00', Value: 1 }],
    });
    expect(written.Exceptions).toHaveLength(1);
  });

  it('offers connected units other than the source', () => {
    const groups = [
      {
        id: 'g1',
        name: 'One',
        devices: [
          { id: 'a', name: 'A', ip_address: '127.0.0.1' },
          { id: 'b', name: 'B', ip_address: '127.0.0.2' },
        ],
      },
      { id: 'g2', name: 'Two', devices: [{ id: 'c', name: 'C', ip_address: '127.0.0.3' }] },
    ];
    const connected = new Map([
      ['a', true],
      ['b', true],
      ['c', false],
    ]);
    expect(transferTargets(groups, connected, 'a', (d) => d.name ?? '')).toEqual([
      { id: 'g1', name: 'One', units: [{ id: 'b', name: 'B', ip: '127.0.0.2' }] },
    ]);
    expect(transferResultText(2, 0)).toBe('Schedule transferred to 2 devices');
    expect(transferResultText(1, 1)).toBe('Transferred to 1 device, 1 failed');
    expect(transferResultText(0, 2)).toBe('Transfer failed for all devices');
  });
});

describe('events editor', () => {
  it('follows the day editor rules', () => {
    let state = stateFromDay([{ TimeStart: '00:00', TimeEnd: '24:00', Value: 1 }]);
    expect(state).toMatchObject({ occupied: true, clear: false });
    state = toggleOccupied(state, DAY_FLAVOUR);
    expect(state.events).toEqual([{ start: '08:00', end: '17:00' }]);
    state = toggleClear(state, DAY_FLAVOUR);
    expect(state).toEqual({ occupied: false, clear: true, events: [] });
    state = addEvent(state, DAY_FLAVOUR);
    expect(state).toEqual({ occupied: false, clear: false, events: [{ start: '06:00', end: '18:00' }] });
    for (let i = 0; i < 6; i += 1) state = addEvent(state, DAY_FLAVOUR);
    expect(state.events).toHaveLength(5);
    expect(editorResult(toggleClear(state, DAY_FLAVOUR))).toEqual({
      ok: true,
      list: [{ TimeStart: '00:00', TimeEnd: '24:00', Value: 0 }],
    });
  });

  it('restarts the quick and holiday editors with the working day', () => {
    const checked = toggleOccupied(stateFromPeriods(undefined), QUICK_FLAVOUR);
    expect(addEvent(checked, QUICK_FLAVOUR).events).toEqual([{ start: '08:00', end: '17:00' }]);
    expect(addEvent(stateFromPeriods(undefined), QUICK_FLAVOUR).events[1]).toEqual({
      start: '17:00',
      end: '24:00',
    });
    // Unchecking after an edit keeps the edit in the quick editor, not in the holiday one.
    const edited = { occupied: true, clear: false, events: [{ start: '01:00', end: '02:00' }] };
    expect(toggleOccupied(edited, QUICK_FLAVOUR).events).toEqual([{ start: '01:00', end: '02:00' }]);
    expect(toggleOccupied(edited, HOLIDAY_FLAVOUR).events).toEqual([{ start: '08:00', end: '17:00' }]);
  });
});
