// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DeviceMetaTracker,
  ENTRY_OWNER,
  ENTRY_TOPICS,
  type DeviceMetaDeps,
} from '../src/features/sidebar/device-meta';
import { OTG_MAC_KEY, OTG_USED_KEY, sameUnitCheck, type UsbDeps } from '../src/features/sidebar/usb-unit';
import { holdIdentity, identityHeld } from '../src/lib/devices/identity-holds';
import { storedRole, storedVersion } from '../src/lib/devices/metadata';
import type { DeviceRecord } from '../src/lib/groups/records';
import { createAuditLog } from '../src/lib/unit-client/audit-log';
import { ScriptedBridge, type Answer } from './support/scripted-bridge';

// The device entry's metadata procedure and its triggers against a scripted back end,
// with the page's clock simulated: what each trigger reads, stores, raises and sends,
// and how often it tries.

const USB_IP = '127.0.0.9';
const MAC = '02:00:00:00:00:0a';
const DEVICE: DeviceRecord = {
  id: 'd1',
  name: 'Roof',
  ip_address: '10.0.0.2',
  username: 'ann',
  password: 'pw',
  temperature_unit: 'C',
};
const LOGIN = JSON.stringify({ ANN: { role: 2, firstName: 'Ann', lastName: 'Lee' } });

type Values = Record<string, string>;
/** `get_topic_values` answering from `values` for the topics asked. */
type Args = Record<string, unknown>;
const cache =
  (values: Values) =>
  (args: Args): unknown =>
    (args.topics as string[]).filter((t) => t in values).map((t) => [t, values[t]]);

function harness(answers: Record<string, Answer> = {}, device: DeviceRecord = DEVICE) {
  const scripted = new ScriptedBridge({
    subscribe_device_topics: null,
    unsubscribe_device_topics: null,
    get_topic_values: [],
    get_corvane_auth_role: null,
    refresh_device_metadata: null,
    update_device_role: null,
    update_device: null,
    publish_device_topic: null,
    get_local_ip: '10.0.0.1',
    validate_corvane_auth_session: 'unavailable',
    corvane_auth_get_user: null,
    ...answers,
  });
  const invoke = (command: string, args: Record<string, unknown> = {}) =>
    scripted.bridge.invoke(command, args);
  const events: [string, unknown][] = [];
  const bus = new EventTarget();
  const usb: UsbDeps = {
    invoke,
    emitConnection: () => {},
    emitRole: () => {},
    local: localStorage,
    session: sessionStorage,
    wait: async () => {},
    now: () => Date.now(),
    clearSessionKeys: () => {},
    address: () => USB_IP,
  };
  const deps: DeviceMetaDeps = {
    invoke,
    subscribe: (id, topics, owner) =>
      invoke('subscribe_device_topics', { deviceId: id, topics, owner }).then(
        () => true,
        () => false,
      ),
    unsubscribe: (id, topics, owner) => invoke('unsubscribe_device_topics', { deviceId: id, topics, owner }),
    emit: (name, ...detail) => {
      events.push([name, detail[0]]);
      bus.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
    },
    on: (name, handler) => {
      const listener = (e: Event) => handler((e as CustomEvent).detail);
      bus.addEventListener(name, listener);
      return () => bus.removeEventListener(name, listener);
    },
    signIn: createAuditLog({
      publish: (args) => invoke('publish_device_topic', { ...args }).then(() => {}),
      localIp: (targetIp) => invoke('get_local_ip', { targetIp }),
      devices: async () => [device],
      user: async (ip, userId) =>
        (await invoke('corvane_auth_get_user', { ip, userId })) as {
          username: string;
          firstName: unknown;
          lastName: unknown;
        } | null,
      sessionRole: storedRole,
      sessionVersion: storedVersion,
    }),
    sameUnit: (id, address) => sameUnitCheck(usb, id, address),
    identityHeld,
    otgAddress: () => USB_IP,
    now: () => Date.now(),
  };
  const tracker = new DeviceMetaTracker(deps, { device, groupId: 'g1' });
  const raised = (name: string) => events.filter(([n]) => n === name).map(([, d]) => d);
  const calls = (command: string) => scripted.calls.filter((c) => c.command === command).map((c) => c.args);
  const signIns = () =>
    calls('publish_device_topic')
      .filter((a) => a.topic === 'chg/i/config')
      .map((a) => JSON.parse(String(a.payload)).changes[0].ptName);
  return { scripted, tracker, events, raised, calls, signIns, bus };
}

