import { BOARD_TABLE, CIRCUIT_LETTERS, type BoardType } from '../../boards/board-table';
import { ELECTRIC_HEAT_MOUTS } from '../menu-generators';
import { PAGE_KEY_LIST } from './page-key-list';
import { AREA_NAMES, PAGE_TYPES, type AreaName, type PageType } from './types';

// The page list of each area with its placeholders expanded: a per-board page exists for
// every board the table allows, whether or not the unit has it.

export interface PageKey {
  area: AreaName;
  page: string;
  type: PageType;
}

const TYPE_LETTERS: Record<string, PageType> = {
  m: 'menu',
  r: 'radio',
  s: 'setpoint',
  d: 'dropdown',
  n: 'network',
  b: 'bbmd',
};

/** The board type an area's <b> counts, by area or, in the summary, by the page's prefix. */
function boardTypeOf(area: AreaName, template: string): BoardType {
  const byArea: Partial<Record<AreaName, BoardType>> = {
    airBoard: 'airHandler',
    coolBoard: 'cooling',
    ervBoard: 'heatWheel',
    heatBoard: 'heating',
    oaBoard: 'outsideAir',
    powerCommBoard: 'powerComm',
    preheatBoard: 'preheat',
    heating: 'heating',
    preheat: 'preheat',
  };
  const known = byArea[area];
  if (known) return known;
  if (template.startsWith('ervBoard')) return 'heatWheel';
  if (template.startsWith('ahu')) return 'airHandler';
  return 'cooling';
}

/** What the <n> after a word counts: a pin type of the area's board, or a fixed count. */
const ITEM_COUNTS: Partial<Record<AreaName, Record<string, string | number>>> = {
  airBoard: {
    A2LPort: 'A2L',
    Therm: 'THERM',
    AnalogOutput: 'AOUT',
    mhwvVoltages: 'AOUT',
    AnalogEnable: 'AOUT',
    Bin: 'BIN',
    Mout: 'MOUT',
    Vfd: 'VFD',
    VfdPort: 'VFD',
  },
  coolBoard: { Mout: 'MOUT', Harness: 2, AnalogInput: 'AIN', BinaryInput: 'BIN', VfdPort: 'VFD' },
  ervBoard: { THRM: 'THERM', BIN: 'BIN', Damper: 'DAMPER', MOUT: 'MOUT' },
  heatBoard: { ModGasValve: 'ModGasValve', BinaryInput: 'BIN', Mout: 'MOUT' },
  oaBoard: {
    damp: 'DAMPER',
    oadDamperMenu: 'DAMPER',
    DamperVoltages: 'DAMPER',
    oadEndSwitch: 'DAMPER',
    BIN: 'BIN',
    THRM: 'THRM',
    AIN: 'AIN',
    AOUT: 'AOUT',
    mhwvVoltage: 'AOUT',
  },
  preheatBoard: { THRM: 'THERM', MOUT: 'MOUT' },
  heating: { IGNBoard: 8, Mout: ELECTRIC_HEAT_MOUTS },
  preheat: { Mout: ELECTRIC_HEAT_MOUTS },
  setpointSummary: { VFD: 'VFD', vfd: 'VFD' },
};

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

const FIXED: Record<string, readonly string[]> = {
  c: range(1, BOARD_TABLE.powerComm.pins.EXVComm).map(String),
  r: range(1, BOARD_TABLE.cooling.maxRef).map(String),
  m: ['1', '2'],
  s: range(1, 10).map(String),
  t: range(0, 9).map(String),
  y: ['1', '2', '3'],
  k: range(1, 8).map(String),
  X: CIRCUIT_LETTERS,
  f: ['returnFan', 'exhaustFan', 'condenserFan', 'heatWheel'],
  p: ['pre', 'main', 'rab', 'hwOA', 'hwEX', 'preheat'],
  a: ['sa', 'ra', 'ea', 'oa'],
};

function itemCount(area: AreaName, template: string, board: BoardType): number {
  const plain = template.replace(/<b>/g, '');
  // The longest word wins: "VfdPort<n>" before "Vfd<n>".
  const source = Object.entries(ITEM_COUNTS[area] ?? {})
    .sort(([a], [b]) => b.length - a.length)
    .find(([name]) => plain.includes(`${name}<n>`))?.[1];
  if (typeof source === 'number') return source;
  const pins = BOARD_TABLE[board].pins as Record<string, number>;
  if (typeof source === 'string') return pins[source] ?? 0;
  throw new Error(`No item count for ${area}:${template}`);
}

/** One template with all its placeholders filled in every combination. */
function expand(area: AreaName, template: string): string[] {
  const board = boardTypeOf(area, template);
  let pages = [template];
  const fill = (token: string, values: readonly string[]) => {
    pages = pages.flatMap((p) => (p.includes(token) ? values.map((v) => p.split(token).join(v)) : [p]));
  };
  if (template.includes('<h>')) {
    // Heat board 1 has no suffix; the others carry "_HeatBoard<b>".
    const boards = range(1, BOARD_TABLE.heating.maxBoards);
    pages = boards.map((b) => template.replace('<h>', b === 1 ? '' : `_HeatBoard${b}`));
  }
  if (template.includes('<n>')) {
    const count = itemCount(area, template, board);
    fill('<n>', range(1, count).map(String));
  }
  fill('<b>', range(1, BOARD_TABLE[board].maxBoards).map(String));
  for (const [token, values] of Object.entries(FIXED)) fill(`<${token}>`, values);
  return pages;
}

/** The filters' pressure pages are spelled differently for three of the filters. */
function filterPages(template: string): string[] {
  const pages = expand('filters', template);
  if (template === '<p>DiffPressureAinSPs') {
    return pages.map((p) => (/^(hwOA|hwEX|preheat)/.test(p) ? p.replace('AinSPs', 'AINSPs') : p));
  }
  if (template === '<p>DiffPressureAIN') return pages.filter((p) => !/^(hwOA|hwEX)/.test(p));
  return pages;
}

export function areaPageKeys(area: AreaName): PageKey[] {
  const out: PageKey[] = [];
  for (const item of PAGE_KEY_LIST[area].split(',')) {
    const [template, letter] = item.trim().split(' ');
    const type = TYPE_LETTERS[letter];
    if (!type || !PAGE_TYPES.includes(type)) throw new Error(`Unknown page type in ${area}: ${item}`);
    const pages = area === 'filters' ? filterPages(template) : expand(area, template);
    for (const page of pages) out.push({ area, page, type });
  }
  return out;
}

export const allPageKeys = (): PageKey[] => AREA_NAMES.flatMap(areaPageKeys);
