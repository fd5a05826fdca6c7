import { BOARD_TABLE, isBoardType, type BoardType } from '../boards/board-table';
import {
  boardCountTopic,
  boardTopic,
  countedBoards,
  pinCount,
  pinSelectionTopic,
  range,
  uuidTopic,
} from './circuits';
import { analogFanKind, analogFanTopics } from './menu-generators';
import {
  greyIf,
  jsonList,
  jsonRecords,
  num,
  radio,
  str,
  text,
  texts,
  type GeneratorArgs,
  type OptionGenerator,
  type Options,
  type TopicValues,
} from './option-generator';

// Options tied to the unit's I/O boards and their pins: which serial a board slot gets,
// which pin feeds a function, which MOUT carries a relay function, which fans form a
// condenser fan bank. Each pin function stays unique across the unit.

const boardArg = (value: unknown, fallback: BoardType): BoardType => (isBoardType(value) ? value : fallback);
const BOARD_LIST = 'Corvane/boardList';

const useBoardListRadioOptions: OptionGenerator = {
  topics: (args) => [
    BOARD_LIST,
    uuidTopic(boardArg(args.boardType, 'airHandler'), num(args.boardNum, 1)),
    ...texts(args.singleSelection),
  ],
  options: (args, values) => {
    const type = boardArg(args.boardType, 'airHandler');
    const uuid = uuidTopic(type, num(args.boardNum, 1));
    let boards: Record<string, unknown>[];
    try {
      boards = jsonRecords(values[BOARD_LIST]) ?? [];
    } catch (error) {
      console.error('Failed to parse boardList payload:', error);
      return {};
    }
    const current = text(values[uuid]);
    const others = texts(args.singleSelection).filter((t) => t !== uuid);
    const out: Options = {
      none: radio('None', uuid, 'none', { checked: current === '' || current === 'none' }),
    };
    for (const board of boards) {
      const sn = text(board.sn).trim();
      if (board.type !== type || sn === '' || sn === 'none') continue;
      out[sn] = radio(sn, uuid, sn, {
        checked: current === sn,
        ...greyIf(
          others.some((t) => text(values[t]) === sn),
          'UUID Has Already Been Selected',
        ),
      });
    }
    return out;
  },
};

interface GreyRule {
  topic1?: string;
  payload1?: string;
  topic2?: string;
  payload2?: string;
}

const usePinSelectionOptions: OptionGenerator = {
  topics: (args) => {
    const board = num(args.boardNumber, 1);
    const pinType = str(args.pinType, 'MOUT');
    const rules = (Array.isArray(args.grayOutIf) ? args.grayOutIf : []) as GreyRule[];
    return [
      text(args.publishTopic),
      ...texts(args.singleSelection),
      ...rules.map((r) => text(r.topic2)),
      ...range(1, pinCount('heating', pinType)).map((n) => pinSelectionTopic('heating', board, pinType, n)),
    ];
  },
  options: (args, values) => {
    const board = num(args.boardNumber, 1);
    const pinType = str(args.pinType, 'MOUT');
    const publishTopic = text(args.publishTopic);
    const prefix = text(args.navPrefix);
    const rules = (Array.isArray(args.grayOutIf) ? args.grayOutIf : []) as GreyRule[];
    const out: Options = {};
    for (const n of range(1, pinCount('heating', pinType))) {
      const selectionTopic = pinSelectionTopic('heating', board, pinType, n);
      if (text(values[selectionTopic]).trim() !== text(args.payloadCheck)) continue;
      const label = `${pinType} ${n}`;
      const payload = `heating/${board}/${pinType}/${n}`;
      const taken = rules.some(
        (r) =>
          text(values[text(r.topic2)]) === r.payload2 && r.topic1 === publishTopic && r.payload1 === label,
      );
      out[`pin_${n}`] = radio(label, publishTopic, payload, {
        ...(args.subtitle ? { secondaryText: text(values[selectionTopic]) } : {}),
        ...(prefix ? { nav: `${prefix}/${pinType}/${n}` } : {}),
        checked: text(values[publishTopic]) === payload,
        singleSelection: texts(args.singleSelection),
        ...greyIf(taken, 'Already selected for another element'),
      });
    }
    return out;
  },
};