const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  sessionStorage.clear();
  localStorage.clear();
});

describe('device entry: sign-in record of a network sign-in', () => {
  it.each([
    ['the login record names the user', { 'ui/login': LOGIN }, null, 'User Signed In: Ann Lee', 0],
    [
      'without a login entry the names are fetched from the unit',
      {},
      { username: 'ann', firstName: 'Ann', lastName: 'Park' },
      'User Signed In: Ann Park',
      1,
    ],
    ['without names the username stands', {}, null, 'User Signed In: ann', 1],
  ])('%s, and it is sent once', async (_case, extra, user, record, fetches) => {
    const t = harness({
      get_topic_values: cache({ 'Corvane/version/app': '1.3.0', ...extra }),
      get_corvane_auth_role: 2,
      corvane_auth_get_user: user,
    });
    t.tracker.start();
    t.tracker.setConnected(true);
    await advance(3000);
    // More passes: the periodic look and a login record arriving live.
    t.tracker.liveValues({ login: LOGIN });
    await advance(12_000);
    expect(t.signIns()).toEqual([record]);
    expect(t.calls('corvane_auth_get_user')).toHaveLength(fetches);
    expect(t.tracker.view()).toMatchObject({ role: 2, needsSignIn: false });
    expect(t.calls('update_device_role')).toEqual([{ deviceId: 'd1', role: 2 }]);
    expect(t.raised('roleChanged')).toEqual([{ deviceId: 'd1', role: 2 }]);
    t.tracker.stop();
  });

  it('sends nothing for a unit whose release is unknown or before 1.2', async () => {
    for (const version of [undefined, '1.1.9']) {
      const t = harness({
        get_topic_values: cache(version ? { 'Corvane/version/app': version } : {}),
        get_corvane_auth_role: 2,
      });
      t.tracker.start();
      t.tracker.setConnected(true);
      await advance(15_000);
      expect(t.signIns()).toEqual([]);
      t.tracker.stop();
      sessionStorage.clear();
    }
  });
});

describe('device entry: the unit nickname', () => {
  it.each([
    ['a network unit saves it in its record', DEVICE, 1],
    ['the same saved name is not saved again', { ...DEVICE, name: 'Roof East' }, 0],
    ['the USB unit keeps its record', { ...DEVICE, ip_address: USB_IP }, 0],
  ])('%s', async (_case, device, saves) => {
    const t = harness(
      {
        get_topic_values: cache({ 'Corvane/version/app': '1.3.0', 'ui/deviceNickname': ' Roof East ' }),
        get_corvane_auth_role: 3,
      },
      device,
    );
    t.tracker.start();
    await advance(3000);
    expect(localStorage.getItem('device:d1:nickname')).toBe('Roof East');
    expect(t.tracker.view().unitNickname).toBe('Roof East');
    expect(t.calls('update_device')).toEqual(
      saves
        ? [
            {
              groupId: 'g1',
              deviceId: 'd1',
              name: 'Roof East',
              ipAddress: '10.0.0.2',
              username: 'ann',
              password: 'pw',
              temperatureUnit: 'C',
            },
          ]
        : [],
    );
    if (saves) expect(t.raised('groups:refresh')).toHaveLength(1);
    t.tracker.stop();
  });

  it('is not taken without a role, and is dropped when the page clears it', async () => {
    const t = harness({ get_topic_values: cache({ 'ui/deviceNickname': 'Roof East' }) });
    t.tracker.start();
    await advance(12_000);
    expect([localStorage.getItem('device:d1:nickname'), t.calls('update_device')]).toEqual([null, []]);

    localStorage.setItem('device:d1:nickname', 'Old');
    t.bus.dispatchEvent(
      new CustomEvent('deviceMetaChanged', { detail: { deviceId: 'd1', nicknameCleared: true } }),
    );
    expect(localStorage.getItem('device:d1:nickname')).toBeNull();
    // A nickname handed on by the page is kept once a role is known.
    sessionStorage.setItem('device:d1:userRole', '3');
    t.bus.dispatchEvent(
      new CustomEvent('deviceMetaChanged', { detail: { deviceId: 'd1', nickname: ' Annex ' } }),
    );
    expect(localStorage.getItem('device:d1:nickname')).toBe('Annex');
    t.tracker.stop();
  });
});

