import { BOARD_TABLE, CIRCUIT_LETTERS, type BoardType } from '../boards/board-table';
import { boardCountTopic, pinSelectionTopic, range, uuidTopic } from './circuits';
import { BOARD_AREA_BUILDERS, configAreas, dataAreaNames, type AreaDictionary } from './menu-data';

// Every topic the configuration pages can name, collected before the first page opens
// so that the cache holds their values by then: the topic fields of the menu data, the
// generated board areas, and the topics the generators compute from the board table.

const TOPIC_FIELDS = new Set([
  'topic',
  'topics',
  'subtitleTopic',
  'subtitleTopics',
  'publishTopics',
  'validationTopics',
  'compareTo',
]);

function walk(node: unknown, out: string[]) {
  if (Array.isArray(node)) {
    node.forEach((item) => walk(item, out));
    return;
  }
  if (typeof node !== 'object' || node === null) return;
  for (const [field, value] of Object.entries(node)) {
    if (TOPIC_FIELDS.has(field)) {
      if (typeof value === 'string') out.push(value);
      else if (Array.isArray(value)) value.forEach((v) => typeof v === 'string' && out.push(v));
      else walk(value, out);
    } else {
      walk(value, out);
    }
  }
}

const walkArea = (area: AreaDictionary, out: string[]) =>
  Object.values(area.pages).forEach((p) => walk(p, out));

const present = (type: string): type is BoardType => Object.prototype.hasOwnProperty.call(BOARD_TABLE, type);
const pins = (type: BoardType, pinType: string) =>
  range(1, (BOARD_TABLE[type].pins as Readonly<Record<string, number>>)[pinType] ?? 0);
const boards = (type: BoardType) => range(1, BOARD_TABLE[type].maxBoards);

const PIN_SELECTIONS: readonly (readonly [string, readonly string[]])[] = [
  ['airHandler', ['MOUT', 'BIN', 'ReheatValve', 'VFD', 'DAMPER', 'STATIC', 'THERM', 'AIN', 'AOUT']],
  ['cooling', ['BIN', 'MOUT', 'ReheatValve', 'VFD', 'AIN', 'SCSH', 'THERM']],
  ['preheat', ['MOUT', 'THERM']],
  ['heating', ['ModGasValve', 'BIN', 'MOUT']],
  ['outsideAir', ['DAMPER', 'BIN', 'THRM', 'AIN']],
  ['erv', ['DAMPER', 'FAN']],
  ['powerComm', ['BIN']],
  ['heatWheel', ['THERM', 'BIN', 'DAMPER', 'VFD', 'MOUT']],
];
const COMPRESSOR_FIELDS = [
  'model',
  'tonnage',
  'make',
  'featureStringComponents',
  'driveType',
  'type',
  'tandem',
  'vi/VICommPort',
  'crankCaseHeater/enableLocation',
];
const EXV_FIELDS = [
  'location',
  'valveLocationCoil',
  'tempLocation',
  'tempLocationCoil',
  'pressLocation',
  'pressLocationCoil',
  'valveType',
  'valveStepCount',
];
const CIRCUIT_FIELDS = [
  'compressorLocation',
  'condenserFans',
  'indoorEXV',
  'outdoorEXV',
  'suctionLinePressure',
  'suctionLineTemp',
  'reversingValve',
  'reheatValve',
  'defrostSwitch',
  'startupSolenoid',
  'proofOfWater',
];
const SENSOR_GROUPS = [
  'spaceSensors',
  'returnAirSensors',
  'oaSensors',
  'supplyAirSensors',
  'co2Sensors',
  'mixedAirSensors',
];
const SENSOR_POINTS = [
  'SpaceSensorTemp',
  'SpaceSensorRH',
  'ReturnAirSensorTemp',
  'ReturnAirSensorRH',
  'OutdoorAirSensorTemp',
  'OutdoorAirSensorRH',
  'SupplyAirSensorTemp',
  'SupplyAirSensorRH',
  'CO2Sensor',
  'MixedAirSensorTemp',
  'MixedAirSensorRH',
];

