import { describe, expect, it, vi } from 'vitest';
import {
  MONITORING_POINTS,
  POINT_TEMPLATES,
  boardCountTopic,
  canonicalTitle,
  findPointByTitle,
  formatBooleanValue,
  isSadpResetActive,
  unitOfTopic,
  vfdSelections,
} from '../src/lib/catalogue';

const byTitle = (title: string) => MONITORING_POINTS.find((p) => p.title === title);

describe('monitoring point catalogue', () => {
  it('expands its 177 templates to 488 points in template order', () => {
    expect(POINT_TEMPLATES).toHaveLength(177);
    expect(MONITORING_POINTS).toHaveLength(488);
    expect(MONITORING_POINTS[0].id).toBe('number_of_active_circuits');
    expect(MONITORING_POINTS.at(-1)?.id).toBe('total_kWh');
  });

  it.each([
    ['Defrost Status Ckt C', 'defrost_status_circuitC', 'sts/i/circuitC/defrostActive', 'Circuit C'],
    ['V.I. Pressure Ckt B', 'vibs_pressure_circuitB', 'sts/i/circuitB/vib1s/pressure', 'Circuit B'],
    ['Condenser Fan Bank 3 Speed', 'condenser_fan_speed', 'sts/i/condenser3Fans/groupSpeed', 'Cond Fans'],
    ['ModGas Valve 4 Position', 'gas_valve_4_position', 'sts/i/gasHeat/valve4/position', 'Heating'],
    [
      'Cooling Board 8 VFD 2 Selection',
      'cooling_board_8_VFD_2_selection',
      'cfg/i/gc/boards/cooling/8/VFD/2/selection',
      'General',
    ],
    ['Space Temp', 'space_temp', 'sts/i/space/temp', 'General'],
    ['Fan Switch', 'fan_switch', 'sts/i/supplyFans/fanSwitch', 'General'],
  ])('%s expands to id %s, topic %s, category %s', (title, id, topic, category) => {
    expect(byTitle(title)).toMatchObject({ id, topic, category });
  });

  it('expands circuit-and-pair templates letter-major', () => {
    const points = MONITORING_POINTS.filter((p) => p.id.startsWith('comp_status_circuit'));
    expect(points).toHaveLength(12);
    expect(points[0].topic).toBe('sts/i/circuitA/compressorA1/driveRunState');
    expect(points[1].topic).toBe('sts/i/circuitA/compressorA2/driveRunState');
    expect(points.at(-1)?.topic).toBe('sts/i/circuitF/compressorF2/driveRunState');
  });

  it('keeps shared ids and catalogue fields', () => {
    const fans = MONITORING_POINTS.filter((p) => p.id === 'condenser_fan_speed');
    expect(fans.map((p) => p.title)).toEqual(
      Array.from({ length: 8 }, (_, n) => `Condenser Fan Bank ${n + 1} Speed`),
    );
    expect(byTitle('Heating Lockout')).toMatchObject({
      topicJsonKey: 'locked',
      formatValue: ['Locked Out', 'Unlocked'],
    });
    expect(byTitle('Duct Static Pressure')).toMatchObject({ unit: ' "WG"', decimals: 2 });
    expect(byTitle('Space CO2')?.unit).toBe(' ppm');
    expect(byTitle('Occupied Status')?.groups).toEqual(['topCard', 'status', 'deviceWidget', 'deviceWidget']);
  });

  it('finds points by title and by former title', () => {
    expect(findPointByTitle('  Control Heating Setpoint ')?.title).toBe('Control Heating SP');
    expect(canonicalTitle('Supply Air Dewpoint Setpoint')).toBe('Supply Air Dewpoint SP');
    expect(canonicalTitle('No Such Point')).toBe('No Such Point');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(findPointByTitle(42)).toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[Monitoring] Invalid topic title:', 42);
    warn.mockRestore();
  });

  it.each([
    ['sts/i/circuitA/s/superHeat', '°F'],
    ['sts/i/gasHeat/valve7/position', undefined],
    ['sts/i/circuitA/compressorA1/motorCurrent', 'A'],
    ['sts/i/condenser12Fans/groupSpeed', '%'],
    ['sts/i/nothing/here', undefined],
  ])('unit of %s is %s', (topic, unit) => {
    expect(unitOfTopic(topic)).toBe(unit);
  });

  it('builds search aliases from the abbreviation table', () => {
    const aliases = byTitle('Suction Pr. Ckt A')?.searchAliases ?? [];
    expect(aliases).toEqual(expect.arrayContaining(['Low Side', 'Pressure', 'Circuit', 'Low Side Pressure']));
    expect(aliases).not.toContain('Suction Pr.');
  });

  it('answers the board helpers and the SADP rule', () => {
    expect(boardCountTopic('cooling')).toBe('cfg/i/gc/boardCount/cooling');
    expect(boardCountTopic('heating')).toBeUndefined();
    expect(vfdSelections('cooling', 3)).toEqual([
      { topic: 'cfg/i/gc/boards/cooling/3/VFD/1/selection', vfd: 1 },
      { topic: 'cfg/i/gc/boards/cooling/3/VFD/2/selection', vfd: 2 },
    ]);
    expect(
      isSadpResetActive({ 'cfg/i/dehum/enableSensor': ' SADP ', 'cfg/i/dehum/sadpResetSource': 'SpaceRH' }),
    ).toBe(true);
    expect(
      isSadpResetActive({ 'cfg/i/dehum/enableSensor': 'sadp', 'cfg/i/dehum/sadpResetSource': 'oat' }),
    ).toBe(false);
  });

  it.each([
    ['true', 'Yes'],
    ['1', 'Yes'],
    ['FALSE', 'No'],
    [0, 'No'],
    ['', '--'],
    [null, '--'],
    ['maybe', '--'],
  ])('boolean label of %s is %s', (value, label) => {
    expect(formatBooleanValue(value, ['Yes', 'No'])).toBe(label);
  });
});
