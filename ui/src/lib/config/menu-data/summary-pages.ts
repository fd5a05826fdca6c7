import { BOARD_TABLE, type BoardType } from '../../boards/board-table';
import { POINT_TEMPLATES } from '../../catalogue';
import { boardCountTopic, boardTopic, pinSelectionTopic, range, uuidTopic } from '../circuits';
import { CALIBRATED_DAMPERS } from './area-pages';
import { entry, generatedMenu, menuPage, readings } from './builders';
import type { MenuEntry, PageObject } from './types';

// The setpoint summary: read-only overview menus of the unit's configuration, each entry
// showing one setting or setpoint as its subtitle. Setpoints are named as the point
// catalogue names them; settings as the menus that change them do.

type Pages = Record<string, PageObject>;
type Row = readonly [string, string];

const S = 'setpointSummary';
const HOME = `${S}:${S}`;

/** A catalogue point as a reading: its title and topic. */
function point(id: string): Row {
  const found = POINT_TEMPLATES.find((p) => p.id === id);
  if (!found) throw new Error(`No catalogue point ${id}`);
  return [found.title, found.topic];
}

const summary = (title: string, rows: readonly Row[], more: Record<string, MenuEntry> = {}, back = HOME) =>
  menuPage(title, back, { ...readings(rows), ...more });

const COMPRESSOR1 = 'cfg/i/gc/boards/cooling/1/VFD/1/compressor1Data';
const DRIVE_FIELDS: readonly Row[] = [
  ['Port Type', 'vfdPortType'],
  ['Overload Input', 'overloadInput'],
  ['Motor Type', 'motorData/isPMM'],
  ['Motor Voltage', 'motorData/motorVoltage'],
  ['Lead / Lag', 'isLeadFan'],
  ['IO Fault Check', 'checkIOFault'],
];
const COMPRESSOR_FIELDS: readonly Row[] = [
  ['Model', 'model'],
  ['Make', 'make'],
  ['Tonnage', 'tonnage'],
  ['Voltage', 'voltage'],
  ['Type', 'type'],
  ['Feature String', 'featureStringComponents'],
  ['Drive Type', 'driveType'],
];

const boards = (type: BoardType) => range(1, BOARD_TABLE[type].maxBoards);
const pins = (type: BoardType, pinType: string) =>
  range(1, (BOARD_TABLE[type].pins as Readonly<Record<string, number>>)[pinType] ?? 0);

/** Each pin of these types of one board with its function. */
const pinRows = (type: BoardType, b: number, pinTypes: readonly string[]): Row[] =>
  pinTypes.flatMap((pinType) =>
    pins(type, pinType).map((n): Row => [`${pinType} ${n}`, pinSelectionTopic(type, b, pinType, n)]),
  );

const driveRows = (type: BoardType, b: number, port: number, fields = DRIVE_FIELDS): Row[] =>
  fields.map(([title, leaf]) => [title, boardTopic(type, b, `VFD/${port}/${leaf}`)]);

function airHandlerBoards(): Pages {
  const t: BoardType = 'airHandler';
  const pages: Pages = {};
  for (const b of boards(t)) {
    const vfds = Object.fromEntries(
      pins(t, 'VFD').map((n) => [
        `vfd${n}`,
        entry(`VFD ${n}`, `${S}:ahu${b}vfd${n}TypeMenu`, pinSelectionTopic(t, b, 'VFD', n)),
      ]),
    );
    pages[`ahuBoard${b}`] = menuPage(`Air Handler Board ${b}`, `${S}:airHandlerBoards`, {
      ...readings([
        ['Unique ID', uuidTopic(t, b)],
        ...pinRows(t, b, ['DAMPER', 'STATIC', 'THERM', 'AIN', 'AOUT', 'BIN', 'MOUT', 'ReheatValve']),
      ]),
      ...vfds,
    });
    for (const n of pins(t, 'VFD')) {
      pages[`ahu${b}vfd${n}TypeMenu`] = summary(`VFD ${n}`, driveRows(t, b, n), {}, `${S}:ahuBoard${b}`);
    }
  }
  return pages;
}