/** The topics the generators compute from the board table rather than read from the data. */
export function discoverComplexTopics(): string[] {
  const out: string[] = [];
  try {
    for (const type of ['powerComm', 'airHandler', 'cooling', 'preheat', 'heating', 'outsideAir']) {
      if (!present(type)) continue;
      out.push(boardCountTopic(type), ...boards(type).map((b) => uuidTopic(type, b)));
    }
    out.push(
      'sts/i/config/compressorList',
      'sts/i/config/reheatValveList',
      'cfg/i/displayInCelsius',
      'Corvane/clock/current',
      'Corvane/boardList',
    );
    for (const b of boards('cooling')) {
      for (const r of range(1, BOARD_TABLE.cooling.maxRef)) {
        const base = `cfg/i/gc/boards/cooling/${b}/VFD/rfg${r}`;
        out.push(`${base}/tandem/enable`, `${base}/vi/VICommPort`);
        for (const c of [1, 2]) out.push(...COMPRESSOR_FIELDS.map((f) => `${base}/compressor${c}Data/${f}`));
      }
    }
    for (const [type, pinTypes] of PIN_SELECTIONS) {
      if (!present(type)) continue; // a kind missing from the table counts as no boards
      for (const b of boards(type)) {
        for (const pinType of pinTypes)
          out.push(...pins(type, pinType).map((p) => pinSelectionTopic(type, b, pinType, p)));
      }
    }
    for (const b of boards('powerComm')) {
      const base = `cfg/i/gc/boards/powerComm/${b}`;
      out.push(`${base}/PowerMonitor/1/selection`);
      for (const q of pins('powerComm', 'EXVComm')) {
        out.push(`${base}/EXVComm/${q}/selection`, `${base}/EXVComm/${q}/sporlan/type`);
        for (const e of [1, 2])
          out.push(...EXV_FIELDS.map((f) => `${base}/EXVComm/${q}/sporlan/exv${e}/${f}`));
      }
    }
    for (const letter of CIRCUIT_LETTERS) {
      out.push(
        ...CIRCUIT_FIELDS.map((f) => `cfg/i/gc/refrigConfig/circuit${letter}/${f}`),
        `ui/refrigConfig/circuit${letter}/suctionLineType`,
      );
    }
    for (const n of range(1, 8)) {
      out.push(`ui/config/condFanBank/${n}/selectionArray`, `cfg/i/gc/refrigConfig/defrostSets[${n}]`);
    }
    for (const type of ['cooling', 'airHandler'] as const) {
      for (const b of boards(type))
        out.push(...pins(type, 'A2L').map((q) => pinSelectionTopic(type, b, 'A2L', q)));
    }
    out.push(...[1, 2, 3].map((n) => `cfg/i/manager/emergencyPriority/${n}`));
    for (const n of range(1, 10)) {
      for (const group of SENSOR_GROUPS) {
        const base = `cfg/i/gc/newSensorConfig/${group}/sensors[${n}]`;
        out.push(`${base}/sensorType`, `${base}/tempOffset`);
        if (group !== 'co2Sensors') out.push(`${base}/rhOffset`);
      }
      out.push(...SENSOR_POINTS.map((name) => `pcfg/i/sensel/_/${name}/inputs/sensors[${n}]/offset`));
    }
  } catch (error) {
    console.error('[ComplexTopicDiscovery] Error during manual topic replication:', error);
  }
  return out;
}

export interface DiscoverySources {
  areas: () => AreaDictionary[];
  boardBuilders: readonly (readonly [string, () => AreaDictionary])[];
  complex: () => string[];
}

const DEFAULT_SOURCES: DiscoverySources = {
  areas: () => {
    const all = configAreas();
    return dataAreaNames().map((name) => all[name]);
  },
  boardBuilders: BOARD_AREA_BUILDERS,
  complex: discoverComplexTopics,
};

/** Every distinct non-empty topic of the configuration pages, "Corvane/IP" first. */
export function discoverGeneralTopics(sources: DiscoverySources = DEFAULT_SOURCES): string[] {
  console.info('[TopicDiscovery] Starting general topic discovery...');
  const out = ['Corvane/IP'];
  sources.areas().forEach((area) => walkArea(area, out));
  for (const [name, build] of sources.boardBuilders) {
    try {
      walkArea(build(), out);
    } catch (error) {
      console.error(`[TopicDiscovery] Error running ${name}:`, error);
    }
  }
  try {
    out.push(...sources.complex());
  } catch (error) {
    console.error('[TopicDiscovery] Error running discoverComplexTopics:', error);
  }
  const topics = [...new Set(out.filter((t) => typeof t === 'string' && t.trim() !== ''))];
  console.info(`[TopicDiscovery] Discovered ${topics.length} general topics upfront.`);
  return topics;
}
