import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  UnitClient,
  type MessageMeta,
  type TopicValue,
  type UnitClientDeps,
} from '../src/lib/unit-client/unit-client';
import { encodePayload, readReceivedValue } from '../src/lib/unit-client/payload';
import type { PublishArgs } from '../src/lib/devices/device-commands';
import { createAuditLog } from '../src/lib/unit-client/audit-log';

// The unit client against scripted deps: what reaches the back end, when, and what
// the pages' listeners see.

type Handler = (event: { payload: unknown }) => void;

function setUp(overrides: Partial<UnitClientDeps> = {}) {
  const handlers = new Map<string, Handler>();
  const subscribes: { topics: string[]; owner: string }[] = [];
  const unsubscribes: { topics: string[]; owner: string }[] = [];
  const released: { topics: string[]; owner: string }[] = [];
  const published: PublishArgs[] = [];
  const records: { topic: string; payload: string; ptName?: string }[] = [];
  let recordOk = true;
  const deps: UnitClientDeps = {
    subscribe: async (_id, topics, owner) => (subscribes.push({ topics, owner }), true),
    release: async (_id, topics, owner) => released.push({ topics, owner }),
    unsubscribe: async (_id, topics, owner) => void unsubscribes.push({ topics, owner }),
    publish: async (args) => void published.push(args),
    listen: async (event, handler) => (handlers.set(event, handler), () => handlers.delete(event)),
    username: async () => 'operator',
    audit: {
      sendAuditLog: async (_id, topic, payload, options) => {
        records.push({ topic, payload, ptName: options?.ptName });
        return recordOk;
      },
      resetLocalAddress: () => {},
    },
    ...overrides,
  };
  const client = new UnitClient(deps);
  client.start();
  client.setUnit('d1', '10.0.0.2');
  const seen: [string, TopicValue, MessageMeta | undefined][] = [];
  client.addMessageListener((topic, value, meta) => seen.push([topic, value, meta]));
  const send = (event: string, payload: unknown) => handlers.get(event)?.({ payload });
  const batch = (revision: number, topic: string, payload: unknown) =>
    send('device_data_batch', {
      critical: [],
      batches: [
        { deviceId: 'd1', updates: [{ topic, payload, revision, source: 'mqtt', live: true, retain: true }] },
      ],
    });
  return {
    client,
    seen,
    subscribes,
    unsubscribes,
    released,
    published,
    records,
    send,
    batch,
    failRecords: () => (recordOk = false),
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('unit client', () => {
  it('batches subscriptions, counts them and hands the cached value to a late subscriber', async () => {
    const t = setUp();
    await t.client.subscribe('sts/i/{deviceId}/space');
    await t.client.subscribe('sts/i/d1/space');
    await t.client.subscribe('sts/i/oa');
    expect(t.subscribes).toEqual([]);
    await vi.advanceTimersByTimeAsync(16);
    expect(t.subscribes).toEqual([{ topics: ['sts/i/d1/space', 'sts/i/oa'], owner: 'configUI' }]);

    t.batch(1, 'sts/i/d1/space', '{"value": 71.5, "sc": 0}');
    expect(t.seen).toEqual([['sts/i/d1/space', '71.5', { retain: true, live: true }]]);
    const late = t.client.subscribe('sts/i/d1/space');
    expect(t.seen).toHaveLength(1);
    await late;
    expect(t.seen[1]).toEqual(['sts/i/d1/space', '71.5', { retain: true, live: false }]);
    expect(t.subscribes).toHaveLength(1);

    // An older revision is dropped.
    t.batch(1, 'sts/i/d1/space', '{"value": 10, "sc": 0}');
    expect(t.client.getValue('sts/i/{deviceId}/space')).toBe('71.5');
  });

  it('cancels a pending release when the topic is subscribed again', async () => {
    const t = setUp();
    await t.client.subscribe('sts/i/a');
    await t.client.subscribe('sts/i/b');
    await vi.advanceTimersByTimeAsync(16);
    await t.client.unsubscribe('sts/i/a');
    await t.client.unsubscribe('sts/i/b');
    await vi.advanceTimersByTimeAsync(20);
    await t.client.subscribe('sts/i/a');
    await vi.advanceTimersByTimeAsync(50);
    expect(t.unsubscribes).toEqual([{ topics: ['sts/i/b'], owner: 'configUI' }]);
    expect(t.client.isSubscribed('sts/i/a')).toBe(true);
    expect(t.client.isSubscribed('sts/i/b')).toBe(false);
  });

  it('gives back a count the back end refused, and stays quiet about releases after a disconnect', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = setUp({
      subscribe: async () => false,
      unsubscribe: async () => Promise.reject('Device not connected'),
    });
    await t.client.subscribe('sts/i/a');
    await vi.advanceTimersByTimeAsync(16);
    expect(t.client.isSubscribed('sts/i/a')).toBe(false);
    expect(await t.client.subscribeToPage(['sts/i/b'])).toEqual({});
    expect(t.client.isSubscribed('sts/i/b')).toBe(false);
    expect(await t.client.subscribe('sts/i/gc/configResult')).toBe(false);
    t.client.injectValue('sts/i/c', '1');
    t.client.forceCleanupConfigSubscriptions();
    await vi.advanceTimersByTimeAsync(100);
    expect(logged).not.toHaveBeenCalled();
  });

  it('subscribes a page at once and answers its cached values by the names it used', async () => {
    const t = setUp();
    t.batch(1, 'cfg/d1/mode', '"auto"');
    const initial = await t.client.subscribeToPage(['cfg/{deviceId}/mode', 'cfg/d1/fan']);
    expect(t.subscribes).toEqual([{ topics: ['cfg/d1/mode', 'cfg/d1/fan'], owner: 'configUI' }]);
    expect(initial).toEqual({ 'cfg/{deviceId}/mode': '"auto"' });
    await t.client.unsubscribeFromPage(['cfg/{deviceId}/mode', 'cfg/d1/fan']);
    await vi.advanceTimersByTimeAsync(50);
    expect(t.unsubscribes).toEqual([{ topics: ['cfg/d1/mode', 'cfg/d1/fan'], owner: 'configUI' }]);
  });

  it.each([
    ['sts/i/space', '{"value": 55.2, "sc": -1}', '--'],
    ['sts/i/space', '{"value": 55.2, "sc": 0}', '55.2'],
    ['ctrl/i/fan', '{"value": "on"}', 'on'],
    ['sts/i/space', '{"other": 1}', '{"other": 1}'],
    ['sts/i/space', 'not json', 'not json'],
    ['cfg/i/space', '{"value": 1, "sc": 5}', '{"value": 1, "sc": 5}'],
  ])('reads %s %s as %j', (topic, payload, value) => expect(readReceivedValue(topic, payload)).toBe(value));

  it.each([
    [{ sp: 72 }, '{"sp":72,"id":"d1"}'],
    [{ id: 'x', sp: 1 }, '{"id":"x","sp":1}'],
    ['72', '72'],
    [21, '21'],
    [[1, 2], '[1,2]'],
    [true, 'true'],
  ])('encodes %j as %s', (payload, text) => expect(encodePayload(payload, 'd1')).toBe(text));

  it('writes a change record in audit mode and holds the unit echo back for 2.5 s', async () => {
    const t = setUp();
    expect(await t.client.publishChange('cfg/i/sp/{deviceId}', 72, 'Space Setpoint')).toBe(true);
    expect(t.seen).toEqual([['cfg/i/sp/d1', 72, undefined]]);
    expect(t.published).toEqual([]);
    expect(t.records).toEqual([{ topic: 'cfg/i/sp/{deviceId}', payload: '72', ptName: 'Space Setpoint' }]);
    t.batch(5, 'cfg/i/sp/d1', '70');
    expect(t.client.getValue('cfg/i/sp/d1')).toBe(72);
    await vi.advanceTimersByTimeAsync(2500);
    t.batch(6, 'cfg/i/sp/d1', '73');
    expect(t.client.getValue('cfg/i/sp/d1')).toBe('73');
  });

  it.each(['chg/i/config', 'ui/login', 'ui/login/ann'])(
    'sends nothing for %s in audit mode, yet keeps the written value and answers true',
    async (topic) => {
      const published: PublishArgs[] = [];
      const audit = createAuditLog({
        publish: async (args) => void published.push(args),
        localIp: async () => '10.0.0.1',
        devices: async () => [],
        user: async () => null,
        sessionRole: () => 2,
        sessionVersion: () => '1.3.0',
      });
      const t = setUp({ audit, publish: async (args) => void published.push(args) });
      t.batch(1, topic, 'old');
      expect(await t.client.publish(topic, 'new')).toBe(true);
      expect(t.client.getValue(topic)).toBe('new');
      expect(await t.client.publishChange(topic, 'newer')).toBe(true);
      expect([t.client.getValue(topic), t.client.isPublishLocked(topic)]).toEqual(['newer', true]);
      expect(published).toEqual([]);
    },
  );

  it('publishes the topic itself in direct mode', async () => {
    const t = setUp();
    t.client.setPublishMode('direct');
    expect(await t.client.publishChange('cfg/i/sp', 72)).toBe(true);
    expect(t.published).toEqual([{ deviceId: 'd1', topic: 'cfg/i/sp', payload: '72', qos: 0, retain: true }]);
    expect(await t.client.publish('cfg/i/mode', { m: 1 }, 1, false)).toBe(true);
    expect(t.published[1]).toEqual({
      deviceId: 'd1',
      topic: 'cfg/i/mode',
      payload: '{"m":1,"id":"d1"}',
      qos: 1,
      retain: false,
    });
    expect(t.records).toEqual([]);
  });

  it('reports a write whose record did not reach the unit, and shows the value of before', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = setUp();
    t.batch(1, 'cfg/i/sp', '70');
    t.failRecords();
    expect(await t.client.publishChange('cfg/i/sp', 72)).toBe(false);
    expect(t.client.getValue('cfg/i/sp')).toBe('70');
    expect(t.client.isPublishLocked('cfg/i/sp')).toBe(false);
    expect(await t.client.publish('cfg/i/new', 'x')).toBe(false);
    expect(t.client.getValue('cfg/i/new')).toBeUndefined();
    expect(t.seen.map(([, value]) => value)).toEqual(['70', 72, '70', 'x']);
  });

  it('reports a direct write the back end refused', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = setUp({ publish: async () => Promise.reject({ code: 'X', message: 'Device not connected' }) });
    t.client.setPublishMode('direct');
    expect(await t.client.publish('cfg/i/sp', 72)).toBe(false);
    expect(await t.client.publishChange('cfg/i/sp', 72)).toBe(false);
    expect(await t.client.publishDirect('cfg/i/sp', 72)).toBe(false);
    expect(t.client.getValue('cfg/i/sp')).toBeUndefined();
  });

  it('refuses writes without a unit', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const t = setUp();
    t.client.setUnit('', '');
    expect([
      await t.client.publish('a', 1),
      await t.client.publishChange('a', 1),
      await t.client.subscribe('a'),
    ]).toEqual([false, false, false]);
  });

  it('forgets counts on a disconnect and subscribes the counted topics again on reconnect', async () => {
    const t = setUp();
    await t.client.subscribe('sts/i/a');
    await vi.advanceTimersByTimeAsync(16);
    t.send('device_connected', JSON.stringify({ id: 'd1', connected: true }));
    await vi.advanceTimersByTimeAsync(0);
    expect(t.subscribes.at(-1)).toEqual({ topics: ['sts/i/a'], owner: 'configUI-reconnect' });
    t.send('device_disconnected', JSON.stringify({ id: 'd1', connected: false }));
    expect(t.client.getState().connected).toBe(false);
    expect(t.client.isSubscribed('sts/i/a')).toBe(false);
    t.send('device_connected', JSON.stringify({ id: 'other' }));
    expect(t.client.getState().connected).toBe(false);
  });

  it('lets go of the old unit when the selection changes', async () => {
    const t = setUp();
    await t.client.subscribe('sts/i/a');
    await vi.advanceTimersByTimeAsync(16);
    t.batch(1, 'sts/i/a', '1');
    t.client.setUnit('d2', '10.0.0.3');
    expect(t.released).toEqual([{ topics: ['sts/i/a'], owner: 'configUI' }]);
    expect(t.client.getValue('sts/i/a')).toBeUndefined();
    t.batch(2, 'sts/i/a', '2');
    expect(t.seen).toHaveLength(1);
  });

  it('drops a released value unless it came again after the release', () => {
    const t = setUp();
    t.batch(3, 'sts/i/a', '1');
    t.send('device_topics_released', { deviceId: 'd1', topics: ['sts/i/a'], releasedRevision: 2 });
    expect(t.client.getValue('sts/i/a')).toBe('1');
    t.send('device_topics_released', { deviceId: 'd1', topics: ['sts/i/a'], releasedRevision: 3 });
    expect(t.client.getValue('sts/i/a')).toBeUndefined();
  });

  it('keeps calling listeners after one throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const t = setUp();
    t.client.addMessageListener(() => {
      throw new Error('bad listener');
    });
    const later: string[] = [];
    t.client.addMessageListener((topic) => later.push(topic));
    t.client.addMessageListener('nope' as never);
    t.batch(1, 'sts/i/a', '1');
    expect(later).toEqual(['sts/i/a']);
    expect(warn).toHaveBeenCalledWith('[mqttClient] addMessageListener called with non-function:', 'string');
  });
});
