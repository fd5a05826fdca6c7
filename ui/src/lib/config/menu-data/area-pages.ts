import { range } from '../circuits';
import {
  entry,
  generatedMenu,
  generatedRadio,
  labelOptions,
  labelRadio,
  menuPage,
  radioPage,
  readings,
  setpointPage,
} from './builders';
import { APP_TYPE_NAMES } from '../../monitoring/top-card';
import type { AreaName, PageObject, RadioOption, SetpointEntry } from './types';

// The pages of the smaller areas whose choices the label table gives: fans, building
// pressure, dehumidification, energy recovery, dampers, airflow stations, sensor
// calibration, and the boards and unit manager pages beside those written in rows.ts.

type Pages = Record<string, PageObject>;

const SF_MODE = 'cfg/i/manager/supplyFan/controlMode';
const BP_TYPE = 'ui/config/buildingPressureType';
const PRESSURE_RELIEF = 'cfg/i/pressureRelief';
const BP_SENSOR_TYPE = 'cfg/i/gc/sensorConfig/buildingPressureSensorType';
const HEAT_WHEEL = 'cfg/i/gc/fanConfig/heatWheel';
const ECONOMIZER = 'cfg/i/manager/economizerControl';
const QXLN_ENABLED = 'cfg/i/gc/airflowConfig/trelvikQXLNEnabled';
const STATIONS = range(0, 9);
const stationType = (t: number) => `cfg/i/gc/airflowConfig/stations[${t}]/type`;
const STREAMS = [
  ['sa', 'Supply'],
  ['ra', 'Return'],
  ['ea', 'Exhaust'],
  ['oa', 'Outdoor'],
] as const;

export const CALIBRATED_DAMPERS: readonly (readonly [string, string])[] = [
  ['Return Air Damper', 'sts/i/ra/damper/calibrated'],
  ['Return Air Bypass', 'sts/i/ra/bypass/calibrated'],
  ['Exhaust Air Damper', 'sts/i/ea/damper/calibrated'],
  ['Outdoor Air Damper', 'sts/i/oa/damper/calibrated'],
  ['Heat Wheel Bypass', 'sts/i/heatWheel/bypassDamper/calibrated'],
  ['Heat Wheel Return Bypass', 'sts/i/heatWheel/returnBypassDamper/calibrated'],
  ['Heat Wheel Supply Bypass', 'sts/i/heatWheel/supplyBypassDamper/calibrated'],
];

/**
 * The sensor kinds of the calibration menus: the menu page, the kind's sensor list on the
 * unit, the calibration pages of a digital and an analog sensor, and the name of the
 * kind's analog inputs.
 */
const CALIBRATION: readonly (readonly [string, string, string, string, string | null, string | null])[] = [
  [
    'Space Sensors',
    'calibrationSpaceSensorMenu',
    'spaceSensors',
    'spaceSensor',
    'spaceSensor',
    'SpaceSensor',
  ],
  [
    'Return Sensors',
    'calibrationReturnSensorMenu',
    'returnAirSensors',
    'returnSensor',
    'returnSensor',
    'ReturnAirSensor',
  ],
  [
    'Outside Sensors',
    'calibrationOutsideSensorMenu',
    'oaSensors',
    'oaSensor',
    'oaSensor',
    'OutdoorAirSensor',
  ],
  [
    'Supply Sensors',
    'calibrationSupplySensorMenu',
    'supplyAirSensors',
    'supplySensorsSensor',
    'supplySensorsSensor',
    'SupplyAirSensor',
  ],
  ['CO2 Sensors', 'calibrationCO2SensorMenu', 'co2Sensors', 'co2Sensor', null, 'CO2Sensor'],
  [
    'Mixed Air Sensors',
    'calibrationMixedAirSensorMenu',
    'mixedAirSensors',
    'mixedAirSensor',
    'mixedAirSensor',
    'MixedAirSensor',
  ],
  // The unit names no offset of a pressure sensor: its page waits for one.
  [
    'Building Pressure Sensors',
    'calibrationBuildingPressureSensorMenu',
    'buildingPressureSensors',
    '',
    'buildingPressureSensor',
    null,
  ],
];

const SENSOR = '${sensorNum}';

