import { crumbText } from '../crumbs';
import { areaPageKeys, type PageKey } from './page-keys';
import { AREA_ROWS } from './area-pages';
import { BOARD_ROWS } from './board-pages';
import { COOLING_PAGES } from './cooling-pages';
import { HEATING_PAGES, PREHEAT_PAGES } from './heating-pages';
import { ROWS } from './rows';
import { SUMMARY_PAGES } from './summary-pages';
import { AREA_NAMES, type AreaDictionary, type AreaName, type ConfigAreas, type PageObject } from './types';

// The configuration menu data: every page of the key list, with the rows written out in
// rows.ts and an empty page of the right type for the others. The board areas are built
// by their own generators, so that a faulty one can be skipped without losing the rest.

export * from './types';
export { subtitleValueLabel } from './subtitle-labels';

function emptyPage(key: PageKey, home: string): PageObject {
  const metadata = {
    pageType: key.type,
    pageTitle: crumbText(key.page),
    backNav: key.area === 'mainMenu' ? null : home,
    role: null,
  };
  switch (key.type) {
    case 'menu':
      return { metadata, menuOptions: {} };
    case 'radio':
      return { metadata, radioOptions: {} };
    case 'setpoint':
      return { metadata, setpoints: {} };
    case 'dropdown':
      return { metadata, widgets: [] };
    default:
      return { metadata: { ...metadata, hasDHCPToggle: true } };
  }
}

/** The pages written out, by the module that holds them. */
const ROW_SETS: Partial<Record<AreaName, Record<string, PageObject>>>[] = [
  ROWS,
  BOARD_ROWS,
  AREA_ROWS,
  { cooling: COOLING_PAGES, heating: HEATING_PAGES, preheat: PREHEAT_PAGES, setpointSummary: SUMMARY_PAGES },
];

export function buildArea(area: AreaName): AreaDictionary {
  const keys = areaPageKeys(area);
  const home = `${area}:${keys[0].page}`;
  const pages: Record<string, PageObject> = {};
  for (const key of keys) pages[key.page] = emptyPage(key, home);
  for (const rows of ROW_SETS) Object.assign(pages, rows[area] ?? {});
  return { pages };
}

// The board areas, each from its own builder (names as the topic discovery logs them).
export const coolBoardWorkflowGenerator = () => buildArea('coolBoard');
export const airflowBoardWorkflowGenerator = () => buildArea('airBoard');
export const heatBoardWorkflowGenerator = () => buildArea('heatBoard');
export const ervBoardWorkflowGenerator = () => buildArea('ervBoard');
export const oaBoardFlowGen = () => buildArea('oaBoard');
export const preheatBoardFlowGen = () => buildArea('preheatBoard');
export const powerCommBoardFlowGen = () => buildArea('powerCommBoard');
export const airflowGen = () => buildArea('airBoard');

/** The board areas in the order the topic discovery walks them. */
export const BOARD_AREA_BUILDERS: readonly (readonly [string, () => AreaDictionary])[] = [
  ['coolBoardWorkflowGenerator', coolBoardWorkflowGenerator],
  ['airflowBoardWorkflowGenerator', airflowBoardWorkflowGenerator],
  ['heatBoardWorkflowGenerator', heatBoardWorkflowGenerator],
  ['ervBoardWorkflowGenerator', ervBoardWorkflowGenerator],
  ['oaBoardFlowGen', oaBoardFlowGen],
  ['preheatBoardFlowGen', preheatBoardFlowGen],
  ['powerCommBoardFlowGen', powerCommBoardFlowGen],
  ['airflowGen', airflowGen],
];

/** The areas of one board kind each: airBoard, coolBoard, ervBoard and the others. */
export const BOARD_AREAS: readonly AreaName[] = AREA_NAMES.filter((a) => a.endsWith('Board'));

let built: ConfigAreas | null = null;

/** Every area, built once on first use. */
export function configAreas(): ConfigAreas {
  built ??= Object.fromEntries(AREA_NAMES.map((area) => [area, buildArea(area)])) as ConfigAreas;
  return built;
}

/** The areas that are plain data, without the generated board areas. */
export const dataAreaNames = (): AreaName[] => AREA_NAMES.filter((a) => !BOARD_AREAS.includes(a));
