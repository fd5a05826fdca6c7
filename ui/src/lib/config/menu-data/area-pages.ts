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
} from './builders';
import type { AreaName, PageObject } from './types';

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
 * unit, and the calibration pages of a digital and an analog sensor.
 */
const CALIBRATION: readonly (readonly [string, string, string, string, string | null])[] = [
  ['Space Sensors', 'calibrationSpaceSensorMenu', 'spaceSensors', 'spaceSensor', 'spaceSensor'],
  ['Return Sensors', 'calibrationReturnSensorMenu', 'returnAirSensors', 'returnSensor', 'returnSensor'],
  ['Outside Sensors', 'calibrationOutsideSensorMenu', 'oaSensors', 'oaSensor', 'oaSensor'],
  [
    'Supply Sensors',
    'calibrationSupplySensorMenu',
    'supplyAirSensors',
    'supplySensorsSensor',
    'supplySensorsSensor',
  ],
  ['CO2 Sensors', 'calibrationCO2SensorMenu', 'co2Sensors', 'co2Sensor', null],
  [
    'Mixed Air Sensors',
    'calibrationMixedAirSensorMenu',
    'mixedAirSensors',
    'mixedAirSensor',
    'mixedAirSensor',
  ],
  [
    'Building Pressure Sensors',
    'calibrationBuildingPressureSensorMenu',
    'buildingPressureSensors',
    '',
    'buildingPressureSensor',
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

const fans: Pages = {
  fansMainMenu: menuPage('Fans', 'mainMenu:mainMenu', {
    supplyFan: entry('Supply Fan Config', 'fans:supplyFanConfig', SF_MODE),
  }),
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
    calibration: entry('Calibration', 'sensors:calibrationMenu'),
  }),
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

const appType: Pages = {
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
