import { BOARD_TABLE, isBoardType } from '../../boards/board-table';

// Labels of the values menu subtitles show: topic -> value -> label. Topics with board,
// pin or item numbers are written once with a placeholder (<n> any number, <sa|ra> one of
// the listed words); a value without a label is shown as it is.

type Labels = Readonly<Record<string, string>>;

const ENABLED: Labels = { true: 'Enabled', false: 'Disabled' };
const VFD_PORT_TYPE: Labels = { commFan: 'Communicating', analogFan: 'Analog' };
const OVERLOAD: Labels = { overload1: 'Overload 1', overload2: 'Overload 2' };
const PMM: Labels = { true: 'PMM', false: 'EM' };
const MOTOR_VOLTAGE: Labels = {
  none: 'Not Assigned',
  208: '208 vac',
  230: '230 vac',
  460: '460 vac',
  575: '575 vac',
};
const LEAD: Labels = { true: 'Lead', false: 'Lag' };
const COMPRESSOR_TYPE: Labels = { digital: 'Digital', onOff: 'On/Off', '2Step': '2-Step', vfd: 'VFD' };
const NOT_ASSIGNED: Labels = { none: 'Not Assigned' };
const REHEAT: Labels = { none: 'Disabled', reheatValve: 'Enabled' };
const FACE: Labels = { 1: 'Side 1', 2: 'Side 2' };
const EXV_LOCATION: Labels = { none: 'None', inside: 'Indoor', outside: 'Outdoor' };
const CALIBRATED: Labels = { false: 'Calibrating...', true: 'Calibrated' };
const PRESSURE_RELIEF: Labels = {
  SupplyFanBuildingPressure: 'Supply Fan',
  ReturnFanBuildingPressure: 'Return Fan',
  ExhaustFanBuildingPressure: 'Exhaust Fan',
  OADBuildingPressure: 'OA Damper',
  ExhaustDamperBuildingPressure: 'Exh. Damper',
};
const STAGING: Labels = { Alternate: 'Single Stage', Balanced: 'Dual Stage' };
const PC = 'cfg/i/gc/boards/powerComm/<n>';
const HB = 'cfg/i/gc/boards/heating/<n>';
const CB = 'cfg/i/gc/boards/cooling/<n>';
const AB = 'cfg/i/gc/boards/airHandler/<n>';
const HW = 'cfg/i/gc/boards/heatWheel/<n>';
const PB = 'cfg/i/gc/boards/preheat/<n>';
const OB = 'cfg/i/gc/boards/outsideAir/<n>';
const IGN = 'cfg/i/gc/heatConfig/boards/heating/<n>/ignitionController/<n>';
const SENSOR_KINDS =
  'spaceSensors|returnAirSensors|oaSensors|supplyAirSensors|co2Sensors|mixedAirSensors|buildingPressureSensors';
const BACNET = 'BACnetPassthrough';

function boardCountLabels(max: number): Labels {
  const labels: Record<string, string> = { 0: 'No Boards', 1: '1 Board' };
  for (let n = 2; n <= max; n++) labels[n] = `${n} Boards`;
  return labels;
}

