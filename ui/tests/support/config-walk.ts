import { BOARD_TABLE, CIRCUIT_LETTERS, type BoardType } from '../../src/lib/boards/board-table';
import { range } from '../../src/lib/config/circuits';
import type { ConfigAreas, MenuEntry, PageObject, RadioOption } from '../../src/lib/config/menu-data';
import { MENU_GENERATORS } from '../../src/lib/config/menu-generators';
import type { OptionContext } from '../../src/lib/config/option-generator';
import { OPTION_GENERATORS } from '../../src/lib/config/option-generators';
import { resolvePage } from '../../src/lib/config/navigation';

// A walk over the configuration menu data as a technician can travel it: from the main
// menu along every destination of the data and every destination a generator gives for
// a unit that has everything (every board, port, pin function and sensor kind), so that
// pages reached only through generated entries are walked too.

/** Generators that only set a page's title: naming one gives a page no content. */
const TITLE_ONLY = new Set(['useVfdPort', 'useCompressorModel']);

function fullUnit(swapSensors: boolean): Record<string, string> {
  const v: Record<string, string> = {};
  for (const [type, spec] of Object.entries(BOARD_TABLE)) {
    v[`cfg/i/gc/boardCount/${type}`] = String(spec.maxBoards);
    for (const b of range(1, spec.maxBoards)) v[`cfg/i/gc/boards/${type}/${b}/uuid`] = `${type}-${b}`;
  }
  const pin = (type: BoardType, pinType: string, n: number, fn: string) => {
    for (const b of range(1, BOARD_TABLE[type].maxBoards))
      v[`cfg/i/gc/boards/${type}/${b}/${pinType}/${n}/selection`] = fn;
  };
  pin('cooling', 'VFD', 1, 'compressor');
  pin('cooling', 'VFD', 2, 'tandem');
  for (const n of range(1, 12)) {
    pin('heating', 'MOUT', n, 'heatEnable');
    pin('preheat', 'MOUT', n, 'heatEnable');
  }
  pin('airHandler', 'AOUT', 1, 'analogSupplyFan');
  pin('airHandler', 'AOUT', 2, 'analogCondenserFan');
  pin('airHandler', 'MOUT', 1, 'supplyFanEnable');
  pin('airHandler', 'MOUT', 2, 'condenserFanEnable');
  for (const kind of [
    'spaceSensors',
    'returnAirSensors',
    'oaSensors',
    'supplyAirSensors',
    'co2Sensors',
    'mixedAirSensors',
    'buildingPressureSensors',
  ]) {
    for (const s of range(1, 10))
      v[`cfg/i/gc/newSensorConfig/${kind}/sensors[${s}]/sensorType`] =
        s <= 5 !== swapSensors ? 'digital' : 'analog';
  }
  for (const k of range(1, 8)) v[`ui/config/condFanBank/${k}/selectionArray`] = '["airHandler/1/MOUT/2"]';
  return v;
}

// Every sensor slot is digital in one unit and analog in the other.
const UNITS = [fullUnit(false), fullUnit(true)];
const CONTEXTS: OptionContext[] = CIRCUIT_LETTERS.map((letter) => ({
  selectedCircuit: letter,
  selectedCompressor: 1,
  selectedBoardNum: 1,
  selectedVfdNum: 1,
  version: '1.3.0',
}));

/** Every destination named inside generator arguments (radio options handed to a generator). */
function argDestinations(args: unknown, out: string[]) {
  if (Array.isArray(args)) args.forEach((a) => argDestinations(a, out));
  else if (typeof args === 'object' && args !== null) {
    for (const [key, value] of Object.entries(args)) {
      if (key === 'nav' && typeof value === 'string') out.push(value);
      else argDestinations(value, out);
    }
  }
}

export interface WalkedPage {
  key: string;
  page: PageObject;
  /** Entries, options, setpoints or cards the page shows, or a generator that gives them. */
  hasContent: boolean;
  /** The titles of the entries, options, setpoints or cards shown, generated ones included. */
  texts: string[];
  destinations: string[];
}

type Unit = Record<string, string>;

function menuEntries(page: PageObject, units: readonly Unit[]): MenuEntry[] {
  const out = Object.values(page.menuOptions ?? {});
  const call = page.metadata.parse?.[0];
  const generator = call ? MENU_GENERATORS[call.fn] : undefined;
  for (const unit of generator ? units : [])
    out.push(...Object.values(generator!.entries(call?.args ?? {}, unit)));
  return out;
}

function radioOptions(page: PageObject, units: readonly Unit[]): RadioOption[] {
  const own = page.radioOptions ?? {};
  const out = Object.values(own);
  const call = page.metadata.parse?.[0];
  const generator = call ? OPTION_GENERATORS[call.fn] : undefined;
  for (const unit of generator ? units : [])
    for (const ctx of CONTEXTS)
      out.push(...Object.values(generator!.options(call?.args ?? {}, unit, ctx, own)));
  return out;
}

function visit(key: string, page: PageObject, units: readonly Unit[]): WalkedPage {
  const fn = page.metadata.parse?.[0]?.fn;
  const generated = !!fn && !TITLE_ONLY.has(fn) && !!(MENU_GENERATORS[fn] ?? OPTION_GENERATORS[fn]);
  const destinations: string[] = [];
  argDestinations(page.metadata.parse, destinations);
  let shown = 0;
  let texts: string[] = [];
  switch (page.metadata.pageType) {
    case 'menu': {
      const entries = menuEntries(page, units).filter((e) => e.title);
      shown = entries.length;
      texts = entries.map((e) => e.title!);
      for (const e of entries) if (e.nav) destinations.push(e.nav);
      break;
    }
    case 'radio': {
      const options = radioOptions(page, units);
      shown = Object.keys(page.radioOptions ?? {}).length;
      texts = options.map((o) => o.text ?? o.label ?? '');
      for (const o of options) if (o.nav) destinations.push(o.nav);
      break;
    }
    case 'setpoint': {
      const setpoints = Object.values(page.setpoints ?? {}).filter((s) => !s.pageBreak);
      shown = setpoints.length + (page.metadata.filterPage?.isFilter ? 1 : 0);
      texts = setpoints.map((s) => s.setpointFullTitle ?? s.setpointSmallTitle ?? '');
      break;
    }
    case 'dropdown':
      shown = page.widgets?.length ?? 0;
      break;
    default:
      shown = 1;
  }
  return { key, page, hasContent: shown > 0 || generated, texts: [...new Set(texts)], destinations };
}

/**
 * Every page reachable from the main menu, in the order first reached, by a unit that has
 * everything or by the units given.
 */
export function walkMenus(
  areas: ConfigAreas,
  units: readonly Unit[] = UNITS,
): { pages: WalkedPage[]; broken: string[] } {
  const seen = new Map<string, WalkedPage>();
  const broken: string[] = [];
  const queue = ['mainMenu:mainMenu'];
  while (queue.length > 0) {
    const key = queue.shift()!;
    if (seen.has(key)) continue;
    const [area, name] = key.split(':');
    const resolved = resolvePage(areas, { page: name, dictionary: area });
    if (!resolved.ok) {
      broken.push(`${key}: ${resolved.message}`);
      continue;
    }
    const walked = visit(key, resolved.page, units);
    seen.set(key, walked);
    for (const d of walked.destinations) if (!seen.has(d)) queue.push(d);
  }
  return { pages: [...seen.values()], broken };
}
