import { describe, expect, it } from 'vitest';
import { circuits } from '../src/lib/config/circuits';
import { MENU_GENERATORS } from '../src/lib/config/menu-generators';

// The menu generators over small unit configurations: which entries they give, where
// they lead and why they are greyed.

const CB = 'cfg/i/gc/boards/cooling';
const twoCircuits = {
  'cfg/i/gc/boardCount/cooling': '1',
  [`${CB}/1/uuid`]: 'CB-1',
  [`${CB}/1/VFD/1/selection`]: 'compressor',
  [`${CB}/1/VFD/2/selection`]: 'tandem',
};

const entries = (fn: string, values: Record<string, unknown>, args: Record<string, unknown> = {}) =>
  MENU_GENERATORS[fn].entries(args, values);
const summary = (out: ReturnType<typeof entries>) =>
  Object.fromEntries(
    Object.entries(out).map(([key, e]) => [
      key,
      [e.title, e.nav ?? null, e.grayedOut ? e.grayedOutError : null],
    ]),
  );

describe('circuit rule', () => {
  it.each([
    ['ports "compressor" and "tandem"', twoCircuits, ['A:1/1', 'B:1/2']],
    ['port 1 unused', { ...twoCircuits, [`${CB}/1/VFD/1/selection`]: 'none' }, ['A:1/2']],
    ['a board whose serial is "null"', { ...twoCircuits, [`${CB}/1/uuid`]: 'null' }, []],
    [
      'a second board past the configured count',
      { ...twoCircuits, [`${CB}/2/uuid`]: 'CB-2', [`${CB}/2/VFD/1/selection`]: 'compressor' },
      ['A:1/1', 'B:1/2'],
    ],
    [
      'two boards counted',
      {
        ...twoCircuits,
        'cfg/i/gc/boardCount/cooling': 2,
        [`${CB}/2/uuid`]: 'CB-2',
        [`${CB}/2/VFD/1/selection`]: 'compressor',
      },
      ['A:1/1', 'B:1/2', 'C:2/1'],
    ],
  ])('letters the circuits of %s', (_what, values, expected) => {
    expect(circuits(values).map((c) => `${c.letter}:${c.board}/${c.port}`)).toEqual(expected);
  });
});