const ROWS: readonly (readonly [string, Labels])[] = [
  ['cfg/i/gc/bacnetConfig/ip/foreignDevice/enable', ENABLED],
  ['cfg/i/gc/hasRIB', ENABLED],
  ['cfg/i/gc/fanConfig/heatWheel/defrostEnabled', ENABLED],
  ['cfg/i/gc/KX5RN/exists', ENABLED],
  ['cfg/i/gc/airflowConfig/trelvikQXLNEnabled', ENABLED],
  ['cfg/i/trelvikQXLN/<sa|ra|ea|oa>Monitored', ENABLED],
  ['cfg/i/pressureRelief', PRESSURE_RELIEF],
  ['cfg/i/gc/reliefMode', PRESSURE_RELIEF],
  [
    'cfg/i/gc/sensorConfig/buildingPressureSensorType',
    { none: 'Not Configured', analog: 'Analog', exhaustFan: 'Exhaust Fan', outsideAirDamper: 'OA Damper' },
  ],
  ['cfg/i/gc/heatConfig/heatPumpConfig.revValveFailTo', { cool: 'Fail to Cool', heat: 'Fail to Heat' }],
  ['cfg/i/gc/heatConfig/heatPumpConfig.heatPumpType', { air: 'Air Source', water: 'Water Source' }],
  ['cfg/i/gc/heatConfig/heatType', { none: 'None', gas: 'Gas', electric: 'Electric', water: 'Water' }],
  ['cfg/i/gc/heatConfig/preheatConfig/heatType', { water: 'Water/Steam' }],
  ['cfg/i/gc/sensorConfig/spaceSensorType', { tsSpace: 'TS Space', bacnet: 'BACnet' }],
  ['cfg/i/gc/sensorConfig/returnSensorType', { bacnet: 'BACnet' }],
  ['cfg/i/gc/sensorConfig/oaSensorType', { global: 'Global', bacnet: 'BACnet' }],
  [`cfg/i/gc/newSensorConfig/<${SENSOR_KINDS}>/sensorSource`, { broadcast: 'Receive' }],
  ['cfg/i/dehum/enabled', { false: 'No Dehum', true: 'Dehum Enabled' }],
  ['cfg/i/refrig/reheat/additionalSource', { aux: 'Modulating HGR', UnitHeat: 'Unit Heat' }],
  ['cfg/i/heatSuite/splitFace/stagingType', STAGING],
  ['cfg/i/heatSuite/splitFace/preheat/stagingType', STAGING],
  ['cfg/i/gc/fanConfig/heatWheel/control', { onOff: 'On/Off', modulating: 'Modulating' }],
  ['cfg/i/heatWheel/enableMethod', { EconoAtMin: 'Economizer', OAEnthalpy: 'Econo + OA Enth.' }],
  ['cfg/i/gc/fanConfig/heatWheel/ERVBypassType', { OnOff: 'On/Off' }],
  ['cfg/i/manager/economizerControl', { iaq: 'IAQ Override', OADBuildingPressure: 'Bldg Pr Ctrl' }],
  [
    'cfg/i/manager/supplyFan/controlMode',
    {
      Off: 'Off',
      CAV: 'CAV',
      SZVAV: 'SZVAV',
      SZVAV_SAT_RESET: 'SZVAV + SAT Reset',
      SZVAV_SAT_RESET_HP_OPTIMIZATION: 'SZVAV + HP Opt',
      ModBuildingPressure: 'Building Pressure',
      ControlsMinOA: 'OA CFM',
      ModDuctStaticPressure: 'Duct Static Pressure',
    },
  ],
  ['cfg/i/defrostAdaptiveMode', { false: 'Standard', true: 'Adaptive' }],
  ['sts/i/ra/damper/calibrated', CALIBRATED],
  ['sts/i/ra/bypass/calibrated', CALIBRATED],
  ['sts/i/ea/damper/calibrated', CALIBRATED],
  ['sts/i/oa/damper/calibrated', CALIBRATED],
  ['sts/i/heatWheel/bypassDamper/calibrated', CALIBRATED],
  ['sts/i/heatWheel/returnBypassDamper/calibrated', CALIBRATED],
  ['sts/i/heatWheel/supplyBypassDamper/calibrated', CALIBRATED],
  ['cfg/i/tersolin/baudRate', { 1: 'High', 0: 'Low' }],
  [
    'cfg/i/KX5RN/sequenceSelection',
    { none: 'Not Configured', tstat: 'Thermostat', hpTstat: 'Heat Pump Tstat', ddc: 'DDC' },
  ],
  // Power-comm boards.
  [`${PC}/uuid`, NOT_ASSIGNED],
  [`${PC}/BIN/1/selection`, { none: 'Disabled', PBOAlert: 'Enabled' }],
  [`${PC}/BIN/2/selection`, { none: 'Disabled', '24VPowerAlert': 'Enabled' }],
  [`${PC}/BIN/3/selection`, { none: 'Disabled', powerSupplyThermalAlert: 'Enabled' }],
  [
    `${PC}/EXVComm/<n>/selection`,
    { none: 'Not Assigned', sporlan: 'Sporlan', sporlanVI: 'Sporlan VI', sanhua: 'Sanhua' },
  ],
  [`${PC}/EXVComm/<n>/sporlan/exv<n>/location`, EXV_LOCATION],
  [`${PC}/EXVComm/<n>/sporlan/exv<n>/tempLocation`, { ...EXV_LOCATION, suction: 'Suction' }],
  [`${PC}/EXVComm/<n>/sporlan/exv<n>/pressLocation`, { ...EXV_LOCATION, suction: 'Suction' }],
  // Heating boards, their ignition controllers and electric heat.
  [`${HB}/uuid`, { none: 'Not Assigned', modGasValve: 'Enabled' }],
  [`${HB}/face`, FACE],
  [`${HB}/ModGasValve/<n>/selection`, { none: 'Disabled', modGasValve: 'Enabled' }],
  [`${HB}/BIN/<n>/selection`, { none: 'Not Used', ignitionProof: 'Ignition Proof', [BACNET]: 'BACnet Pass' }],
  [
    `${HB}/MOUT/<n>/selection`,
    {
      none: 'Not Used',
      scrSignal: 'SCR Signal',
      heatEnable: 'Heat Enable',
      inducerFanLowSpeed: 'Ind-Fan Low Spd',
      [BACNET]: 'BACnet Pass',
    },
  ],
  [`${IGN}/isModulating`, { none: 'Not Assigned', modulating: 'Modulating', fixed: 'Fixed' }],
  [`${IGN}/inducerLowSpeed`, NOT_ASSIGNED],
  ['ui/config/heating/<n>/ignBoard<n>/enableCount', { none: 'Not Assigned', 1: '1 Enable', 2: '2 Enables' }],
  [
    'ui/config/heating/<n>/ignBoard<n>/modGasValveSelected',
    { none: 'Not Assigned', 1: 'ModGas Valve 1', 2: 'ModGas Valve 2' },
  ],
  ['cfg/i/gc/heating/<n>/MOUT/<1|2>/ehs/enable', { true: 'SCR Enable', false: 'Fixed Disabled' }],
  [`${PB}/MOUT/<1|2>/ehs/enable`, { true: 'SCR Enable', false: 'Fixed Disabled' }],
  // Cooling boards.
  [`${CB}/uuid`, NOT_ASSIGNED],
  [`${CB}/VFD/<n>/selection`, { none: 'Not Assigned', compressor: 'Single Comp.' }],
  [`${CB}/VFD/<n>/compressorData/type`, COMPRESSOR_TYPE],
  [`${CB}/VFD/<n>/tandemCompressor/type`, COMPRESSOR_TYPE],
  [`<${CB}|${AB}>/VFD/<n>/vfdPortType`, VFD_PORT_TYPE],
  [`<${CB}|${AB}>/VFD/<n>/overloadInput`, OVERLOAD],
  [`<${CB}|${AB}>/VFD/<n>/motorData/isPMM`, PMM],
  [`<${CB}|${AB}>/VFD/<n>/motorData/motorVoltage`, MOTOR_VOLTAGE],
  [`<${CB}|${AB}>/VFD/<n>/isLeadFan`, LEAD],
  [`<${CB}|${AB}>/VFD/<n>/checkIOFault`, ENABLED],
  [`<${CB}|${AB}>/ReheatValve/1/selection`, REHEAT],
  [
    `${CB}/MOUT/<n>/selection`,
    {
      none: 'Not Used',
      unloader: 'Unloader',
      'compressorEnable(step)': 'Comp. Enable (step)',
      compressorEnable: 'Comp. Enable',
      startupSolenoid: 'Startup Solenoid',
      reversingValve: 'Reversing Valve',
      crankCaseHeater: 'CCH',
      [BACNET]: 'BACnet Pass',
    },
  ],
  [`${CB}/SCSH/<n>/selection`, { none: 'None', std: 'Standard', tandemDLT: 'Tandem DLT' }],
  // Air-handler boards.
  [`${AB}/uuid`, NOT_ASSIGNED],
  [
    `${AB}/DAMPER/1/selection`,
    {
      none: 'Not Used',
      oaDamper: 'Outdoor Air',
      raDamper: 'Return Air',
      rabDamper: 'Return Air Bypass',
      motorizedExhaustDamper: 'Exhaust Air',
    },
  ],
  [`${AB}/DAMPER/1/endSwitch`, ENABLED],
  [
    `${AB}/VFD/<n>/selection`,
    {
      none: 'Not Assigned',
      heatWheel: 'Heat Wheel',
      supplyFan: 'Supply Fan',
      exhaustFan: 'Exhaust Fan',
      returnFan: 'Return Fan',
      condenserFan: 'Condenser Fan',
    },
  ],
  [`${AB}/STATIC/1/selection`, { none: 'Disabled', ductStaticPressure: 'Enabled' }],
  [
    `${AB}/THERM/<n>/selection`,
    {
      saTemp: 'SA Temp',
      raTemp: 'RA Temp',
      spaceTemp: 'Space Temp',
      spaceSlideAdjust: 'Space Slide Adj.',
      mixedAirTemp: 'Mixed Air Temp',
      [BACNET]: 'BACnet Pass',
      suctionLineTemp: 'Suction Line Temp',
    },
  ],
  [
    `${AB}/AIN/1/selection`,
    {
      none: 'Not Used',
      exhaustDuctStaticPressure: 'Exh Duct Static',
      buildingPressure: 'Bldg. Pr.',
      [BACNET]: 'BACnet Pass',
      plenumPressure: 'Plenum Pressure',
      suctionLinePressure: 'Suction Line Pressure',
    },
  ],
  [
    `${AB}/AOUT/<n>/selection`,
    {
      none: 'Not Used',
      modulatingChilledWater: 'Mod Chilled Water',
      modulatingHotWater: 'Mod Hot Water',
      modulatingPreheat: 'Mod Preheat',
      [BACNET]: 'BACnet Pass',
      analogSupplyFan: 'Analog SF',
      analogExhaustFan: 'Analog EF',
      analogReturnFan: 'Analog RF',
      analogCondenserFan: 'Analog CF',
    },
  ],
  [
    `${AB}/BIN/<n>/selection`,
    {
      none: 'Not Used',
      hoodOn: 'Hood On',
      remoteShutdown: 'Remote Shutdown',
      remoteOccupied: 'Remote Occupied',
      defrostSwitch: 'Defrost Switch',
      rotationStatus: 'HW Rotating',
      proofOfH2O: 'Proof of H2O',
      supplyAirflowSwitch: 'SA Switch',
      returnAirflowSwitch: 'RA Switch',
      exhaustAirlowSwitch: 'EA Switch',
      [BACNET]: 'BACnet Pass',
    },
  ],
  [
    `${AB}/MOUT/<n>/selection`,
    {
      none: 'Not Used',
      reversingValve: 'Reversing Valve',
      heatWheelEnable: 'Heat Wheel Enable',
      'morningWarmup/cooldown': 'Morning WU/CD',
      lowAmbientEnable: 'Low Ambient',
      supplyFanEnable: 'SF Enable',
      returnFanEnable: 'RF Enable',
      exhaustFanEnable: 'EF Enable',
      condenserFanEnable: 'CF Enable',
      econActive: 'Econ Active',
      occupiedActive: 'Occ. Active',
      overrideActive: 'Override Active',
      alarmActive: 'Alarm Active',
      reheatActive: 'Reheat Active',
      heatEnable: 'Heat Enable',
      coolEnable: 'Cool Enable',
      preheatEnable: 'Preheat Enable',
      crankCaseHeater: 'CCH',
      [BACNET]: 'BACnet Pass',
    },
  ],
  // Heat-wheel boards.
  [`${HW}/uuid`, NOT_ASSIGNED],
  [`${HW}/VFD/1/selection`, { none: 'Disabled', heatWheel: 'Enabled' }],
  [`${HW}/VFD/1/overloadInput`, { none: 'Not Assigned', ...OVERLOAD }],
  [`${HW}/VFD/1/vfdPortType`, { none: 'Not Assigned', ...VFD_PORT_TYPE }],
  [`${HW}/VFD/1/motorData/isPMM`, PMM],
  [
    `${HW}/VFD/1/motorData/motorVoltage`,
    { 0: 'Not Assigned', 208: '208 vac', 230: '230 vac', 460: '460 vac', 575: '575 vac' },
  ],
  [
    `${HW}/THERM/<n>/selection`,
    { none: 'Not Used', erIntakeLeavingAirTemp: 'Intake LA Temp', erExhaustLeavingAirTemp: 'Exh. LA Temp' },
  ],
  [
    `${HW}/DAMPER/<n>/selection`,
    {
      none: 'Not Used',
      erSupplyDamper: 'Supply Bypass',
      erExhaustDamper: 'Exhaust Bypass',
      erSingleSupplyExhaustDamper: 'Single S/E BP',
    },
  ],
  [
    `${HW}/BIN/<n>/selection`,
    { none: 'Not Used', dirtyFilterSwitch: 'Dirty Filter Switch', [BACNET]: 'BACnet Pass' },
  ],
  [
    `${HW}/MOUT/<n>/selection`,
    {
      none: 'Not Used',
      heatWheelEnable: 'HW Enable',
      heatWheelLowSpeed: 'HW Low Spd.',
      bypassDamperEnable: 'Bypass Damper',
      [BACNET]: 'BACnet Pass',
    },
  ],
  // Preheat boards.
  [`${PB}/uuid`, NOT_ASSIGNED],
  [`${PB}/face`, FACE],
  [
    `${PB}/THERM/<n>/selection`,
    { preheatEnteringAirTemp: 'Entering Air', preheatLeavingAirTemp: 'Leaving Air' },
  ],
  [
    `${PB}/MOUT/<n>/selection`,
    { none: 'Not Used', scrSignal: 'SCR Signal', heatEnable: 'Heat Enable', [BACNET]: 'BACnet Pass' },
  ],
  // Outdoor-air boards.
  [`${OB}/uuid`, NOT_ASSIGNED],
  [
    `${OB}/DAMPER/<n>/selection`,
    {
      none: 'Not Used',
      oaDamper: 'Outdoor Air',
      raDamper: 'Return Air',
      rabDamper: 'RA Bypass',
      motorizedExhaustDamper: 'Exhaust Air',
      erSupplyDamper: 'Supply ERV',
      erExhaustDamper: 'Exhaust ERV',
      erSingleSupplyExhaustDamper: 'Single S/E ERV',
    },
  ],
  [`${OB}/DAMPER/<n>/endSwitch`, ENABLED],
  [
    `${OB}/BIN/<n>/selection`,
    {
      none: 'Not Used',
      supplyAirflowSwitch: 'SA Switch',
      returnAirflowSwitch: 'RA Switch',
      exhaustAirlowSwitch: 'EA Switch',
      dirtyFilterSwitch: 'Dirty Filter SW',
      dirtyPreFilterSwitch: 'Dirty P-Filter SW',
      [BACNET]: 'BACnet Pass',
    },
  ],
  [
    `${OB}/AIN/<n>/selection`,
    {
      buildingPressure: 'Building Pressure',
      ductStaticPressure: 'Duct Static Pressure',
      dpFilterSensor: 'DP Filter Sensor',
      plenumPressure: 'Plenum Pressure',
      suctionLinePressure: 'Suction Line Pressure',
    },
  ],
  [`${OB}/AOUT/<n>/selection`, { none: 'None', modulatingHotWater: 'Mod Hot Water' }],
  [
    `${OB}/THERM/<n>/selection`,
    {
      oaTemp: 'OA Temp',
      spaceTemp: 'Space Temp',
      raTemp: 'RA Temp',
      saTemp: 'SA Temp',
      mixedAirTemp: 'Mixed Air Temp',
      spaceSlideAdjust: 'Space Slide Adj.',
      [BACNET]: 'BACnet Pass',
      preheatEnteringAirTemp: 'Preheat EAT',
      preheatLeavingAirTemp: 'Preheat LAT',
      suctionLineTemp: 'Suction Line Temp',
    },
  ],
  // Airflow.
  ['sts/i/trelvikQXLN/programming', { false: 'Not Programming', true: 'Programming' }],
  ['cfg/i/trelvikQXLN/factoryConfigured', { 0: 'User Configured', 1: 'Factory Configured' }],
  ['cfg/i/gc/airflowConfig/stations[<0|1|2|3>]/type', { none: 'Disabled', ebtron: 'Enabled' }],
  ['cfg/i/trelvikQXLN/<sa|ra|ea|oa>/areaType', { 0: 'Area', 1: 'Piezometer' }],
  ['cfg/i/trelvikQXLN/<sa|ra|ea|oa>/tempSource', { 1: 'Fixed', 2: 'Variable', 3: 'Network' }],
];

