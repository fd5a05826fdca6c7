import { BOARD_TABLE, isBoardType, type BoardType } from '../boards/board-table';
import {
  boardTopic,
  circuits,
  circuitTopics,
  compressorPorts,
  isBoardPresent,
  pinCount,
  pinSelectionTopic,
  pinSelectionTopics,
  range,
  somePinSelected,
  uuidTopic,
  type TopicValues,
} from './circuits';
import type { MenuEntry } from './menu-data/types';

// Menu entries computed from the unit's boards, pins and circuits. Each generator says
// which topics it reads and builds its entries from their values, so the menu page
// subscribes exactly those and a test can feed any unit configuration.

export type GeneratorArgs = Readonly<Record<string, unknown>>;
export interface MenuGenerator {
  topics: (args: GeneratorArgs) => string[];
  entries: (args: GeneratorArgs, values: TopicValues) => Record<string, MenuEntry>;
}

const text = (value: unknown) => (value === undefined || value === null ? '' : String(value));
const str = (value: unknown, fallback: string) =>
  typeof value === 'string' && value !== '' ? value : fallback;
const num = (value: unknown, fallback: number) => {
  const n = typeof value === 'number' ? value : Number.parseInt(text(value), 10);
  return Number.isFinite(n) ? n : fallback;
};
const boardArg = (value: unknown, fallback: BoardType): BoardType => (isBoardType(value) ? value : fallback);

const CONDENSER_BANKS = range(1, 8);
const bankTopic = (n: number) => `ui/config/condFanBank/${n}/selectionArray`;
const SENSOR_SLOTS = range(1, 10);
const sensorTypeTopic = (kind: string, n: number) =>
  `cfg/i/gc/newSensorConfig/${kind}/sensors[${n}]/sensorType`;
const exvTypeTopic = (board: number, comm: number) =>
  boardTopic('powerComm', board, `EXVComm/${comm}/sporlan/type`);
const exvLocationTopic = (board: number, comm: number, exv: number) =>
  boardTopic('powerComm', board, `EXVComm/${comm}/sporlan/exv${exv}/location`);
const COMM_PORTS = range(1, BOARD_TABLE.powerComm.pins.EXVComm);

const useBoardMenuOptions: MenuGenerator = {
  topics: (args) => {
    const type = boardArg(args.boardType, 'airHandler');
    return range(1, BOARD_TABLE[type].maxBoards).map((b) => uuidTopic(type, b));
  },
  entries: (args, values) => {
    const type = boardArg(args.boardType, 'airHandler');
    const prefix = str(args.navPrefix, '');
    const out: Record<string, MenuEntry> = {};
    for (const board of range(1, BOARD_TABLE[type].maxBoards)) {
      const topic = uuidTopic(type, board);
      const uuid = values[topic];
      const absent = uuid === undefined || text(uuid) === 'none';
      out[`${type}_${board}`] = {
        title: `Board ${board}`,
        subtitleTopics: [topic],
        nav: `${prefix}${board}`,
        grayedOut: absent,
        ...(absent ? { grayedOutError: 'Board is not detected or configured' } : {}),
      };
    }
    return out;
  },
};

function electricMoutArgs(args: GeneratorArgs) {
  return {
    type: boardArg(args.boardType, 'heating'),
    board: num(args.boardNumber, 1),
    pinType: str(args.pinType, 'MOUT'),
    check: text(args.payloadCheck),
    prefix: str(args.navPrefix, ''),
  };
}

/** How an electric heat stage is switched, as its entry shows it. */
export const SCR_LABELS: Readonly<Record<string, string>> = {
  none: 'None',
  true: 'SCR Enable',
  false: 'Fixed Enable',
};

/** Electric heat and preheat stages have pages for their first eight MOUTs. */
export const ELECTRIC_HEAT_MOUTS = 8;
const electricMouts = (type: BoardType, pinType: string) =>
  range(1, Math.min(pinCount(type, pinType), ELECTRIC_HEAT_MOUTS));

