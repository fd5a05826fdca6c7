import { BOARD_TABLE, CIRCUIT_LETTERS, isBoardType, type BoardType } from '../boards/board-table';
import {
  boardCountTopic,
  boardTopic,
  circuits,
  circuitTopics,
  countedBoards,
  isBoardPresent,
  pinCount,
  pinSelectionTopic,
  pinSelectionTopics,
  range,
  uuidTopic,
  type Circuit,
} from './circuits';
import {
  greyIf,
  jsonList,
  num,
  radio,
  text,
  texts,
  type GeneratorArgs,
  type OptionContext,
  type OptionGenerator,
  type Options,
  type TopicValues,
} from './option-generator';
import { isVersionAtLeast } from './version-checks';

// Options of a refrigeration circuit's pages: its condenser fan banks, defrost groups and
// suction-line inputs, its compressors' crank case heaters, vapor injection and EXVs, the
// pins of its components and the compressor models that fit it. Every input, output and
// EXV belongs to one circuit only.

const circuitTopic = (letter: string, leaf: string) => `cfg/i/gc/refrigConfig/circuit${letter}/${leaf}`;
const BANKS = range(1, 8);
const bankTopic = (n: number) => `ui/config/condFanBank/${n}/selectionArray`;
const AH_COOL: readonly BoardType[] = ['airHandler', 'cooling'];
const PC_BOARDS = range(1, BOARD_TABLE.powerComm.maxBoards);
const COMM_PORTS = range(1, BOARD_TABLE.powerComm.pins.EXVComm);
const pcTopic = (b: number, rest: string) => boardTopic('powerComm', b, rest);
const compressorTopic = (board: number, port: number, k: number, leaf: string) =>
  boardTopic('cooling', board, `VFD/${port}/compressor${k}Data/${leaf}`);

const useCondenserFanBankRadioOptions: OptionGenerator = {
  topics: (_args, ctx) => [...BANKS.map(bankTopic), circuitTopic(ctx.selectedCircuit, 'condenserFans')],
  options: (_args, values, ctx) => {
    const topic = circuitTopic(ctx.selectedCircuit, 'condenserFans');
    const fans = jsonList(values[topic]);
    const out: Options = {};
    for (const n of BANKS) {
      const bank = jsonList(values[bankTopic(n)]);
      if (bank.length === 0) continue;
      const checked = bank.every((fan) => fans.includes(fan));
      const next = checked
        ? fans.filter((fan) => !bank.includes(fan))
        : [...fans, ...bank.filter((fan, i) => !fans.includes(fan) && bank.indexOf(fan) === i)];
      out[`bank${n}`] = {
        text: `Condenser Fan Bank ${n}`,
        isCheckbox: true,
        publishTopics: [topic],
        publishPayloads: [JSON.stringify(next)],
        checked,
      };
    }
    return out;
  },
};

const defrostSetTopic = (n: number) => `cfg/i/gc/refrigConfig/defrostSets[${n}]`;

const useDefrostCircuitCheckboxOptions: OptionGenerator = {
  topics: () => [...circuitTopics(), ...BANKS.map(defrostSetTopic)],
  options: (args, values) => {
    const group = num(args.groupNum, 1);
    const topic = defrostSetTopic(group);
    const out: Options = {};
    for (const { letter } of circuits(values)) {
      const other = BANKS.find((n) => n !== group && jsonList(values[defrostSetTopic(n)]).includes(letter));
      out[`circuit${letter}`] = {
        text: `Circuit ${letter}`,
        isCheckbox: true,
        publishTopics: [topic],
        publishPayloads: [letter],
        checked: jsonList(values[topic]).includes(letter),
        ...greyIf(other !== undefined, `Circuit ${letter} already part of group ${other}`),
      };
    }
    return out;
  },
};

const useSuctionLineRadioOptions: OptionGenerator = {
  topics: () => [],
  options: (_args, _values, ctx) => {
    const topic = `ui/refrigConfig/circuit${ctx.selectedCircuit}/suctionLineType`;
    return {
      none: radio('None', topic, 'none'),
      singleInput: radio('Single SC/SH Input', topic, 'singleInput', {
        nav: 'cooling:circuitSuctionLineSingleInput',
      }),
      individualInputs: radio('Individual AIN & THRM', topic, 'individualInputs', {
        nav: 'cooling:circuitSuctionLineIndividualInputs',
      }),
    };
  },
};

