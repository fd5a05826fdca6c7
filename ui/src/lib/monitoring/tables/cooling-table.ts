import { boardLoopCount, BOARD_TABLE, MONITORED_CIRCUITS } from '../../boards/board-table';
import { boardCountTopic, vfdSelections } from '../../catalogue';
import { isFalse, isTrue, percentText, plainText, pressureText, temperatureText } from './table-format';
import { cell, notShown, orDashes, readJsonObject, type TableModel, type Values } from './table-model';

// The cooling table: one column per compressor, found from the drives of the unit's
// cooling boards. A drive that runs a compressor (or a tandem pair) takes the next circuit
// letter; the circuits found are the unit's refrigeration circuits.

export const BOARD_COUNT_TOPIC = 'cfg/i/gc/boardCount/cooling';
export const HEAT_PUMP_TOPIC = 'cfg/i/gc/heatConfig/isHeatpump';
export const SYSTEM_CONFIG_TOPIC = 'cfg/i/systemConfig';
const DRIVES = [1, 2] as const;

export const selectionTopic = (board: number, drive: number) =>
  `cfg/i/gc/boards/cooling/${board}/VFD/${drive}/selection`;

export interface Compressor {
  circuit: string;
  drive: number;
  compressor: number;
}

export interface CoolingLayout {
  circuits: string[];
  compressors: Compressor[];
  /** Compressor drives left out for lack of circuit letters. */
  notShown: number;
}

function selectionType(topic: string, value: string | undefined): string | null {
  const text = (value ?? '').trim();
  if (!text.startsWith('{')) return text;
  try {
    const parsed = JSON.parse(text) as { type?: unknown };
    return typeof parsed?.type === 'string' ? parsed.type : null;
  } catch (error) {
    console.warn(`[Monitoring] Failed to parse cooling selection ${topic}:`, error);
    return null;
  }
}

export function coolingLayout(values: Values): CoolingLayout {
  const boards = boardLoopCount('cooling', values[BOARD_COUNT_TOPIC]);
  const circuits: string[] = [];
  const compressors: Compressor[] = [];
  let skipped = 0;
  for (let board = 1; board <= boards; board++) {
    for (const drive of DRIVES) {
      const topic = selectionTopic(board, drive);
      const type = selectionType(topic, values[topic]);
      if (type !== 'compressor' && type !== 'tandem') continue;
      const circuit = MONITORED_CIRCUITS[circuits.length];
      if (!circuit) {
        skipped++;
        continue;
      }
      circuits.push(circuit);
      compressors.push({ circuit, drive, compressor: 1 });
      if (type === 'tandem') compressors.push({ circuit, drive, compressor: 2 });
    }
  }
  compressors.sort(
    (a, b) => a.circuit.localeCompare(b.circuit) || a.drive - b.drive || a.compressor - b.compressor,
  );
  return { circuits, compressors, notShown: skipped };
}

/** Circuit letter -> the numbers of the condensers that serve it. */
export function condenserMap(values: Values): Map<string, number[]> {
  const map = new Map<string, number[]>();
  const text = values[SYSTEM_CONFIG_TOPIC];
  if (text === undefined || text.trim() === '' || text.trim() === '--') return map;
  const config = readJsonObject(text);
  if (!config) {
    console.warn('[Monitoring] Invalid cfg/i/systemConfig; condenser mapping unavailable:', text);
    return map;
  }
  const unit = readJsonObject(config.unitConfig);
  const condensers = readJsonObject(readJsonObject(unit?.refrigerationSystem)?.condensers);
  for (const [key, entry] of Object.entries(condensers ?? {})) {
    const number = Number.parseInt(key.replace(/^condenser/, ''), 10);
    const list = readJsonObject(entry)?.circuits;
    if (!Number.isFinite(number) || !Array.isArray(list)) continue;
    for (const letter of list) {
      if (typeof letter !== 'string') continue;
      map.set(letter, [...(map.get(letter) ?? []), number]);
    }
  }
  return map;
}

type Kind = 'compressor' | 'circuit' | 'unit';

interface RowContext {
  unit: string;
}

interface RowSpec {
  label: string;
  kind: Kind;
  topics: string[];
  show: (v: string[], ctx: RowContext) => string;
}

const withPct = (v: string) => {
  const p = percentText(v);
  return p === '--' ? '--%' : p;
};
const psi = (v: string) => `${pressureText(v)} psi`;
const temps = (v: string[], ctx: RowContext) => v.map((x) => temperatureText(x, ctx.unit)).join(' | ');
const temp = (v: string[], ctx: RowContext) => temperatureText(v[0], ctx.unit);
const onOff =
  (yes: string, no: string, numeric = false) =>
  (v: string[]) => {
    const x = v[0];
    if (isTrue(x) || (numeric && x === '1')) return yes;
    if (isFalse(x) || (numeric && x === '0')) return no;
    return x;
  };
const comp = (s: string) => `sts/i/circuit<C>/compressor<C><n>/${s}`;
const circ = (s: string) => `sts/i/circuit<C>/${s}`;

