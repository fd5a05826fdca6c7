import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { isCredentialError } from '../src/lib/connection/constants';
import { ConnectionController, resetPageConnectAll } from '../src/lib/connection/connection-controller';
import { TopicCacheStore } from '../src/lib/live';
import { ScriptedBridge } from './support/scripted-bridge';

const GROUPS = JSON.stringify({
  groups: [{ id: 'g', name: 'G', devices: [{ id: 'd1', username: 'u', password: 'p' }, { id: 'd2' }] }],
});

function setup(answers: Record<string, unknown> = {}) {
  const scripted = new ScriptedBridge({
    set_network_tolerance_profile: null,
    get_device_connection_states: '[]',
    get_groups: GROUPS,
    connect_all_devices: null,
    subscribe_system_topics: null,
    ...answers,
  });
  const events: [string, unknown][] = [];
  const errors: string[] = [];
  const cache = new TopicCacheStore();
  const page = new EventTarget();
  const controller = new ConnectionController({
    bridge: scripted.bridge,
    topicCache: cache,
    isCelsius: () => false,
    setDisplayUnit: () => {},
    showError: (text) => void errors.push(text),
    selectedDeviceId: () => 'd1',
    emit: (name, detail) => void events.push([name, detail]),
    onPageEvent: (name, handler) => {
      page.addEventListener(name, handler);
      return () => page.removeEventListener(name, handler);
    },
    now: () => Date.now(),
  });
  return { scripted, controller, events, errors, cache, page };
}

const connected = (seq: number, id = 'd1') =>
  JSON.stringify({ id, name: 'Unit', connected: true, error: null, seq });
const disconnected = (seq: number, id = 'd1') =>
  JSON.stringify({ id, name: 'Unit', connected: false, error: null, seq });
const changes = (events: [string, unknown][]) =>
  events.filter(([n]) => n === 'deviceConnectionChanged').map(([, d]) => d);

async function started(answers?: Record<string, unknown>) {
  const s = setup(answers);
  s.controller.start();
  // The start-up is a chain of promises; let it run without moving the clock.
  for (let n = 0; n < 200 && !s.scripted.listening('mqtt_data_error'); n++)
    await vi.advanceTimersByTimeAsync(0);
  expect(s.scripted.listening('mqtt_data_error')).toBe(true);
  return s;
}