function coolingBoards(): Pages {
  const t: BoardType = 'cooling';
  const pages: Pages = {};
  for (const b of boards(t)) {
    const ports = Object.fromEntries(
      range(1, BOARD_TABLE.cooling.maxRef).map((r) => [
        `ref${r}`,
        entry(`Refrigeration Port ${r}`, `${S}:${b}Rfg${r}CompressorMenu`, pinSelectionTopic(t, b, 'VFD', r)),
      ]),
    );
    pages[`coolBoard${b}`] = menuPage(`Cooling Board ${b}`, `${S}:coolingBoards`, {
      ...readings([['Unique ID', uuidTopic(t, b)], ...pinRows(t, b, ['MOUT', 'SCSH', 'ReheatValve', 'A2L'])]),
      ...ports,
    });
    for (const r of range(1, BOARD_TABLE.cooling.maxRef)) {
      const at = (leaf: string) => boardTopic(t, b, `VFD/${r}/${leaf}`);
      pages[`${b}Rfg${r}CompressorMenu`] = menuPage(`Refrigeration Port ${r}`, `${S}:coolBoard${b}`, {
        ...readings([
          ['Compressor 1 Type', at('compressorData/type')],
          ['Compressor 2 Type', at('tandemCompressor/type')],
          ...driveRows(t, b, r),
        ]),
        ...Object.fromEntries(
          [1, 2].map((m) => [
            `compressor${m}`,
            entry(`Compressor ${m}`, `${S}:${b}Rfg${r}Comp${m}TypeMenu`, at(`compressor${m}Data/model`)),
          ]),
        ),
      });
      for (const m of [1, 2]) {
        pages[`${b}Rfg${r}Comp${m}TypeMenu`] = summary(
          `Compressor ${m}`,
          COMPRESSOR_FIELDS.map(([title, leaf]) => [title, at(`compressor${m}Data/${leaf}`)]),
          {},
          `${S}:${b}Rfg${r}CompressorMenu`,
        );
      }
    }
  }
  return pages;
}

function ervBoards(): Pages {
  const t: BoardType = 'heatWheel';
  const pages: Pages = {};
  for (const b of boards(t)) {
    pages[`ervBoard${b}`] = menuPage(`ERV Board ${b}`, `${S}:heatWheelBoards`, {
      ...readings([['Unique ID', uuidTopic(t, b)], ...pinRows(t, b, ['THERM', 'DAMPER', 'BIN', 'MOUT'])]),
      ...Object.fromEntries(
        pins(t, 'VFD').map((n) => [
          `vfd${n}`,
          entry(`VFD ${n}`, `${S}:ervBoard${b}VFD${n}Motor`, pinSelectionTopic(t, b, 'VFD', n)),
        ]),
      ),
    });
    for (const n of pins(t, 'VFD')) {
      pages[`ervBoard${b}VFD${n}Motor`] = summary(
        `VFD ${n}`,
        driveRows(t, b, n, DRIVE_FIELDS.slice(0, 4)),
        {},
        `${S}:ervBoard${b}`,
      );
    }
  }
  return pages;
}

const BOARD_COUNTS: readonly (readonly [string, BoardType, string | null])[] = [
  ['Power-Comm Boards', 'powerComm', null],
  ['Air Handler Boards', 'airHandler', 'airHandlerBoards'],
  ['Cooling Boards', 'cooling', 'coolingBoards'],
  ['Heat Boards', 'heating', null],
  ['Preheat Boards', 'preheat', null],
  ['Outdoor Air Boards', 'outsideAir', null],
  ['ERV Boards', 'heatWheel', 'heatWheelBoards'],
];

const SENSOR_SOURCES: readonly Row[] = [
  ['Space Sensor Source', 'spaceSensors'],
  ['Return Sensor Source', 'returnAirSensors'],
  ['Outside Sensor Source', 'oaSensors'],
  ['Supply Sensor Source', 'supplyAirSensors'],
  ['CO2 Sensor Source', 'co2Sensors'],
  ['Mixed Air Sensor Source', 'mixedAirSensors'],
  ['Building Pressure Sensor Source', 'buildingPressureSensors'],
].map(([title, kind]) => [title, `cfg/i/gc/newSensorConfig/${kind}/sensorSource`]);

const SECTIONS: readonly (readonly [string, string])[] = [
  ['unitSettings', 'Unit Settings'],
  ['boards', 'Boards'],
  ['appType', 'App Type'],
  ['sensors', 'Sensors'],
  ['buildingPressure', 'Building Pressure'],
  ['heating', 'Heating'],
  ['dehum', 'Dehum'],
  ['preheat', 'Preheat'],
  ['energyRecovery', 'Energy Recovery'],
  ['outsideAirDamper', 'Dampers'],
  ['fans', 'Fans'],
  ['defrost', 'Defrost'],
];

