import { describe, expect, it } from 'vitest';
import {
  acceptUpdate,
  parseBatch,
  releaseTopic,
  topicSampleVersion,
  type RevisionMap,
  type TopicUpdate,
} from '../src/lib/live';

const u = (topic: string, extra: Record<string, unknown> = {}) => ({
  deviceId: 'd1',
  topic,
  payload: '1',
  ...extra,
});
const nest = (value: unknown, levels: number): unknown => (levels === 0 ? value : nest([value], levels - 1));

describe('device_data_batch parser', () => {
  it('reads the normal form with critical updates first and the batch unit winning', () => {
    const updates = parseBatch({
      critical: [u('alarm', { deviceId: 'c' })],
      batches: [
        { deviceId: 'a', updates: [u('sts/i/x', { deviceId: 'other', revision: 4, source: 'mqtt' })] },
      ],
    });
    expect(updates).toEqual([
      { deviceId: 'c', topic: 'alarm', payload: '1', source: 'unknown', retain: false, live: false },
      {
        deviceId: 'a',
        topic: 'sts/i/x',
        payload: '1',
        revision: 4,
        source: 'mqtt',
        retain: false,
        live: false,
      },
    ]);
  });

  it.each([
    ['a single update', u('t')],
    ['a list of updates', [u('t')]],
    ['JSON text', JSON.stringify({ batches: [{ deviceId: 'd1', updates: [u('t')] }] })],
    ['nested JSON text', JSON.stringify([JSON.stringify(u('t'))])],
    ['eight nested lists', nest(u('t'), 8)],
  ])('accepts %s', (_name, input) => {
    expect(parseBatch(input).map((x) => x.topic)).toEqual(['t']);
  });

  it.each([
    ['nine nested lists', nest(u('t'), 9), 'MQTT batch nesting is too deep'],
    ['a number', [42], 'Invalid MQTT batch record'],
    ['null', null, 'Invalid MQTT batch record'],
    ['an unknown object', { hello: 1 }, 'Unsupported MQTT batch shape'],
    ['an update that is a list', { deviceId: 'd', updates: [[u('t')]] }, 'Invalid MQTT batch record'],
    ['an empty topic', u(''), 'MQTT update requires a device, topic, and payload'],
    ['no device', { topic: 't', payload: 1 }, 'MQTT update requires a device, topic, and payload'],
    ['no payload', { deviceId: 'd', topic: 't' }, 'MQTT update requires a device, topic, and payload'],
    ['revision -1', u('t', { revision: -1 }), 'Invalid MQTT progress metadata'],
    ['revision 1.5', u('t', { revision: 1.5 }), 'Invalid MQTT progress metadata'],
    ['revision as text', u('t', { revision: '3' }), 'Invalid MQTT progress metadata'],
    ['receivedAt beyond 2^53', u('t', { receivedAt: 2 ** 53 }), 'Invalid MQTT progress metadata'],
    ['an unserializable payload', u('t', { payload: 10n }), 'MQTT payload is not serializable'],
  ])('rejects the whole batch for %s', (_name, input, message) => {
    expect(() => parseBatch([u('good'), input])).toThrow(message);
  });

  it('keeps text payloads, empties null and writes other values as JSON text', () => {
    const updates = parseBatch([
      u('a', { payload: ' 72 ' }),
      u('b', { payload: null }),
      u('c', { payload: { value: 72, sc: 0 } }),
      u('d', { payload: true, retain: true, live: 'yes', source: 'reconcile', revision: null }),
    ]);
    expect(updates.map((x) => x.payload)).toEqual([' 72 ', '', '{"value":72,"sc":0}', 'true']);
    expect(updates[3]).toMatchObject({ retain: true, live: false, source: 'reconcile' });
    expect(updates[3].revision).toBeUndefined();
  });
});

describe('revision and release rules', () => {
  const update = (revision?: number, source: TopicUpdate['source'] = 'mqtt'): TopicUpdate => ({
    deviceId: 'd1',
    topic: 'sts/i/space/temp',
    payload: '70',
    source,
    retain: false,
    live: true,
    ...(revision === undefined ? {} : { revision }),
  });

  it.each([
    ['no revision on a fresh topic', [], update(), true],
    ['revision 6 after 5', [update(5)], update(6), true],
    ['revision 5 after 5', [update(5)], update(5), false],
    ['revision 4 after 5', [update(5)], update(4), false],
    ['no revision after 5', [update(5)], update(), true],
  ])('%s → %s', (_name, before, next, accepted) => {
    const map: RevisionMap = new Map();
    for (const b of before) acceptUpdate(map, b, 0);
    expect(acceptUpdate(map, next, 1)).toBe(accepted);
  });

  it('after a release accepts only a higher revision', () => {
    const map: RevisionMap = new Map();
    acceptUpdate(map, update(5), 0);
    expect(releaseTopic(map, 'd1', 'sts/i/space/temp', 7, 10)).toBe(true);
    expect(topicSampleVersion(map, 'd1', 'sts/i/space/temp')).toBeUndefined();
    expect(acceptUpdate(map, update(), 11)).toBe(false);
    expect(acceptUpdate(map, update(7), 11)).toBe(false);
    expect(acceptUpdate(map, update(8), 12)).toBe(true);
    expect(map.get('d1/sts/i/space/temp')).toMatchObject({ revision: 8, released: false, observedAt: 12 });
  });

  it('leaves a topic delivered again after the release', () => {
    const map: RevisionMap = new Map();
    acceptUpdate(map, update(9), 0);
    expect(releaseTopic(map, 'd1', 'sts/i/space/temp', 8, 1)).toBe(false);
    expect(map.get('d1/sts/i/space/temp')?.released).toBe(false);
    expect(releaseTopic(map, 'd1', 'sts/i/space/temp', undefined, 2)).toBe(true);
    expect(map.get('d1/sts/i/space/temp')).toMatchObject({ revision: 9, released: true });
  });

  it('moves the sample revision only for live sources', () => {
    const map: RevisionMap = new Map();
    acceptUpdate(map, update(3, 'mqtt'), 0);
    acceptUpdate(map, update(4, 'snapshot'), 0);
    expect(topicSampleVersion(map, 'd1', 'sts/i/space/temp')).toBe(3);
    acceptUpdate(map, update(5, 'reconcile'), 0);
    expect(topicSampleVersion(map, 'd1', 'sts/i/space/temp')).toBe(5);
  });
});