/** The sensor menu generator of one calibration menu. */
export function calibrationCall(menu: string) {
  const row = CALIBRATION.find(([, name]) => name === menu);
  if (!row) throw new Error(`No calibration menu ${menu}`);
  const [, , kind, main, analog] = row;
  const analogNav = analog ? `sensors:${analog}${SENSOR}CalibrationAnalog` : undefined;
  return {
    fn: 'useSensorMenuOptions',
    args: {
      sensorType: kind,
      // Pressure sensors are analog only: their one page serves every sensor.
      mainNav: main ? `sensors:${main}${SENSOR}CalibrationMain` : analogNav,
      ...(main && analogNav ? { altNav: analogNav } : {}),
    },
  };
}

// Offsets of a sensor's reading, in the units the reading is in. The unit gives no limits
// for them: a reading is corrected by at most 10 °F, 10 %RH or 500 ppm either way.
const TEMP_OFFSET = {
  payload1: 'float',
  min: -10,
  max: 10,
  default: 0,
  increment: 0.1,
  unit: '°F',
  simpleConversion: true,
} as const;
const RH_OFFSET = { payload1: 'float', min: -10, max: 10, default: 0, increment: 0.1, unit: '%' } as const;
const CO2_OFFSET = {
  payload1: 'integer',
  min: -500,
  max: 500,
  default: 0,
  increment: 10,
  unit: ' ppm',
} as const;

const offset = (
  title: string,
  small: string,
  topic: string,
  limits: Partial<SetpointEntry>,
  extra: Partial<SetpointEntry> = {},
): SetpointEntry => ({
  setpointFullTitle: title,
  setpointSmallTitle: small,
  topic1: topic,
  ...limits,
  ...extra,
});

/** One sensor's calibration pages: offsets of the digital sensor and of the analog inputs. */
function calibrationPages(s: number): Pages {
  const pages: Pages = {};
  for (const [title, menu, kind, main, analog, inputs] of CALIBRATION) {
    const back = `sensors:${menu}`;
    const name = `${title.replace(/s$/, '')} ${s} Calibration`;
    const sensor = (leaf: string) => `cfg/i/gc/newSensorConfig/${kind}/sensors[${s}]/${leaf}`;
    const input = (leaf: string) => `pcfg/i/sensel/_/${inputs}${leaf}/inputs/sensors[${s}]/offset`;
    const temp = offset('Temperature Offset', 'Temp Offset', sensor('tempOffset'), TEMP_OFFSET);
    if (kind === 'co2Sensors') {
      // Digital and analog CO2 sensors share one page: each offset shows for its own kind.
      const type = sensor('sensorType');
      pages[`${main}${s}CalibrationMain`] = setpointPage(name, back, {
        tempOffset: { ...temp, validationTopics: [type], validationPayloads: ['analog'] },
        co2Offset: offset('CO2 Offset', 'CO2 Offset', input(''), CO2_OFFSET, {
          validationTopics: [type, type],
          validationPayloads: ['digital', 'tsSpace'],
        }),
      });
      continue;
    }
    if (main) {
      pages[`${main}${s}CalibrationMain`] = setpointPage(name, back, {
        tempOffset: temp,
        rhOffset: offset('Humidity Offset', 'RH Offset', sensor('rhOffset'), RH_OFFSET),
      });
    }
    if (analog && inputs) {
      pages[`${analog}${s}CalibrationAnalog`] = setpointPage(name, back, {
        tempOffset: offset('Temperature Offset', 'Temp Offset', input('Temp'), TEMP_OFFSET),
        rhOffset: offset('Humidity Offset', 'RH Offset', input('RH'), RH_OFFSET),
      });
    } else if (analog) {
      pages[`${analog}${s}CalibrationAnalog`] = setpointPage(name, back, {});
    }
  }
  return pages;
}

const SENSOR_TYPES: readonly (readonly [string, string, string])[] = [
  ['Space Sensors', 'spaceSensors', 'cfg/i/gc/sensorConfig/spaceSensorType'],
  ['Return Sensors', 'returnSensors', 'cfg/i/gc/sensorConfig/returnSensorType'],
  ['Outside Sensors', 'outsideSensors', 'cfg/i/gc/sensorConfig/oaSensorType'],
];

const fans: Pages = {
  fansMainMenu: menuPage('Fans', 'mainMenu:mainMenu', {
    supplyFan: entry('Supply Fan Config', 'fans:supplyFanConfig', SF_MODE),
  }),
  // Nothing names the outdoor-air CFM setpoints yet: the page says it has nothing.
  CFMSP: setpointPage('CFM Setpoints', 'fans:fansMainMenu', {}),
};