const FILTERS = ['main', 'pre', 'rab', 'hwOA', 'hwEX', 'preheat'];
export const FILTER_TOPICS = FILTERS.flatMap((f) => [
  `cfg/i/gc/filterConfig/filter/${f}/binarySwitch`,
  `cfg/i/gc/filterConfig/filter/${f}/dpLocation`,
]);

const typesWithPin = (pinType: string) =>
  (Object.keys(BOARD_TABLE) as BoardType[]).filter((type) => pinCount(type, pinType) > 0);

const usePinParserRadioOptions: OptionGenerator = {
  topics: (args) => {
    const pinType = text(args.pinType);
    return [
      ...FILTER_TOPICS,
      text(args.publishTopic),
      ...typesWithPin(pinType).flatMap((type) => [
        boardCountTopic(type),
        ...range(1, BOARD_TABLE[type].maxBoards).flatMap((b) =>
          range(1, pinCount(type, pinType)).map((n) => pinSelectionTopic(type, b, pinType, n)),
        ),
      ]),
    ];
  },
  options: (args, values) => {
    const pinType = text(args.pinType);
    const publishTopic = text(args.publishTopic);
    const others = FILTER_TOPICS.filter((t) => t !== publishTopic);
    const out: Options = { none: radio('None', publishTopic, 'none') };
    for (const type of typesWithPin(pinType)) {
      for (const b of countedBoards(values, type)) {
        for (const n of range(1, pinCount(type, pinType))) {
          if (text(values[pinSelectionTopic(type, b, pinType, n)]) !== text(args.payloadCheck)) continue;
          const payload = `${type}/${b}/${pinType}/${n}`;
          out[`pin_${type}_${b}_${n}`] = radio(
            `${BOARD_TABLE[type].displayName} Board ${b} ${pinType} ${n}`,
            publishTopic,
            payload,
            {
              singleSelection: others,
              ...(args.navArg ? { nav: text(args.navArg) } : {}),
              ...greyIf(
                others.some((t) => text(values[t]) === payload),
                'Already configured for another filter',
              ),
            },
          );
        }
      }
    }
    return out;
  },
};

const ahTopic = (b: number, rest: string) => boardTopic('airHandler', b, rest);

const useAnalogEnabledRadioOptions: OptionGenerator = {
  topics: (args) => analogFanTopics(num(args.boardNum, 1)),
  options: (args, values) => {
    const b = num(args.boardNum, 1);
    const analog = num(args.analogNum, 1);
    const topic = ahTopic(b, `AOUT/${analog}/analogFanEnable`);
    const selection = text(values[pinSelectionTopic('airHandler', b, 'AOUT', analog)]);
    const kind = analogFanKind(selection);
    const out: Options = { none: radio('None', topic, 'none') };
    if (!kind) return out;
    for (const u of range(1, pinCount('airHandler', 'MOUT'))) {
      if (!text(values[pinSelectionTopic('airHandler', b, 'MOUT', u)]).includes(kind.toLowerCase())) continue;
      const owner = range(1, pinCount('airHandler', 'AOUT')).find((k) => {
        if (k === analog) return false;
        const value = text(values[ahTopic(b, `AOUT/${k}/analogFanEnable`)]);
        return value !== '' && value !== 'none' && value.slice(-1) === String(u);
      });
      out[`MOUT${u}`] = radio(`MOUT ${u}`, topic, `airHandler/${b}/MOUT/${u}`, {
        ...greyIf(owner !== undefined, `MOUT ${u} is already assigned to AO${owner}`),
      });
    }
    return out;
  },
};

const REHEAT_LIST = 'sts/i/config/reheatValveList';
const valveTopic = (args: GeneratorArgs, leaf: string) =>
  boardTopic(boardArg(args.boardType, 'cooling'), num(args.boardNum, 1), `ReheatValve/1/${leaf}`);