const useElectricMoutMenu: MenuGenerator = {
  topics: (args) => {
    const { type, board, pinType } = electricMoutArgs(args);
    return electricMouts(type, pinType).flatMap((pin) => [
      pinSelectionTopic(type, board, pinType, pin),
      boardTopic(type, board, `${pinType}/${pin}/ehs/isSCR`),
    ]);
  },
  entries: (args, values) => {
    const { type, board, pinType, check, prefix } = electricMoutArgs(args);
    const out: Record<string, MenuEntry> = {};
    for (const pin of electricMouts(type, pinType)) {
      if (text(values[pinSelectionTopic(type, board, pinType, pin)]) !== check) continue;
      const scr = text(values[boardTopic(type, board, `${pinType}/${pin}/ehs/isSCR`)]);
      out[`${pinType}${pin}`] = {
        title: `${pinType} ${pin}`,
        subtitleLabel: SCR_LABELS[scr] ?? scr,
        nav: `${prefix}${pin}`,
      };
    }
    return out;
  },
};

const useSensorMenuOptions: MenuGenerator = {
  topics: (args) => SENSOR_SLOTS.map((n) => sensorTypeTopic(text(args.sensorType), n)),
  entries: (args, values) => {
    const out: Record<string, MenuEntry> = {};
    for (const n of SENSOR_SLOTS) {
      const kind = text(values[sensorTypeTopic(text(args.sensorType), n)]);
      if (!['digital', 'analog', 'tsSpace'].includes(kind)) continue;
      const nav = kind === 'analog' && args.altNav ? text(args.altNav) : text(args.mainNav);
      out[`sensor${n}`] = { title: `Sensor ${n}`, nav: nav.split('${sensorNum}').join(String(n)) };
    }
    return out;
  },
};

const useCoolingCircuitsOnly: MenuGenerator = {
  topics: circuitTopics,
  entries: (_args, values) =>
    Object.fromEntries(
      circuits(values).map((c) => [
        `circuit${c.letter}`,
        { title: `Circuit ${c.letter}`, nav: `cooling:circuit${c.letter}` },
      ]),
    ),
};

const useDefrostCircuitGroups: MenuGenerator = {
  topics: circuitTopics,
  entries: (_args, values) =>
    Object.fromEntries(
      circuits(values).map((c) => [
        `circuit${c.letter}`,
        { title: `Group ${c.letter}`, nav: `cooling:defrostGroup${c.letter}` },
      ]),
    ),
};

const condFanBankMenuGen: MenuGenerator = {
  topics: circuitTopics,
  entries: (_args, values) =>
    Object.fromEntries(
      compressorPorts(values).map((_port, i) => [
        `bank${i + 1}`,
        { title: `Bank ${i + 1}`, nav: `cooling:bank${i + 1}` },
      ]),
    ),
};

const useCoolingMenu: MenuGenerator = {
  topics: circuitTopics,
  entries: (_args, values) => {
    const none = circuits(values).length === 0;
    return {
      condenserFans: { title: 'Condenser Fans', nav: 'cooling:condenserFans' },
      circuits: {
        title: 'Circuit(s)',
        nav: 'cooling:coolingCircuits',
        grayedOut: none,
        ...(none ? { grayedOutError: 'No Circuits. Please configure cooling board(s) first' } : {}),
      },
      hpDefrost: { title: 'Heat Pump Defrost', nav: 'cooling:hpDefrostMenu' },
      setpoints: { title: 'Setpoints', nav: 'cooling:coolingSetpoints' },
    };
  },
};

const AH_COOL: readonly BoardType[] = ['airHandler', 'cooling'];

/** An EXV located indoor or outdoor on a present power-comm board's sporlan or sanhua port. */
function exvLocated(values: TopicValues, where: 'inside' | 'outside') {
  const names = where === 'inside' ? ['inside', 'indoor'] : ['outside', 'outdoor'];
  return range(1, BOARD_TABLE.powerComm.maxBoards).some(
    (board) =>
      isBoardPresent(values, 'powerComm', board) &&
      COMM_PORTS.some((comm) => {
        const type = text(values[exvTypeTopic(board, comm)]);
        const exvs = type === 'sporlan' ? [1, 2] : type === 'sanhua' ? [1] : [];
        return exvs.some((exv) =>
          names.includes(text(values[exvLocationTopic(board, comm, exv)]).toLowerCase()),
        );
      }),
  );
}