describe('menu generators', () => {
  it('offers one board entry per table board, greyed while no board is assigned', () => {
    const out = entries(
      'useBoardMenuOptions',
      { 'cfg/i/gc/boards/outsideAir/2/uuid': 'OA-2', 'cfg/i/gc/boards/outsideAir/3/uuid': 'none' },
      { boardType: 'outsideAir', navPrefix: 'oaBoard:oaBoard' },
    );
    expect(summary(out)).toEqual({
      outsideAir_1: ['Board 1', 'oaBoard:oaBoard1', 'Board is not detected or configured'],
      outsideAir_2: ['Board 2', 'oaBoard:oaBoard2', null],
      outsideAir_3: ['Board 3', 'oaBoard:oaBoard3', 'Board is not detected or configured'],
      outsideAir_4: ['Board 4', 'oaBoard:oaBoard4', 'Board is not detected or configured'],
    });
    expect(out.outsideAir_2.subtitleTopics).toEqual(['cfg/i/gc/boards/outsideAir/2/uuid']);
  });

  it('lists the circuits, their defrost groups and the fan banks', () => {
    expect(summary(entries('useCoolingCircuitsOnly', twoCircuits))).toEqual({
      circuitA: ['Circuit A', 'cooling:circuitA', null],
      circuitB: ['Circuit B', 'cooling:circuitB', null],
    });
    expect(summary(entries('useDefrostCircuitGroups', twoCircuits))).toEqual({
      circuitA: ['Group A', 'cooling:defrostGroupA', null],
      circuitB: ['Group B', 'cooling:defrostGroupB', null],
    });
    expect(summary(entries('condFanBankMenuGen', twoCircuits))).toEqual({
      bank1: ['Bank 1', 'cooling:bank1', null],
      bank2: ['Bank 2', 'cooling:bank2', null],
    });
  });

  it.each([
    [
      'no circuit',
      {},
      'No Circuits. Please configure cooling board(s) first',
      'Multiple circuits required for defrost groups',
    ],
    [
      'one circuit',
      { ...twoCircuits, [`${CB}/1/VFD/2/selection`]: 'none' },
      null,
      'Multiple circuits required for defrost groups',
    ],
    ['two circuits', twoCircuits, null, null],
  ])('greys the cooling and defrost menus with %s', (_what, values, circuitsError, groupsError) => {
    expect(summary(entries('useCoolingMenu', values)).circuits[2]).toBe(circuitsError);
    expect(summary(entries('useHpDefrostMenu', values)).groups[2]).toBe(groupsError);
  });

  it('greys the parts of a circuit the unit has not configured', () => {
    const PC = 'cfg/i/gc/boards/powerComm/1';
    const values = {
      'ui/config/condFanBank/3/selectionArray': '["airHandler/1/VFD/2"]',
      [`${PC}/uuid`]: 'PC-1',
      [`${PC}/EXVComm/2/sporlan/type`]: 'sanhua',
      [`${PC}/EXVComm/2/sporlan/exv1/location`]: 'outside',
      [`${PC}/EXVComm/2/sporlan/exv2/location`]: 'inside',
      'cfg/i/gc/boards/airHandler/2/MOUT/7/selection': 'reversingValve',
      'cfg/i/gc/boards/cooling/1/BIN/2/selection': 'defrostSwitch',
    };
    expect(summary(entries('useCircuitsMenu', values))).toEqual({
      condenser: ['Condenser Fan', 'cooling:circuitCondenser', null],
      suctionLine: ['Suction Line', 'cooling:circuitSuctionLine', null],
      // A sanhua port has one EXV: its second location does not count.
      insideEXV: ['Inside EXV', 'cooling:circuitInsideEXV', 'Inside EXV is not configured'],
      outsideEXV: ['Outdoor EXV', 'cooling:circuitOutsideEXV', null],
      reversingValve: ['Reversing Valve', 'cooling:circuitReversingValve', null],
      reheatValve: ['Reheat Valve', 'cooling:circuitReheatValve', 'Reheat Valve is not configured'],
      defrost: ['Defrost', 'cooling:circuitDefrost', null],
      solenoid: ['Startup Solenoid', 'cooling:circuitSolenoid', 'Solenoid is not configured'],
      liquidSolenoid: [
        'Liquid Solenoid',
        'cooling:circuitLiquidSolenoid',
        'Liquid Solenoid is not configured',
      ],
    });
    expect(entries('useCircuitsMenu', values).liquidSolenoid.implemented).toBe('1.3.0');
  });

  it('matches analog fan outputs to the fan enables of the board', () => {
    const AB = 'cfg/i/gc/boards/airHandler/2';
    const out = entries(
      'useAnalogFanEnabledMenu',
      {
        [`${AB}/AOUT/1/selection`]: 'analogSupplyFan',
        [`${AB}/AOUT/2/selection`]: 'analogExhaustFan',
        [`${AB}/MOUT/3/selection`]: 'exhaustFanEnable',
      },
      { boardNum: 2 },
    );
    expect(summary(out)).toEqual({
      AO1: ['AOUT 1', null, 'No Matching Fan Enable selected in MOUT'],
      AO2: ['AOUT 2 EF', 'airBoard:airBoard2AnalogEnable2Radio', null],
    });
    expect(summary(entries('useAnalogFanEnabledMenu', {}, { boardNum: 1 })).AO1[2]).toBe(
      'Fan not selected in Analog Output',
    );
  });

  it('lists configured sensors and electric heat outputs with their own destinations', () => {
    const S = 'cfg/i/gc/newSensorConfig/spaceSensors';
    const sensors = entries(
      'useSensorMenuOptions',
      {
        [`${S}/sensors[2]/sensorType`]: 'analog',
        [`${S}/sensors[5]/sensorType`]: 'digital',
        [`${S}/sensors[6]/sensorType`]: 'none',
      },
      {
        sensorType: 'spaceSensors',
        mainNav: 'sensors:spaceSensorsSensor${sensorNum}',
        altNav: 'sensors:spaceSensor${sensorNum}CalibrationAnalog',
      },
    );
    expect(summary(sensors)).toEqual({
      sensor2: ['Sensor 2', 'sensors:spaceSensor2CalibrationAnalog', null],
      sensor5: ['Sensor 5', 'sensors:spaceSensorsSensor5', null],
    });
    const H = 'cfg/i/gc/boards/heating/2';
    const mouts = entries(
      'useElectricMoutMenu',
      {
        [`${H}/MOUT/1/selection`]: 'scrSignal',
        [`${H}/MOUT/1/ehs/isSCR`]: 'true',
        [`${H}/MOUT/4/selection`]: 'scrSignal',
        [`${H}/MOUT/5/selection`]: 'heatEnable',
      },
      { boardNumber: 2, payloadCheck: 'scrSignal', navPrefix: 'heating:electricHeatBoard2Mout' },
    );
    expect(Object.entries(mouts).map(([k, e]) => [k, e.title, e.subtitleLabel, e.nav])).toEqual([
      ['MOUT1', 'MOUT 1', 'SCR Enable', 'heating:electricHeatBoard2Mout1'],
      ['MOUT4', 'MOUT 4', '', 'heating:electricHeatBoard2Mout4'],
    ]);
  });
});
