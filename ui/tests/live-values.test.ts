import { describe, expect, it, vi } from 'vitest';
import {
  TemperatureConverter,
  TopicCacheStore,
  buildBatchFields,
  celsiusToFahrenheit,
  fahrenheitToCelsius,
  isTemperatureDifference,
  loadDisplayUnits,
  mergeDeviceData,
  saveDisplayUnits,
  temperatureUnitOfTopic,
  type TopicUpdate,
} from '../src/lib/live';

const upd = (topic: string, payload: string, extra: Partial<TopicUpdate> = {}): TopicUpdate => ({
  deviceId: 'd1',
  topic,
  payload,
  source: 'mqtt',
  retain: false,
  live: true,
  ...extra,
});
const fieldsOf = (updates: TopicUpdate[], celsius = false) =>
  buildBatchFields(updates, celsius).fieldsByDevice.get('d1');

describe('applying a batch', () => {
  it.each([
    [
      '{"value": 72, "sc": 1}',
      { 'sts/i/sa/cfm': '--', 'sts/i/sa/cfm:sc': '1', 'sts/i/sa/cfm:rawValue': '72' },
    ],
    ['{"value": 72}', { 'sts/i/sa/cfm': '72', 'sts/i/sa/cfm:sc': '0', 'sts/i/sa/cfm:rawValue': '72' }],
    ['{"value": 3, "sc": 0, "vMeasured": 2.5}', { 'sts/i/sa/cfm': '3', 'sts/i/sa/cfm:vMeasured': '2.5' }],
    ['{"sc": 0}', { 'sts/i/sa/cfm': '{"sc": 0}', 'sts/i/sa/cfm:rawValue': '' }],
    [
      '  ',
      {
        'sts/i/sa/cfm': '',
        'sts/i/sa/cfm:sc': '0',
        'sts/i/sa/cfm:rawValue': '',
        'sts/i/sa/cfm:vMeasured': '',
      },
    ],
    ['12.50', { 'sts/i/sa/cfm': '12.5', 'sts/i/sa/cfm:sc': '0' }],
    ['not json', { 'sts/i/sa/cfm': 'not json' }],
  ])('status payload %s', (payload, expected) => {
    expect(fieldsOf([upd('sts/i/sa/cfm', payload)])).toMatchObject(expected);
  });

  it('converts temperatures for display and keeps their Fahrenheit values', () => {
    const batch = buildBatchFields(
      [
        upd('sts/i/space/temp', '{"value": 212, "sc": 0}'),
        upd('sts/i/circuitA/s/superHeat', '{"value": 18}'),
        upd('cfg/i/spaceControl/summerSP', '72.5'),
        upd('sts/i/oa/cfm', '400'),
        upd('sts/i/ra/temp', '{"value": 70, "sc": -1}'),
      ],
      true,
    );
    expect(batch.fieldsByDevice.get('d1')).toMatchObject({
      'sts/i/space/temp': '100',
      'sts/i/circuitA/s/superHeat': '10',
      'cfg/i/spaceControl/summerSP': '22.5',
      'sts/i/oa/cfm': '400',
      'sts/i/ra/temp': '--',
    });
    expect([...batch.rawValues]).toEqual([
      ['d1/sts/i/space/temp', 212],
      ['d1/sts/i/circuitA/s/superHeat', 18],
      ['d1/cfg/i/spaceControl/summerSP', 72.5],
    ]);
    expect(batch.droppedRaw).toEqual(new Set(['d1/sts/i/ra/temp']));
  });

  it('reads loading, the unit display setting and live units', () => {
    const batch = buildBatchFields(
      [
        upd('Corvane/OfflineProcesses', '{"offline": ["trend"]}'),
        upd('cfg/i/displayInCelsius', 'ON', { deviceId: 'd2', source: 'snapshot' }),
        upd('Corvane/OfflineProcesses', 'garbage', { deviceId: 'd3', source: 'snapshot', receivedAt: 5 }),
      ],
      false,
    );
    expect([...batch.loading]).toEqual([
      ['d1', true],
      ['d3', false],
    ]);
    expect([...batch.displayCelsius]).toEqual([['d2', true]]);
    expect([...batch.liveDevices]).toEqual(['d1']);
    expect([...batch.lastReceived]).toEqual([['d3/Corvane/OfflineProcesses', 5]]);
  });
});

describe('temperature conversion', () => {
  it.each([
    [212, false, 100],
    [18, true, 10],
    [-40, false, -40],
    [70.3, false, 21.28],
  ])('%s °F (difference %s) is %s °C and back', (f, diff, c) => {
    expect(fahrenheitToCelsius(f, diff)).toBe(c);
    expect(celsiusToFahrenheit(c, diff)).toBeCloseTo(f, 1);
  });

  it.each([
    ['sts/i/circuitA/s/superHeat', true],
    ['cfg/i/exvs/circuitB/vib1/shsp', true],
    ['sts/i/circuitC/vic1s/subcooling', true],
    ['cfg/i/spaceControl/tempOffset', true],
    ['cfg/i/heatSuite/deadband', true],
    ['cfg/i/spaceTempDifferential', true],
    ['sts/i/superheater/temp', false],
    ['sts/i/space/temp', false],
  ])('%s is a difference: %s', (topic, diff) => {
    expect(isTemperatureDifference(topic)).toBe(diff);
  });

  it.each([
    ['sts/i/space/temp', '°F'],
    ['sts/i/space/humidity', '%'],
    ['cfg/i/spaceControl/useReturnOverSpaceTemp', undefined],
    ['sts/i/circuitA/coilTempX', '°F'],
    ['sp/i/newThing', '°F'],
    ['cfg/i/occHeatSP', '°F'],
    ['cfg/i/setpointLimit', '°F'],
    ['sts/i/supplyFans/speed', undefined],
    ['sts/i/space/occupancy', undefined],
    ['sts/i/retryAttempts', undefined],
  ])('unit of %s is %s', (topic, unit) => {
    expect(temperatureUnitOfTopic(topic)).toBe(unit);
  });

  it('converts and formats by the Celsius flag', () => {
    const c = new TemperatureConverter();
    expect(c.convertTemperature(212)).toBe(212);
    expect(c.formatTemperature('70.26')).toBe('70.3');
    c.setDisplayUnit(true);
    expect(c.getUnitSymbol()).toBe('°C');
    expect(c.convertTemperature(212)).toBe(100);
    expect(c.convertTemperature(null)).toBeNull();
    expect(c.convertTemperature('abc')).toBe('abc');
    expect(c.formatTemperature('--')).toBe('--');
    expect(c.formatTemperature('x')).toBe('--');
    expect(c.formatTemperature(50, 2)).toBe('10.00');
    expect(c.convertTemperatureArray([32, NaN])).toEqual([0, NaN]);
  });
});