function circuitsMenuTopics() {
  return [
    ...CONDENSER_BANKS.map(bankTopic),
    ...range(1, BOARD_TABLE.powerComm.maxBoards).flatMap((board) => [
      uuidTopic('powerComm', board),
      ...COMM_PORTS.flatMap((comm) => [
        exvTypeTopic(board, comm),
        exvLocationTopic(board, comm, 1),
        exvLocationTopic(board, comm, 2),
      ]),
    ]),
    ...pinSelectionTopics(AH_COOL, 'MOUT'),
    ...pinSelectionTopics(AH_COOL, 'BIN'),
    ...pinSelectionTopics(AH_COOL, 'ReheatValve'),
  ];
}

function bankConfigured(value: unknown) {
  try {
    const list: unknown = typeof value === 'string' ? JSON.parse(value) : value;
    return Array.isArray(list) && list.length > 0 && list.every((item) => typeof item === 'string');
  } catch {
    return false;
  }
}

const greyUnless = (ok: boolean, error: string) =>
  ok ? { grayedOut: false } : { grayedOut: true, grayedOutError: error };

const useCircuitsMenu: MenuGenerator = {
  topics: circuitsMenuTopics,
  entries: (_args, values) => {
    const mout = (fn: string) => somePinSelected(values, AH_COOL, 'MOUT', [fn]);
    return {
      condenser: {
        title: 'Condenser Fan',
        nav: 'cooling:circuitCondenser',
        ...greyUnless(
          CONDENSER_BANKS.some((n) => bankConfigured(values[bankTopic(n)])),
          'Condenser Fan bank(s) are not configured',
        ),
      },
      suctionLine: { title: 'Suction Line', nav: 'cooling:circuitSuctionLine', implemented: '1.2.0' },
      insideEXV: {
        title: 'Inside EXV',
        nav: 'cooling:circuitInsideEXV',
        ...greyUnless(exvLocated(values, 'inside'), 'Inside EXV is not configured'),
      },
      outsideEXV: {
        title: 'Outdoor EXV',
        nav: 'cooling:circuitOutsideEXV',
        ...greyUnless(exvLocated(values, 'outside'), 'Outdoor EXV is not configured'),
      },
      reversingValve: {
        title: 'Reversing Valve',
        nav: 'cooling:circuitReversingValve',
        ...greyUnless(mout('reversingValve'), 'Reversing Valve is not configured'),
      },
      reheatValve: {
        title: 'Reheat Valve',
        nav: 'cooling:circuitReheatValve',
        ...greyUnless(
          somePinSelected(values, AH_COOL, 'ReheatValve', ['reheatValve']),
          'Reheat Valve is not configured',
        ),
      },
      defrost: {
        title: 'Defrost',
        nav: 'cooling:circuitDefrost',
        ...greyUnless(
          somePinSelected(values, AH_COOL, 'BIN', ['defrostSwitch']),
          'Defrost is not configured',
        ),
      },
      solenoid: {
        title: 'Startup Solenoid',
        nav: 'cooling:circuitSolenoid',
        ...greyUnless(mout('startupSolenoid'), 'Solenoid is not configured'),
      },
      liquidSolenoid: {
        title: 'Liquid Solenoid',
        nav: 'cooling:circuitLiquidSolenoid',
        implemented: '1.3.0',
        ...greyUnless(mout('liquidSolenoid'), 'Liquid Solenoid is not configured'),
      },
    };
  },
};

