import { effortText, minutesSeconds, temperatureText } from './table-format';
import { cell, notShown, readJsonObject, type TableCell, type TableModel, type Values } from './table-model';

// The heating, preheat and staging tables: one column per heat stage (or per staging
// kind), fed by the heat suite's source list, its active list and its stage status.

export const HEAT_TOPICS = {
  heatSources: 'sts/i/heatSuite/heatSources',
  activeList: 'sts/i/heatSuite/activeList',
  minRunTime: 'cfg/i/gc/heatConfig/minRunTime',
  minOffTime: 'cfg/i/gc/heatConfig/minOffTime',
  heatType: 'cfg/i/gc/heatConfig/heatType',
  preheatType: 'cfg/i/gc/heatConfig/preheatConfig/heatType',
  preheatEat: 'sts/i/preheat/EAT',
  preheatEatSp: 'sp/i/preheatEnableTemp',
  leavingAir: 'sts/i/preheat/LAT1',
  leavingAirSp: 'sp/i/preheat/LAT1SP',
  heatStaging: 'sts/i/heatSuite/stageStatus/Smart',
  preheatStaging: 'sts/i/heatSuite/stageStatus/Preheat',
} as const;

const T = HEAT_TOPICS;

export const HEATING_TOPICS = [T.heatSources, T.activeList, T.minRunTime, T.minOffTime, T.heatType];
export const PREHEAT_TOPICS = [
  T.heatSources,
  T.activeList,
  T.preheatEat,
  T.preheatEatSp,
  T.leavingAir,
  T.leavingAirSp,
  T.preheatType,
];
export const STAGING_TOPICS = [T.heatStaging, T.preheatStaging, T.heatType, T.preheatType];

interface ActiveEntry {
  name?: unknown;
  effort?: unknown;
  status?: unknown;
  isAux?: unknown;
  isEmergencyOnly?: unknown;
  minRunTime?: unknown;
  minOffTime?: unknown;
}

const configured = (value: string | undefined) =>
  value !== undefined && value.trim() !== '' && value.trim().toLowerCase() !== 'none';

export const isHeatConfigured = (values: Values) => configured(values[T.heatType]);
export const isPreheatConfigured = (values: Values) => configured(values[T.preheatType]);

export function heatSourceNames(values: Values): string[] {
  const list = readJsonObject(values[T.heatSources])?.heatSources;
  return Array.isArray(list) ? list.filter((n): n is string => typeof n === 'string') : [];
}

function activeEntries(values: Values): ActiveEntry[] {
  const list = readJsonObject(values[T.activeList])?.active;
  return Array.isArray(list) ? list.filter((e): e is ActiveEntry => typeof e === 'object' && e !== null) : [];
}

const PREHEAT = /preheat/i;
const HEAT_PUMP = /heatpump/i;

function stageEntries(values: Values, names: string[]) {
  const active = activeEntries(values);
  return names.map(
    (name) => active.find((e) => e.name === name) ?? ({ name, effort: 0, status: 'Off' } as ActiveEntry),
  );
}

const signal = (e: ActiveEntry) =>
  cell(e.effort !== undefined && e.effort !== null ? `${effortText(e.effort)}%` : '');
const status = (e: ActiveEntry) => cell(String(e.status ?? ''), { bold: true });

function timeCell(seconds: unknown, setpoint: string | undefined): TableCell {
  const sp = setpoint !== undefined && setpoint.trim() !== '' ? `${setpoint} min` : '--';
  return cell(`${minutesSeconds(seconds ?? 0)} | ${sp}`);
}

const stageHeadings = (n: number) => Array.from({ length: n }, (_, i) => `Stage ${i + 1}`);

