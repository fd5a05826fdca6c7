import { describe, expect, it } from 'vitest';
import {
  EMPTY_START_UP_ADMIN,
  bootstrapArguments,
  startUpAdminProblem,
} from '../src/features/sidebar/start-up-admin';
import {
  APP_SESSION_KEY,
  OTG_MAC_KEY,
  OTG_USED_KEY,
  createLinkSequences,
  dialogStart,
  findUsbUnit,
  formerGroupsText,
  movedUnits,
  networkIdentityCheck,
  sameUnitCheck,
  startOfPage,
  storeUsbMac,
  type UsbDeps,
} from '../src/features/sidebar/usb-unit';
import type { GroupRecord } from '../src/lib/groups/records';

const USB_IP = '127.0.0.9';
const MAC = '02:00:00:00:00:0A';

class MemoryStore {
  readonly items = new Map<string, string>();
  constructor(entries: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(entries)) this.items.set(k, v);
  }
  getItem = (key: string) => this.items.get(key) ?? null;
  setItem = (key: string, value: string) => void this.items.set(key, value);
  removeItem = (key: string) => void this.items.delete(key);
}

type Handler = (args: Record<string, unknown>) => unknown;

/** Deps whose commands answer from `handlers` (nothing by default) and which note every call and event. */
function fakeDeps({
  handlers = {},
  local = {},
  session = {},
  wait = () => Promise.resolve(),
}: {
  handlers?: Record<string, Handler>;
  local?: Record<string, string>;
  session?: Record<string, string>;
  wait?: (ms: number) => Promise<void>;
} = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const events: string[] = [];
  const cleared: string[] = [];
  const deps: UsbDeps = {
    invoke: async (command, args = {}) => {
      calls.push([command, args]);
      const handler = handlers[command];
      return handler ? handler(args) : null;
    },
    emitConnection: (id, connected) => events.push(`connection ${id} ${connected}`),
    emitRole: (id, role) => events.push(`role ${id} ${role}`),
    local: new MemoryStore(local),
    session: new MemoryStore(session),
    wait,
    now: () => 1_700_000_000_000,
    clearSessionKeys: (id) => cleared.push(id),
    address: () => USB_IP,
  };
  const commands = () => calls.map(([c, a]) => `${c} ${String(a.deviceId ?? a.ip ?? '')}`.trim());
  return { deps, calls, commands, events, cleared, local: deps.local as MemoryStore };
}

/** "Corvane/IP" answers by unit id. */
const reports =
  (macs: Record<string, string | null>): Handler =>
  (args) => {
    const mac = macs[String(args.deviceId)];
    return mac === undefined ? [] : [['Corvane/IP', mac === null ? '{"ip":"x"}' : JSON.stringify({ mac })]];
  };

const groups: GroupRecord[] = [
  {
    id: 'g-usb',
    name: '__otg_devices__',
    devices: [{ id: 'usb', name: '', ip_address: USB_IP, username: 'admin', password: 'pw' }],
  },
  {
    id: 'g1',
    name: 'Plant',
    devices: [
      { id: 'twin', name: 'Twin', ip_address: '127.0.0.20' },
      { id: 'other', name: 'Other', ip_address: '127.0.0.21' },
    ],
  },
];
const withoutUsb = groups.slice(1);

interface PageStart {
  name: string;
  groups: GroupRecord[];
  local: Record<string, string>;
  session: Record<string, string>;
  commands: string[];
  macLeft: boolean;
}

