import { describe, expect, it, vi } from 'vitest';
import { generateTemplate, readConfigSummary } from '../src/features/trend/auto-template';
import { importCsvPaths, csvImportMessage } from '../src/features/trend/csv-import';
import { temperaturePoints } from '../src/features/trend/data-points';
import { applyChoice, clickDay, fullRange, localText, rangeLabel } from '../src/features/trend/date-range';
import { readSummary } from '../src/features/trend/device-summary';
import { deviceCsvPercent, fileExportPercent, sizeText } from '../src/features/trend/export-rules';
import { cleanFileName, daysSummary, generalPercent, progressLabel } from '../src/lib/log-export/export-days';
import { importProgressText, isTemplateSwitch, loadGraphs } from '../src/features/trend/graph-loader';
import {
  alignHistorical,
  devicePoints,
  readSeriesAnswer,
  widenZoom,
  zoomPoints,
} from '../src/components/widgets/historical-graph/historical-series';
import {
  importRefusal,
  nextBlankName,
  templateImportMessage,
  uniqueName,
  widgetsDiffer,
} from '../src/features/trend/template-rules';
import type { TrendCommands } from '../src/features/trend/trend-commands';
import { withCause } from '../src/lib/failure-cause';

const HOUR = 3_600_000;
const DAY = 24 * HOUR;
const at = (text: string) => new Date(text).getTime();

describe('date ranges of the trend page', () => {
  it('extends a first day to a range either way and starts anew after a full range', () => {
    let choice = clickDay({ first: null, last: null }, '2025-03-05');
    expect(choice).toEqual({ first: '2025-03-05', last: null });
    expect(clickDay(choice, '2025-03-02')).toEqual({ first: '2025-03-02', last: '2025-03-05' });
    choice = clickDay(choice, '2025-03-09');
    expect(choice).toEqual({ first: '2025-03-05', last: '2025-03-09' });
    expect(clickDay(choice, '2025-03-07')).toEqual({ first: '2025-03-07', last: null });
  });

  it.each([
    [
      'one day between its times',
      { first: '2025-03-05', last: null },
      '08:15',
      '17:30',
      '2025-03-05 08:15:00',
      '2025-03-05 17:30:59',
    ],
    [
      'several days whole',
      { first: '2025-03-01', last: '2025-03-03' },
      '08:15',
      '09:00',
      '2025-03-01 00:00:00',
      '2025-03-03 23:59:59',
    ],
  ])('applies %s', (_name, choice, from, to, start, end) => {
    const result = applyChoice(choice, from, to);
    if (!('range' in result)) throw new Error(result.error);
    expect(localText(result.range.start!)).toBe(start);
    expect(localText(result.range.end!)).toBe(end);
    expect(result.range.end!.getMilliseconds()).toBe(999);
  });

  it('refuses a day whose start time is not before its end time', () => {
    expect(applyChoice({ first: '2025-03-05', last: null }, '10:00', '10:00')).toEqual({
      error: 'Start time must be before end time',
    });
  });

  it('labels the button by what is chosen and spans the available days', () => {
    const full = fullRange(['2025-03-05', '2025-03-01']);
    expect(localText(full.start!)).toBe('2025-03-01 00:00:00');
    expect(localText(full.end!)).toBe('2025-03-05 23:59:59');
    expect(rangeLabel(full, false)).toBe('Mar 1, 2025 - Mar 5, 2025');
    const day = { start: new Date(2025, 2, 5, 8, 5), end: new Date(2025, 2, 5, 17, 30) };
    expect(rangeLabel(day, false)).toBe('Mar 5, 2025 8:05 AM - 5:30 PM');
    expect(rangeLabel(day, true)).toBe('Mar 5, 2025 08:05 - 17:30');
    expect(rangeLabel({ start: null, end: null }, true)).toBe('Select Date Range');
    expect(fullRange([])).toEqual({ start: null, end: null });
  });
});

