import { describe, expect, it } from 'vitest';
import {
  activeStages,
  appType,
  hasNonPreheatHeat,
  occupancy,
  setpointView,
} from '../src/lib/monitoring/top-card';
import {
  alertLevel,
  CARD_TOPICS,
  cardAddress,
  cardView,
  otgMarkedUnits,
} from '../src/lib/monitoring/unit-card';

describe('occupancy and application type', () => {
  it.each([
    ['Remote Input Override', undefined, 'Remote-In', true],
    ['Force Unoccupied', '1', 'Force-Unocc', false],
    ['KX5RN Occupied', undefined, 'KX5RN', true],
    ['Something else', 'true', 'Occ', true],
    [undefined, '0', 'Unocc', false],
  ])('%j with flag %j: %s', (text, flag, label, occupied) => {
    expect(occupancy(text, flag)).toMatchObject({ label, occupied });
  });

  it.each([
    ['SpaceControlDemandSZVAV', 'true', '', 'Return Air Control', 'Return Air Temp', true],
    ['SpaceControlDemandSZVAV', 'false', 'PRECISION', 'Space Control - Precision', 'Space Temp', false],
    ['StandardVAVSequence', '', '', 'VAV', 'Supply Air Temp', false],
    ['SeqThermostat', '', '', 'Supply Temp - KX-5RN', 'Supply Temp', false],
    [undefined, '', '', '--', 'Temperature', true],
  ])('%s: %s', (sequence, useReturn, mode, type, caption, both) => {
    expect(appType(sequence, useReturn, mode)).toMatchObject({ appType: type, tempCaption: caption, both });
  });
});

describe('heat sources and setpoints', () => {
  it.each<[unknown, boolean]>([
    ['{"heatSources":["Preheat 1"]}', false],
    ['{"heatSources":[]}', false],
    ['{"heatSources":[{"id":7},{"level":2}]}', true],
    [JSON.stringify([{ name: 'PREHEAT A' }, { source: 'Gas' }]), true],
    ['{"preheat":1,"gas":2}', true],
    ['not json', false],
    [undefined, false],
  ])('%j has heat besides preheat: %s', (value, expected) => expect(hasNonPreheatHeat(value)).toBe(expected));

  const standard = appType('SpaceControlDemandSZVAV', 'false', 'standard');
  it('shows both setpoints, one without heat, and dashes while unoccupied without control', () => {
    const base = { heating: '68', cooling: '74.25', occupied: true, unoccControl: false, hasHeat: true };
    expect(setpointView(standard, base)).toEqual({
      shown: [
        { kind: 'heat', text: '68.0' },
        { kind: 'cool', text: '74.3' },
      ],
      withUnit: true,
    });
    expect(setpointView(standard, { ...base, hasHeat: false }).shown).toEqual([
      { kind: 'cool', text: '74.3' },
    ]);
    expect(setpointView(standard, { ...base, occupied: false })).toEqual({
      shown: [{ kind: 'cool', text: '--' }],
      withUnit: false,
    });
    expect(setpointView(appType('StandardVAVSequence', '', ''), base).shown).toEqual([
      { kind: 'cool', text: '--' },
    ]);
  });

  it('counts active stages apart from preheat', () => {
    const list = JSON.stringify({
      active: [
        { name: 'Gas 1', isOn: true },
        { name: 'Preheat 1', isOn: true },
        { name: 'Gas 2', isOn: false },
      ],
    });
    expect(activeStages(list)).toEqual({ heat: 1, preheat: 1 });
    expect(activeStages('broken')).toEqual({ heat: 0, preheat: 0 });
  });
});

describe('unit card', () => {
  const topic = (id: keyof typeof CARD_TOPICS) => CARD_TOPICS[id]!;

  it('takes the most severe active alarm', () => {
    expect(alertLevel([{ level: 'Warning' }, { level: 'Fault Major' }])).toBe('fault');
    expect(alertLevel([{ level: 'Fault', alarmed: false }, { level: 'alarm' }])).toBe('alarm');
    expect(alertLevel([{ level: 'Notice' }])).toBeNull();
    expect(alertLevel(undefined)).toBeNull();
  });

  it('follows the main sequence for its caption and humidity', () => {
    const view = cardView({
      [topic('main_sequence')]: 'StandardVAVSequence',
      [topic('supply_air_temp')]: '55.44',
      [topic('supply_air_humidity')]: '81',
      [topic('space_humidity')]: '40',
      [topic('current_cooling_setpoint')]: '73.6',
      [topic('unit_mode')]: 'cooling',
    });
    expect(view).toMatchObject({
      caption: 'Supply Air Temp',
      temperature: '55.4',
      humidity: '81.0',
      cooling: '74',
      mode: 'Cooling',
      modeIcon: 'cool',
      showSetpoints: false,
    });
  });

  it('shows setpoints while occupied or under unoccupied control, and an empty card as unoccupied', () => {
    const occupied = cardView({ [topic('occupied_status_string')]: 'Force Occupied' });
    expect([occupied.showSetpoints, occupied.pill.label, occupied.pill.className]).toEqual([
      true,
      'Force-Occ',
      'device-status-pill force',
    ]);
    expect(
      cardView({ [topic('occupied_status')]: '0', 'cfg/i/unoccTempControlEnable': 'true' }).showSetpoints,
    ).toBe(true);
    expect(cardView({}).pill).toEqual({
      label: 'Unocc',
      tooltip: 'Unoccupied',
      className: 'device-status-pill unoccupied',
    });
  });

  it('knows the USB link and the units reached through it', () => {
    expect(cardAddress('192.168.7.2', '192.168.7.2')).toBe('USB Connected');
    expect(cardAddress('127.0.0.3', '192.168.7.2')).toBe('127.0.0.3');
    const ips = new Map([
      ['a', '{"mac":"aa:bb","ip":"10.0.0.4"}'],
      ['b', '{"mac":"cc:dd"}'],
      ['c', 'not json'],
      ['d', undefined],
    ]);
    expect([...otgMarkedUnits('aa:bb', ips)]).toEqual(['a']);
    expect(otgMarkedUnits(null, ips).size).toBe(0);
  });
});