describe('start of a page', () => {
  const macs = reports({ twin: MAC.toLowerCase(), other: '02:00:00:00:00:0b' });
  it.each<PageStart>([
    {
      name: 'without a USB unit: only the session mark',
      groups: withoutUsb,
      local: { [OTG_MAC_KEY]: MAC, [OTG_USED_KEY]: 'true' },
      session: {},
      commands: [],
      macLeft: true,
    },
    {
      name: 'a later page of the session: the USB session ends, the network twin stays',
      groups,
      local: { [OTG_MAC_KEY]: MAC, [OTG_USED_KEY]: 'true' },
      session: { [APP_SESSION_KEY]: '1' },
      commands: ['disconnect_device usb', `corvane_auth_sign_out ${USB_IP}`],
      macLeft: false,
    },
    {
      name: 'a new session after USB use: the network twin needs a new sign-in too',
      groups,
      local: { [OTG_MAC_KEY]: MAC, [OTG_USED_KEY]: 'true' },
      session: {},
      commands: [
        'disconnect_device usb',
        `corvane_auth_sign_out ${USB_IP}`,
        'get_topic_values twin',
        'disconnect_device twin',
        'corvane_auth_sign_out 127.0.0.20',
        'get_topic_values other',
      ],
      macLeft: false,
    },
    {
      name: 'a new session without the USB flag: the network units stay',
      groups,
      local: { [OTG_MAC_KEY]: MAC },
      session: {},
      commands: ['disconnect_device usb', `corvane_auth_sign_out ${USB_IP}`],
      macLeft: false,
    },
  ])('$name', async (c) => {
    const fake = fakeDeps({ handlers: { get_topic_values: macs }, local: c.local, session: c.session });
    await startOfPage(fake.deps, c.groups);
    expect(fake.commands()).toEqual(c.commands);
    expect(fake.deps.session.getItem(APP_SESSION_KEY)).toBe(c.session[APP_SESSION_KEY] ?? '1700000000000');
    expect(fake.local.getItem(OTG_MAC_KEY) !== null).toBe(c.macLeft);
  });

  it('stops quietly at a failed disconnect, keeping the MAC and the session keys', async () => {
    const fake = fakeDeps({
      handlers: { disconnect_device: () => Promise.reject(new Error('no')) },
      local: { [OTG_MAC_KEY]: MAC },
    });
    await expect(startOfPage(fake.deps, groups)).resolves.toBeUndefined();
    expect(fake.cleared).toEqual([]);
    expect(fake.local.getItem(OTG_MAC_KEY)).toBe(MAC);
  });
});

describe('the USB link coming online', () => {
  const usbUnit = () => findUsbUnit(groups, USB_IP);
  const link = (fake: ReturnType<typeof fakeDeps>, flags: boolean[] = []) =>
    createLinkSequences(fake.deps, { unit: usbUnit, setOnline: (v) => flags.push(v), closeDialog: () => {} });

  it('reconnects the unit used last time and keeps its MAC', async () => {
    const fake = fakeDeps({
      handlers: { get_topic_values: reports({ usb: MAC }) },
      local: { [OTG_USED_KEY]: 'true' },
    });
    await link(fake).online();
    expect(fake.calls[0]).toEqual([
      'connect_device_command',
      { device: groups[0].devices[0], broker: USB_IP, port: 8883 },
    ]);
    expect(fake.local.getItem(OTG_MAC_KEY)).toBe(MAC);
    expect(fake.events).toEqual(['connection usb true']);
  });

  it('wipes the saved login when another unit is on the cable', async () => {
    const fake = fakeDeps({
      handlers: { get_topic_values: reports({ usb: '02:00:00:00:00:ff' }) },
      local: { [OTG_USED_KEY]: 'true', [OTG_MAC_KEY]: MAC },
    });
    await link(fake).online();
    const update = fake.calls.find(([c]) => c === 'update_device')?.[1];
    expect(update).toMatchObject({
      groupId: 'g-usb',
      deviceId: 'usb',
      ipAddress: USB_IP,
      username: '',
      password: '',
    });
    expect(fake.commands().at(-1)).toBe('disconnect_device usb');
    expect([...fake.local.items.keys()]).toEqual([]);
    expect(fake.cleared).toEqual(['usb']);
    expect(fake.events).toEqual(['role usb null', 'connection usb false']);
  });

  it.each([
    ['no identity value', {}],
    ['no MAC in it', { usb: null }],
  ])('disconnects when the unit reports %s', async (_name, macs) => {
    const fake = fakeDeps({
      handlers: { get_topic_values: reports(macs) },
      local: { [OTG_USED_KEY]: 'true', [OTG_MAC_KEY]: MAC },
    });
    await link(fake).online();
    expect(fake.commands().at(-1)).toBe('disconnect_device usb');
    expect(fake.local.getItem(OTG_MAC_KEY)).toBe(MAC);
    expect(fake.events).toEqual([]);
  });

  it.each([
    ['the unit was not used over USB last time', {}, groups],
    ['no unit is saved for the cable', { [OTG_USED_KEY]: 'true' }, withoutUsb],
  ])('only marks the link online when %s', async (_name, local, saved) => {
    const fake = fakeDeps({ local });
    const flags: boolean[] = [];
    await createLinkSequences(fake.deps, {
      unit: () => findUsbUnit(saved, USB_IP),
      setOnline: (v) => flags.push(v),
      closeDialog: () => {},
    }).online();
    expect(flags).toEqual([true]);
    expect(fake.calls).toEqual([]);
  });

  it('stops the reconnect when the cable goes again, and ends disconnected', async () => {
    let settle = () => {};
    const fake = fakeDeps({
      handlers: { get_topic_values: reports({ usb: MAC }) },
      local: { [OTG_USED_KEY]: 'true' },
      wait: () => new Promise<void>((resolve) => (settle = resolve)),
    });
    const flags: boolean[] = [];
    let closed = 0;
    const sequences = createLinkSequences(fake.deps, {
      unit: usbUnit,
      setOnline: (v) => flags.push(v),
      closeDialog: () => closed++,
    });
    const online = sequences.online();
    await Promise.resolve();
    await Promise.resolve();
    const offline = sequences.offline();
    settle();
    await Promise.all([online, offline]);
    expect(fake.commands()).toEqual(['connect_device_command', 'disconnect_device usb']);
    expect(flags).toEqual([true, false]);
    expect(closed).toBe(1);
    expect(fake.events).toEqual(['connection usb false']);
    expect(fake.local.getItem(OTG_MAC_KEY)).toBeNull();
  });
});

