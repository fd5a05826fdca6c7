import { corvaneAuth } from '../auth/corvane-auth';
import { getLocalIp, publishDeviceTopic, type PublishArgs } from '../devices/device-commands';
import { storedRole, storedVersion } from '../devices/metadata';
import { fetchGroups } from '../groups/groups-commands';
import type { DeviceRecord } from '../groups/records';
import { UI_RELEASE } from '../release';
import { roleLabel } from '../units/roles';
import { isVersionBelow, parseVersion } from '../units/version';

// Change records: what the console tells a unit it changed, and who changed it from
// where. A unit from 1.2 on applies a write only as a record on "chg/i/config" and
// keeps it in its audit log; sign-ins, password resets and account actions are
// recorded the same way with an empty topic.

export const CHANGE_RECORD_TOPIC = 'chg/i/config';
const TAG = '[auditLog]';

export interface ChangeRecord {
  changes: { topic: string; payload: string; ptName: string }[];
  source: { client: string; version: string; clientAddress: string; user: string; userRank: string };
}

export interface RecordOptions {
  ptName?: string;
  deviceIp?: string | null;
  username?: string | null;
  /** The role whose label the record carries; the session's role when absent. */
  role?: number | null;
}

export interface SignInNames {
  firstName?: unknown;
  lastName?: unknown;
  role?: number | null;
}

export interface AuditLogDeps {
  publish: (args: PublishArgs) => Promise<void>;
  localIp: (targetIp: string | null) => Promise<unknown>;
  devices: () => Promise<DeviceRecord[]>;
  user: (
    ip: string,
    userId: string,
  ) => Promise<{ username: string; firstName: unknown; lastName: unknown } | null>;
  sessionRole: (deviceId: string) => number | null;
  sessionVersion: (deviceId: string) => string | null;
}

/** Topics whose writes are never recorded: the records themselves and the login data. */
export const isUnrecordedTopic = (topic: string) => topic.startsWith('ui/login') || topic.startsWith('chg/');

const fullName = (first: unknown, last: unknown) =>
  [first, last]
    .map((part) => (typeof part === 'string' ? part : ''))
    .join(' ')
    .trim();

export function createAuditLog(deps: AuditLogDeps) {
  let localAddress: string | null = null;
  const signedIn = new Set<string>();
  const signingIn = new Set<string>();
  const queued = new Map<string, string[]>();

  async function clientAddress(target: string | null): Promise<string> {
    if (localAddress) return localAddress;
    try {
      const answer = await deps.localIp(target);
      if (typeof answer === 'string' && answer !== '' && answer !== 'unknown') {
        localAddress = answer;
        return answer;
      }
    } catch {
      // Recorded as unknown; the next record asks again.
    }
    return 'unknown';
  }

  async function deviceUsername(deviceId: string): Promise<string> {
    try {
      const device = (await deps.devices()).find((d) => d.id === deviceId);
      return typeof device?.username === 'string' ? device.username : '';
    } catch {
      return '';
    }
  }

  /** Builds and publishes one record; true when the unit's broker took it. */
  async function sendAuditLog(
    deviceId: string,
    topic: string,
    payload: string,
    options: RecordOptions = {},
  ): Promise<boolean> {
    if (isUnrecordedTopic(topic)) return false;
    const address = await clientAddress(options.deviceIp ?? null);
    const user = options.username || (await deviceUsername(deviceId));
    const role = options.role ?? deps.sessionRole(deviceId);
    const record: ChangeRecord = {
      changes: [{ topic, payload, ptName: options.ptName ?? '' }],
      source: {
        client: 'Korbethimal',
        version: UI_RELEASE,
        clientAddress: address,
        user,
        userRank: roleLabel(role),
      },
    };
    try {
      await deps.publish({
        deviceId,
        topic: CHANGE_RECORD_TOPIC,
        payload: JSON.stringify(record),
        qos: 1,
        retain: false,
      });
      return true;
    } catch (error) {
      console.error(`${TAG} publish failed`, error);
      return false;
    }
  }

  /** A record of an action that changes no topic; units before 1.2 keep no such log. */
  async function sendActionRecord(deviceId: string, ptName: string, address?: string | null) {
    if (!deviceId) return false;
    if (isVersionBelow(deps.sessionVersion(deviceId), 1, 2)) return false;
    return sendAuditLog(deviceId, '', '', { ptName, deviceIp: address ?? null });
  }

  async function recordUserAction(address: string, action: string, userId: string) {
    const ip = address.trim();
    let name = userId;
    try {
      const user = await deps.user(ip, userId);
      if (user) name = fullName(user.firstName, user.lastName) || user.username || userId;
    } catch {
      // The given id names the user.
    }
    const ptName = name ? `${action}: ${name}` : action;
    let device: DeviceRecord | undefined;
    try {
      device = (await deps.devices()).find((d) => String(d.ip_address ?? '').trim() === ip);
    } catch {
      device = undefined;
    }
    if (!device) {
      // Sent just before the next sign-in record for this address.
      queued.set(ip, [...(queued.get(ip) ?? []), ptName]);
      return false;
    }
    return sendActionRecord(device.id, ptName, ip);
  }

  async function recordSignIn(
    deviceId: string,
    username: string,
    names: SignInNames,
    address: string,
    versionText: string | null | undefined,
  ) {
    if (!deviceId || signedIn.has(deviceId) || signingIn.has(deviceId)) return false;
    const version = parseVersion(versionText);
    if (!version || version.major * 1000 + version.minor < 1002) return false;
    signingIn.add(deviceId);
    try {
      const ip = address.trim();
      const waiting = queued.get(ip) ?? [];
      queued.delete(ip);
      for (const ptName of waiting) await sendActionRecord(deviceId, ptName, ip);
      const name = fullName(names.firstName, names.lastName) || username;
      const sent = await sendAuditLog(deviceId, '', '', {
        ptName: `User Signed In: ${name}`,
        deviceIp: ip,
        username,
        role: names.role ?? null,
      });
      if (sent) signedIn.add(deviceId);
      else console.warn(`${TAG} login audit publish failed, will retry on next opportunity`);
      return sent;
    } finally {
      signingIn.delete(deviceId);
    }
  }

  async function recordSignInFetchingNames(
    deviceId: string,
    username: string,
    address: string,
    versionText: string | null | undefined,
  ) {
    if (!username || signedIn.has(deviceId)) return false;
    let names: SignInNames = {};
    try {
      const user = await deps.user(address.trim(), username);
      if (user) names = { firstName: user.firstName, lastName: user.lastName };
    } catch {
      // Signed in under the username alone.
    }
    return recordSignIn(deviceId, username, names, address, versionText);
  }

  return {
    sendAuditLog,
    sendActionRecord,
    recordUserAction,
    recordSignIn,
    recordSignInFetchingNames,
    resetLocalAddress: () => {
      localAddress = null;
    },
  };
}

export type AuditLog = ReturnType<typeof createAuditLog>;

/** The page's change-record publisher. */
export const auditLog: AuditLog = createAuditLog({
  publish: publishDeviceTopic,
  localIp: getLocalIp,
  devices: async () => (await fetchGroups()).flatMap((g) => g.devices),
  user: (ip, userId) => corvaneAuth.getUser(ip, userId),
  sessionRole: storedRole,
  sessionVersion: storedVersion,
});
