import { OTG_GROUP_NAME, type DeviceRecord, type GroupRecord } from '../../lib/groups/records';

// What the page does with the unit on the USB cable, free of React so that each decision
// can be tested on its own: the clean-up at the start of a page, the reconnect when the
// cable comes back, the end of the USB session when the same unit is signed in to over
// the network, and the reading of the MAC address by which both are recognised.
//
// A MAC is trusted only within one run: the start of every page removes it again.

export const OTG_MAC_KEY = 'otg-device:mac';
export const OTG_USED_KEY = 'otg-was-used-last-session';
export const APP_SESSION_KEY = 'app-session-id';
export const IP_TOPIC = 'Corvane/IP';
export const USB_BROKER_PORT = 8883;
/** How long a unit gets to publish its retained values after connecting. */
export const SETTLE_MS = 1000;
/** How long after a network sign-in the unit's identity is checked. */
export const IDENTITY_CHECK_DELAY_MS = 2000;

type KeyStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

export interface UsbDeps {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  emitConnection: (deviceId: string, connected: boolean) => void;
  emitRole: (deviceId: string, role: number | null) => void;
  local: KeyStore;
  session: KeyStore;
  wait: (ms: number) => Promise<void>;
  now: () => number;
  /** Removes the unit's session keys (version, application id, role). */
  clearSessionKeys: (deviceId: string) => void;
  /** The USB unit's fixed address. */
  address: () => string;
}

export interface UsbUnit {
  groupId: string;
  device: DeviceRecord;
}

const trimmed = (address: unknown) => String(address ?? '').trim();

/** The "mac" member of a "Corvane/IP" value (JSON text or object), lower case; null without one. */
export function macOf(value: unknown): string | null {
  return reportedMac(value)?.toLowerCase() ?? null;
}

/** The MAC text as the unit reported it, or null. */
function reportedMac(value: unknown): string | null {
  try {
    const record = (typeof value === 'string' ? JSON.parse(value) : value) as { mac?: unknown } | null;
    return typeof record?.mac === 'string' && record.mac ? record.mac : null;
  } catch {
    return null;
  }
}

/** The unit of the hidden group at the fixed address, with its group. */
export function findUsbUnit(groups: readonly GroupRecord[], address: string): UsbUnit | null {
  const hidden = groups.find((g) => g.name === OTG_GROUP_NAME);
  const device = hidden?.devices.find((d) => trimmed(d.ip_address) === address);
  return hidden && device ? { groupId: hidden.id, device } : null;
}

/** The cached "Corvane/IP" value of a unit; undefined when the cache has none. Errors pass. */
export async function ipValue(deps: UsbDeps, deviceId: string): Promise<unknown> {
  const answer = await deps.invoke('get_topic_values', { deviceId, topics: [IP_TOPIC] });
  const pair = (Array.isArray(answer) ? answer : []).find(
    (p): p is [unknown, unknown] => Array.isArray(p) && p[0] === IP_TOPIC,
  );
  const value = pair?.[1];
  return value === null || value === undefined || value === '' ? undefined : value;
}

const sameMac = (a: string | null, b: string | null) => !!a && !!b && a.toLowerCase() === b.toLowerCase();

async function signOut(deps: UsbDeps, address: string) {
  await deps.invoke('corvane_auth_sign_out', { ip: address }).catch(() => undefined);
}

/** Ends a unit's connection and its unit session; a failed disconnect passes. */
async function endSession(deps: UsbDeps, device: DeviceRecord) {
  await deps.invoke('disconnect_device', { deviceId: device.id });
  await signOut(deps, trimmed(device.ip_address));
  deps.clearSessionKeys(device.id);
}

/**
 * Run once per page as soon as the groups have first loaded: no unit keeps a USB session
 * from before, and in a new application session the network entries of the unit last
 * used over USB need a new sign-in. Failures end the steps quietly.
 */
export async function startOfPage(deps: UsbDeps, groups: readonly GroupRecord[]): Promise<void> {
  const newSession = !deps.session.getItem(APP_SESSION_KEY);
  if (newSession) deps.session.setItem(APP_SESSION_KEY, String(deps.now()));
  const usb = findUsbUnit(groups, deps.address());
  if (!usb) return;
  try {
    const mac = deps.local.getItem(OTG_MAC_KEY);
    const used = deps.local.getItem(OTG_USED_KEY) === 'true';
    await endSession(deps, usb.device);
    if (newSession && mac && used) {
      const network = groups.filter((g) => g.name !== OTG_GROUP_NAME).flatMap((g) => g.devices);
      for (const device of network)
        if (sameMac(reportedMac(await ipValue(deps, device.id)), mac)) await endSession(deps, device);
    }
    deps.local.removeItem(OTG_MAC_KEY);
  } catch {
    // The next page start tries again.
  }
}

export interface LinkView {
  /** The hidden group's unit as the groups are now. */
  unit: () => UsbUnit | null;
  setOnline: (online: boolean) => void;
  closeDialog: () => void;
}

/**
 * The online and offline events of the USB link. Each event takes a new number; the work
 * of an older event stops when it finds a newer one, so a quick unplug ends disconnected.
 */