/** Whether another circuit than `own` names `payload` in one of these leaves. */
const otherCircuitUses = (values: TopicValues, own: string, leaves: readonly string[], payload: string) =>
  CIRCUIT_LETTERS.some(
    (letter) => letter !== own && leaves.some((leaf) => text(values[circuitTopic(letter, leaf)]) === payload),
  );

const suctionLeaves = ['suctionLinePressure', 'suctionLineTemp'];
const allCircuitLeaves = (leaves: readonly string[]) =>
  CIRCUIT_LETTERS.flatMap((letter) => leaves.map((leaf) => circuitTopic(letter, leaf)));

const useSCSHRadioOptions: OptionGenerator = {
  topics: () => [...pinSelectionTopics(['cooling'], 'SCSH'), ...allCircuitLeaves(suctionLeaves)],
  options: (_args, values, ctx) => {
    const topics = suctionLeaves.map((leaf) => circuitTopic(ctx.selectedCircuit, leaf));
    const out: Options = {
      none: { text: 'None', publishTopics: topics, publishPayloads: ['none', 'none'] },
    };
    for (const b of countedBoards(values, 'cooling')) {
      for (const n of range(1, pinCount('cooling', 'SCSH'))) {
        if (text(values[pinSelectionTopic('cooling', b, 'SCSH', n)]) !== 'std') continue;
        const payload = `cooling/${b}/SCSH/${n}`;
        out[`scsh_${b}_${n}`] = {
          text: `Cool Board ${b}, SCSH ${n}`,
          publishTopics: topics,
          publishPayloads: [payload, payload],
          ...greyIf(
            otherCircuitUses(values, ctx.selectedCircuit, suctionLeaves, payload),
            'Already selected by another circuit',
          ),
        };
      }
    }
    return out;
  },
};

function suctionInputGenerator(pinType: string, fn: string, leaf: string): OptionGenerator {
  return {
    topics: () => [...pinSelectionTopics(AH_COOL, pinType), ...allCircuitLeaves(suctionLeaves)],
    options: (_args, values, ctx) => {
      const topic = circuitTopic(ctx.selectedCircuit, leaf);
      const out: Options = { none: radio('None', topic, 'none') };
      for (const type of AH_COOL) {
        const name = type === 'airHandler' ? 'Air Handler Board' : 'Cool Board';
        for (const b of countedBoards(values, type)) {
          for (const n of range(1, pinCount(type, pinType))) {
            if (text(values[pinSelectionTopic(type, b, pinType, n)]) !== fn) continue;
            const payload = `${type}/${b}/${pinType}/${n}`;
            out[`${type}_${b}_${n}`] = radio(`${name} ${b}, ${pinType} ${n}`, topic, payload, {
              ...greyIf(
                otherCircuitUses(values, ctx.selectedCircuit, suctionLeaves, payload),
                'Already selected by another circuit',
              ),
            });
          }
        }
      }
      return out;
    },
  };
}

/** Every compressor of every circuit, by the circuit rule. */
function circuitCompressors(values: TopicValues): { circuit: Circuit; k: number }[] {
  return circuits(values).flatMap((circuit) =>
    (circuit.kind === 'tandem' ? [1, 2] : [1]).map((k) => ({ circuit, k })),
  );
}

function compressorFieldTopics(leaf: string) {
  return range(1, BOARD_TABLE.cooling.maxBoards).flatMap((b) =>
    range(1, BOARD_TABLE.cooling.maxRef).flatMap((r) => [1, 2].map((k) => compressorTopic(b, r, k, leaf))),
  );
}

const CCH_LEAF = 'crankCaseHeater/enableLocation';