const buildingPressure: Pages = {
  buildingPressureType: radioPage('Building Pressure', 'mainMenu:mainMenu', {
    none: { text: 'None', publishTopics: [BP_TYPE], publishPayloads: ['none'] },
    buildingPressureSensor: {
      text: 'Building Pressure Sensor',
      publishTopics: [BP_TYPE],
      publishPayloads: ['buildingPressureSensor'],
      nav: 'buildingPressure:buildingPressureSensor',
    },
  }),
  buildingPressureSensor: menuPage('Building Pressure Sensor', 'buildingPressure:buildingPressureType', {
    sensorType: entry('Sensor Type', 'buildingPressure:buildingPressureSensorType', BP_SENSOR_TYPE),
    control: entry('Control', 'buildingPressure:buildingPressureControl', PRESSURE_RELIEF),
  }),
  buildingPressureSensorType: labelRadio(
    'Sensor Type',
    'buildingPressure:buildingPressureSensor',
    BP_SENSOR_TYPE,
  ),
  // The unit keeps the choice under two topics.
  buildingPressureControl: labelRadio(
    'Building Pressure Control',
    'buildingPressure:buildingPressureSensor',
    PRESSURE_RELIEF,
    {
      alsoTopics: ['cfg/i/gc/reliefMode'],
    },
  ),
};

const dehum: Pages = {
  dehum: menuPage('Dehum', 'mainMenu:mainMenu', {
    config: entry('Configuration', 'dehum:dehumConfig', 'cfg/i/dehum/enabled'),
    reheat: entry('Reheat', 'dehum:reheat', 'cfg/i/refrig/reheat/additionalSource'),
  }),
  dehumConfig: labelRadio('Dehum Configuration', 'dehum:dehum', 'cfg/i/dehum/enabled'),
  reheat: labelRadio('Reheat', 'dehum:dehum', 'cfg/i/refrig/reheat/additionalSource'),
};

const energyRecovery: Pages = {
  energyRecovery: menuPage('Energy Recovery', 'mainMenu:mainMenu', {
    boards: entry('ERV Boards', 'ervBoard:ervBoardCount', 'cfg/i/gc/boardCount/heatWheel'),
    type: entry('Type', 'energyRecovery:energyRecoveryType', `${HEAT_WHEEL}/control`),
    enableMethod: entry(
      'Enable Method',
      'energyRecovery:energyRecoveryDisables',
      'cfg/i/heatWheel/enableMethod',
    ),
    defrost: entry('Defrost', 'energyRecovery:energyRecoveryDefrost', `${HEAT_WHEEL}/defrostEnabled`),
  }),
  energyRecoveryType: labelRadio(
    'Energy Recovery Type',
    'energyRecovery:energyRecovery',
    `${HEAT_WHEEL}/control`,
  ),
  energyRecoveryDisables: labelRadio(
    'Enable Method',
    'energyRecovery:energyRecovery',
    'cfg/i/heatWheel/enableMethod',
  ),
  energyRecoveryDefrost: labelRadio(
    'Defrost',
    'energyRecovery:energyRecovery',
    `${HEAT_WHEEL}/defrostEnabled`,
    {
      only: ['false', 'true'],
    },
  ),
};

const outsideAirDamper: Pages = {
  damperMenu: menuPage('Dampers', 'mainMenu:mainMenu', {
    calibration: entry('Calibration', 'outsideAirDamper:damperCalibration'),
    outsideAir: entry('Outside Air Damper', 'outsideAirDamper:outsideAirDamper', ECONOMIZER),
  }),
  damperCalibration: menuPage(
    'Damper Calibration',
    'outsideAirDamper:damperMenu',
    readings(CALIBRATED_DAMPERS),
  ),
  outsideAirDamper: menuPage('Outside Air Damper', 'outsideAirDamper:damperMenu', {
    config: entry('Configuration', 'outsideAirDamper:OADamperConfig', ECONOMIZER),
  }),
  OADamperConfig: radioPage(
    'OA Damper Config',
    'outsideAirDamper:outsideAirDamper',
    labelOptions(ECONOMIZER, { noneText: 'None' }),
    { parse: [{ fn: 'useOACFMRadioOptions', args: { option: 'oaDamper' } }] },
  ),
};