export function createLinkSequences(deps: UsbDeps, view: LinkView) {
  let sequence = 0;
  let offlineWork: Promise<void> = Promise.resolve();
  let reconnectWork: Promise<void> = Promise.resolve();

  async function reconnect(number: number, { groupId, device }: UsbUnit) {
    const stale = () => number !== sequence;
    const address = deps.address();
    try {
      await deps.invoke('connect_device_command', { device, broker: address, port: USB_BROKER_PORT });
      await deps.wait(SETTLE_MS);
      if (stale()) return;
      const value = await ipValue(deps, device.id);
      if (stale()) return;
      if (value === undefined) throw new Error('Unable to verify OTG device identity');
      const mac = reportedMac(value);
      if (!mac) throw new Error('OTG device did not report a MAC address');
      const stored = deps.local.getItem(OTG_MAC_KEY);
      if (stored && !sameMac(stored, mac)) {
        // Another unit is on the cable: it must not inherit the saved login. The keys go
        // first so that nothing reconnects with it should the record update fail.
        deps.local.removeItem(OTG_MAC_KEY);
        deps.local.removeItem(OTG_USED_KEY);
        deps.clearSessionKeys(device.id);
        await deps.invoke('update_device', {
          groupId,
          deviceId: device.id,
          name: device.name,
          ipAddress: address,
          username: '',
          password: '',
          temperatureUnit: device.temperature_unit ?? null,
        });
        await deps.invoke('disconnect_device', { deviceId: device.id });
        deps.emitRole(device.id, null);
        deps.emitConnection(device.id, false);
        return;
      }
      deps.local.setItem(OTG_MAC_KEY, mac);
      deps.emitConnection(device.id, true);
    } catch (error) {
      console.warn('[OTG] Reconnect failed:', error instanceof Error ? error.message : error);
      await deps.invoke('disconnect_device', { deviceId: device.id }).catch(() => undefined);
    }
  }

  async function online(): Promise<void> {
    const number = ++sequence;
    await offlineWork;
    if (number !== sequence) return;
    view.setOnline(true);
    const usb = view.unit();
    if (!usb || deps.local.getItem(OTG_USED_KEY) !== 'true') return;
    if (!trimmed(usb.device.username) || !usb.device.password) return;
    reconnectWork = reconnect(number, usb);
    await reconnectWork;
  }

  async function offline(): Promise<void> {
    ++sequence;
    view.setOnline(false);
    view.closeDialog();
    offlineWork = (async () => {
      await reconnectWork;
      const usb = view.unit();
      if (!usb) return;
      await deps.invoke('disconnect_device', { deviceId: usb.device.id }).catch(() => undefined);
      deps.emitConnection(usb.device.id, false);
    })();
    await offlineWork;
  }

  return { online, offline };
}

/**
 * After a sign-in over USB: once the unit has published, its MAC is stored and the unit
 * reported connected. Failures are ignored; true when a MAC was stored.
 */
export async function storeUsbMac(deps: UsbDeps, deviceId: string): Promise<boolean> {
  try {
    await deps.wait(SETTLE_MS);
    const mac = reportedMac(await ipValue(deps, deviceId));
    if (!mac) return false;
    deps.local.setItem(OTG_MAC_KEY, mac);
    deps.emitConnection(deviceId, true);
    return true;
  } catch {
    return false;
  }
}

/**
 * After a network sign-in: when the unit is the one last used over USB, the USB session
 * ends, so that one unit is never used both ways. Failures are ignored.
 */
export async function networkIdentityCheck(
  deps: UsbDeps,
  deviceId: string,
  usb: { unit: UsbUnit | null; connected: (deviceId: string) => boolean },
): Promise<void> {
  try {
    const stored = deps.local.getItem(OTG_MAC_KEY);
    if (!stored || !sameMac(reportedMac(await ipValue(deps, deviceId)), stored)) return;
    deps.local.removeItem(OTG_USED_KEY);
    deps.local.removeItem(OTG_MAC_KEY);
    const unit = usb.unit?.device;
    if (!unit || !usb.connected(unit.id)) return;
    await deps.invoke('disconnect_device', { deviceId: unit.id });
    await signOut(deps, deps.address());
    deps.clearSessionKeys(unit.id);
    deps.emitConnection(unit.id, false);
  } catch {
    // The USB session stays; the next sign-in checks again.
  }
}

/** Whether a network entry is the unit last used over USB, so that it needs a new sign-in. */
export async function sameUnitCheck(deps: UsbDeps, deviceId: string, address: string): Promise<boolean> {
  if (trimmed(address) === deps.address() || deps.local.getItem(OTG_USED_KEY) !== 'true') return false;
  try {
    return sameMac(reportedMac(await ipValue(deps, deviceId)), deps.local.getItem(OTG_MAC_KEY));
  } catch {
    return false;
  }
}

/** How the USB sign-in dialog starts, from `corvane_auth_otg_setup_state`. */
export function dialogStart(answer: unknown): { form: 'sign-in' | 'start-up-admin'; startupMode: boolean } {
  const state = (typeof answer === 'object' && answer !== null ? answer : {}) as {
    hasUsers?: unknown;
    isSoloStartupAdmin?: unknown;
  };
  return {
    form: state.hasUsers === false ? 'start-up-admin' : 'sign-in',
    startupMode: state.isSoloStartupAdmin === true,
  };
}

export interface MovedUnit {
  name: string;
  formerGroups: string[];
}

/** The answer of `check_and_migrate_otg_devices`, one entry per device name. */
export function movedUnits(answer: unknown): MovedUnit[] {
  const entries = new Map<string, string[]>();
  for (const item of Array.isArray(answer) ? answer : []) {
    if (typeof item !== 'object' || item === null) continue;
    const { device_name: name, former_group_name: group } = item as Record<string, unknown>;
    const key = trimmed(name) || 'OTG Device';
    const groups = entries.get(key) ?? [];
    if (typeof group === 'string') groups.push(group);
    entries.set(key, groups);
  }
  return [...entries].map(([name, formerGroups]) => ({ name, formerGroups }));
}

/** "from group: " and the one group, or the count and the names. */
export const formerGroupsText = ({ formerGroups }: MovedUnit) =>
  'from group: ' +
  (formerGroups.length === 1
    ? formerGroups[0]
    : `${formerGroups.length} groups (${formerGroups.join(', ')})`);
