import { BOARD_TABLE } from '../../boards/board-table';
import { boardTopic, range } from '../circuits';
import { ELECTRIC_HEAT_MOUTS, SCR_LABELS } from '../menu-generators';
import { entry, generatedMenu, labelOptions, labelRadio, menuPage, radioPage } from './builders';
import type { PageObject, RadioOption } from './types';

// The heating and preheat areas: the heat type, the heat pump, the ignition controllers
// of the modulating gas heat boards and the stages of electric heat and preheat.

type Pages = Record<string, PageObject>;

const HEAT_TYPE = 'cfg/i/gc/heatConfig/heatType';
const IS_HEAT_PUMP = 'cfg/i/gc/heatConfig/isHeatpump';
const PUMP = 'cfg/i/gc/heatConfig/heatPumpConfig';
const IGNITION_CONTROLLERS = range(1, 8);
const heatBoards = range(1, BOARD_TABLE.heating.maxBoards);
const preheatBoards = range(1, BOARD_TABLE.preheat.maxBoards);

/** Heat board 1's ignition pages have no suffix; the others carry "_HeatBoard<b>". */
const suffix = (b: number) => (b === 1 ? '' : `_HeatBoard${b}`);

/** Whether an electric stage is switched by an SCR or fixed, as its menu entry shows it. */
function scrOptions(topic: string): Record<string, RadioOption> {
  return Object.fromEntries(
    Object.entries(SCR_LABELS).map(([value, text]) => [
      value,
      { text, publishTopics: [topic], publishPayloads: [value] },
    ]),
  );
}

function ignitionPages(b: number): Pages {
  const h = suffix(b);
  const ign = (c: number, leaf: string) =>
    `cfg/i/gc/heatConfig/boards/heating/${b}/ignitionController/${c}/${leaf}`;
  const ui = (c: number, leaf: string) => `ui/config/heating/${b}/ignBoard${c}/${leaf}`;
  const pages: Pages = {
    [`IGNMenuHeatBoard${b}`]: menuPage(
      `Heat Board ${b} Ignition`,
      'heating:modGasHeatBoards',
      Object.fromEntries(
        IGNITION_CONTROLLERS.map((c) => [
          `controller${c}`,
          entry(`Ignition Controller ${c}`, `heating:IGNBoard${c}${h}`, ign(c, 'isModulating')),
        ]),
      ),
    ),
  };
  for (const c of IGNITION_CONTROLLERS) {
    const own = `heating:IGNBoard${c}${h}`;
    const enables = entry('Enables', `heating:IGNBoard${c}Enables${h}`, ui(c, 'enableCount'));
    const lowSpeed = entry(
      'Inducer Low Speed',
      `heating:IGNBoard${c}LowSpeed${h}`,
      ign(c, 'inducerLowSpeed'),
    );
    pages[`IGNBoard${c}${h}`] = labelRadio(
      `Ignition Controller ${c}`,
      `heating:IGNMenuHeatBoard${b}`,
      ign(c, 'isModulating'),
      { navs: { modulating: `heating:IGNBoard${c}Modulating${h}`, fixed: `heating:IGNBoard${c}Fixed${h}` } },
    );
    pages[`IGNBoard${c}Modulating${h}`] = menuPage(`Ignition Controller ${c}: Modulating`, own, {
      enables,
      valve: entry('ModGas Valve', `heating:IGNBoard${c}ModGasValves${h}`, ui(c, 'modGasValveSelected')),
      lowSpeed,
    });
    pages[`IGNBoard${c}Fixed${h}`] = menuPage(`Ignition Controller ${c}: Fixed`, own, { enables, lowSpeed });
    pages[`IGNBoard${c}Enables${h}`] = labelRadio('Enables', own, ui(c, 'enableCount'));
    pages[`IGNBoard${c}ModGasValves${h}`] = labelRadio('ModGas Valve', own, ui(c, 'modGasValveSelected'));
    const others = IGNITION_CONTROLLERS.filter((o) => o !== c).map((o) => ign(o, 'inducerLowSpeed'));
    pages[`IGNBoard${c}LowSpeed${h}`] = radioPage(
      'Inducer Low Speed',
      own,
      labelOptions(ign(c, 'inducerLowSpeed')),
      {
        parse: [
          {
            fn: 'usePinSelectionOptions',
            args: {
              boardNumber: b,
              pinType: 'MOUT',
              payloadCheck: 'inducerFanLowSpeed',
              publishTopic: ign(c, 'inducerLowSpeed'),
              singleSelection: others,
            },
          },
        ],
      },
    );
  }
  return pages;
}