const ROWS: RowSpec[] = [
  {
    label: 'Compressor Status | Speed',
    kind: 'compressor',
    topics: [comp('driveRunState'), comp('actualSpeedPercent')],
    show: ([s, p]) => `${Number.isFinite(Number(s)) ? plainText(s) : s} | ${withPct(p)}`,
  },
  {
    label: 'Refrigeration At Max',
    kind: 'unit',
    topics: ['sts/i/refrig/atMaxCapacity'],
    show: ([v]) => (isTrue(v) ? 'Yes' : isFalse(v) ? 'No' : plainText(v)),
  },
  {
    label: 'Compressor Max | Live RPM',
    kind: 'compressor',
    topics: [comp('currentMaxRPM'), comp('actualSpeed')],
    show: (v) => v.map((x) => `${plainText(x)} RPM`).join(' | '),
  },
  {
    label: 'Compressor AMPS',
    kind: 'compressor',
    topics: [comp('motorCurrent')],
    show: ([v]) => `${pressureText(v)} Amps`,
  },
  {
    label: 'Defrost Status',
    kind: 'circuit',
    topics: [circ('defrostActive')],
    show: onOff('Active', 'Inactive'),
  },
  {
    label: 'Reheat Valve',
    kind: 'circuit',
    topics: [circ('reheat/valvePos')],
    show: ([v]) => percentText(v),
  },
  {
    label: 'Reversing Valve Cmd.',
    kind: 'circuit',
    topics: [circ('rv')],
    show: onOff('Energized', 'De-energized', true),
  },
  {
    label: 'Coil Satur. Temp | SP',
    kind: 'circuit',
    topics: [circ('controllingCoilTemp'), 'cfg/i/coilSatTempSP'],
    show: temps,
  },
  { label: 'Compressor DLT', kind: 'compressor', topics: [comp('dischLineTemp')], show: temp },
  {
    label: 'Discharge Satur. Temp | Pres.',
    kind: 'circuit',
    topics: [circ('d/saturTemp'), circ('d/pressure')],
    show: ([t, p], ctx) => `${temperatureText(t, ctx.unit)} | ${psi(p)}`,
  },
  {
    label: 'Suction Satur. Temp | Pres.',
    kind: 'circuit',
    topics: [circ('s/saturTemp'), circ('s/pressure')],
    show: ([t, p], ctx) => `${temperatureText(t, ctx.unit)} | ${psi(p)}`,
  },
  {
    label: 'Condenser Fan Speed',
    kind: 'circuit',
    topics: [],
    show: (v) => (v.length === 0 ? '--%' : v.map(withPct).join(' | ')),
  },
  {
    label: 'Supply Fan Speed',
    kind: 'unit',
    topics: ['sts/i/supplyFans/groupSpeed'],
    show: ([v]) => withPct(v),
  },
  {
    label: 'Liquid Line Temp | Pressure',
    kind: 'circuit',
    topics: [circ('liquidLineTemp'), circ('liquidPressure')],
    show: ([t, p], ctx) => `${temperatureText(t, ctx.unit)} | ${psi(p)}`,
  },
  {
    label: 'Indoor EXV 1 | 2',
    kind: 'circuit',
    topics: [circ('ica1/position'), circ('ica2/position')],
    show: (v) => v.map(withPct).join(' | '),
  },
  {
    label: 'Indoor Coil EXV Temp 1 | 2',
    kind: 'circuit',
    topics: [circ('icb1/coilTemp'), circ('icb2/coilTemp')],
    show: temps,
  },
  {
    label: 'Indoor Coil EXV Pressure 1 | 2',
    kind: 'circuit',
    topics: [circ('icb1/pressure'), circ('icb2/pressure')],
    show: (v) => v.map(psi).join(' | '),
  },
  {
    label: 'Indoor EXV SH 1 | 2',
    kind: 'circuit',
    topics: [circ('icb1/superHeat'), circ('icb2/superHeat')],
    show: temps,
  },
  {
    label: 'Outdoor EXV 1 | 2',
    kind: 'circuit',
    topics: [circ('ocb1/position'), circ('ocb2/position')],
    show: (v) => v.map((x) => percentText(x)).join(' | '),
  },
  {
    label: 'Outdoor Coil EXV Temp 1 | 2',
    kind: 'circuit',
    topics: [circ('oca1/coilTemp'), circ('oca2/coilTemp')],
    show: temps,
  },
  {
    label: 'Outdoor Coil EXV Pressure 1 | 2',
    kind: 'circuit',
    topics: [circ('oca1/pressure'), circ('oca2/pressure')],
    show: (v) => v.map(psi).join(' | '),
  },
  {
    label: 'Outdoor EXV SH 1 | 2',
    kind: 'circuit',
    topics: [circ('oca1/superHeat'), circ('oca2/superHeat')],
    show: temps,
  },
  { label: 'V.I. Status', kind: 'compressor', topics: [comp('VIActive')], show: onOff('Active', 'Inactive') },
  {
    label: 'V.I. Position',
    kind: 'circuit',
    topics: [circ('vi<c>1/position')],
    show: ([v]) => withPct(v),
  },
  { label: 'V.I. Coil Temp', kind: 'circuit', topics: [circ('vi<c>1s/coilTemp')], show: temp },
  { label: 'V.I. Pressure', kind: 'circuit', topics: [circ('vi<c>1s/pressure')], show: ([v]) => psi(v) },
  { label: 'V.I. Discharge Line Temp', kind: 'circuit', topics: [circ('vi<c>1s/dlt')], show: temp },
  {
    label: 'V.I. Startup Solenoid',
    kind: 'circuit',
    topics: [circ('startupSolenoidOpen')],
    show: onOff('Open', 'Closed', true),
  },
  {
    label: 'V.I. Superheat | SP',
    kind: 'circuit',
    topics: [circ('vi<c>1s/superHeat'), 'cfg/i/exvs/circuit<C>/vi<c>1/shsp'],
    show: temps,
  },
  { label: 'V.I. Subcooling', kind: 'circuit', topics: [circ('vi<c>1s/subcooling')], show: temp },
  {
    label: 'Heat | Cool Superheat SPs',
    kind: 'unit',
    topics: ['sp/i/superheat/heat', 'sp/i/superheat/cool'],
    show: temps,
  },
  { label: 'Suction Superheat', kind: 'circuit', topics: [circ('s/superHeat')], show: temp },
];