export const SUMMARY_PAGES: Pages = {
  setpointSummary: menuPage(
    'Setpoint Summary',
    'mainMenu:mainMenu',
    Object.fromEntries(SECTIONS.map(([page, title]) => [page, entry(title, `${S}:${page}`)])),
  ),
  unitSettings: summary('Unit Settings', [
    ['Unit Tonnage', `${COMPRESSOR1}/tonnage`],
    ['Unit Voltage', `${COMPRESSOR1}/voltage`],
    ['KX-5RN Board', 'cfg/i/gc/KX5RN/exists'],
    ['KX-5RN Sequence', 'cfg/i/KX5RN/sequenceSelection'],
    ['External Relay Signal', 'cfg/i/gc/hasRIB'],
    ['BACnet BBMD', 'cfg/i/gc/bacnetConfig/ip/foreignDevice/enable'],
    ['Tersolin Baud Rate', 'cfg/i/tersolin/baudRate'],
  ]),
  boards: menuPage(
    'Boards',
    HOME,
    Object.fromEntries(
      BOARD_COUNTS.map(([title, type, page]) => [
        type,
        entry(title, page ? `${S}:${page}` : undefined, boardCountTopic(type)),
      ]),
    ),
  ),
  airHandlerBoards: generatedMenu('Air Handler Boards', `${S}:boards`, {
    fn: 'useBoardMenuOptions',
    args: { boardType: 'airHandler', navPrefix: `${S}:ahuBoard` },
  }),
  coolingBoards: generatedMenu('Cooling Boards', `${S}:boards`, {
    fn: 'useBoardMenuOptions',
    args: { boardType: 'cooling', navPrefix: `${S}:coolBoard` },
  }),
  heatWheelBoards: generatedMenu('ERV Boards', `${S}:boards`, {
    fn: 'useBoardMenuOptions',
    args: { boardType: 'heatWheel', navPrefix: `${S}:ervBoard` },
  }),
  ...airHandlerBoards(),
  ...coolingBoards(),
  ...ervBoards(),
  appType: summary(
    'App Type',
    [
      'main_sequence',
      'space_control_mode',
      'space_control_season',
      'use_return_over_space_temp',
      'space_temp_sp',
      'occupied_cooling_space_temp_SP',
      'occupied_heating_space_temp_SP',
      'summer_sp',
      'winter_sp',
      'neutral_sat_sp',
      'unocc_cool_space_temp_sp',
      'unocc_heat_space_temp_sp',
      'unocc_temp_control_enable',
      'supply_air_temp_SP',
      'supply_air_temp_Heat_SP',
    ].map(point),
  ),
  sensors: summary('Sensors', [
    ['Space Sensor Type', 'cfg/i/gc/sensorConfig/spaceSensorType'],
    ['Return Sensor Type', 'cfg/i/gc/sensorConfig/returnSensorType'],
    ['Outside Sensor Type', 'cfg/i/gc/sensorConfig/oaSensorType'],
    ...SENSOR_SOURCES,
  ]),
  buildingPressure: summary('Building Pressure', [
    ['Building Pressure Type', 'ui/config/buildingPressureType'],
    ['Sensor Type', 'cfg/i/gc/sensorConfig/buildingPressureSensorType'],
    ['Pressure Relief', 'cfg/i/pressureRelief'],
    ['Relief Mode', 'cfg/i/gc/reliefMode'],
  ]),
  heating: summary(
    'Heating',
    [
      ...['heat_type', 'is_heatpump'].map(point),
      ['Split Face Staging', 'cfg/i/heatSuite/splitFace/stagingType'],
      ...[
        'heat_stage_up_time_sp',
        'heat_stage_down_time_sp',
        'heat_min_run_time_sp',
        'heat_min_off_time_sp',
      ].map(point),
    ],
    { heatPump: entry('Heat Pump', `${S}:heatPump`) },
  ),
  heatPump: summary(
    'Heat Pump',
    [
      ['Heat Pump Type', 'cfg/i/gc/heatConfig/heatPumpConfig.heatPumpType'],
      ['Reversing Valve', 'cfg/i/gc/heatConfig/heatPumpConfig.revValveFailTo'],
      ...['superheat_sp_heat', 'superheat_sp_cool'].map(point),
    ],
    {},
    `${S}:heating`,
  ),
  dehum: summary('Dehum', [
    ['Dehum', 'cfg/i/dehum/enabled'],
    ...[
      'dehum_enable_sensor',
      'sadp_reset_source',
      'humidity_sp',
      'dewpoint_sp',
      'supply_air_dewpoint_sp',
    ].map(point),
    ['Reheat Source', 'cfg/i/refrig/reheat/additionalSource'],
  ]),
  preheat: summary('Preheat', [
    point('preheat_type'),
    ['Split Face Staging', 'cfg/i/heatSuite/splitFace/preheat/stagingType'],
    ...[
      'preheat_enable_sp',
      'leaving_air_temp_sp',
      'preheat_stage_up_time_sp',
      'preheat_stage_down_time_sp',
    ].map(point),
  ]),
  energyRecovery: summary('Energy Recovery', [
    ['ERV Boards', 'cfg/i/gc/boardCount/heatWheel'],
    ['Type', 'cfg/i/gc/fanConfig/heatWheel/control'],
    ['Enable Method', 'cfg/i/heatWheel/enableMethod'],
    ['Bypass', 'cfg/i/gc/fanConfig/heatWheel/ERVBypassType'],
    ['Defrost', 'cfg/i/gc/fanConfig/heatWheel/defrostEnabled'],
  ]),
  outsideAirDamper: summary('Dampers', [
    ['Economizer Control', 'cfg/i/manager/economizerControl'],
    ['OA Min CFM', 'cfg/i/manager/oaDamper/useCFM'],
    ...CALIBRATED_DAMPERS,
  ]),
  fans: summary('Fans', [
    ['Supply Fan Control', 'cfg/i/manager/supplyFan/controlMode'],
    ['Return Fan Control', 'cfg/i/manager/returnFan/controlMode'],
    ['Exhaust Fan Control', 'cfg/i/manager/exhaustFan/controlMode'],
  ]),
  defrost: summary('Defrost', [['Heat Pump Defrost', 'cfg/i/defrostAdaptiveMode']]),
};