describe('topic cache store', () => {
  const batch = (...ids: string[]) => new Map(ids.map((id) => [id, { t: id }]));

  it('wakes only the listeners of units whose fields changed', () => {
    const store = new TopicCacheStore();
    const a = vi.fn();
    const b = vi.fn();
    store.subscribeDevice('a', a);
    store.subscribeDevice('b', b);
    store.updateTopicBatches(
      new Map([
        ['a', { t: '1' }],
        ['b', { t: '1' }],
      ]),
    );
    const before = store.getDevice('b');
    store.updateTopicBatches(
      new Map([
        ['a', { t: '2' }],
        ['b', { t: '1' }],
      ]),
    );
    expect(a).toHaveBeenCalledTimes(2);
    expect(b).toHaveBeenCalledTimes(1);
    expect(store.getDevice('b')).toBe(before);
    const snapshot = store.getSnapshot();
    store.updateTopicBatches(new Map([['a', { t: '2' }]]));
    expect(store.getSnapshot()).toBe(snapshot);
  });

  it('evicts the least recently updated unprotected unit beyond five', () => {
    const store = new TopicCacheStore();
    store.storeRawValues({ 'u1/t': 70 });
    store.updateTopicBatches(batch('u1', 'u2', 'u3', 'u4', 'u5'));
    store.updateTopicBatches(batch('u1'));
    store.updateTopicBatches(batch('u6'));
    expect(Object.keys(store.getSnapshot()).sort()).toEqual(['u1', 'u3', 'u4', 'u5', 'u6']);

    const all = new TopicCacheStore();
    all.updateTopicBatches(batch('u1', 'u2', 'u3', 'u4', 'u5', 'u6'), ['u1', 'u2', 'u3', 'u4', 'u5', 'u6']);
    expect(Object.keys(all.getSnapshot())).toHaveLength(6);
  });

  it('rewrites temperatures from raw values when the display unit changes', () => {
    const store = new TopicCacheStore();
    store.updateDeviceTopics('d1', { 'sts/i/space/temp': '212', 'sts/i/circuitA/s/superHeat': '18' });
    store.storeRawValues({ 'd1/sts/i/space/temp': 212, 'd1/sts/i/circuitA/s/superHeat': 18 });
    store.applyDisplayUnit(true);
    expect(store.getTopicField('d1', 'sts/i/space/temp')).toBe('100');
    expect(store.getTopicField('d1', 'sts/i/circuitA/s/superHeat')).toBe('10');
    store.applyDisplayUnit(false);
    expect(store.getDevice('d1')).toEqual({ 'sts/i/space/temp': '212', 'sts/i/circuitA/s/superHeat': '18' });
  });

  it('clears a unit or one topic with its raw value', () => {
    const store = new TopicCacheStore();
    store.updateDeviceTopics('d1', { a: '1', 'a:sc': '0', b: '2' });
    store.storeRawValues({ 'd1/a': 1 });
    store.clearErrorTopics('d1', 'a', true);
    expect(store.getDevice('d1')).toEqual({ b: '2' });
    expect(store.rawValue('d1/a')).toBeUndefined();
    store.clearDeviceTopics('d1');
    expect(store.getSnapshot()).toEqual({});
  });
});

describe('device data map bounds', () => {
  it('keeps the same map when nothing differs and drops the oldest unsubscribed entries', () => {
    const current = new Map([
      ['a/1', 'x'],
      ['a/2', 'y'],
    ]);
    expect(mergeDeviceData(current, new Map([['a/1', 'x']]), () => false)).toBe(current);
    const next = mergeDeviceData(current, new Map([['a/3', 'z']]), (key) => key === 'a/1', {
      perDevice: 2,
      total: 10,
    });
    expect([...next.keys()]).toEqual(['a/1', 'a/3']);
    const total = mergeDeviceData(
      new Map([
        ['b/1', 'x'],
        ['b/2', 'x'],
      ]),
      new Map([['a/1', 'y']]),
      () => false,
      {
        perDevice: 10,
        total: 2,
      },
    );
    expect([...total.keys()]).toEqual(['b/2', 'a/1']);
  });

  it('stores the display units as pairs and survives a bad value', () => {
    const store = new Map<string, string>();
    const storage = {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    };
    saveDisplayUnits(storage, new Map([['d1', true]]));
    expect(store.get('device_display_units')).toBe('[["d1",true]]');
    expect([...loadDisplayUnits(storage)]).toEqual([['d1', true]]);
    store.set('device_display_units', '{bad');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(loadDisplayUnits(storage).size).toBe(0);
    expect(error.mock.calls[0][0]).toBe('Failed to parse saved display units');
    error.mockRestore();
  });
});