const useCrankCaseHeaterRadioOptions: OptionGenerator = {
  topics: () => [
    ...circuitTopics(),
    ...pinSelectionTopics(AH_COOL, 'MOUT'),
    ...compressorFieldTopics(CCH_LEAF),
  ],
  options: (_args, values, ctx) => {
    const own = compressorTopic(ctx.selectedBoardNum, ctx.selectedVfdNum, ctx.selectedCompressor, CCH_LEAF);
    const used = new Set(
      circuitCompressors(values)
        .map(({ circuit, k }) => compressorTopic(circuit.board, circuit.port, k, CCH_LEAF))
        .concat([1, 2].map((k) => compressorTopic(ctx.selectedBoardNum, ctx.selectedVfdNum, k, CCH_LEAF)))
        .filter((topic) => topic !== own)
        .map((topic) => text(values[topic])),
    );
    const out: Options = { none: radio('None', own, 'none') };
    for (const type of AH_COOL) {
      const name = type === 'airHandler' ? 'AirHandler' : 'Cooling Board';
      for (const b of countedBoards(values, type)) {
        for (const n of range(1, pinCount(type, 'MOUT'))) {
          if (text(values[pinSelectionTopic(type, b, 'MOUT', n)]) !== 'crankCaseHeater') continue;
          const payload = `${type}/${b}/MOUT/${n}`;
          out[`${type}_${b}_${n}`] = radio(`${name} ${b}, MOUT ${n}`, own, payload, {
            ...greyIf(used.has(payload), 'CCH already selected by another circuit or element'),
          });
        }
      }
    }
    return out;
  },
};

const VI_LEAF = 'vi/VICommPort';

/** Compressors named by the circuits' "compressorLocation" ("cooling/<b>/RFG/<port>"). */
function locatedCompressors(values: TopicValues) {
  const out: string[] = [];
  for (const letter of CIRCUIT_LETTERS) {
    const match = /^cooling\/(\d+)\/RFG\/(\d+)$/.exec(
      text(values[circuitTopic(letter, 'compressorLocation')]),
    );
    if (!match) continue;
    const [board, port] = [Number(match[1]), Number(match[2])];
    const kind = text(values[pinSelectionTopic('cooling', board, 'VFD', port)]);
    for (const k of kind === 'tandem' ? [1, 2] : [1]) out.push(compressorTopic(board, port, k, VI_LEAF));
  }
  return out;
}

const useVaporInjectionRadioOptions: OptionGenerator = {
  topics: () => [
    ...CIRCUIT_LETTERS.map((l) => circuitTopic(l, 'compressorLocation')),
    ...circuitTopics(),
    ...compressorFieldTopics(VI_LEAF),
    ...PC_BOARDS.flatMap((b) => [
      uuidTopic('powerComm', b),
      ...COMM_PORTS.map((c) => pcTopic(b, `EXVComm/${c}/selection`)),
    ]),
  ],
  options: (_args, values, ctx) => {
    const own = compressorTopic(ctx.selectedBoardNum, ctx.selectedVfdNum, ctx.selectedCompressor, VI_LEAF);
    const used = new Set(
      [
        ...locatedCompressors(values),
        ...[1, 2].map((k) => compressorTopic(ctx.selectedBoardNum, ctx.selectedVfdNum, k, VI_LEAF)),
      ]
        .filter((topic) => topic !== own)
        .map((topic) => text(values[topic])),
    );
    const out: Options = { none: radio('None', own, 'none') };
    for (const b of PC_BOARDS) {
      if (!isBoardPresent(values, 'powerComm', b)) continue;
      for (const c of COMM_PORTS) {
        if (text(values[pcTopic(b, `EXVComm/${c}/selection`)]) !== 'sporlanVI') continue;
        for (const e of [1, 2]) {
          const payload = `powerComm/${b}/EXVComm/${c}/${e}`;
          out[`vi_${b}_${c}_${e}`] = radio(`PowerComm ${b}, Comm ${c}, EXV ${e}`, own, payload, {
            ...greyIf(used.has(payload), 'Already selected by another circuit or element'),
          });
        }
      }
    }
    return out;
  },
};

const fill = (template: string, fields: Readonly<Record<string, string | number>>) =>
  template.replace(/\{(\w+)\}/g, (whole, name: string) => (name in fields ? String(fields[name]) : whole));

/** "a OR b" or a list. */
const payloadList = (value: unknown) =>
  Array.isArray(value)
    ? value.map(String)
    : text(value)
        .split(' OR ')
        .map((s) => s.trim())
        .filter(Boolean);

const LOCATION_NAMES: Record<string, string> = { inside: 'Indoor', outside: 'Outdoor' };
const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

interface ExvSpot {
  b: number;
  c: number;
  e: number;
}