export const COOLING_PARAMETERS = ROWS.map((r) => r.label);

const fill = (topic: string, circuit: string, compressor: number) =>
  topic
    .split('<C>')
    .join(circuit)
    .split('<c>')
    .join(circuit.toLowerCase())
    .split('<n>')
    .join(String(compressor));

const condenserTopic = (m: number) => `sts/i/condenser${m}Fans/groupSpeed`;

export function coolingTable(values: Values, unit: string, requireHeatPump = false): TableModel {
  if (requireHeatPump && values[HEAT_PUMP_TOPIC] !== 'true') return notShown('Heat pump not configured');
  const layout = coolingLayout(values);
  const condensers = condenserMap(values);
  const cells = ROWS.map((row) =>
    layout.compressors.map((c) => {
      const topics =
        row.label === 'Condenser Fan Speed'
          ? (condensers.get(c.circuit) ?? []).map(condenserTopic)
          : row.topics.map((t) => fill(t, c.circuit, c.compressor));
      return cell(
        row.show(
          topics.map((t) => orDashes(values[t])),
          { unit },
        ),
      );
    }),
  );
  const k = layout.notShown;
  return {
    showTable: true,
    warningMessage:
      k > 0
        ? `Monitoring supports circuits A-F. ${k} additional circuit${k === 1 ? ' is' : 's are'} not shown.`
        : undefined,
    parameters: COOLING_PARAMETERS,
    stageNames: layout.compressors.map((c) => `Circuit ${c.circuit} - Comp ${c.compressor}`),
    cells,
  };
}

function rowTopics(compressors: readonly Compressor[], circuits: readonly string[]): string[] {
  return ROWS.flatMap((row) => {
    if (row.kind === 'unit') return row.topics;
    if (row.kind === 'compressor')
      return compressors.flatMap((c) => row.topics.map((t) => fill(t, c.circuit, c.compressor)));
    return circuits.flatMap((circuit) => row.topics.map((t) => fill(t, circuit, 1)));
  });
}

const allBoards = () => Array.from({ length: BOARD_TABLE.cooling.maxBoards }, (_, i) => i + 1);

/** What the monitoring page subscribes for the cooling table, from the unit's values. */
export function coolingSubscriptionTopics(values: Values): string[] {
  const layout = coolingLayout(values);
  const counted = boardLoopCount('cooling', values[BOARD_COUNT_TOPIC]);
  const fixed = [
    boardCountTopic('cooling'),
    ...allBoards().flatMap((b) => vfdSelections('cooling', b).map((s) => s.topic)),
  ].filter((t): t is string => !!t);
  return [
    ...new Set([
      ...fixed,
      ...[...condenserMap(values).values()].flat().map(condenserTopic),
      ...Array.from({ length: counted }, (_, i) => DRIVES.map((d) => selectionTopic(i + 1, d))).flat(),
      ...rowTopics(layout.compressors, layout.circuits),
      HEAT_PUMP_TOPIC,
      SYSTEM_CONFIG_TOPIC,
    ]),
  ];
}

/** What a popped-out cooling table subscribes, whatever the unit's boards. */
export function coolingPopoutTopics(): string[] {
  const compressors = MONITORED_CIRCUITS.flatMap((circuit) =>
    [1, 2].map((compressor) => ({ circuit, drive: 1, compressor })),
  );
  return [
    ...new Set([
      BOARD_COUNT_TOPIC,
      HEAT_PUMP_TOPIC,
      ...allBoards().flatMap((b) => DRIVES.map((d) => selectionTopic(b, d))),
      ...rowTopics(compressors, MONITORED_CIRCUITS),
    ]),
  ];
}