const escape = (text: string) => text.replace(/[.*+?^${}()[\]\\]/g, '\\$&');

/** A row's topic as a pattern source: <n> any number, <a|b> one of the alternatives. */
function patternSource(template: string): string {
  let out = '';
  let i = 0;
  while (i < template.length) {
    if (template.startsWith('<n>', i)) {
      out += '\\d+';
      i += 3;
      continue;
    }
    if (template[i] !== '<') {
      out += escape(template[i]);
      i++;
      continue;
    }
    // An alternative group, which may hold <n> of its own.
    let depth = 0;
    let j = i;
    const parts: string[] = [];
    let start = i + 1;
    for (; j < template.length; j++) {
      if (template[j] === '<') depth++;
      else if (template[j] === '>' && --depth === 0) break;
      else if (template[j] === '|' && depth === 1) {
        parts.push(template.slice(start, j));
        start = j + 1;
      }
    }
    parts.push(template.slice(start, j));
    out += `(?:${parts.map(patternSource).join('|')})`;
    i = j + 1;
  }
  return out;
}

const COMPILED = ROWS.map(
  ([template, labels]) => [new RegExp(`^${patternSource(template)}$`), labels] as const,
);

/**
 * The labelled values of a topic, from the same table: what a page offering the topic's
 * choices lists. Undefined for a topic the table has no row for.
 */
export function valueLabels(topic: string): Labels | undefined {
  const count = /^cfg\/i\/gc\/boardCount\/(\w+)$/.exec(topic)?.[1];
  if (count && isBoardType(count)) return boardCountLabels(BOARD_TABLE[count].maxBoards);
  return COMPILED.find(([regex]) => regex.test(topic))?.[1];
}

/** The label of a subtitle value, or the value itself when the table has none. */
export function subtitleValueLabel(topic: string, value: string): string {
  return valueLabels(topic)?.[value] ?? value;
}
