import { BOARD_TABLE, type BoardType } from '../../boards/board-table';
import { boardCountTopic, boardTopic, pinSelectionTopic, range, uuidTopic } from '../circuits';
import { PORT_CHOICES } from './a2l';
import {
  entry,
  generatedMenu,
  generatedRadio,
  labelOptions,
  labelRadio,
  menuPage,
  radioPage,
} from './builders';
import type { AreaName, MenuEntry, PageObject } from './types';

// The board areas: how many boards of a kind the unit has, which serial each board slot
// holds, and the function of every pin, each choice labelled as the label table shows it.
// A page exists for every board the table allows, whether or not the unit has it.

type Pages = Record<string, PageObject>;

/** The board kind each board area configures, with the name its pages show. */
export const BOARD_AREA_TYPES = {
  powerCommBoard: ['powerComm', 'Power-Comm'],
  airBoard: ['airHandler', 'Air Handler'],
  coolBoard: ['cooling', 'Cooling'],
  heatBoard: ['heating', 'Heat'],
  ervBoard: ['heatWheel', 'ERV'],
  oaBoard: ['outsideAir', 'Outdoor Air'],
  preheatBoard: ['preheat', 'Preheat'],
} as const satisfies Partial<Record<AreaName, readonly [BoardType, string]>>;
export type BoardArea = keyof typeof BOARD_AREA_TYPES;

/** The page listing a kind's boards; the air-handler and cooling areas have one per count. */
const LIST_PAGE: Record<BoardArea, string | null> = {
  powerCommBoard: 'powerCommBoardsMenu',
  airBoard: null,
  coolBoard: null,
  heatBoard: 'heatBoardsMenu',
  ervBoard: 'ervBoardsMenu',
  oaBoard: 'oaBoardMenu',
  preheatBoard: 'preheatBoardsMenu',
};

const boards = (type: BoardType) => range(1, BOARD_TABLE[type].maxBoards);
const pins = (type: BoardType, pinType: string) =>
  range(1, (BOARD_TABLE[type].pins as Readonly<Record<string, number>>)[pinType] ?? 0);

function countPage(area: BoardArea): PageObject {
  const [type, name] = BOARD_AREA_TYPES[area];
  const list = LIST_PAGE[area];
  const navs = Object.fromEntries(
    boards(type).map((n) => [String(n), `${area}:${list ?? `${area}${n}SelectionMenu`}`]),
  );
  return labelRadio(`${name} Board Count`, 'boardList:boardList', boardCountTopic(type), { navs });
}

const boardEntry = (area: BoardArea, type: BoardType, b: number, extra: Partial<MenuEntry> = {}) =>
  entry(`Board ${b}`, `${area}:${area}${b}Menu`, uuidTopic(type, b), extra);

/** The boards of a kind, each greyed while the configured count does not reach it. */
function listPage(area: BoardArea): PageObject {
  const [type, name] = BOARD_AREA_TYPES[area];
  const menuOptions = Object.fromEntries(
    boards(type).map((b) => [
      `board${b}`,
      boardEntry(area, type, b, {
        validationTopics: [boardCountTopic(type)],
        validationPayloads: [{ atLeast: b }],
        grayedOutError: `Board ${b} is beyond the configured number of boards`,
      }),
    ]),
  );
  return menuPage(`${name} Boards`, `${area}:${area}Count`, menuOptions);
}

/** The boards 1 to n, for a unit configured with n boards. */
function selectionPage(area: BoardArea, n: number): PageObject {
  const [type, name] = BOARD_AREA_TYPES[area];
  const menuOptions = Object.fromEntries(range(1, n).map((b) => [`board${b}`, boardEntry(area, type, b)]));
  return menuPage(`${name} Boards`, `${area}:${area}Count`, menuOptions);
}