function exvSpots(values: TopicValues, maxExv = 2): ExvSpot[] {
  const out: ExvSpot[] = [];
  for (const b of PC_BOARDS) {
    for (const c of COMM_PORTS) {
      const selection = text(values[pcTopic(b, `EXVComm/${c}/selection`)]);
      const type = text(values[pcTopic(b, `EXVComm/${c}/sporlan/type`)]);
      if (selection !== type || (type !== 'sporlan' && type !== 'sanhua')) continue;
      for (const e of range(1, type === 'sanhua' ? 1 : Math.min(2, maxExv))) out.push({ b, c, e });
    }
  }
  return out;
}

const exvPortTopics = () =>
  PC_BOARDS.flatMap((b) =>
    COMM_PORTS.flatMap((c) => [
      pcTopic(b, `EXVComm/${c}/selection`),
      pcTopic(b, `EXVComm/${c}/sporlan/type`),
    ]),
  );

function exvArgs(args: GeneratorArgs, ctx: OptionContext) {
  const generation = texts(args.generationTopic);
  return {
    circuit: text(args.circuit) || ctx.selectedCircuit,
    location: generation[0] ?? '',
    coil: generation[1] ?? '',
    payloads: payloadList(args.generationPayloads),
    selectedTopic: text(args.selectedTopic),
    selectedPayload: text(args.selectedPayload),
  };
}

const exvFields = ({ b, c, e }: ExvSpot) => ({ boardNum: b, commNum: c, EXVNum: e });

const useEXVCheckboxOptions: OptionGenerator = {
  topics: (args, ctx) => {
    const a = exvArgs(args, ctx);
    const spots = PC_BOARDS.flatMap((b) => COMM_PORTS.flatMap((c) => [1, 2].map((e) => ({ b, c, e }))));
    return [
      ...exvPortTopics(),
      ...spots.flatMap((spot) => [a.location, a.coil].filter(Boolean).map((t) => fill(t, exvFields(spot)))),
      ...CIRCUIT_LETTERS.map((letter) => fill(a.selectedTopic, { circuit: letter })),
    ];
  },
  options: (args, values, ctx) => {
    const a = exvArgs(args, ctx);
    const topic = fill(a.selectedTopic, { circuit: a.circuit });
    const mine = jsonList(values[topic]);
    const coilOf = (spot: ExvSpot) => (a.coil ? text(values[fill(a.coil, exvFields(spot))]) : '');
    const spots = exvSpots(values).filter((spot) =>
      a.payloads.includes(text(values[fill(a.location, exvFields(spot))])),
    );
    const out: Options = {};
    for (const spot of spots) {
      const payload = fill(a.selectedPayload, exvFields(spot));
      const where = text(values[fill(a.location, exvFields(spot))]);
      const coil = coilOf(spot);
      const sameCoil =
        coil !== '' &&
        coil !== 'none' &&
        spots.some((other) => {
          const p = fill(a.selectedPayload, exvFields(other));
          return p !== payload && mine.includes(p) && coilOf(other) === coil;
        });
      const elsewhere = CIRCUIT_LETTERS.some(
        (letter) =>
          letter !== a.circuit &&
          jsonList(values[fill(a.selectedTopic, { circuit: letter })]).includes(payload),
      );
      out[payload] = {
        text: `PC Board ${spot.b}, Comm ${spot.c}, EXV ${spot.e}, ${LOCATION_NAMES[where] ?? capitalise(where)}${coil && coil !== 'none' ? ` Coil ${coil}` : ''}`,
        isCheckbox: true,
        publishTopics: [topic],
        publishPayloads: [payload],
        checked: mine.includes(payload),
        ...(sameCoil
          ? greyIf(
              true,
              'Another EXV is already assigned to this coil. Only one EXV can be selected per coil.',
            )
          : greyIf(elsewhere, 'This EXV is already assigned to another circuit.')),
        onSelect: (selection) => {
          selection.setSelectedBoardNum(spot.b);
          selection.setSelectedCompressor(spot.e);
        },
      };
    }
    return out;
  },
};

const PIN_KINDS: [string, string, string][] = [
  ['vfdNum', 'VFD', 'Refrig'],
  ['moutNum', 'MOUT', 'MOUT'],
  ['binNum', 'BIN', 'BIN'],
  ['reheatNum', 'ReheatValve', 'Reheat'],
];