const useReheatValveRadioOptions: OptionGenerator = {
  topics: (args) => [REHEAT_LIST, valveTopic(args, 'selection'), valveTopic(args, 'MFRPN')],
  options: (args, values) => {
    const topics = [valveTopic(args, 'selection'), valveTopic(args, 'MFRPN')];
    const prefix = text(args.navPrefix);
    const out: Options = {
      none: { text: 'None', publishTopics: topics, publishPayloads: ['none', 'none'] },
      custom: {
        text: 'Custom',
        publishTopics: topics,
        publishPayloads: ['reheatValve', 'none'],
        nav: `${prefix}:${prefix}${num(args.boardNum, 1)}ReheatValveStep`,
      },
    };
    let valves: Record<string, unknown>[] = [];
    try {
      valves = jsonRecords(values[REHEAT_LIST]) ?? [];
    } catch (error) {
      console.error('Failed to parse reheatValveList', error);
    }
    for (const valve of valves) {
      const part = text(valve.MFRPN);
      const key = part.replace(/[^A-Za-z0-9]/g, '');
      if (key === '') continue;
      out[key] = {
        text: `${text(valve.MFR)} - ${part}`,
        publishTopics: topics,
        publishPayloads: ['reheatValve', part],
        implemented: '1.1.0',
      };
    }
    return out;
  },
};

const STEP_COUNTS = ['2800', '3500', '6386'];

const useReheatValveStepRadioOptions: OptionGenerator = {
  topics: (args) => [valveTopic(args, 'stepCount')],
  options: (args, values) => {
    const topic = valveTopic(args, 'stepCount');
    const current = text(values[topic]);
    const custom = current !== '' && current !== 'null' && !STEP_COUNTS.includes(current);
    const out: Options = {};
    for (const steps of STEP_COUNTS) {
      out[`steps${steps}`] = radio(`${steps} Steps`, topic, steps, {
        ...greyIf(custom, 'Cannot be selected if Factory Custom is configured'),
      });
    }
    out.factoryCustom = radio('Factory Custom', topic, current, {
      ...greyIf(!custom, 'Factory Custom is not configured'),
    });
    return out;
  },
};

/** Every VFD port of the types with VFD pins, with their board counts and the AHU MOUTs. */
function heatWheelTopics() {
  return [
    ...typesWithPin('VFD').flatMap((type) => [
      boardCountTopic(type),
      ...range(1, BOARD_TABLE[type].maxBoards).flatMap((b) =>
        range(1, pinCount(type, 'VFD')).map((n) => pinSelectionTopic(type, b, 'VFD', n)),
      ),
    ]),
    ...range(1, BOARD_TABLE.airHandler.maxBoards).flatMap((b) =>
      range(1, pinCount('airHandler', 'MOUT')).map((n) => pinSelectionTopic('airHandler', b, 'MOUT', n)),
    ),
  ];
}

/** Whether a heat wheel is driven elsewhere than on the given VFD port. */
function heatWheelElsewhere(values: TopicValues, type: BoardType, board: number, port: number) {
  for (const t of typesWithPin('VFD')) {
    for (const b of countedBoards(values, t)) {
      for (const n of range(1, pinCount(t, 'VFD'))) {
        if (t === type && b === board && n === port) continue;
        if (text(values[pinSelectionTopic(t, b, 'VFD', n)]) === 'heatWheel') return true;
      }
    }
  }
  return countedBoards(values, 'airHandler').some((b) =>
    range(1, pinCount('airHandler', 'MOUT')).some(
      (n) => text(values[pinSelectionTopic('airHandler', b, 'MOUT', n)]) === 'heatWheelEnable',
    ),
  );
}

const checkHeatWheel: OptionGenerator = {
  topics: heatWheelTopics,
  options: (args, values, _ctx, pageOptions) => {
    const type = boardArg(args.boardType, 'airHandler');
    const board = num(args.currentBoard, 1);
    const port = num(args.currentPort, 1);
    const own = text(values[pinSelectionTopic(type, board, 'VFD', port)]) === 'heatWheel';
    if (own || !heatWheelElsewhere(values, type, board, port)) return {};
    const out: Options = {};
    for (const [key, option] of Object.entries(pageOptions)) {
      if (!(option.publishPayloads ?? []).includes('heatWheel')) continue;
      out[key] = {
        ...option,
        grayedOut: true,
        grayedOutError: 'A heat wheel is already configured on another port',
      };
    }
    return out;
  },
};