const airflow: Pages = {
  airflowStations: menuPage('Airflow Stations', 'mainMenu:mainMenu', {
    qxln: entry('Trelvik QXLN', 'airflow:trelvikQXLN', QXLN_ENABLED),
    ...Object.fromEntries(
      STATIONS.map((t) => [
        `station${t}`,
        entry(`Station ${t}`, `airflow:airflowStation${t}`, stationType(t)),
      ]),
    ),
  }),
  // Every station's type has the value set the label table gives for the first ones.
  ...Object.fromEntries(
    STATIONS.map((t) => [
      `airflowStation${t}`,
      labelRadio(`Station ${t}`, 'airflow:airflowStations', stationType(t), { labelsOf: stationType(0) }),
    ]),
  ),
  trelvikQXLN: labelRadio('Trelvik QXLN', 'airflow:airflowStations', QXLN_ENABLED, {
    only: ['false', 'true'],
    navs: { true: 'airflow:QXLNMenu' },
  }),
  QXLNMenu: menuPage('Trelvik QXLN', 'airflow:trelvikQXLN', {
    flow: entry('Monitored Flows', 'airflow:QXLNFlow'),
    factory: entry(
      'Factory Configured',
      'airflow:QXLNFactoryConfigured',
      'cfg/i/trelvikQXLN/factoryConfigured',
    ),
    ...Object.fromEntries(
      STREAMS.map(([a, name]) => [`${a}Flow`, entry(`${name} Flow`, `airflow:QXLN${name}Flow`)]),
    ),
    ...Object.fromEntries(
      STATIONS.map((t) => [`station${t}`, entry(`Station ${t}`, `airflow:QXLN${t}Menu`)]),
    ),
  }),
  QXLNFlow: radioPage(
    'Monitored Flows',
    'airflow:QXLNMenu',
    Object.fromEntries(
      STREAMS.map(([a, name]) => [
        a,
        {
          text: name,
          isCheckbox: true,
          publishTopics: [`cfg/i/trelvikQXLN/${a}Monitored`],
          publishPayloads: ['boolean'],
        },
      ]),
    ),
  ),
  QXLNFactoryConfigured: labelRadio(
    'Factory Configured',
    'airflow:QXLNMenu',
    'cfg/i/trelvikQXLN/factoryConfigured',
  ),
  ...Object.fromEntries(
    STREAMS.flatMap(([a, name]) => {
      const source = `cfg/i/trelvikQXLN/${a}/tempSource`;
      return [
        [
          `QXLN${name}Flow`,
          menuPage(`${name} Flow`, 'airflow:QXLNMenu', {
            tempSource: entry('Temperature Source', `airflow:QXLN${a}FlowTempInputSrc`, source),
          }),
        ],
        [`QXLN${a}FlowTempInputSrc`, labelRadio('Temperature Source', `airflow:QXLN${name}Flow`, source)],
      ];
    }),
  ),
  ...Object.fromEntries(
    STATIONS.map((t) => [
      `QXLN${t}Menu`,
      menuPage(`QXLN Station ${t}`, 'airflow:QXLNMenu', {
        commands: entry('Command Tools', `airflow:QXLN${t}CommandTools`),
      }),
    ]),
  ),
};

const sensors: Pages = {
  sensors: menuPage('Sensors', 'mainMenu:mainMenu', {
    ...Object.fromEntries(
      SENSOR_TYPES.map(([title, page, topic]) => [page, entry(title, `sensors:${page}`, topic)]),
    ),
    calibration: entry('Calibration', 'sensors:calibrationMenu'),
  }),
  ...Object.fromEntries(
    SENSOR_TYPES.map(([title, page, topic]) => [
      page,
      labelRadio(`${title.replace(/s$/, '')} Type`, 'sensors:sensors', topic),
    ]),
  ),
  ...Object.assign({}, ...range(1, 10).map(calibrationPages)),
  calibrationMenu: menuPage(
    'Calibration',
    'sensors:sensors',
    Object.fromEntries(CALIBRATION.map(([title, menu]) => [menu, entry(title, `sensors:${menu}`)])),
  ),
  ...Object.fromEntries(
    CALIBRATION.filter(([, menu]) => menu !== 'calibrationSpaceSensorMenu').map(([title, menu]) => [
      menu,
      generatedMenu(`${title} Calibration`, 'sensors:calibrationMenu', calibrationCall(menu)),
    ]),
  ),
};