const templateType = (template: string) => /cfg\/i\/gc\/boards\/(\w+)\//.exec(template)?.[1];

/** The placeholder fields a generation template takes on one board. */
function candidateFields(template: string, type: BoardType, b: number, maxExv: number) {
  if (template.includes('{commNum}')) {
    return COMM_PORTS.flatMap((c) => range(1, maxExv).map((e) => ({ boardNum: b, commNum: c, EXVNum: e })));
  }
  const kind = PIN_KINDS.find(([field]) => template.includes(`{${field}}`));
  if (!kind) return [{ boardNum: b }];
  const count =
    kind[1] === 'VFD' && type === 'cooling' ? BOARD_TABLE.cooling.maxRef : pinCount(type, kind[1]);
  return range(1, count).map((n) => ({ boardNum: b, [kind[0]]: n }));
}

/** The candidates of a generation template over the present boards of its board type. */
function coolingCandidates(template: string, values: TopicValues, maxExv: number) {
  const type = templateType(template);
  if (!isBoardType(type)) return [];
  return countedBoards(values, type)
    .filter((b) => isBoardPresent(values, type, b))
    .flatMap((b) => candidateFields(template, type, b, maxExv))
    .map((fields: Record<string, number>) => ({ fields, value: text(values[fill(template, fields)]) }));
}

function defaultLabel(template: string): string {
  const type = templateType(template);
  if (template.includes('{commNum}')) return 'PowerComm {boardNum}, Comm {commNum}, EXV {EXVNum}{label}';
  const board = type === 'airHandler' ? 'Air Handler Board' : type === 'cooling' ? 'Cooling Board' : '';
  const kind = PIN_KINDS.find(([field]) => template.includes(`{${field}}`));
  if (!board || !kind) return '{label}';
  const pin = kind[0] === 'vfdNum' ? (type === 'cooling' ? 'Refrig' : 'VFD') : kind[2];
  return `${board} {boardNum}, ${pin} {${kind[0]}}{label}`;
}

interface RadioOptionArg {
  label?: string;
  nav?: string;
}

function radioOptionFor(options: unknown, value: string): RadioOptionArg | undefined {
  if (Array.isArray(options)) {
    return (options as (RadioOptionArg & { value?: unknown; payload?: unknown })[]).find(
      (o) => text(o.value ?? o.payload) === value,
    );
  }
  if (typeof options === 'object' && options !== null)
    return (options as Record<string, RadioOptionArg>)[value];
  return undefined;
}

const REQUIRED = [
  'selectedTopic',
  'generationTopic',
  'selectedPayload',
  'generationPayloads',
  'radioOptions',
];