describe('historical graph queries', () => {
  it.each([
    [3, 3 * DAY, 8000],
    [15, 12 * HOUR, 4000],
    [1, 10 * DAY, 8000],
    [40, 10 * DAY, 1500],
    [10, 8 * DAY, 4500],
  ])('asks %i data points over %i ms for %i points', (count, span, points) => {
    expect(devicePoints(count, span)).toBe(points);
  });

  it('asks a zoom for ten points a second, at most 10000', () => {
    expect(zoomPoints({ startMs: 0, endMs: 90_000 })).toBe(901);
    expect(zoomPoints({ startMs: 0, endMs: 30 * 60_000 })).toBe(10_000);
  });

  it('widens an empty zoom around its centre until it covers the range', () => {
    const range = { startMs: 0, endMs: 100_000 };
    expect(widenZoom({ startMs: 40_000, endMs: 60_000 }, range)).toEqual({ startMs: 30_000, endMs: 70_000 });
    expect(widenZoom({ startMs: 10_000, endMs: 90_000 }, range)).toBeNull();
  });

  it('reads times from timestamp_ms, else the local text, and drops points without one', () => {
    const series = readSeriesAnswer([
      {
        column_name: 'Supply',
        data: [
          { timestamp_ms: 1000, timestamp: '2024-01-01 00:00:00', value: 1 },
          { timestamp: '2024-01-01 01:00:00', value: 2 },
          { timestamp: 'not a time', value: 3 },
          { value: 4 },
        ],
      },
      { column_name: 'Empty', data: [] },
    ]);
    expect(series.Supply).toEqual([
      { timestamp: 1000, value: 1 },
      { timestamp: new Date(2024, 0, 1, 1).getTime(), value: 2 },
    ]);
    expect(series.Empty).toEqual([]);
    expect(readSeriesAnswer(null)).toEqual({});
  });

  it('breaks a line over a gap of days only when gaps are broken', () => {
    const monday = at('2024-01-01T12:00:00');
    const thursday = monday + 3 * DAY;
    const series = {
      A: [
        { timestamp: monday, value: 1 },
        { timestamp: monday + HOUR, value: 2 },
        { timestamp: thursday, value: 3 },
      ],
    };
    const broken = alignHistorical(['A'], series, null, true);
    const middle = broken.times.indexOf(Math.floor((monday + HOUR + thursday) / 2));
    expect(middle).toBeGreaterThan(0);
    expect(broken.columns[0][middle]).toBeNull();
    const joined = alignHistorical(['A'], series, null, false);
    expect(joined.times).toEqual([monday, monday + HOUR, thursday]);
    expect(joined.columns[0]).toEqual([1, 2, 3]);
  });

  it('fills the window ends from the last value before them, and one time per value', () => {
    const series = {
      A: [
        { timestamp: 1000, value: 5 },
        { timestamp: 1000, value: 6 },
        { timestamp: 3000, value: Number.NaN },
        { timestamp: 4000, value: 7 },
      ],
      B: [{ timestamp: 2000, value: 1 }],
    };
    const aligned = alignHistorical(['A', 'B'], series, { startMs: 500, endMs: 5000 }, false, (name, v) =>
      name === 'A' ? v * 10 : v,
    );
    expect(aligned.times).toEqual([500, 1000, 2000, 4000, 5000]);
    expect(aligned.columns[0]).toEqual([60, 60, null, 70, 70]);
    expect(aligned.columns[1]).toEqual([1, null, 1, null, 1]);
    // An imported file's series runs from its first point to its last, gaps mode or not.
    for (const gaps of [false, true]) {
      const own = alignHistorical(['A', 'B'], series, { startMs: 500, endMs: 5000 }, gaps, undefined, false);
      expect(own.columns[0][4]).toBeNull();
      expect(own.columns[1]).toEqual([null, null, 1, null, null]);
    }
  });

  it('imports a unit once per range and data points, then queries the window', async () => {
    const calls: string[] = [];
    const commands = {
      clearDeviceTrendData: async () => (calls.push('clear'), true),
      importDeviceTrendSelection: async (r: unknown) => (calls.push(`import ${JSON.stringify(r)}`), true),
      queryDeviceTrendData: async (r: { maxPoints: number; endEpochMs: number }) => {
        calls.push(`query ${r.maxPoints} ${r.endEpochMs}`);
        return [{ column_name: 'A', data: [{ timestamp_ms: 5, value: 1 }] }];
      },
    } as unknown as TrendCommands;
    const request = {
      source: { mode: 'device' as const, deviceId: 'd1', ipAddress: '10.0.0.2' },
      range: { startMs: 10 * DAY, endMs: 12 * DAY },
      zoom: null,
      points: ['A'],
      allPoints: ['B', 'A'],
      onlyZoomChanged: false,
      lastImportKey: null,
      now: 11 * DAY,
    };
    const first = await loadGraphs(commands, request);
    expect(first.kind === 'data' && first.importKey).toBe(`d1|10.0.0.2|${10 * DAY}|${12 * DAY}|A,B`);
    expect(calls[1]).toBe(
      `import {"deviceId":"d1","ipAddress":"10.0.0.2","startEpochMs":${3 * DAY},"endEpochMs":${11 * DAY},"topics":["B","A"]}`,
    );
    expect(calls[2]).toBe(`query 8000 ${11 * DAY}`);
    calls.length = 0;
    await loadGraphs(commands, { ...request, lastImportKey: first.kind === 'data' ? first.importKey : null });
    expect(calls).toEqual([`query 8000 ${11 * DAY}`]);

    // Another unit was loaded since (another window): the unit is imported again, once.
    const gone = 'Trend data for this device is no longer loaded. Reopen the graph from Trend Logs.';
    let refusals = 1;
    commands.queryDeviceTrendData = async () => {
      calls.push('query');
      if (refusals-- > 0) throw gone;
      return [];
    };
    calls.length = 0;
    await loadGraphs(commands, { ...request, lastImportKey: first.kind === 'data' ? first.importKey : null });
    expect(calls.map((c) => c.split(' ')[0])).toEqual(['query', 'clear', 'import', 'query']);
    refusals = 2;
    calls.length = 0;
    await expect(loadGraphs(commands, request)).rejects.toBe(gone);
    expect(calls.map((c) => c.split(' ')[0])).toEqual(['clear', 'import', 'query']);
  });

  it.each([
    [{ stage: 'Planning', completed: 0, total: 1 }, "Asking the unit's trend server which chunks to load"],
    [{ stage: 'Downloading', completed: 12, total: 96 }, 'Downloaded 12 of 96 trend chunks'],
    [{ stage: 'Downloading', completed: 0, total: 0 }, null],
    [{ stage: 'Importing', completed: 0, total: 1 }, 'Importing the downloaded chunks'],
    [{ stage: 'Complete', completed: 1, total: 1 }, null],
  ])('says a device import at %o as %s', (progress, text) => expect(importProgressText(progress)).toBe(text));

  it('treats more than two new widgets, or a count change over two, as a template switch', () => {
    expect(isTemplateSwitch(['a', 'b', 'c', 'd', 'e', 'f'], ['x', 'y'])).toBe(true);
    expect(isTemplateSwitch(['a', 'b'], ['a', 'b', 'c'])).toBe(false);
    expect(isTemplateSwitch(['a', 'b', 'c'], ['x', 'y', 'z'])).toBe(true);
  });
});

