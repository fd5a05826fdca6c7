import { describe, expect, it, vi } from 'vitest';
import {
  buildTable,
  cellText,
  columnsPerPage,
  pagerText,
  refrigerationCircuits,
  shownCell,
  tablePopoutTopics,
  tableTopics,
} from '../src/lib/monitoring/tables';
import { coolingLayout } from '../src/lib/monitoring/tables/cooling-table';
import { minutesSeconds, temperatureText } from '../src/lib/monitoring/tables/table-format';

const selection = (board: number, drive: number) => `cfg/i/gc/boards/cooling/${board}/VFD/${drive}/selection`;
const boards = (...drives: string[][]) => ({
  'cfg/i/gc/boardCount/cooling': String(drives.length),
  ...Object.fromEntries(drives.flatMap((pair, b) => pair.map((type, d) => [selection(b + 1, d + 1), type]))),
});
const row = (model: ReturnType<typeof buildTable>, label: string) =>
  model.cells[model.parameters.indexOf(label)].map(cellText);

describe('cooling table', () => {
  it('gives each compressor drive the next circuit letter, tandems two columns', () => {
    const values = boards(['compressor', 'tandem'], ['compressor', '{"type":"tandem"}']);
    const model = buildTable('cooling', values, '°F');
    expect(refrigerationCircuits(values)).toEqual(['A', 'B', 'C', 'D']);
    expect(model.stageNames).toEqual([
      'Circuit A - Comp 1',
      'Circuit B - Comp 1',
      'Circuit B - Comp 2',
      'Circuit C - Comp 1',
      'Circuit D - Comp 1',
      'Circuit D - Comp 2',
    ]);
    expect(model.warningMessage).toBeUndefined();
  });

  it('warns about drives beyond circuit F', () => {
    const drives = [
      ['compressor', 'compressor'],
      ['compressor', 'compressor'],
      ['compressor', 'compressor'],
      ['compressor', 'none'],
    ];
    const seven = buildTable('cooling', boards(...drives), '°F');
    expect(seven.stageNames.at(-1)).toBe('Circuit F - Comp 1');
    expect(seven.warningMessage).toBe('Monitoring supports circuits A-F. 1 additional circuit is not shown.');
    const eight = buildTable('cooling', boards(...drives.slice(0, 3), ['compressor', 'tandem']), '°F');
    expect(eight.warningMessage).toBe(
      'Monitoring supports circuits A-F. 2 additional circuits are not shown.',
    );
  });

  it('skips unreadable selections and never counts more boards than a unit can carry', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const values = {
      ...boards(['{"type":', 'compressor'], ['none', 'compressor']),
      'cfg/i/gc/boardCount/cooling': '1000000000',
      [selection(5, 1)]: 'compressor',
    };
    expect(coolingLayout(values).circuits).toEqual(['A', 'B']);
    expect(warn.mock.calls[0][0]).toBe(`[Monitoring] Failed to parse cooling selection ${selection(1, 1)}:`);
    expect(
      coolingLayout({ 'cfg/i/gc/boardCount/cooling': 'two', [selection(1, 1)]: 'compressor' }).circuits,
    ).toEqual([]);
    warn.mockRestore();
  });

  it('fills its rows from the circuit, compressor and condenser topics', () => {
    const values = {
      ...boards(['tandem', 'none']),
      'cfg/i/systemConfig': JSON.stringify({
        unitConfig: {
          refrigerationSystem: {
            condensers: { condenser1: { circuits: ['A'] }, condenser2: { circuits: ['A'] } },
          },
        },
      }),
      'sts/i/circuitA/compressorA1/driveRunState': 'Running',
      'sts/i/circuitA/compressorA1/actualSpeedPercent': '62.25',
      'sts/i/circuitA/compressorA2/driveRunState': '3',
      'sts/i/circuitA/compressorA1/motorCurrent': '12.3456',
      'sts/i/refrig/atMaxCapacity': 'false',
      'sts/i/circuitA/rv': '1',
      'sts/i/circuitA/d/saturTemp': '105.44',
      'sts/i/circuitA/d/pressure': 'nan',
      'sts/i/condenser1Fans/groupSpeed': '40',
      'sts/i/condenser2Fans/groupSpeed': '--',
      'sts/i/circuitA/viA1/position': 'NaN',
    };
    const model = buildTable('cooling', values, '°C');
    expect(row(model, 'Compressor Status | Speed')).toEqual(['Running | 62.3%', '3.0 | --%']);
    expect(row(model, 'Refrigeration At Max')).toEqual(['No', 'No']);
    expect(row(model, 'Compressor AMPS')).toEqual(['12.35 Amps', '-- Amps']);
    expect(row(model, 'Reversing Valve Cmd.')).toEqual(['Energized', 'Energized']);
    expect(row(model, 'Discharge Satur. Temp | Pres.')).toEqual(['105.4°C | -- psi', '105.4°C | -- psi']);
    expect(row(model, 'Condenser Fan Speed')).toEqual(['40.0% | --%', '40.0% | --%']);
    expect(row(model, 'V.I. Position')[0]).toBe('--%');
    expect(row(model, 'Supply Fan Speed')[0]).toBe('--%');
  });

  it('on the Heating tab needs a heat pump', () => {
    const values = boards(['compressor', 'none']);
    expect(buildTable('cooling', values, '°F', true)).toMatchObject({
      showTable: false,
      emptyMessage: 'Heat pump not configured',
    });
    expect(
      buildTable('cooling', { ...values, 'cfg/i/gc/heatConfig/isHeatpump': 'true' }, '°F', true).showTable,
    ).toBe(true);
  });

  it('subscribes what the boards need and, popped out, every monitored circuit', () => {
    const values = boards(['compressor', 'none']);
    const topics = tableTopics('cooling', values);
    expect(topics).toContain('cfg/i/gc/boardCount/cooling');
    expect(topics).toContain('sts/i/circuitA/compressorA1/driveRunState');
    expect(topics).not.toContain('sts/i/circuitB/defrostActive');
    const popped = tablePopoutTopics('cooling');
    expect(popped).toContain('sts/i/circuitF/compressorF2/VIActive');
    expect(popped).toContain(selection(4, 2));
    expect(popped).not.toContain(selection(5, 1));
  });
});