const useCoolingRadioOptions: OptionGenerator = {
  topics: (args, ctx) => {
    const maxExv = num(args.maxEXVNum, 4);
    const candidates = texts(args.generationTopic).flatMap((template) => {
      const type = templateType(template);
      if (!isBoardType(type)) return [];
      return [
        boardCountTopic(type),
        ...range(1, BOARD_TABLE[type].maxBoards).flatMap((b) => [
          uuidTopic(type, b),
          ...candidateFields(template, type, b, maxExv).map((fields) => fill(template, fields)),
        ]),
      ];
    });
    const selection = (letter: string) =>
      fill(text(args.selectedTopic), {
        circuit: letter,
        boardNum: ctx.selectedBoardNum,
        vfdNum: ctx.selectedVfdNum,
        compressorNum: ctx.selectedCompressor,
      });
    return [...candidates, ...CIRCUIT_LETTERS.map(selection)];
  },
  options: (args, values, ctx) => {
    for (const name of REQUIRED) {
      if (args[name] === undefined || args[name] === null || args[name] === '') {
        throw new Error(`${name} is required in args`);
      }
    }
    const circuit = text(args.circuit) || ctx.selectedCircuit;
    const fields = (letter: string) => ({
      circuit: letter,
      boardNum: ctx.selectedBoardNum,
      vfdNum: ctx.selectedVfdNum,
      compressorNum: ctx.selectedCompressor,
    });
    const selectedTopic = fill(text(args.selectedTopic), fields(circuit));
    const wanted = payloadList(args.generationPayloads);
    const held = new Set(
      CIRCUIT_LETTERS.filter((l) => l !== circuit).map((l) =>
        text(values[fill(text(args.selectedTopic), fields(l))]),
      ),
    );
    const out: Options = {};
    const current = text(values[selectedTopic]);
    // One payload template for all generation templates, or one per template (pins of
    // several board kinds name their kind in the payload).
    const payloadTemplates = texts(args.selectedPayload);
    const payloadFor = (i: number) => payloadTemplates[Array.isArray(args.selectedPayload) ? i : 0] ?? '';
    for (const [i, template] of texts(args.generationTopic).entries()) {
      for (const candidate of coolingCandidates(template, values, num(args.maxEXVNum, 4))) {
        if (!wanted.includes(candidate.value)) continue;
        const entry = radioOptionFor(args.radioOptions, candidate.value);
        const label = fill(text(args.labelFormat) || defaultLabel(template), {
          ...candidate.fields,
          label: entry?.label ? `, ${entry.label}` : '',
        });
        const payload = fill(payloadFor(i), candidate.fields);
        const board = Number(candidate.fields.boardNum);
        const vfd = candidate.fields.vfdNum;
        out[payload] = radio(label, selectedTopic, payload, {
          ...(entry?.nav ? { nav: entry.nav, showChevron: true } : {}),
          ...greyIf(held.has(payload), 'Already selected by another circuit or element'),
          onSelect: (selection) => {
            selection.setSelectedBoardNum(board);
            if (vfd !== undefined) selection.setSelectedVfdNum(Number(vfd));
            if (candidate.value === 'compressor') selection.setSelectedCompressor(1);
          },
        });
      }
    }
    const none = (typeof args.noneOption === 'object' && args.noneOption !== null ? args.noneOption : {}) as {
      text?: string;
      payload?: string;
    };
    const valid = current !== '' && current !== 'none' && current in out;
    out.none = radio(none.text ?? 'None', selectedTopic, none.payload ?? 'none', {
      checked: !valid,
      onSelect: (selection) => {
        selection.setSelectedBoardNum(1);
        selection.setSelectedVfdNum(1);
      },
    });
    return out;
  },
};

const COMPRESSOR_LIST = 'sts/i/config/compressorList';
const COMPRESSOR_FIELDS = [
  'make',
  'tonnage',
  'voltage',
  'model',
  'type',
  'featureStringComponents',
  'driveType',
];
const CTAG = '[useCompressorRadioOptions]';

interface Model {
  model: string;
  make: string;
  tonnage: string;
  type: string;
  voltages: string[];
  featureString: string;
  driveType: string;
  deprecated: boolean;
}