describe('device entry: disconnect', () => {
  const connectedUnit = async () => {
    const t = harness({
      get_topic_values: cache({ 'Corvane/version/app': '1.3.0', 'Corvane/version/app/appID': 'rtu' }),
      get_corvane_auth_role: 2,
    });
    t.tracker.start();
    t.tracker.setConnected(true);
    await advance(3000);
    expect([sessionStorage.getItem('device:d1:version'), sessionStorage.getItem('device:d1:appId')]).toEqual([
      '1.3.0',
      'rtu',
    ]);
    return t;
  };

  it('forgets the release at once and the role after 4 s', async () => {
    const t = await connectedUnit();
    t.events.length = 0;
    t.tracker.setConnected(false);
    expect([sessionStorage.getItem('device:d1:version'), sessionStorage.getItem('device:d1:appId')]).toEqual([
      null,
      null,
    ]);
    expect(t.tracker.view()).toMatchObject({ version: null, appId: null, role: 2 });
    expect(t.raised('deviceMetaChanged')).toEqual([{ deviceId: 'd1' }]);
    await advance(3999);
    expect(storedRole('d1')).toBe(2);
    await advance(1);
    expect([storedRole('d1'), t.tracker.view().role]).toEqual([null, null]);
    expect(t.raised('roleChanged')).toEqual([{ deviceId: 'd1', role: null }]);
    t.tracker.stop();
  });

  it('keeps the role through a loss shorter than 4 s', async () => {
    const t = await connectedUnit();
    t.tracker.setConnected(false);
    await advance(3000);
    t.tracker.setConnected(true);
    await advance(10_000);
    expect(storedRole('d1')).toBe(2);
    expect(t.raised('roleChanged').filter((d) => (d as { role: unknown }).role === null)).toEqual([]);
    t.tracker.stop();
  });
});

describe('device entry: retry budgets', () => {
  it('asks a refused subscription again every second, ten times in all', async () => {
    const t = harness({
      subscribe_device_topics: () => {
        throw new Error('Device not connected');
      },
    });
    t.tracker.start();
    const entrySubscribes = () =>
      t.calls('subscribe_device_topics').filter((a) => (a.topics as string[]).includes('Corvane/IP'));
    await advance(8_999);
    expect(entrySubscribes()).toHaveLength(9);
    await advance(30_000);
    expect(entrySubscribes()).toHaveLength(10);
    expect(entrySubscribes()[0]).toEqual({ deviceId: 'd1', topics: ENTRY_TOPICS, owner: ENTRY_OWNER });
    expect(t.calls('get_topic_values')).toEqual([]);
    t.tracker.stop();
  });

  it('reads again every second, ten times, while neither release nor login record is cached', async () => {
    const t = harness();
    t.tracker.start();
    await advance(199);
    expect(t.calls('get_topic_values')).toHaveLength(0);
    await advance(1);
    expect(t.calls('get_topic_values')).toHaveLength(1);
    await advance(60_000);
    expect(t.calls('get_topic_values')).toHaveLength(10);
    t.tracker.stop();
  });

  it('stops reading once a release is cached', async () => {
    let values: Values = {};
    const t = harness({ get_topic_values: (args: Args) => cache(values)(args) });
    t.tracker.start();
    await advance(2_500);
    values = { 'Corvane/version/app': '1.3.0' };
    await advance(60_000);
    expect(t.calls('get_topic_values')).toHaveLength(4);
    t.tracker.stop();
  });

  it('after a connect without a known release, passes six times 500 ms apart and tells the page', async () => {
    let values: Values = {};
    const t = harness({ get_topic_values: (args: Args) => cache(values)(args) });
    // The creation passes are over before the unit connects.
    t.tracker.start();
    await advance(20_000);
    const before = t.calls('get_topic_values').length;
    t.events.length = 0;
    t.tracker.setConnected(true);
    expect(t.raised('deviceMetaChanged')).toEqual([{ deviceId: 'd1', version: null, appId: null }]);
    await advance(2_600);
    expect(t.calls('get_topic_values').length - before).toBe(6);
    expect(t.raised('deviceMetaChanged')).toHaveLength(1);

    t.tracker.setConnected(false);
    await advance(5_000);
    const again = t.calls('get_topic_values').length;
    t.events.length = 0;
    t.tracker.setConnected(true);
    await advance(600);
    values = { 'Corvane/version/app': '1.3.1', 'Corvane/version/app/appID': 'rtu' };
    await advance(3_000);
    // The third pass finds both and is the last; the page hears of it.
    expect(t.calls('get_topic_values').length - again).toBe(3);
    expect(t.raised('deviceMetaChanged').at(-1)).toEqual({ deviceId: 'd1', version: '1.3.1', appId: 'rtu' });
    t.tracker.stop();
  });
});