const useHpDefrostMenu: MenuGenerator = {
  topics: circuitTopics,
  entries: (_args, values) => ({
    configuration: {
      title: 'Configuration',
      nav: 'cooling:defrostConfig',
      subtitleTopics: ['cfg/i/defrostAdaptiveMode'],
    },
    groups: {
      title: 'HP Defrost Groups',
      nav: 'cooling:defrostGroups',
      ...greyUnless(circuits(values).length >= 2, 'Multiple circuits required for defrost groups'),
    },
  }),
};

const FAN_KINDS: Record<string, string> = { Condenser: 'CF', Supply: 'SF', Exhaust: 'EF', Return: 'RF' };

/** The analog outputs of an air-handler board with their fan enables, and its MOUTs. */
export function analogFanTopics(board: number) {
  return [
    ...range(1, pinCount('airHandler', 'AOUT')).flatMap((c) => [
      pinSelectionTopic('airHandler', board, 'AOUT', c),
      boardTopic('airHandler', board, `AOUT/${c}/analogFanEnable`),
    ]),
    ...range(1, pinCount('airHandler', 'MOUT')).map((m) => pinSelectionTopic('airHandler', board, 'MOUT', m)),
  ];
}

/** The fan an analog output drives ("Condenser", "Supply", "Exhaust", "Return"), if any. */
export const analogFanKind = (selection: string) =>
  selection.includes('Fan') ? Object.keys(FAN_KINDS).find((k) => selection.includes(k)) : undefined;

const useAnalogFanEnabledMenu: MenuGenerator = {
  topics: (args) => analogFanTopics(num(args.boardNum, 1)),
  entries: (args, values) => {
    const board = num(args.boardNum, 1);
    const mouts = range(1, pinCount('airHandler', 'MOUT')).map((m) =>
      text(values[pinSelectionTopic('airHandler', board, 'MOUT', m)]),
    );
    const out: Record<string, MenuEntry> = {};
    for (const c of range(1, pinCount('airHandler', 'AOUT'))) {
      const selection = text(values[pinSelectionTopic('airHandler', board, 'AOUT', c)]);
      const kind = analogFanKind(selection);
      if (!kind) {
        out[`AO${c}`] = {
          title: `AOUT ${c}`,
          grayedOut: true,
          grayedOutError: 'Fan not selected in Analog Output',
        };
      } else if (mouts.some((m) => m.includes(kind.toLowerCase()))) {
        out[`AO${c}`] = {
          title: `AOUT ${c} ${FAN_KINDS[kind]}`,
          subtitleTopics: [boardTopic('airHandler', board, `AOUT/${c}/analogFanEnable`)],
          nav: `airBoard:airBoard${board}AnalogEnable${c}Radio`,
        };
      } else {
        out[`AO${c}`] = {
          title: `AOUT ${c}`,
          grayedOut: true,
          grayedOutError: 'No Matching Fan Enable selected in MOUT',
        };
      }
    }
    return out;
  },
};

/** The selection of a VFD port that gives a page its title. */
export function vfdPortTopic(args: GeneratorArgs, defaultType: BoardType = 'airHandler') {
  const type = boardArg(args.boardType, defaultType);
  return boardTopic(type, num(args.boardNum, 1), `${str(args.mod, 'VFD')}/${num(args.port, 1)}/selection`);
}

const noEntries: MenuGenerator = { topics: () => [], entries: () => ({}) };
const useVfdPort: MenuGenerator = { topics: (args) => [vfdPortTopic(args)], entries: () => ({}) };

export const MENU_GENERATORS: Readonly<Record<string, MenuGenerator>> = {
  useBoardMenuOptions,
  useElectricMoutMenu,
  useDefrostCircuitGroups,
  useSensorMenuOptions,
  useCoolingCircuitsOnly,
  condFanBankMenuGen,
  useCoolingMenu,
  useCircuitsMenu,
  useAnalogFanEnabledMenu,
  useHpDefrostMenu,
  useCompressorModel: noEntries,
  useVfdPort,
};

/** "supplyFan" reads "Supply Fan": split before capitals, first letter in upper case. */
export function selectionTitle(selection: string) {
  const spaced = selection.replace(/([A-Z])/g, ' $1').trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}