export function heatingTable(values: Values): TableModel {
  if (!isHeatConfigured(values)) return notShown('Heating is not configured');
  const names = heatSourceNames(values).filter((n) => !PREHEAT.test(n) && !HEAT_PUMP.test(n));
  const entries = stageEntries(values, names);
  return {
    showTable: true,
    parameters: ['Stage Type', 'Signal', 'Status', 'Minimum Run Time | SP', 'Minimum Off Time | SP'],
    stageNames: stageHeadings(names.length),
    cells: [
      entries.map((e) => {
        const badges = [
          ...(e.isAux === true ? ['Aux'] : []),
          ...(e.isEmergencyOnly === true ? ['E-Heat'] : []),
        ];
        return cell(String(e.name), badges.length ? { badges } : {});
      }),
      entries.map(signal),
      entries.map(status),
      entries.map((e) => timeCell(e.minRunTime, values[T.minRunTime])),
      entries.map((e) => timeCell(e.minOffTime, values[T.minOffTime])),
    ],
  };
}

export function preheatTable(values: Values, unit: string): TableModel {
  if (!isPreheatConfigured(values)) return notShown('Preheat is not configured');
  const names = heatSourceNames(values).filter((n) => PREHEAT.test(n));
  const entries = stageEntries(values, names);
  const pair = (a: string, b: string) =>
    cell(`${temperatureText(values[a], unit)} | ${temperatureText(values[b], unit)}`);
  return {
    showTable: true,
    parameters: ['Stage Type', 'Signal', 'Status', 'Preheat Enable (EAT) | SP', 'Leaving Air Temp | SP'],
    stageNames: stageHeadings(names.length),
    cells: [
      entries.map((e) => cell(String(e.name))),
      entries.map(signal),
      entries.map(status),
      entries.map(() => pair(T.preheatEat, T.preheatEatSp)),
      entries.map(() => pair(T.leavingAir, T.leavingAirSp)),
    ],
  };
}

interface StageStatus {
  stageDirection?: unknown;
  Timer?: { currentValue?: unknown; requiredValue?: unknown };
  MaxedMinned?: { passes?: unknown };
  Window?: { currentValue?: unknown; requiredValue?: unknown; passes?: unknown };
}

function readStaging(text: string | undefined, what: string): StageStatus | null {
  if (text === undefined || text.trim() === '') return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === 'object' && parsed !== null ? (parsed as StageStatus) : null;
  } catch (error) {
    console.error(`Error parsing ${what} staging:`, error);
    return null;
  }
}

const oneDecimal = (v: unknown) => {
  const n = typeof v === 'number' ? v : Number(String(v ?? ''));
  return v !== undefined && v !== null && String(v).trim() !== '' && Number.isFinite(n) ? n.toFixed(1) : '--';
};

export function stagingTable(values: Values): TableModel {
  const heat = isHeatConfigured(values);
  const preheat = isPreheatConfigured(values);
  if (!heat && !preheat) return notShown('Heating and Preheat are not configured');
  const columns: { name: string; status: StageStatus | null }[] = [];
  if (heat) columns.push({ name: 'Heating', status: readStaging(values[T.heatStaging], 'heat') });
  if (preheat) columns.push({ name: 'Preheat', status: readStaging(values[T.preheatStaging], 'preheat') });
  const of = (s: StageStatus | null) => s ?? {};
  return {
    showTable: true,
    parameters: ['Direction', 'Timer | SP', 'At Max', 'Win. - Current | Req.'],
    stageNames: columns.map((c) => c.name),
    cells: [
      columns.map((c) => cell(of(c.status).stageDirection ? String(of(c.status).stageDirection) : '--')),
      columns.map((c) => {
        const timer = of(c.status).Timer ?? {};
        return cell(
          `${minutesSeconds(timer.currentValue ?? 0)} | ${minutesSeconds(timer.requiredValue ?? 0)}`,
        );
      }),
      columns.map((c) => cell(of(c.status).MaxedMinned?.passes === true ? 'Yes' : 'No')),
      columns.map((c) => {
        const win = of(c.status).Window ?? {};
        return cell(`${oneDecimal(win.currentValue)} | ${oneDecimal(win.requiredValue)}`, {
          mark: win.passes === true ? 'ok' : 'warn',
        });
      }),
    ],
  };
}