function uniqueIdPage(area: BoardArea, b: number): PageObject {
  const [type] = BOARD_AREA_TYPES[area];
  const others = boards(type)
    .filter((o) => o !== b)
    .map((o) => uuidTopic(type, o));
  return generatedRadio('Unique ID', `${area}:${area}${b}Menu`, {
    fn: 'useBoardListRadioOptions',
    args: { boardType: type, boardNum: b, singleSelection: others },
  });
}

/** A pin's function: the label table's choices, "None" first where it labels no "none". */
function pinPage(type: BoardType, b: number, pinType: string, n: number, back: string, navs = {}) {
  return labelRadio(`${pinType} ${n}`, back, pinSelectionTopic(type, b, pinType, n), {
    noneText: 'None',
    navs,
  });
}

/** A menu of one pin type's pins, each leading to its page `page(n)`. */
function pinMenu(
  title: string,
  back: string,
  type: BoardType,
  b: number,
  pinType: string,
  page: (n: number) => string,
  topicPinType = pinType,
): PageObject {
  return menuPage(
    title,
    back,
    Object.fromEntries(
      pins(type, pinType).map((n) => [
        `${pinType}${n}`,
        entry(`${pinType} ${n}`, page(n), pinSelectionTopic(type, b, topicPinType, n)),
      ]),
    ),
  );
}

const leafPage = (title: string, back: string, topic: string, navs = {}) =>
  labelRadio(title, back, topic, { navs });

/** An A2L sensor port's function, for technicians of role 2 and above. */
const a2lPortPage = (title: string, back: string, topic: string) =>
  radioPage(
    title,
    back,
    Object.fromEntries(
      PORT_CHOICES.map(([text, payload]) => [
        payload,
        { text, publishTopics: [topic], publishPayloads: [payload], role: 2 },
      ]),
    ),
  );

/** A board's reheat valve, `page`, and the step count of a custom valve. */
const reheatPages = (area: BoardArea, type: BoardType, b: number, page: string): Pages => ({
  [`${area}${b}${page}`]: generatedRadio('Reheat Valve', `${area}:${area}${b}Menu`, {
    fn: 'useReheatValveRadioOptions',
    args: { boardType: type, boardNum: b, navPrefix: area },
  }),
  [`${area}${b}ReheatValveStep`]: generatedRadio('Reheat Valve Steps', `${area}:${area}${b}${page}`, {
    fn: 'useReheatValveStepRadioOptions',
    args: { boardType: type, boardNum: b },
  }),
});