describe('sign-in over USB', () => {
  it.each([
    ['stores the MAC and reports the unit connected', { usb: MAC }, MAC, ['connection usb true']],
    ['stores nothing without a MAC', { usb: null }, null, []],
  ])('%s', async (_name, macs, stored, events) => {
    const fake = fakeDeps({ handlers: { get_topic_values: reports(macs) } });
    await storeUsbMac(fake.deps, 'usb');
    expect(fake.local.getItem(OTG_MAC_KEY)).toBe(stored);
    expect(fake.events).toEqual(events);
  });
});

describe('network identity check', () => {
  const usb = findUsbUnit(groups, USB_IP);
  it.each([
    {
      name: 'the same unit while USB is connected: the USB session ends',
      mac: MAC.toLowerCase(),
      usbConnected: true,
      commands: ['get_topic_values twin', 'disconnect_device usb', `corvane_auth_sign_out ${USB_IP}`],
      keysLeft: [],
      events: ['connection usb false'],
    },
    {
      name: 'the same unit with USB idle: only the marks go',
      mac: MAC,
      usbConnected: false,
      commands: ['get_topic_values twin'],
      keysLeft: [],
      events: [],
    },
    {
      name: 'another unit: nothing changes',
      mac: '02:00:00:00:00:0b',
      usbConnected: true,
      commands: ['get_topic_values twin'],
      keysLeft: [OTG_MAC_KEY, OTG_USED_KEY],
      events: [],
    },
  ])('$name', async (c) => {
    const fake = fakeDeps({
      handlers: { get_topic_values: reports({ twin: c.mac }) },
      local: { [OTG_MAC_KEY]: MAC, [OTG_USED_KEY]: 'true' },
    });
    await networkIdentityCheck(fake.deps, 'twin', { unit: usb, connected: () => c.usbConnected });
    expect(fake.commands()).toEqual(c.commands);
    expect([...fake.local.items.keys()]).toEqual(c.keysLeft);
    expect(fake.events).toEqual(c.events);
  });
});