beforeEach(() => {
  vi.useFakeTimers();
  resetPageConnectAll();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('connection context', () => {
  it('starts up in order and marks units without credentials as not connected', async () => {
    const { scripted, controller } = await started();
    expect(scripted.calls.map((c) => c.command)).toEqual(
      expect.arrayContaining([
        'set_network_tolerance_profile',
        'get_device_connection_states',
        'get_groups',
        'connect_all_devices',
        'subscribe_system_topics',
      ]),
    );
    expect(scripted.calls[0]).toEqual({
      command: 'set_network_tolerance_profile',
      args: { profile: 'auto' },
    });
    expect(scripted.calls.find((c) => c.command === 'connect_all_devices')?.args).toEqual({
      broker: 'localhost',
      port: 8883,
    });
    expect(controller.getSnapshot().connectionStates).toEqual({ d2: false });
    controller.stop();
  });

  it('debounces a disconnect for 8 s and drops stale sequence numbers', async () => {
    const polls = ['[]'];
    const { scripted, controller, events } = await started({
      get_device_connection_states: () => polls.shift() ?? new Promise(() => {}),
    });
    scripted.send('device_connected', connected(1));
    expect(controller.isDeviceConnected('d1')).toBe(true);
    scripted.send('device_disconnected', disconnected(2));
    await vi.advanceTimersByTimeAsync(3000);
    scripted.send('device_connected', connected(3));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(changes(events)).toEqual([{ deviceId: 'd1', connected: true }]);

    scripted.send('device_connected', connected(9));
    scripted.send('device_disconnected', disconnected(7));
    await vi.advanceTimersByTimeAsync(9000);
    expect(controller.isDeviceConnected('d1')).toBe(true);

    scripted.send('device_disconnected', disconnected(10));
    await vi.advanceTimersByTimeAsync(7999);
    expect(controller.isDeviceConnected('d1')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.isDeviceConnected('d1')).toBe(false);
    expect(changes(events).at(-1)).toEqual({ deviceId: 'd1', connected: false });
    controller.stop();
  });

  it('ignores a "disconnected" quality right after a connect', async () => {
    const { scripted, controller } = await started();
    scripted.send('device_connected', connected(1));
    scripted.send('device_quality_updated', { deviceId: 'd1', quality: 'disconnected', rttMs: null });
    await vi.advanceTimersByTimeAsync(9000);
    expect(controller.isDeviceConnected('d1')).toBe(true);
    scripted.send('device_quality_updated', { deviceId: 'd1', quality: 'disconnected' });
    await vi.advanceTimersByTimeAsync(8000);
    expect(controller.isDeviceConnected('d1')).toBe(false);
    controller.stop();
  });

  it('reports a credential reason once per 30 s, after 5 s unless it comes from the agent', async () => {
    const { scripted, controller, events } = await started();
    const invalid = () => events.filter(([n]) => n === 'deviceCredentialsInvalid');
    scripted.send('device:credentials-invalid', { deviceId: 'd1', deviceName: 'U', reason: 'Bad password' });
    scripted.send('device:credentials-invalid', { deviceId: 'd1', deviceName: 'U', reason: 'Bad password' });
    await vi.advanceTimersByTimeAsync(4999);
    expect(invalid()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(invalid()).toHaveLength(1);
    expect(controller.getSnapshot().deviceErrors).toEqual({ d1: 'Bad password' });

    scripted.send('device:credentials-invalid', {
      deviceId: 'd2',
      deviceName: 'V',
      reason: 'Denied',
      source: 'corvane-auth',
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(invalid()).toHaveLength(2);

    scripted.send('mqtt_connection_error', { deviceId: 'd3', error: 'Not authorized' });
    await vi.advanceTimersByTimeAsync(2000);
    scripted.send('mqtt_connection_success', { deviceId: 'd3' });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(invalid()).toHaveLength(2);
    controller.stop();
  });

  it("keeps a TLS refusal as the unit's error until it connects, and clears any other", async () => {
    const { scripted, controller, events } = await started();
    const refusal =
      "The unit's broker refused this console's client certificate (issuer unknown to it); check MQTT_CLIENT_CRT_FILE and MQTT_CLIENT_KEY_FILE. TLS error: tlsv1 alert unknown ca";
    scripted.send('mqtt_connection_error', { deviceId: 'd1', error: refusal });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(controller.getSnapshot().deviceErrors).toEqual({ d1: refusal });
    expect(events.filter(([n]) => n === 'deviceCredentialsInvalid')).toHaveLength(0);
    scripted.send('mqtt_connection_error', { deviceId: 'd1', error: 'Connection refused' });
    expect(controller.getSnapshot().deviceErrors).toEqual({});
    scripted.send('mqtt_connection_error', {
      deviceId: 'd1',
      error: "This console could not verify the unit's broker certificate; check MQTT_CA_FILE.",
    });
    expect(Object.keys(controller.getSnapshot().deviceErrors)).toEqual(['d1']);
    // The broker's refusals past TLS, and a fault that keeps ending the connection, show the same way.
    for (const error of [
      "The unit's broker does not accept this console's MQTT protocol version; check that the broker supports MQTT 3.1.1. Connection refused, return code 1 (unacceptable protocol version)",
      "The unit's broker rejected this console's client id \"127.0.0.9-x\"; check the broker's client-id rules (some allow only 23 characters, or ids with a set prefix). Connection refused, return code 2 (identifier rejected)",
      "The unit's broker is not ready (it may be starting or overloaded); the console keeps trying. Connection refused, return code 3 (server unavailable)",
      "The unit's broker keeps sending what this console cannot read, and the connection ends each time; the console reconnects with back-off. MQTT state error: Invalid QoS 3 in PUBLISH packet",
    ]) {
      scripted.send('mqtt_connection_error', { deviceId: 'd1', error });
      expect(controller.getSnapshot().deviceErrors).toEqual({ d1: error });
      expect(events.filter(([n]) => n === 'deviceCredentialsInvalid')).toHaveLength(0);
    }
    scripted.send('mqtt_connection_success', { deviceId: 'd1' });
    expect(controller.getSnapshot().deviceErrors).toEqual({});
    controller.stop();
  });

  it('runs one connect-all for the whole page', async () => {
    let release: (v: unknown) => void = () => {};
    const a = setup({ connect_all_devices: () => new Promise((r) => (release = r)) });
    const b = setup();
    const first = a.controller.connectAllDevices();
    const second = b.controller.connectAllDevices();
    release(null);
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(a.scripted.count('connect_all_devices') + b.scripted.count('connect_all_devices')).toBe(1);
  });

  it('subscribes one topic set once while the call is pending, in any order', async () => {
    let release: (v: unknown) => void = () => {};
    const { scripted, controller } = setup({
      subscribe_device_topics: () => new Promise((r) => (release = r)),
    });
    const first = controller.subscribeToDeviceTopics('d1', ['a', 'b', ' '], 'page');
    const second = controller.subscribeToDeviceTopics('d1', ['b', 'a'], 'page');
    expect(await second).toBe(true);
    release(null);
    expect(await first).toBe(true);
    expect(scripted.calls.filter((c) => c.command === 'subscribe_device_topics')).toEqual([
      { command: 'subscribe_device_topics', args: { deviceId: 'd1', topics: ['a', 'b'], owner: 'page' } },
    ]);
    expect(controller.isTopicSubscribed('d1', 'a')).toBe(true);
    expect(await controller.subscribeToDeviceTopics('', ['a'])).toBe(false);
    expect(await controller.subscribeToDeviceTopics('d1', ['  '])).toBe(true);
  });

  it('reconnects after a lost-link write failure at most once per 5 s', async () => {
    const { scripted, controller } = await started({ reconnect_device: null });
    const fail = (reason: string) =>
      scripted.send('device_write_failed', { deviceId: 'd1', topic: 't', reason });
    fail('Device not connected');
    fail('Device not connected');
    fail('Value out of range');
    expect(scripted.count('reconnect_device')).toBe(1);
    await vi.advanceTimersByTimeAsync(5000);
    fail('Connection lost');
    expect(scripted.count('reconnect_device')).toBe(2);
    controller.stop();
  });

  it('polls every 15 s and logs a poll that times out', async () => {
    const states = ['[["d1",true]]'];
    const { scripted, controller } = await started({
      get_device_connection_states: () => states.shift() ?? new Promise(() => {}),
    });
    const before = scripted.count('get_device_connection_states');
    await vi.advanceTimersByTimeAsync(15_000);
    expect(scripted.count('get_device_connection_states')).toBe(before + 1);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(console.error).toHaveBeenCalledWith(
      '[useMqtt] Failed to refresh connection states:',
      expect.objectContaining({ message: 'get_device_connection_states timed out after 15s' }),
    );
    controller.stop();
  });

  it('applies batches, shows data errors as toasts at most every 30 s and releases topics', async () => {
    const { scripted, controller, cache, errors } = await started();
    const batch = (revision: number, value: number) => ({
      batches: [
        {
          deviceId: 'd1',
          updates: [{ topic: 'sts/i/space/temp', payload: { value, sc: 0 }, revision, source: 'mqtt' }],
        },
      ],
    });
    const samples = vi.fn();
    controller.subscribeTopicSamples('d1', samples);
    scripted.send('device_data_batch', JSON.stringify(batch(5, 70)));
    scripted.send('device_data_batch', batch(4, 60));
    scripted.send('device_data_batch', '{broken');
    expect(controller.getTopicValue('d1', 'sts/i/space/temp')).toBe('70');
    expect(cache.getTopicField('d1', 'sts/i/space/temp', 'sc')).toBe('0');
    expect(controller.getTopicSampleVersion('d1', 'sts/i/space/temp')).toBe(5);
    expect(samples).toHaveBeenCalledTimes(1);

    scripted.send('mqtt_data_error', { deviceId: 'd1', topic: 'x', error: 'Too large' });
    scripted.send('mqtt_data_error', { deviceId: 'd1', topic: 'x', error: 'Too large' });
    scripted.send('mqtt_data_error', {
      deviceId: 'd2',
      topic: 'sts/i/importExport/alarm/2026_03_02',
      error: 'Gone',
    });
    expect(errors).toEqual(['Too large']);

    scripted.send('device_topics_released', {
      deviceId: 'd1',
      topics: ['sts/i/space/temp'],
      releasedRevision: 4,
    });
    expect(controller.getTopicValue('d1', 'sts/i/space/temp')).toBe('70');
    scripted.send('device_topics_released', {
      deviceId: 'd1',
      topics: ['sts/i/space/temp'],
      releasedRevision: 5,
    });
    expect(controller.getTopicValue('d1', 'sts/i/space/temp')).toBeUndefined();
    expect(cache.getDevice('d1')).toEqual({});
    scripted.send('device_data_batch', { deviceId: 'd1', topic: 'sts/i/space/temp', payload: '71' });
    expect(controller.getTopicValue('d1', 'sts/i/space/temp')).toBeUndefined();
    controller.stop();
  });

  it('retries the metadata refresh of a first connect six times, then gives up', async () => {
    const { scripted, controller, events } = await started({
      refresh_device_metadata: () => {
        throw new Error('no broker');
      },
    });
    scripted.send('device_connected', connected(1));
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000 + 8000 + 10_000);
    expect(scripted.count('refresh_device_metadata')).toBe(6);
    expect(events.find(([n]) => n === 'mqtt:resubscribeFailed')?.[1]).toEqual({
      deviceId: 'd1',
      label: 'refresh_device_metadata',
      attempts: 6,
      error: 'no broker',
    });
    controller.stop();
  });
});

describe('credential errors', () => {
  it.each([
    ['Credential check failed', true],
    ['Wrong PASSWORD', true],
    ['Authentication required', true],
    ['MQTT auth failed', true],
    ['Not authorized', true],
    ['Unauthorized', true],
    ['Access revoked by the unit', true],
    ['access denied', true],
    ['User not found', true],
    ['Invalid user', true],
    ['Invalid password', true],
    ['Login invalid', true],
    ['Bad username', true],
    ['Broker disconnected', false],
    ['connection refused', false],
    [null, false],
  ])('%s -> %s', (error, credential) => {
    expect(isCredentialError(error)).toBe(credential);
  });
});