/** The boards of electric heat or preheat, their heat-enable MOUTs, and each MOUT's switching. */
function electricPages(
  area: 'heating' | 'preheat',
  boardPage: string,
  boardTitle: string,
  back: string,
): Pages {
  const type = area === 'heating' ? 'heating' : 'preheat';
  const boards = area === 'heating' ? heatBoards : preheatBoards;
  const pages: Pages = {};
  for (const b of boards) {
    pages[`${boardPage}${b}`] = generatedMenu(`${boardTitle} ${b}`, back, {
      fn: 'useElectricMoutMenu',
      args: {
        boardType: type,
        boardNumber: b,
        pinType: 'MOUT',
        payloadCheck: 'heatEnable',
        navPrefix: `${area}:${boardPage}${b}Mout`,
      },
    });
    for (const n of range(1, ELECTRIC_HEAT_MOUTS)) {
      pages[`${boardPage}${b}Mout${n}`] = radioPage(
        `MOUT ${n}`,
        `${area}:${boardPage}${b}`,
        scrOptions(boardTopic(type, b, `MOUT/${n}/ehs/isSCR`)),
      );
    }
  }
  return pages;
}

export const HEATING_PAGES: Pages = {
  heatType: radioPage('Heat Type', 'heating:heatingMainMenu', {
    ...labelOptions(HEAT_TYPE, {
      navs: { gas: 'heating:modGasHeatBoards', electric: 'heating:electricHeatBoards' },
    }),
    heatPump: {
      text: 'Heat Pump',
      isCheckbox: true,
      publishTopics: [IS_HEAT_PUMP],
      publishPayloads: ['boolean'],
      nav: 'heating:heatPumpMenu',
    },
  }),
  splitFaceStaging: labelRadio(
    'Split Face Staging',
    'heating:heatingMainMenu',
    'cfg/i/heatSuite/splitFace/stagingType',
  ),
  heatPumpMenu: menuPage('Heat Pump', 'heating:heatType', {
    type: entry('Heat Pump Type', 'heating:heatPumpType', `${PUMP}.heatPumpType`),
    reversingValve: entry('Reversing Valve', 'heating:reversingValve', `${PUMP}.revValveFailTo`),
  }),
  heatPumpType: labelRadio('Heat Pump Type', 'heating:heatPumpMenu', `${PUMP}.heatPumpType`),
  reversingValve: labelRadio('Reversing Valve', 'heating:heatPumpMenu', `${PUMP}.revValveFailTo`),
  modGasHeatBoards: generatedMenu('ModGas Heat Boards', 'heating:heatType', {
    fn: 'useBoardMenuOptions',
    args: { boardType: 'heating', navPrefix: 'heating:IGNMenuHeatBoard' },
  }),
  ...Object.assign({}, ...heatBoards.map(ignitionPages)),
  electricHeatBoards: generatedMenu('Electric Heat Boards', 'heating:heatType', {
    fn: 'useBoardMenuOptions',
    args: { boardType: 'heating', navPrefix: 'heating:electricHeatBoard' },
  }),
  ...electricPages('heating', 'electricHeatBoard', 'Electric Heat Board', 'heating:electricHeatBoards'),
};

const PREHEAT_TYPE = 'cfg/i/gc/heatConfig/preheatConfig/heatType';

export const PREHEAT_PAGES: Pages = {
  preheat: menuPage('Preheat', 'mainMenu:mainMenu', {
    type: entry('Type', 'preheat:type', PREHEAT_TYPE),
    splitFaceStaging: entry(
      'Split Face Staging',
      'preheat:splitFaceStaging',
      'cfg/i/heatSuite/splitFace/preheat/stagingType',
    ),
  }),
  // Preheat is electric or water/steam; only water/steam has a label of its own.
  type: radioPage('Preheat Type', 'preheat:preheat', {
    none: { text: 'None', publishTopics: [PREHEAT_TYPE], publishPayloads: ['none'] },
    electric: {
      text: 'Electric',
      publishTopics: [PREHEAT_TYPE],
      publishPayloads: ['electric'],
      nav: 'preheat:electricPreheatMenu',
    },
    ...labelOptions(PREHEAT_TYPE),
  }),
  electricPreheatMenu: menuPage('Electric Preheat', 'preheat:type', {
    boards: entry('Electric Preheat Boards', 'preheat:electricPreheatBoards'),
  }),
  electricPreheatBoards: generatedMenu('Electric Preheat Boards', 'preheat:electricPreheatMenu', {
    fn: 'useBoardMenuOptions',
    args: { boardType: 'preheat', navPrefix: 'preheat:electricPreheatBoard' },
  }),
  ...electricPages(
    'preheat',
    'electricPreheatBoard',
    'Electric Preheat Board',
    'preheat:electricPreheatBoards',
  ),
  splitFaceStaging: labelRadio(
    'Split Face Staging',
    'preheat:preheat',
    'cfg/i/heatSuite/splitFace/preheat/stagingType',
  ),
};