const unitManager: Pages = {
  bacnetBBMD: labelRadio(
    'BACnet BBMD',
    'unitManager:unitManager',
    'cfg/i/gc/bacnetConfig/ip/foreignDevice/enable',
    {
      only: ['false', 'true'],
      navs: { true: 'unitManager:bacnetBBMDNetwork' },
    },
  ),
  tersolinMenu: menuPage('Tersolin', 'unitManager:unitManager', {
    baudRate: entry('Baud Rate', 'unitManager:tersolinBaudRate', 'cfg/i/tersolin/baudRate'),
  }),
  tersolinBaudRate: labelRadio('Baud Rate', 'unitManager:tersolinMenu', 'cfg/i/tersolin/baudRate'),
};

const FILTERS = ['pre', 'main', 'rab', 'hwOA', 'hwEX', 'preheat'];
/** The pressure setpoint pages of three filters are spelled with "AINSPs". */
const pressurePage = (f: string) =>
  `filters:${f}DiffPressure${['hwOA', 'hwEX', 'preheat'].includes(f) ? 'AINSPs' : 'AinSPs'}`;

// A filter's dirty-filter switch and its pressure sensor: any pin of that function on a
// board of any kind, each pin serving one filter only.
const filters: Pages = Object.fromEntries(
  FILTERS.flatMap((f) => {
    const topic = (leaf: string) => `cfg/i/gc/filterConfig/filter/${f}/${leaf}`;
    const switchFn = f === 'pre' ? 'dirtyPreFilterSwitch' : 'dirtyFilterSwitch';
    return [
      [
        `${f}BinaryFilterInput`,
        generatedRadio('Dirty Filter Switch', `filters:${f}Monitoring`, {
          fn: 'usePinParserRadioOptions',
          args: { pinType: 'BIN', payloadCheck: switchFn, publishTopic: topic('binarySwitch') },
        }),
      ],
      [
        `${f}DiffPressureAINs`,
        generatedRadio('Differential Pressure Sensor', `filters:${f}DiffPressureSelect`, {
          fn: 'usePinParserRadioOptions',
          args: {
            pinType: 'AIN',
            payloadCheck: 'dpFilterSensor',
            publishTopic: topic('dpLocation'),
            navArg: pressurePage(f),
          },
        }),
      ],
    ];
  }),
);

/** The topics that name a unit's application type. */
export const APP_TYPE_TOPICS = [
  'cfg/i/mainSequence',
  'cfg/i/spaceControl/useReturnOverSpaceTemp',
  'cfg/i/spaceControl/mode',
] as const;

/** An application type: the main sequence and, for space control, how it controls. */
const sequence = (text: string, payloads: string[], nav?: string): RadioOption => ({
  text,
  publishTopics: APP_TYPE_TOPICS.slice(0, payloads.length),
  publishPayloads: payloads,
  ...(nav ? { nav } : {}),
});

const appType: Pages = {
  appType: radioPage('Application Type', 'unitSettings:unitSettings', {
    spaceStandard: sequence(APP_TYPE_NAMES.spaceStandard, ['SpaceControlDemandSZVAV', 'false', 'standard']),
    spacePrecision: sequence(APP_TYPE_NAMES.spacePrecision, [
      'SpaceControlDemandSZVAV',
      'false',
      'precision',
    ]),
    returnAir: sequence(APP_TYPE_NAMES.returnAir, ['SpaceControlDemandSZVAV', 'true']),
    vav: sequence(APP_TYPE_NAMES.vav, ['StandardVAVSequence']),
    outdoorAir: sequence(APP_TYPE_NAMES.outdoorAir, ['OutdoorAirControl'], 'appType:outsideAirControl'),
    thermostat: sequence(APP_TYPE_NAMES.thermostat, ['SeqThermostat']),
  }),
  outsideAirControl: menuPage('Outside Air Control', 'unitSettings:unitSettings', {
    setpoints: entry('Setpoints', 'appType:outsideAirSetpoints'),
  }),
};

const boardList: Pages = {
  externalRelaySignal: labelRadio('External Relay Signal', 'boardList:boardList', 'cfg/i/gc/hasRIB', {
    only: ['false', 'true'],
  }),
};

export const AREA_ROWS: Partial<Record<AreaName, Pages>> = {
  fans,
  buildingPressure,
  dehum,
  energyRecovery,
  outsideAirDamper,
  airflow,
  sensors,
  unitManager,
  boardList,
  filters,
  appType,
};
