import { describe, expect, it } from 'vitest';
import {
  historicalPopoutId,
  historicalQueryRecord,
  loadPopoutSeries,
  readQueryRecord,
  type HistoricalQueryRecord,
} from '../src/components/widgets/historical-graph/historical-popout';
import { parseLocalDateTime } from '../src/utils/local-date-time';

// A historical graph handed to its pop-out window: the id it opens under, the record it
// carries, and the one query the pop-out makes of that record.

const at = (text: string) => parseLocalDateTime(text);

describe('historical graph pop-out', () => {
  it.each([
    ['graph-1', 'd1', '10.0.0.2', 'graph-1-device-d1'],
    ['graph-1', null, '10.0.0.2', 'graph-1-device-10-0-0-2'],
    ['graph-1', null, null, 'graph-1-file'],
    ['graph 1&x', 'unit/7', null, 'graph-1-x-device-unit-7'],
  ])('opens %s of unit %s at %s as %s', (widget, unit, ip, id) => {
    expect(historicalPopoutId(widget, unit, ip)).toBe(id);
  });

  const source = {
    title: 'Airside',
    columnNames: ['Supply Air Temp', 'Suction Superheat Ckt A'],
    range: { startMs: at('2024-01-02 00:00:00'), endMs: at('2024-01-02 23:59:59') },
    customYRange: null,
    breakLargeGaps: true,
    displayInCelsius: false,
    use24HourTime: true,
    hideTooltip: false,
    temperatureColumns: ['Supply Air Temp', 'Suction Superheat Ckt A'],
    temperatureDifferenceColumns: ['Suction Superheat Ckt A'],
  };

  it('hands over the range as local texts and epoch times, and reads back what it wrote', () => {
    const record = historicalQueryRecord(source);
    expect(record).toMatchObject({
      startTime: '2024-01-02 00:00:00',
      endTime: '2024-01-02 23:59:59',
      startEpochMs: source.range.startMs,
      deviceId: null,
      ipAddress: null,
      // The pop-out converts the difference as a difference too.
      temperatureDifferenceColumns: ['Suction Superheat Ckt A'],
    });
    expect(readQueryRecord(JSON.parse(JSON.stringify(record)))).toEqual(record);
    // A record without its flags draws with them off, and without a title as "Historical Data".
    expect(readQueryRecord({ columnNames: ['A'] })).toMatchObject({
      breakLargeGaps: false,
      displayInCelsius: false,
      use24HourTime: false,
      hideTooltip: false,
      temperatureColumns: [],
      title: 'Historical Data',
    });
    expect(readQueryRecord('not a record')).toBeNull();
  });

  const calls: { cmd: string; args?: Record<string, unknown> }[] = [];
  const invoke =
    (answers: Record<string, unknown>) => async (cmd: string, args?: Record<string, unknown>) => {
      calls.push({ cmd, args });
      return answers[cmd];
    };
  const base = readQueryRecord({ columnNames: ['A'] }) as HistoricalQueryRecord;

  it('queries a unit up to now, and the local store over the record range or its whole range', async () => {
    const now = at('2024-01-02 12:00:00');
    calls.length = 0;
    const device = await loadPopoutSeries(
      { ...base, ipAddress: '10.0.0.2', startTime: '2024-01-01 00:00:00', endEpochMs: now + 86_400_000 },
      'd1',
      invoke({
        query_device_trend_data: [{ column_name: 'A', data: [{ timestamp_ms: now - 1, value: 3 }] }],
      }),
      now,
    );
    expect(calls[0].args).toEqual({
      request: {
        deviceId: 'd1',
        ipAddress: '10.0.0.2',
        startEpochMs: at('2024-01-01 00:00:00'),
        endEpochMs: now,
        topics: ['A'],
        maxPoints: 10_000,
      },
    });
    expect(device.series.A).toEqual([{ timestamp: now - 1, value: 3 }]);
    expect(device.window.endMs).toBe(now);

    // An address without a unit reads the local trend store.
    calls.length = 0;
    const file = await loadPopoutSeries(
      { ...base, ipAddress: '10.0.0.2', startTime: '2024-01-01 00:00:00', endTime: '2024-01-01 06:00:00' },
      null,
      invoke({ query_trend_data: [] }),
      now,
    );
    expect(calls.map((c) => c.cmd)).toEqual(['query_trend_data']);
    expect(calls[0].args).toEqual({
      request: {
        column_names: ['A'],
        start_time: '2024-01-01 00:00:00',
        end_time: '2024-01-01 06:00:00',
        max_points: 10_000,
      },
    });
    expect(file.window).toEqual({ startMs: at('2024-01-01 00:00:00'), endMs: at('2024-01-01 06:00:00') });

    calls.length = 0;
    const whole = await loadPopoutSeries(
      base,
      null,
      invoke({ get_trend_date_range: ['2024-01-01 00:00:00', '2024-01-03 23:59:59'], query_trend_data: [] }),
      now,
    );
    expect(calls.map((c) => c.cmd)).toEqual(['get_trend_date_range', 'query_trend_data']);
    expect(whole.window.endMs).toBe(at('2024-01-03 23:59:59'));
  });

  it.each([
    ['a unit without a range', { ...base, deviceId: 'd1', ipAddress: '10.0.0.2' }, {}, /valid date range/],
    ['an empty local store', base, { get_trend_date_range: null }, /No data available yet/],
  ])('fails for %s', async (_what, record, answers, message) => {
    await expect(loadPopoutSeries(record, null, invoke(answers), Date.now())).rejects.toThrow(message);
  });
});