const OA_USE_CFM = 'cfg/i/manager/oaDamper/useCFM';
const SF_MODE = 'cfg/i/manager/supplyFan/controlMode';
const MAIN_SEQUENCE = 'cfg/i/mainSequence';
const STATIONS = range(0, 9);
const stationTopic = (n: number, leaf: string) => `cfg/i/gc/airflowConfig/stations[${n}]/${leaf}`;
const QXLN_ENABLED = 'cfg/i/gc/airflowConfig/trelvikQXLNEnabled';
const QXLN_OA = 'cfg/i/trelvikQXLN/oaMonitored';

function outdoorStation(values: TopicValues) {
  const ebtron = STATIONS.some(
    (n) =>
      text(values[stationTopic(n, 'type')]) === 'ebtron' &&
      ['outside', 'outdoor'].includes(text(values[stationTopic(n, 'ebtron/location')]).toLowerCase()),
  );
  return ebtron || (text(values[QXLN_ENABLED]) === 'true' && text(values[QXLN_OA]) === 'true');
}

const useOACFMRadioOptions: OptionGenerator = {
  topics: () => [
    OA_USE_CFM,
    SF_MODE,
    MAIN_SEQUENCE,
    QXLN_ENABLED,
    QXLN_OA,
    ...STATIONS.flatMap((n) => [stationTopic(n, 'type'), stationTopic(n, 'ebtron/location')]),
  ],
  options: (args, values): Options => {
    const station = outdoorStation(values);
    const noStation = station ? {} : { grayedOut: true };
    if (args.option === 'supplyFan') {
      return {
        oaCFM: radio('OA CFM', SF_MODE, 'ControlsMinOA', {
          nav: 'fans:CFMSP',
          implemented: '1.1.0',
          validationTopics: [OA_USE_CFM, MAIN_SEQUENCE],
          validationPayloads: ['true', 'StandardVAVSequence'],
          validationSelectionMatch: 'any',
          validationReverse: true,
          grayedOutError:
            'Unavailable if used on OA Damper, in VAV control, or without an OA airflow station.',
          ...noStation,
        }),
      };
    }
    if (args.option === 'oaDamper') {
      return {
        oaMinCFM: {
          text: 'OA Min CFM',
          isCheckbox: true,
          publishTopics: [OA_USE_CFM],
          publishPayloads: ['boolean'],
          nav: 'fans:CFMSP',
          implemented: '1.1.0',
          ...greyIf(
            text(values[SF_MODE]) === 'ControlsMinOA',
            'Unavailable if used on Supply Fan or without an OA airflow station.',
          ),
          ...(station
            ? {}
            : {
                grayedOut: true,
                grayedOutError: 'Unavailable if used on Supply Fan or without an OA airflow station.',
              }),
        },
      };
    }
    return {};
  },
};

const UNIQUE_MOUT_FUNCTIONS = [
  'heatWheelEnable',
  'bypassDamperEnable',
  'morningWarmup/cooldown',
  'lowAmbientEnable',
  'econoActive',
  'occupiedActive',
  'overrideActive',
  'alarmActive',
  'a2lAlarmOutput',
  'a2lAirstreamOutput',
  'supplyFanRunningRelay',
];

const MOUT_FUNCTIONS: [string, string, { role?: number; implemented?: string; nav?: string }?][] = [
  ['none', 'Not Used'],
  ['heatWheelEnable', 'Heat Wheel Enable'],
  ['morningWarmup/cooldown', 'Morning Warmup/Cooldown'],
  ['lowAmbientEnable', 'Low Ambient Enable', { nav: 'unitSettings:lowAmbientSetpoint' }],
  ['reversingValve', 'Reversing Valve'],
  ['econoActive', 'Economizer Active'],
  ['occupiedActive', 'Occupied Active'],
  ['overrideActive', 'Override Active'],
  ['alarmActive', 'Alarm Active'],
  ['crankCaseHeater', 'Crank Case Heater'],
  ['startupSolenoid', 'Startup Solenoid'],
  ['a2lAlarmOutput', 'A2L Alarm (Any)', { role: 2 }],
  ['a2lAirstreamOutput', 'A2L Airstream Alarm', { role: 2 }],
  ['supplyFanRunningRelay', 'Supply Fan Running', { implemented: '1.2.0' }],
  ['liquidSolenoid', 'Liquid Solenoid', { implemented: '1.3.0' }],
];