describe('same-unit check of a network entry', () => {
  const marks = { [OTG_MAC_KEY]: MAC, [OTG_USED_KEY]: 'true' };
  it.each([
    ['the unit last used over USB', 'twin', '127.0.0.20', marks, true],
    ['another unit', 'other', '127.0.0.21', marks, false],
    ['the USB entry itself', 'usb', USB_IP, marks, false],
    ['no USB use last time', 'twin', '127.0.0.20', { [OTG_MAC_KEY]: MAC }, false],
    ['no stored MAC', 'twin', '127.0.0.20', { [OTG_USED_KEY]: 'true' }, false],
  ])('%s: %s', async (_name, id, address, local, expected) => {
    const fake = fakeDeps({
      handlers: { get_topic_values: reports({ twin: MAC, other: '02:00:00:00:00:0b', usb: MAC }) },
      local,
    });
    expect(await sameUnitCheck(fake.deps, id, address)).toBe(expected);
  });

  it('is false when the cache cannot be read', async () => {
    const fake = fakeDeps({
      handlers: { get_topic_values: () => Promise.reject(new Error('gone')) },
      local: marks,
    });
    expect(await sameUnitCheck(fake.deps, 'twin', '127.0.0.20')).toBe(false);
  });
});

describe('how the USB sign-in dialog starts', () => {
  it.each([
    [{ hasUsers: false, isSoloStartupAdmin: false }, 'start-up-admin', false],
    [{ hasUsers: true, isSoloStartupAdmin: true }, 'sign-in', true],
    [{ hasUsers: null, isSoloStartupAdmin: false }, 'sign-in', false],
    [null, 'sign-in', false],
  ])('%j gives the %s form', (answer, form, startupMode) =>
    expect(dialogStart(answer)).toEqual({ form, startupMode }),
  );
});

describe('migration notice', () => {
  it('collects each device name with its former groups', () => {
    const moved = movedUnits([
      { device_name: ' Roof ', former_group_name: 'North' },
      { device_name: 'Roof', former_group_name: 'South' },
      { device_name: '', former_group_name: 'Lab' },
      'junk',
    ]);
    expect(moved).toEqual([
      { name: 'Roof', formerGroups: ['North', 'South'] },
      { name: 'OTG Device', formerGroups: ['Lab'] },
    ]);
    expect(moved.map(formerGroupsText)).toEqual(['from group: 2 groups (North, South)', 'from group: Lab']);
  });

  it('is empty for an answer that is not a list', () => expect(movedUnits({ moved: 1 })).toEqual([]));
});

describe('Start Up Admin form', () => {
  const valid = {
    ...EMPTY_START_UP_ADMIN,
    firstName: 'Ada',
    lastName: ' Lovelace ',
    username: ' ada ',
    password: 'pass1',
    confirmation: 'pass1',
  };
  it.each([
    [{ firstName: '  ' }, 'First name is required'],
    [{ lastName: '' }, 'Last name is required'],
    [{ username: ' ' }, 'Username is required'],
    [{ password: 'a b c', confirmation: 'a b c' }, 'Password must be 4-64 characters with no spaces'],
    [{ password: 'abc', confirmation: 'abc' }, 'Password must be 4-64 characters with no spaces'],
    [{ password: 'abcd', confirmation: 'abcd' }, null],
    [{ password: 'x'.repeat(64), confirmation: 'x'.repeat(64) }, null],
    [
      { password: 'x'.repeat(65), confirmation: 'x'.repeat(65) },
      'Password must be 4-64 characters with no spaces',
    ],
    [{ pin: '1234567', pinConfirmation: '1234567' }, 'PIN must be exactly 6 digits'],
    [{ confirmation: 'pass2' }, 'Passwords must match'],
    [{ pinConfirmation: '123456' }, 'PIN must be exactly 6 digits'],
    [{ pin: '12345', pinConfirmation: '12345' }, 'PIN must be exactly 6 digits'],
    [{ pin: '123456', pinConfirmation: '654321' }, 'PINs must match'],
    [{ pin: '123456', pinConfirmation: '123456' }, null],
    [{}, null],
  ])('%j gives %s', (patch, problem) => expect(startUpAdminProblem({ ...valid, ...patch })).toBe(problem));

  it('sends the names and username trimmed as the agent takes them, and no PIN as null', () => {
    expect(bootstrapArguments(valid)).toEqual({
      username: 'ada',
      firstName: 'Ada',
      lastName: 'Lovelace',
      password: 'pass1',
      pin: null,
    });
  });
});