function readModels(value: unknown): Model[] {
  if (value === undefined || value === null || value === '') return [];
  let parsed: unknown;
  try {
    parsed = typeof value === 'string' ? JSON.parse(value) : value;
  } catch (error) {
    console.error(`${CTAG} Failed to parse JSON payload:`, error);
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter((m): m is Record<string, unknown> => typeof m === 'object' && m !== null)
    .map((m) => {
      const volts = m.supportedVoltages ?? m.supportedVoltage ?? m.voltages ?? m.voltage;
      return {
        model: text(m.model),
        make: text(m.make),
        tonnage: text(m.tonnage),
        type: text(m.type),
        voltages: (Array.isArray(volts) ? volts : volts === undefined ? [] : [volts]).map(String),
        featureString: text(m.featureString),
        driveType: text(m.driveType),
        deprecated: m.deprecated === true || m.isDeprecated === true,
      };
    });
}

const compressorArgs = (args: GeneratorArgs) => ({
  board: num(args.boardNum, 1),
  ref: num(args.ref, 1),
  circuitType: text(args.circuitType) === 'compressor2Data' ? 'compressor2Data' : 'compressor1Data',
  navPage: args.navPage === undefined ? 'voltage' : text(args.navPage),
});

const shown = (s: string) => s !== '' && s !== 'none' && s !== 'null';

const useCompressorRadioOptions: OptionGenerator = {
  topics: (args) => {
    const a = compressorArgs(args);
    return [
      COMPRESSOR_LIST,
      ...COMPRESSOR_FIELDS.map((f) => boardTopic('cooling', a.board, `VFD/${a.ref}/${a.circuitType}/${f}`)),
    ];
  },
  options: (args, values, ctx) => {
    const a = compressorArgs(args);
    const topic = (f: string) => boardTopic('cooling', a.board, `VFD/${a.ref}/${a.circuitType}/${f}`);
    const out: Options = {
      none: {
        text: 'None',
        publishTopics: [topic('model'), topic('make')],
        publishPayloads: ['none', 'none'],
      },
    };
    try {
      const models = readModels(values[COMPRESSOR_LIST]);
      const tonnage = text(values[topic('tonnage')]);
      if (!shown(tonnage)) {
        out.noTonnage = { text: 'Set tonnage below to see available models', grayedOut: true };
        return out;
      }
      const stored = models.find(
        (m) =>
          m.model === text(values[topic('model')]) &&
          (m.make === text(values[topic('make')]) || !shown(text(values[topic('make')]))),
      );
      const voltage = text(values[topic('voltage')]);
      const type = shown(text(values[topic('type')])) ? text(values[topic('type')]) : (stored?.type ?? '');
      const typed = isVersionAtLeast(ctx.version, '1.2.0').compatible && type !== '';
      const full = isVersionAtLeast(ctx.version, '1.3.0').compatible;
      const fitting = models.filter(
        (m) =>
          Number(m.tonnage) === Number(tonnage) &&
          (!shown(voltage) || m.voltages.length === 0 || m.voltages.includes(voltage)) &&
          (!typed || m.type.toLowerCase() === type.toLowerCase()),
      );
      if (fitting.length === 0) {
        out.noModels = { text: 'No compressors for this tonnage, type, and voltage', grayedOut: true };
        return out;
      }
      const ordered = [...fitting.filter((m) => !m.deprecated), ...fitting.filter((m) => m.deprecated)];
      const keys = new Set<string>();
      for (const m of ordered) {
        let key = [m.model, m.featureString, m.driveType]
          .filter(Boolean)
          .join('_')
          .replace(/[^A-Za-z0-9_-]/g, '');
        for (let i = 2; keys.has(key); i++) key = `${key}_${i}`;
        keys.add(key);
        const topics = [topic('model'), topic('make')];
        const payloads = [m.model, m.make];
        const matchIndices: number[] = [0, 1];
        if (full) {
          topics.push(topic('featureStringComponents'), topic('driveType'));
          payloads.push(m.featureString || 'none', m.driveType || 'none');
          // A deprecated model stored without feature string or drive type is known by model and make.
          const bare =
            !shown(text(values[topic('featureStringComponents')])) &&
            !shown(text(values[topic('driveType')]));
          if (!(m.deprecated && bare)) matchIndices.push(2, 3);
        }
        const second = [m.featureString, m.driveType].filter(shown).join(' | ');
        out[key] = {
          text: `${capitalise(m.make)} - ${m.model}${m.deprecated ? ' *' : ''}`,
          ...(second ? { secondaryText: second } : {}),
          isDeprecatedModel: m.deprecated,
          publishTopics: topics,
          publishPayloads: payloads,
          selectionMatch: matchIndices,
          ...(a.navPage === 'voltage'
            ? {
                nav: `coolBoard:coolBoard${a.board}Rfg${a.ref}Comp${a.circuitType === 'compressor2Data' ? 2 : 1}Voltage`,
              }
            : {}),
        };
      }
    } catch (error) {
      console.error(`${CTAG} Error generating options:`, error);
    }
    return out;
  },
};

export const CIRCUIT_OPTION_GENERATORS: Readonly<Record<string, OptionGenerator>> = {
  useCondenserFanBankRadioOptions,
  useDefrostCircuitCheckboxOptions,
  useSuctionLineRadioOptions,
  useSCSHRadioOptions,
  useSuctionLinePressureRadioOptions: suctionInputGenerator(
    'AIN',
    'suctionLinePressure',
    'suctionLinePressure',
  ),
  useSuctionLineTempRadioOptions: suctionInputGenerator('THERM', 'suctionLineTemp', 'suctionLineTemp'),
  useCrankCaseHeaterRadioOptions,
  useVaporInjectionRadioOptions,
  useEXVCheckboxOptions,
  useCoolingRadioOptions,
  useCompressorRadioOptions,
};