describe('heating tables', () => {
  const values = {
    'cfg/i/gc/heatConfig/heatType': 'gas',
    'cfg/i/gc/heatConfig/preheatConfig/heatType': 'electric',
    'cfg/i/gc/heatConfig/minRunTime': '3',
    'sts/i/heatSuite/heatSources': JSON.stringify({
      heatSources: ['Gas 1', 'Preheat 1', 'HeatPump', 'Aux Strip'],
    }),
    'sts/i/heatSuite/activeList': JSON.stringify({
      active: [
        { name: 'Gas 1', effort: 55, status: 'On', minRunTime: 125, minOffTime: 40 },
        { name: 'Aux Strip', effort: '7', status: 'Off', isAux: true, isEmergencyOnly: true },
      ],
    }),
    'sts/i/preheat/EAT': '31.04',
    'sp/i/preheatEnableTemp': 'nan',
    'sts/i/heatSuite/stageStatus/Smart': JSON.stringify({
      stageDirection: 'Up',
      Timer: { currentValue: 65, requiredValue: 300 },
      MaxedMinned: { passes: true },
      Window: { currentValue: 1.25, passes: false },
    }),
  };

  it('splits heat sources between heating and preheat, heat pumps in neither', () => {
    const heating = buildTable('heating', values, '°F');
    expect(heating.stageNames).toEqual(['Stage 1', 'Stage 2']);
    expect(row(heating, 'Stage Type')).toEqual(['Gas 1', 'Aux Strip Aux E-Heat']);
    expect(row(heating, 'Signal')).toEqual(['55.0%', '7.0%']);
    expect(row(heating, 'Minimum Run Time | SP')).toEqual(['02:05 | 3 min', '00:00 | 3 min']);
    expect(row(heating, 'Minimum Off Time | SP')).toEqual(['00:40 | --', '00:00 | --']);
    const preheat = buildTable('preheat', values, '°F');
    expect(row(preheat, 'Stage Type')).toEqual(['Preheat 1']);
    expect(row(preheat, 'Status')).toEqual(['Off']);
    expect(row(preheat, 'Preheat Enable (EAT) | SP')).toEqual(['31.0°F | --°F']);
  });

  it('shows staging per configured kind', () => {
    const staging = buildTable('staging', values, '°F');
    expect(staging.stageNames).toEqual(['Heating', 'Preheat']);
    expect(staging.cells.map((r) => r.map(cellText))).toEqual([
      ['Up', '--'],
      ['01:05 | 05:00', '00:00 | 00:00'],
      ['Yes', 'No'],
      ['⚠ 1.3 | --', '⚠ -- | --'],
    ]);
  });

  it.each([
    ['heating', 'Heating is not configured'],
    ['preheat', 'Preheat is not configured'],
    ['staging', 'Heating and Preheat are not configured'],
    ['unknown kind', 'Heating is not configured'],
  ])('%s without configuration: %s', (kind, message) => {
    expect(buildTable(kind, { 'cfg/i/gc/heatConfig/heatType': 'none' }, '°F')).toMatchObject({
      showTable: false,
      emptyMessage: message,
    });
  });
});

describe('table display', () => {
  it.each([
    ['nan', '--°F'],
    ['--', '--°F'],
    ['', '--°F'],
    ['1234567', 'Error'],
    ['-999999.94', '-999999.9°F'],
    ['72.04', '72.0°F'],
  ])('temperature %j', (value, shown) => expect(temperatureText(value, '°F')).toBe(shown));

  it('formats times and pages columns', () => {
    expect([minutesSeconds(125), minutesSeconds('3600'), minutesSeconds(-1), minutesSeconds('x')]).toEqual([
      '02:05',
      '60:00',
      '--',
      '--',
    ]);
    expect(columnsPerPage(650, 5)).toBe(3);
    expect(columnsPerPage(null, 5)).toBe(5);
    expect(columnsPerPage(200, 5)).toBe(1);
    expect([pagerText(0, 3, 5), pagerText(1, 3, 5), pagerText(2, 1, 5)]).toEqual([
      '1-3 / 5',
      '4-5 / 5',
      '3 / 5',
    ]);
  });

  it('shows a barred cell as two parts and masks implausible numbers', () => {
    expect(shownCell({ text: '12.0°F | 1,250,000 psi' })).toEqual({
      kind: 'split',
      left: '12.0°F',
      right: 'Error psi',
    });
    expect(shownCell({ text: 'Speed 2000000' })).toEqual({ kind: 'text', text: 'Speed Error' });
    expect(shownCell({ text: 'Gas', badges: ['Aux'] })).toEqual({
      kind: 'cell',
      cell: { text: 'Gas', badges: ['Aux'] },
    });
  });
});