describe('device entry: validation of the saved session', () => {
  // Connected with a username and no role from the unit session or a login record: the
  // connect validates after 1.5 s; a session found valid is asked again by the next pass
  // after the connect, the others by the periodic look (every 5 s, then 300 ms for the
  // unit to answer and 1.5 s) once a rate limit has run out.
  it.each([
    ['valid', false, 3_000],
    ['invalid', true, 6_800],
    ['unavailable', true, 6_800],
    ['recovering', true, 6_800],
    ['rate_limited:90', true, 96_800],
    ['rate_limited', true, 66_800],
  ])('%s: needs sign-in %s, validated again at %i ms', async (answer, needsSignIn, again) => {
    const t = harness({ validate_corvane_auth_session: answer });
    const count = () => t.calls('validate_corvane_auth_session').length;
    t.tracker.start();
    t.tracker.setConnected(true);
    await advance(1_499);
    expect(count()).toBe(0);
    await advance(1);
    expect(t.calls('validate_corvane_auth_session')).toEqual([{ ipAddress: '10.0.0.2' }]);
    expect(t.tracker.view().needsSignIn).toBe(needsSignIn);
    await advance(again - 1_501);
    expect(count()).toBe(1);
    await advance(1);
    expect(count()).toBe(2);
    t.tracker.stop();
  });

  it('takes the role away when the periodic look finds the session invalid', async () => {
    let role: number | null = 3;
    const t = harness({ get_corvane_auth_role: () => role, validate_corvane_auth_session: 'invalid' });
    t.tracker.start();
    t.tracker.setConnected(true);
    await advance(3_000);
    expect(t.tracker.view()).toMatchObject({ role: 3, needsSignIn: false });
    role = null;
    await advance(5_000);
    expect(t.tracker.view()).toMatchObject({ role: null, needsSignIn: true });
    expect(t.raised('roleChanged').at(-1)).toEqual({ deviceId: 'd1', role: null });
    t.tracker.stop();
  });
});

describe('device entry: the USB unit twin', () => {
  const twin = () => {
    localStorage.setItem(OTG_USED_KEY, 'true');
    localStorage.setItem(OTG_MAC_KEY, MAC);
    return harness({
      get_topic_values: (args: Args) =>
        (args.topics as string[]).includes('Corvane/IP')
          ? [['Corvane/IP', JSON.stringify({ mac: MAC.toUpperCase() })]]
          : [
              ['Corvane/version/app', '1.3.0'],
              ['ui/login', LOGIN],
            ],
      get_corvane_auth_role: 2,
    });
  };

  it('needs a new sign-in although the unit answers a role', async () => {
    sessionStorage.setItem('device:d1:userRole', '2');
    const t = twin();
    t.tracker.start();
    t.tracker.setConnected(true);
    await advance(3000);
    expect(t.tracker.view()).toMatchObject({ role: null, needsSignIn: true, unitNickname: null });
    expect(storedRole('d1')).toBeNull();
    expect(t.raised('roleChanged')).toContainEqual({ deviceId: 'd1', role: null });
    expect(t.signIns()).toEqual([]);
    t.tracker.stop();
  });

  it('keeps a network sign-in whose identity check is still due', async () => {
    const release = holdIdentity('d1');
    const t = twin();
    t.tracker.start();
    t.tracker.setConnected(true);
    await advance(3000);
    expect(t.tracker.view()).toMatchObject({ role: 2, needsSignIn: false });
    expect(t.signIns()).toEqual(['User Signed In: Ann Lee']);
    release();
    expect(identityHeld('d1')).toBe(false);
    t.tracker.stop();
  });
});