function powerCommBoard(b: number): Pages {
  const a = 'powerCommBoard';
  const p = `${a}${b}`;
  const menu = `${a}:${p}Menu`;
  const pc = (rest: string) => boardTopic('powerComm', b, rest);
  const pages: Pages = {
    [`${p}Menu`]: menuPage(`Power-Comm Board ${b}`, `${a}:powerCommBoardsMenu`, {
      uniqueId: entry('Unique ID', `${a}:${p}UniqueID`, uuidTopic('powerComm', b)),
      pboAlert: entry('PBO Alert', `${a}:${p}PBOAlert`, pc('BIN/1/selection')),
      powerQuality: entry('24V Power Alert', `${a}:${p}PwrPoorQuality`, pc('BIN/2/selection')),
      thermalAlert: entry('Power Supply Thermal Alert', `${a}:${p}PSThermAlert`, pc('BIN/3/selection')),
      ...Object.fromEntries(
        pins('powerComm', 'EXVComm').map((c) => [
          `comm${c}`,
          entry(`EXV Comm ${c}`, `${a}:${p}EXVComm${c}`, pc(`EXVComm/${c}/selection`)),
        ]),
      ),
    }),
    [`${p}UniqueID`]: uniqueIdPage(a, b),
    [`${p}PBOAlert`]: leafPage('PBO Alert', menu, pc('BIN/1/selection')),
    [`${p}PwrPoorQuality`]: leafPage('24V Power Alert', menu, pc('BIN/2/selection')),
    [`${p}PSThermAlert`]: leafPage('Power Supply Thermal Alert', menu, pc('BIN/3/selection')),
  };
  for (const c of pins('powerComm', 'EXVComm')) {
    const port = `${p}EXVComm${c}`;
    const selection = pc(`EXVComm/${c}/selection`);
    const type = pc(`EXVComm/${c}/sporlan/type`);
    const exv = (e: number, leaf: string) => pc(`EXVComm/${c}/sporlan/exv${e}/${leaf}`);
    // The EXV pages read the port's valve type beside its selection: both are written.
    const options = labelOptions(selection, {
      navs: { sporlan: `${a}:${port}sporlanEXVMenu`, sanhua: `${a}:${port}sanhuaEXVMenu` },
    });
    for (const value of ['none', 'sporlan', 'sanhua']) {
      const option = options[value];
      option.publishTopics = [selection, type];
      option.publishPayloads = [value, value];
      option.selectionMatch = 0;
    }
    pages[port] = radioPage(`EXV Comm ${c}`, menu, options);
    const exvEntries = (e: number) => ({
      [`location${e}`]: entry(`EXV ${e} Location`, `${a}:${port}sporlanEXV${e}Location`, exv(e, 'location')),
      [`temp${e}`]: entry(
        `EXV ${e} Temp Location`,
        `${a}:${port}sporlanTemp${e}Location`,
        exv(e, 'tempLocation'),
      ),
      [`press${e}`]: entry(
        `EXV ${e} Pressure Location`,
        `${a}:${port}sporlanPressure${e}Location`,
        exv(e, 'pressLocation'),
      ),
    });
    const back = `${a}:${port}`;
    pages[`${port}sporlanEXVMenu`] = menuPage(`EXV Comm ${c}: Sporlan`, back, {
      exv1: entry('EXV 1', `${a}:${port}sporlanEXV1Menu`, exv(1, 'location')),
      exv2: entry('EXV 2', `${a}:${port}sporlanEXV2Menu`, exv(2, 'location')),
    });
    // A Sanhua port drives one EXV.
    pages[`${port}sanhuaEXVMenu`] = menuPage(`EXV Comm ${c}: Sanhua`, back, exvEntries(1));
    for (const e of [1, 2]) {
      const exvMenu = `${a}:${port}sporlanEXV${e}Menu`;
      pages[`${port}sporlanEXV${e}Menu`] = menuPage(
        `EXV Comm ${c}: EXV ${e}`,
        `${a}:${port}sporlanEXVMenu`,
        exvEntries(e),
      );
      pages[`${port}sporlanEXV${e}Location`] = leafPage(`EXV ${e} Location`, exvMenu, exv(e, 'location'));
      pages[`${port}sporlanTemp${e}Location`] = leafPage(
        `EXV ${e} Temp Location`,
        exvMenu,
        exv(e, 'tempLocation'),
      );
      pages[`${port}sporlanPressure${e}Location`] = leafPage(
        `EXV ${e} Pressure Location`,
        exvMenu,
        exv(e, 'pressLocation'),
      );
    }
  }
  return pages;
}

/** The drive settings of a board's VFD port `n`, under the menu `back`. */
function vfdPortPages(area: BoardArea, b: number, n: number, back: string): Pages {
  const [type] = BOARD_AREA_TYPES[area];
  const vfd = (leaf: string) => boardTopic(type, b, `VFD/${n}/${leaf}`);
  const prefix = `${area}${b}VfdPort${n}`;
  const menu = `${area}:${prefix}Menu`;
  return {
    [`${prefix}Menu`]: menuPage(
      `VFD ${n}`,
      back,
      {
        type: entry('Port Type', `${area}:${prefix}Type`, vfd('vfdPortType')),
        overload: entry('Overload Input', `${area}:${prefix}OverloadInput`, vfd('overloadInput')),
        motor: entry('Motor Type', `${area}:${prefix}MotorType`, vfd('motorData/isPMM')),
        leadLag: entry('Lead / Lag', `${area}:${prefix}LedLag`, vfd('isLeadFan')),
      },
      {
        parse: [
          { fn: 'useVfdPort', args: { boardNum: b, port: n, boardType: type, intialTitle: `VFD ${n}: %` } },
        ],
      },
    ),
    [`${prefix}Type`]: leafPage('Port Type', menu, vfd('vfdPortType')),
    [`${prefix}OverloadInput`]: leafPage('Overload Input', menu, vfd('overloadInput')),
    [`${prefix}MotorType`]: leafPage('Motor Type', menu, vfd('motorData/isPMM')),
    [`${prefix}LedLag`]: leafPage('Lead / Lag', menu, vfd('isLeadFan')),
  };
}