function moutArgs(args: GeneratorArgs) {
  const type = boardArg(args.boardType, 'airHandler');
  const maxMouts = Math.min(num(args.maxMouts, 8), pinCount(type, 'MOUT'));
  const board = num(args.boardNum, 1);
  const mout = num(args.moutNum, 1);
  const topic = str(args.currentTopic, pinSelectionTopic(type, board, 'MOUT', mout));
  return { type, maxMouts, board, mout, topic };
}

const useMoutRelayCheck: OptionGenerator = {
  topics: (args) => {
    const { type, maxMouts, topic } = moutArgs(args);
    return [
      topic,
      boardCountTopic(type),
      ...range(1, BOARD_TABLE[type].maxBoards).flatMap((b) =>
        range(1, maxMouts).map((n) => pinSelectionTopic(type, b, 'MOUT', n)),
      ),
      ...heatWheelTopics(),
    ];
  },
  options: (args, values) => {
    const { type, maxMouts, topic } = moutArgs(args);
    const elsewhere = (fn: string) =>
      countedBoards(values, type).some((b) =>
        range(1, maxMouts).some((n) => {
          const other = pinSelectionTopic(type, b, 'MOUT', n);
          return other !== topic && text(values[other]) === fn;
        }),
      );
    const vfdHeatWheel = typesWithPin('VFD').some((t) =>
      countedBoards(values, t).some((b) =>
        range(1, pinCount(t, 'VFD')).some(
          (n) => text(values[pinSelectionTopic(t, b, 'VFD', n)]) === 'heatWheel',
        ),
      ),
    );
    const out: Options = {};
    for (const [fn, label, extra] of MOUT_FUNCTIONS) {
      let grey = {};
      if (fn === 'heatWheelEnable' && vfdHeatWheel) {
        grey = greyIf(true, 'Cannot select Heat Wheel Enable when a VFD Heat Wheel is configured');
      } else if (UNIQUE_MOUT_FUNCTIONS.includes(fn) && elsewhere(fn)) {
        grey = greyIf(true, 'This selection is already in use on another MOUT');
      }
      out[fn] = radio(label, topic, fn, { ...extra, ...grey });
    }
    return out;
  },
};

const BANKS = range(1, 8);
const bankTopic = (n: number) => `ui/config/condFanBank/${n}/selectionArray`;
const FAN_FUNCTIONS = ['condenserFan', 'analogCondenserFan', 'condenserFanEnable'];

const useCondFanBankCheckboxOptions: OptionGenerator = {
  topics: () => [
    ...BANKS.map(bankTopic),
    boardCountTopic('airHandler'),
    ...range(1, BOARD_TABLE.airHandler.maxBoards).flatMap((b) =>
      ['MOUT', 'AOUT', 'VFD'].flatMap((pinType) =>
        range(1, pinCount('airHandler', pinType)).map((n) => pinSelectionTopic('airHandler', b, pinType, n)),
      ),
    ),
  ],
  options: (args, values) => {
    const bank = num(args.bankNum, 1);
    const topic = bankTopic(bank);
    const out: Options = {};
    for (const b of countedBoards(values, 'airHandler')) {
      for (const pinType of ['MOUT', 'AOUT', 'VFD']) {
        for (const n of range(1, pinCount('airHandler', pinType))) {
          if (!FAN_FUNCTIONS.includes(text(values[pinSelectionTopic('airHandler', b, pinType, n)]))) continue;
          const payload = `airHandler/${b}/${pinType}/${n}`;
          const elsewhere = BANKS.some((k) => k !== bank && jsonList(values[bankTopic(k)]).includes(payload));
          out[payload] = {
            text: `AHU Board ${b}, ${pinType} ${n}`,
            isCheckbox: true,
            publishTopics: [topic],
            publishPayloads: [payload],
            checked: jsonList(values[topic]).includes(payload),
            ...greyIf(elsewhere, 'Fan already part of another bank'),
          };
        }
      }
    }
    return out;
  },
};

export const BOARD_OPTION_GENERATORS: Readonly<Record<string, OptionGenerator>> = {
  useBoardListRadioOptions,
  usePinSelectionOptions,
  usePinParserRadioOptions,
  useAnalogEnabledRadioOptions,
  useReheatValveRadioOptions,
  useReheatValveStepRadioOptions,
  checkHeatWheel,
  useOACFMRadioOptions,
  useMoutRelayCheck,
  useCondFanBankCheckboxOptions,
};