describe('the automatic template', () => {
  const titles = (t: ReturnType<typeof generateTemplate>) => t.widgets.map((w) => [w.title, w.topic_titles]);

  it('reads circuits and fan banks from the condensers of the unit configuration', () => {
    const config = readConfigSummary({
      'cfg/i/systemConfig': JSON.stringify({
        unitConfig: { refrigerationSystem: { condensers: { condenser2: { circuits: ['B', 'A'] } } } },
      }),
      'cfg/i/spaceControl/useReturnOverSpaceTemp': 'TRUE',
    });
    expect(config).toEqual({
      circuits: ['A', 'B'],
      condenserFanMapping: { A: 2, B: 2 },
      useReturnOverSpaceTemp: true,
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(readConfigSummary({ 'cfg/i/systemConfig': '{broken' })).toBeNull();
    expect(warn).toHaveBeenCalledWith('[useCfgTopics] Failed to parse systemConfig:', expect.anything());
    warn.mockRestore();
  });

  it('finds a circuit by name and lists its graph in the fixed order', () => {
    const t = generateTemplate('file', ['Compressor 1 Speed Ckt A', 'Suction Satur. Temp Ckt A'], {}, null);
    expect(titles(t)).toEqual([
      ['Refrigeration - Circuit A', ['Suction Satur. Temp Ckt A', 'Compressor 1 Speed Ckt A']],
    ]);
    expect(t).toMatchObject({
      id: '__default__',
      name: 'Corvane Template',
      isDefault: true,
      widgetOrder: ['default-refrig-A'],
    });
  });

  it('takes the exact supply air name when its setpoint is there too', () => {
    const t = generateTemplate('file', ['Supply Air Temp SP', 'Supply Air Temp'], {}, null);
    expect(titles(t)).toEqual([['Airside', ['Supply Air Temp', 'Supply Air Temp SP']]]);
  });

  it('matches compressor speeds by pattern and heating by valve, with the unit topics', () => {
    const t = generateTemplate(
      'device',
      ['Comp 1 Ckt A Speed', 'ModGas Valve 2 Position', 'Space Temp'],
      {
        'ModGas Valve 2 Position': 'sts/i/gasHeat/valve2/position',
        'Comp 1 Ckt A Speed': 'sts/i/circuitA/compressor1/speed',
      },
      null,
    );
    expect(titles(t)).toEqual([
      ['Airside', ['Space Temp']],
      ['Heating', ['ModGas Valve 2 Position']],
      ['Refrigeration - Circuit A', ['Comp 1 Ckt A Speed']],
    ]);
  });
});

describe('template rules', () => {
  it('makes a renamed template unique, cutting a long name before the counter', () => {
    expect(uniqueName(' Roof ', ['Roof'])).toBe('Roof (2)');
    expect(uniqueName('Roof', ['Roof', 'Roof (2)'])).toBe('Roof (3)');
    const long = 'x'.repeat(48);
    expect(uniqueName(long, [long])).toBe(`${'x'.repeat(46)} (2)`);
  });

  it('names a new blank template by the smallest free number', () => {
    expect(nextBlankName(['Template 1', 'Template 3', 'Corvane Template'])).toBe('Template 2');
  });

  it.each([
    [3, 49, 'Cannot import 3 templates. You can only add 1 more template (currently 49/50).'],
    [1, 50, 'Template limit reached (50). Delete a template to import more.'],
    [5, 48, 'Cannot import 5 templates. You can only add 2 more templates (currently 48/50).'],
    [2, 48, null],
  ])('importing %i files with %i stored: %s', (chosen, stored, text) => {
    expect(importRefusal(chosen, stored)).toBe(text);
  });

  it('words the import results', () => {
    expect(templateImportMessage(2, 3).toast).toBe("Imported 2 of 3 templates. 1 couldn't be read.");
    expect(templateImportMessage(1, 1)).toEqual({
      toast: 'Imported 1 template',
      error: false,
      view: 'Imported 1 template',
    });
    expect(templateImportMessage(0, 2).toast).toBe(
      "Couldn't import 2 templates. Check that they're Corvane template files.",
    );
  });

  it('ignores positions and sizes only when comparing with the built-in template', () => {
    const base = {
      widgets: [{ id: 'g', type: 'graph', title: 'G', topic_titles: ['A'], widgetSize: '3x1' }],
      widgetOrder: ['g'],
    };
    const resized = [{ ...base.widgets[0], widgetSize: '2x2' }];
    expect(widgetsDiffer(resized, ['g'], base, true)).toBe(false);
    expect(widgetsDiffer(resized, ['g'], base, false)).toBe(true);
    expect(widgetsDiffer([{ ...base.widgets[0], topic_titles: ['B'] }], ['g'], base, true)).toBe(true);
  });
});

describe('trend export texts', () => {
  it.each([
    ['Preparing native trends', 50, deviceCsvPercent, 6],
    ['Querying data', 50, deviceCsvPercent, 24],
    ['Writing CSV', 100, deviceCsvPercent, 95],
    ['Export complete', 0, deviceCsvPercent, 100],
    ['Choose save location', 100, fileExportPercent, 5],
    ['Writing rows', 50, fileExportPercent, 65],
  ])('shows stage %s at %i %% as its band', (stage, percent, rule, shown) => {
    expect(rule({ stage, completed: 0, total: 5, percent })).toBe(shown);
  });

  it('shows other stages by steps and labels them without counters', () => {
    expect(generalPercent({ stage: 'x', completed: 2, total: 4, percent: 50 })).toBe(63);
    expect(progressLabel('Downloading 1,204 / 5,000 files')).toBe('Downloading files');
    expect(progressLabel('  ')).toBe('Working');
  });

  it('proposes safe names and readable sizes', () => {
    expect(cleanFileName('  Roof #2 / North ', 'device')).toBe('Roof_2_North');
    expect(cleanFileName('***', 'device')).toBe('device');
    expect([0, 512, 1536, 5 * 1024 ** 3].map(sizeText)).toEqual(['0 B', '512 B', '1.5 KB', '5 GB']);
  });

  it('summarises the chosen days', () => {
    const days = ['2025-03-01', '2025-03-02', '2025-03-05'];
    expect(daysSummary(days, days)).toBe('March 1, 2025 - March 5, 2025 (All days)');
    expect(daysSummary(days.slice(0, 2), days)).toBe('March 1, 2025 - March 2, 2025 (2 days)');
    expect(daysSummary([], days)).toBe('No days selected');
  });
});

describe('device trend summary', () => {
  it('names unnamed topics by id, sorts them and ends the range now', () => {
    const view = readSummary(
      {
        days: [
          { date: '2025-03-02', start_epoch_ms: 2000, end_epoch_ms: 9000 },
          { date: '2025-03-01', start_epoch_ms: 1000, end_epoch_ms: 1500 },
        ],
        topics: [
          { topic_id: 7, name: '  ', mqtt_topic: 'sts/i/x', records: 3 },
          { topic_id: 2, name: 'Alpha' },
        ],
      },
      5000,
    );
    expect(view.points).toEqual([
      { name: 'Alpha', count: 0 },
      { name: 'Topic 7', count: 3 },
    ]);
    expect(view.aliases).toEqual({ Alpha: 'Alpha', 'Topic 7': 'sts/i/x' });
    expect(view.days).toEqual(['2025-03-01', '2025-03-02']);
    expect(view.range).toEqual({ startMs: 1000, endMs: 5000 });
    expect(readSummary({ days: [{ date: '2025-03-01' }] }, 1).range).toBeNull();
  });
});

describe('temperature data points', () => {
  it.each([
    ['Supply Air Temp', undefined, true, false],
    ['Space Temp', 'sts/i/space/temp', true, false],
    ['Fan Speed', undefined, false, false],
    ['Coil Temp °C', undefined, false, false],
    ['Suction Superheat Ckt A', undefined, true, true],
    ['SH Ckt B', undefined, true, true],
  ])('%s (topic %s): temperature %s, difference %s', (name, topic, temperature, difference) => {
    const found = temperaturePoints([name], topic ? { [name]: topic } : {});
    expect(found.temperature.includes(name)).toBe(temperature);
    expect(found.difference.includes(name)).toBe(difference);
  });
});

describe('CSV import of the import dialog', () => {
  it('skips names already imported or chosen twice, and falls back to single imports', async () => {
    const sent: string[] = [];
    const commands = {
      importCsvFiles: async () => {
        throw 'Command import_csv_files not found';
      },
      importCsvFile: async (path: string) => (sent.push(path), { success: !path.includes('bad') }),
    } as unknown as TrendCommands;
    const outcomes = await importCsvPaths(
      commands,
      ['/a/one.csv', 'C:\\b\\one.csv', '/a/old.csv', '/a/bad.csv'],
      ['old.csv'],
      () => false,
    );
    expect(sent).toEqual(['/a/one.csv', '/a/bad.csv']);
    expect(outcomes.map((o) => [o.filename, o.success, o.skipped])).toEqual([
      ['one.csv', false, true],
      ['old.csv', false, true],
      ['one.csv', true, false],
      ['bad.csv', false, false],
    ]);
    expect(csvImportMessage(outcomes).text).toBe('Imported 1 of 4 files (3 skipped)');
  });

  it('says how many rows an import left out, and where the first was', async () => {
    const commands = {
      importCsvFiles: async (paths: string[]) =>
        paths.map((p) =>
          p.includes('broken')
            ? { success: true, skipped_rows: 2, first_skipped_line: 52 }
            : { success: true },
        ),
    } as unknown as TrendCommands;
    const one = await importCsvPaths(commands, ['/a/broken.csv'], [], () => false);
    expect(csvImportMessage(one).text).toBe(
      'Imported broken.csv. 2 rows were skipped: their timestamps could not be read (the first on line 52).',
    );
    const two = await importCsvPaths(commands, ['/a/good.csv', '/a/broken.csv'], [], () => false);
    expect(csvImportMessage(two).text).toBe(
      'Imported 2 files. 2 rows were skipped: their timestamps could not be read (the first on line 52 of broken.csv).',
    );
  });

  it('fails every sent file with the batch error when the batch call fails otherwise', async () => {
    const commands = {
      importCsvFiles: async () => {
        throw 'Delete the current native dataset before importing CSV files.';
      },
    } as unknown as TrendCommands;
    const [outcome] = await importCsvPaths(commands, ['/x/a.csv'], [], () => false);
    expect(outcome).toMatchObject({
      success: false,
      error: 'Delete the current native dataset before importing CSV files.',
    });
    expect(csvImportMessage([outcome]).text).toBe(
      "Couldn't import a.csv. Check that it's a Corvane trend CSV.",
    );
  });
});

describe('failures that say why', () => {
  it.each([
    [
      "Couldn't export the Corvane Native Format file. Try again.",
      'Trend-server request returned HTTP 404 (not available on this unit)',
      "Couldn't export the Corvane Native Format file. Trend-server request returned HTTP 404 (not available on this unit)",
    ],
    [
      "Couldn't import the .corvane file. Try again.",
      new Error('Failed to open the package: check the package passphrase'),
      "Couldn't import the .corvane file. Failed to open the package: check the package passphrase",
    ],
    ['Failed to export codes', 'Permission denied', 'Failed to export codes: Permission denied'],
    [
      "Couldn't export the data. Try again.",
      { code: 'TRANSPORT', message: 'Trend-server request timed out' },
      "Couldn't export the data. Try again. Trend-server request timed out",
    ],
    ["Couldn't load graph data. Try again.", undefined, "Couldn't load graph data. Try again."],
    ["Couldn't load graph data. Try again.", { code: 7 }, "Couldn't load graph data. Try again."],
  ])('%s with %o', (text, error, shown) => expect(withCause(text, error)).toBe(shown));
});