/** The air-handler MOUT functions the relay generator does not list. */
const MOUT_ENABLES = [
  'supplyFanEnable',
  'returnFanEnable',
  'exhaustFanEnable',
  'condenserFanEnable',
  'reheatActive',
  'heatEnable',
  'coolEnable',
  'preheatEnable',
  'BACnetPassthrough',
];

function airBoard(b: number): Pages {
  const a = 'airBoard';
  const p = `${a}${b}`;
  const menu = `${a}:${p}Menu`;
  const t: BoardType = 'airHandler';
  const at = (leaf: string) => boardTopic(t, b, leaf);
  const pages: Pages = {
    [`${p}Menu`]: menuPage(`Air Handler Board ${b}`, `${a}:airBoardCount`, {
      uniqueId: entry('Unique ID', `${a}:${p}Uuid`, uuidTopic(t, b)),
      a2l: entry('A2L', `${a}:${p}A2L`),
      vfds: entry('VFD Ports', `${a}:${p}VfdPorts`),
      damper: entry('Damper', `${a}:${p}Damper`, pinSelectionTopic(t, b, 'DAMPER', 1)),
      endSwitch: entry('Damper End Switch', `${a}:${p}oadDamperEndSwitch`, at('DAMPER/1/endSwitch')),
      analogInputs: entry('Analog Inputs', `${a}:${p}AnalogInputs`),
      analogOutputs: entry('Analog Outputs', `${a}:${p}AnalogOutputs`),
      binaryInputs: entry('Binary Inputs', `${a}:${p}BinaryInputs`),
      mouts: entry('MOUTs', `${a}:${p}MoutMenu`),
      reheat: entry('Reheat Valve', `${a}:${p}ReheatValve`, at('ReheatValve/1/selection')),
    }),
    [`${p}Uuid`]: uniqueIdPage(a, b),
    [`${p}A2L`]: menuPage(
      'A2L',
      menu,
      Object.fromEntries(
        pins(t, 'A2L').map((n) => [
          `port${n}`,
          entry(`A2L Port ${n}`, `${a}:${p}A2LPort${n}`, at(`A2L/${n}/selection`)),
        ]),
      ),
    ),
    [`${p}VfdPorts`]: pinMenu('VFD Ports', menu, t, b, 'VFD', (n) => `${a}:${p}Vfd${n}`),
    [`${p}Damper`]: pinPage(t, b, 'DAMPER', 1, menu),
    [`${p}oadDamperEndSwitch`]: leafPage('Damper End Switch', menu, at('DAMPER/1/endSwitch')),
    [`${p}AnalogInputs`]: menuPage('Analog Inputs', menu, {
      static: entry('Duct Static', `${a}:${p}DuctStatic`, pinSelectionTopic(t, b, 'STATIC', 1)),
      ain: entry('AIN 1', `${a}:${p}AIN`, pinSelectionTopic(t, b, 'AIN', 1)),
      ...Object.fromEntries(
        pins(t, 'THERM').map((n) => [
          `therm${n}`,
          entry(`THERM ${n}`, `${a}:${p}Therm${n}`, pinSelectionTopic(t, b, 'THERM', n)),
        ]),
      ),
    }),
    [`${p}DuctStatic`]: pinPage(t, b, 'STATIC', 1, `${a}:${p}AnalogInputs`),
    [`${p}AIN`]: pinPage(t, b, 'AIN', 1, `${a}:${p}AnalogInputs`),
    [`${p}AnalogOutputs`]: menuPage('Analog Outputs', menu, {
      ...Object.fromEntries(
        pins(t, 'AOUT').map((n) => [
          `aout${n}`,
          entry(`AOUT ${n}`, `${a}:${p}AnalogOutput${n}`, pinSelectionTopic(t, b, 'AOUT', n)),
        ]),
      ),
      fanEnable: entry('Analog Fan Enable', `${a}:${p}AnalogFanEnable`),
    }),
    [`${p}AnalogFanEnable`]: generatedMenu('Analog Fan Enable', `${a}:${p}AnalogOutputs`, {
      fn: 'useAnalogFanEnabledMenu',
      args: { boardNum: b },
    }),
    [`${p}BinaryInputs`]: pinMenu('Binary Inputs', menu, t, b, 'BIN', (n) => `${a}:${p}Bin${n}`),
    [`${p}MoutMenu`]: pinMenu('MOUTs', menu, t, b, 'MOUT', (n) => `${a}:${p}Mout${n}`),
    ...reheatPages(a, t, b, 'ReheatValve'),
  };
  for (const n of pins(t, 'A2L')) {
    pages[`${p}A2LPort${n}`] = a2lPortPage(`A2L Port ${n}`, `${a}:${p}A2L`, at(`A2L/${n}/selection`));
  }
  for (const n of pins(t, 'THERM'))
    pages[`${p}Therm${n}`] = pinPage(t, b, 'THERM', n, `${a}:${p}AnalogInputs`);
  for (const n of pins(t, 'AOUT')) {
    pages[`${p}AnalogOutput${n}`] = pinPage(t, b, 'AOUT', n, `${a}:${p}AnalogOutputs`);
    pages[`${p}AnalogEnable${n}Radio`] = generatedRadio(`AOUT ${n} Fan Enable`, `${a}:${p}AnalogFanEnable`, {
      fn: 'useAnalogEnabledRadioOptions',
      args: { boardNum: b, analogNum: n },
    });
  }
  for (const n of pins(t, 'BIN')) pages[`${p}Bin${n}`] = pinPage(t, b, 'BIN', n, `${a}:${p}BinaryInputs`);
  for (const n of pins(t, 'MOUT')) {
    const topic = pinSelectionTopic(t, b, 'MOUT', n);
    // The relay functions come from the generator, which keeps the one-of-a-kind ones
    // unique; the enables of fans and stages beside them from the label table.
    pages[`${p}Mout${n}`] = radioPage(
      `MOUT ${n}`,
      `${a}:${p}MoutMenu`,
      labelOptions(topic, { only: MOUT_ENABLES }),
      {
        parse: [
          { fn: 'useMoutRelayCheck', args: { boardType: t, boardNum: b, moutNum: n, currentTopic: topic } },
        ],
      },
    );
  }
  for (const n of pins(t, 'VFD')) {
    const page = pinPage(t, b, 'VFD', n, `${a}:${p}VfdPorts`);
    for (const option of Object.values(page.radioOptions ?? {}))
      if (option.publishPayloads?.[0] !== 'none') option.nav = `${a}:${p}VfdPort${n}Menu`;
    page.metadata.parse = [{ fn: 'checkHeatWheel', args: { currentBoard: b, currentPort: n, boardType: t } }];
    pages[`${p}Vfd${n}`] = page;
    Object.assign(pages, vfdPortPages(a, b, n, `${a}:${p}VfdPorts`));
  }
  return pages;
}

function coolBoard(b: number): Pages {
  const a = 'coolBoard';
  const p = `${a}${b}`;
  const menu = `${a}:${p}Menu`;
  const t: BoardType = 'cooling';
  const at = (leaf: string) => boardTopic(t, b, leaf);
  const pages: Pages = {
    [`${p}Menu`]: menuPage(`Cooling Board ${b}`, `${a}:coolBoardCount`, {
      uniqueId: entry('Unique ID', `${a}:${p}Uuid`, uuidTopic(t, b)),
      ...Object.fromEntries(
        range(1, BOARD_TABLE.cooling.maxRef).map((r) => [
          `ref${r}`,
          entry(`Refrigeration Port ${r}`, `${a}:${b}Ref${r}`, pinSelectionTopic(t, b, 'VFD', r)),
        ]),
      ),
      mouts: entry('MOUTs', `${a}:${p}moutMenu`),
      scsh: entry('SC/SH Harnesses', `${a}:${p}SCSH`),
      reheat: entry('Reheat Valve', `${a}:${p}Reheat`, at('ReheatValve/1/selection')),
      a2l: entry('A2L Port 1', `${a}:${p}A2L`, at('A2L/1/selection')),
    }),
    [`${p}Uuid`]: uniqueIdPage(a, b),
    [`${p}moutMenu`]: pinMenu('MOUTs', menu, t, b, 'MOUT', (n) => `${a}:${p}Mout${n}`),
    [`${p}SCSH`]: pinMenu('SC/SH Harnesses', menu, t, b, 'SCSH', (n) => `${a}:${p}Harness${n}`),
    ...reheatPages(a, t, b, 'Reheat'),
    [`${p}A2L`]: a2lPortPage('A2L Port 1', menu, at('A2L/1/selection')),
  };
  for (const n of pins(t, 'MOUT')) pages[`${p}Mout${n}`] = pinPage(t, b, 'MOUT', n, `${a}:${p}moutMenu`);
  for (const n of pins(t, 'SCSH')) {
    pages[`${p}Harness${n}`] = labelRadio(
      `SC/SH Harness ${n}`,
      `${a}:${p}SCSH`,
      pinSelectionTopic(t, b, 'SCSH', n),
    );
  }
  for (const r of range(1, BOARD_TABLE.cooling.maxRef)) {
    const port = `${a}:${p}CompressorMenu${r}`;
    const selection = pinSelectionTopic(t, b, 'VFD', r);
    // A tandem port has no label of its own: it reads as its value does in a subtitle.
    const options = labelOptions(selection, { navs: { compressor: port } });
    options.tandem = { text: 'Tandem', publishTopics: [selection], publishPayloads: ['tandem'], nav: port };
    pages[`${b}Ref${r}`] = radioPage(`Refrigeration Port ${r}`, menu, options);
    const tandemOnly = {
      validationTopics: [selection],
      validationPayloads: ['tandem'],
      grayedOutError: 'Compressor 2 is on a tandem port only',
    };
    // The port's drive: how the board talks to it and the motor it runs.
    Object.assign(pages, vfdPortPages(a, b, r, port));
    pages[`${p}CompressorMenu${r}`] = menuPage(`Refrigeration Port ${r}`, `${a}:${b}Ref${r}`, {
      comp1Type: entry('Compressor 1 Type', `${a}:${b}Ref${r}Comp1Type`, at(`VFD/${r}/compressorData/type`)),
      comp1Model: entry(
        'Compressor 1 Model',
        `${a}:${b}Rfg${r}Comp1ModelOthers`,
        at(`VFD/${r}/compressor1Data/model`),
      ),
      comp2Type: entry(
        'Compressor 2 Type',
        `${a}:${b}Ref${r}Comp2Type`,
        at(`VFD/${r}/tandemCompressor/type`),
        tandemOnly,
      ),
      comp2Model: entry(
        'Compressor 2 Model',
        `${a}:${b}Rfg${r}Comp2ModelOthers`,
        at(`VFD/${r}/compressor2Data/model`),
        tandemOnly,
      ),
      drive: entry('Drive', `${a}:${p}VfdPort${r}Menu`, at(`VFD/${r}/vfdPortType`)),
    });
    pages[`${b}Ref${r}Comp1Type`] = leafPage('Compressor 1 Type', port, at(`VFD/${r}/compressorData/type`));
    pages[`${b}Ref${r}Comp2Type`] = leafPage('Compressor 2 Type', port, at(`VFD/${r}/tandemCompressor/type`));
    for (const m of [1, 2]) {
      const data = (leaf: string) => at(`VFD/${r}/compressor${m}Data/${leaf}`);
      pages[`${b}Rfg${r}Comp${m}ModelOthers`] = generatedRadio(
        `Compressor ${m} Model`,
        port,
        {
          fn: 'useCompressorRadioOptions',
          args: { boardNum: b, ref: r, circuitType: `compressor${m}Data`, navPage: 'None' },
        },
        {
          tonnageTopic: data('tonnage'),
          voltageTopic: data('voltage'),
          // The models offered are those of the tonnage set here.
          setpointButton: { has: true, topic: data('tonnage'), title: 'Tonnage', min: 0, max: 500 },
        },
      );
    }
  }
  return pages;
}

/** The boards of the heat, ERV, outdoor-air and preheat kinds: menus of their pins. */
function simpleBoard(area: BoardArea, b: number): Pages {
  const [t, name] = BOARD_AREA_TYPES[area];
  const p = `${area}${b}`;
  const menu = `${area}:${p}Menu`;
  const at = (leaf: string) => boardTopic(t, b, leaf);
  const list = `${area}:${LIST_PAGE[area]}`;
  const pages: Pages = { [`${p}UniqueID`]: uniqueIdPage(area, b) };
  const entries: Record<string, MenuEntry> = {
    uniqueId: entry('Unique ID', `${area}:${p}UniqueID`, uuidTopic(t, b)),
  };
  /** A group of pins: its menu page, and one page per pin. */
  const group = (
    title: string,
    menuName: string,
    pinType: string,
    pinPageName: string,
    topicPinType = pinType,
  ) => {
    entries[menuName] = entry(title, `${area}:${p}${menuName}`);
    pages[`${p}${menuName}`] = pinMenu(
      title,
      menu,
      t,
      b,
      pinType,
      (n) => `${area}:${p}${pinPageName}${n}`,
      topicPinType,
    );
    for (const n of pins(t, pinType)) {
      pages[`${p}${pinPageName}${n}`] = labelRadio(
        `${pinType} ${n}`,
        `${area}:${p}${menuName}`,
        pinSelectionTopic(t, b, topicPinType, n),
        { noneText: 'None' },
      );
    }
  };
  const face = () => {
    entries.face = entry('Split Face Location', `${area}:${p}SplitFaceLocation`, at('face'));
    pages[`${p}SplitFaceLocation`] = leafPage('Split Face Location', menu, at('face'));
  };
  if (area === 'heatBoard') {
    group('ModGas Valves', 'ModGasValves', 'ModGasValve', 'ModGasValve');
    group('Binary Inputs', 'BinaryInputs', 'BIN', 'BinaryInput');
    group('MOUTs', 'Mouts', 'MOUT', 'Mout');
    face();
  } else if (area === 'ervBoard') {
    group('THRMs', 'THRMs', 'THERM', 'THRM');
    group('BINs', 'BINs', 'BIN', 'BIN');
    group('Dampers', 'DAMPERs', 'DAMPER', 'Damper');
    const vfd = (leaf: string) => at(`VFD/1/${leaf}`);
    const wheel = `${area}:${p}VFD1Menu`;
    entries.vfd1 = entry('VFD 1', `${area}:${p}VFD1`, pinSelectionTopic(t, b, 'VFD', 1));
    pages[`${p}VFD1`] = labelRadio(
      'VFD 1',
      menu,
      pinSelectionTopic(t, b, 'VFD', 1),
      { navs: { heatWheel: wheel } },
      { parse: [{ fn: 'checkHeatWheel', args: { currentBoard: b, currentPort: 1, boardType: t } }] },
    );
    pages[`${p}VFD1Menu`] = menuPage('Heat Wheel Drive', `${area}:${p}VFD1`, {
      type: entry('Port Type', `${area}:${p}heatWheelType`, vfd('vfdPortType')),
      motor: entry('Motor Type', `${area}:${p}heatWheelMotorType`, vfd('motorData/isPMM')),
      voltage: entry('Motor Voltage', `${area}:${p}heatWheelVoltage`, vfd('motorData/motorVoltage')),
      overload: entry('Overload Input', `${area}:${p}heatWheelOverloadInput`, vfd('overloadInput')),
    });
    pages[`${p}heatWheelType`] = leafPage('Port Type', wheel, vfd('vfdPortType'));
    pages[`${p}heatWheelMotorType`] = leafPage('Motor Type', wheel, vfd('motorData/isPMM'));
    pages[`${p}heatWheelVoltage`] = leafPage('Motor Voltage', wheel, vfd('motorData/motorVoltage'));
    pages[`${p}heatWheelOverloadInput`] = leafPage('Overload Input', wheel, vfd('overloadInput'));
    group('MOUTs', 'MOUTs', 'MOUT', 'MOUT');
  } else if (area === 'oaBoard') {
    group('Dampers', 'dampers', 'DAMPER', 'damp');
    for (const n of pins(t, 'DAMPER')) {
      pages[`${p}dampers`].menuOptions![`endSwitch${n}`] = entry(
        `Damper ${n} End Switch`,
        `${area}:${p}oadEndSwitch${n}`,
        at(`DAMPER/${n}/endSwitch`),
      );
      pages[`${p}oadEndSwitch${n}`] = leafPage(
        `Damper ${n} End Switch`,
        `${area}:${p}dampers`,
        at(`DAMPER/${n}/endSwitch`),
      );
    }
    group('Binary Inputs', 'binaryInputs', 'BIN', 'BIN');
    // The two thermistor inputs keep their selection under "THERM".
    group('Analog Inputs', 'analogInputs', 'THRM', 'THRM', 'THERM');
    const inputs = pages[`${p}analogInputs`].menuOptions!;
    for (const n of pins(t, 'AIN')) {
      inputs[`AIN${n}`] = entry(`AIN ${n}`, `${area}:${p}AIN${n}`, pinSelectionTopic(t, b, 'AIN', n));
      pages[`${p}AIN${n}`] = pinPage(t, b, 'AIN', n, `${area}:${p}analogInputs`);
    }
    group('Analog Outputs', 'analogOutputs', 'AOUT', 'AOUT');
  } else {
    group('THRMs', 'THRMs', 'THERM', 'THRM');
    group('MOUTs', 'MOUTs', 'MOUT', 'MOUT');
    face();
  }
  pages[`${p}Menu`] = menuPage(`${name} Board ${b}`, list, entries);
  return pages;
}

function boardAreaPages(area: BoardArea): Pages {
  const [type] = BOARD_AREA_TYPES[area];
  const pages: Pages = { [`${area}Count`]: countPage(area) };
  const list = LIST_PAGE[area];
  if (list) pages[list] = listPage(area);
  else for (const n of boards(type)) pages[`${area}${n}SelectionMenu`] = selectionPage(area, n);
  for (const b of boards(type)) {
    const board =
      area === 'powerCommBoard'
        ? powerCommBoard(b)
        : area === 'airBoard'
          ? airBoard(b)
          : area === 'coolBoard'
            ? coolBoard(b)
            : simpleBoard(area, b);
    Object.assign(pages, board);
  }
  return pages;
}

export const BOARD_ROWS: Partial<Record<AreaName, Pages>> = Object.fromEntries(
  (Object.keys(BOARD_AREA_TYPES) as BoardArea[]).map((area) => [area, boardAreaPages(area)]),
);
