import type { DeviceRecord } from '../groups/records';
import { readRole } from './roles';

// Where the role of the signed-in user on a unit comes from: the unit session the back
// end holds, else the unit's "ui/login" record (keyed by user name, letter case
// ignored). The watcher keeps one unit's role fresh for a page.

export interface LoginEntry {
  role?: unknown;
  firstName?: unknown;
  lastName?: unknown;
}

/** The entry of `username` (letter case ignored) in a "ui/login" record text, or none. */
export function loginRecordEntry(loginText: string | null | undefined, username: unknown): LoginEntry | null {
  if (typeof loginText !== 'string' || loginText === '' || typeof username !== 'string') return null;
  const name = username.trim().toLowerCase();
  if (name === '') return null;
  try {
    const record = JSON.parse(loginText) as unknown;
    if (typeof record !== 'object' || record === null || Array.isArray(record)) return null;
    const entry = Object.entries(record).find(([key]) => key.toLowerCase() === name)?.[1];
    return typeof entry === 'object' && entry !== null ? (entry as LoginEntry) : null;
  } catch {
    return null;
  }
}

/** The role of `username` in a "ui/login" record text, or none. */
export function roleInLoginRecord(loginText: string | null | undefined, username: unknown): number | null {
  const entry = loginRecordEntry(loginText, username);
  return entry && entry.role !== null ? readRole(entry.role) : null;
}

export interface RoleLookupDeps {
  sessionRole: (ipAddress: string) => Promise<unknown>;
}

/** The role as decimal text, or null: the unit session first, then the login record. */
export async function signedInRole(
  deps: RoleLookupDeps,
  ipAddress: string,
  device: Pick<DeviceRecord, 'username'> | null | undefined,
  loginText?: string | null,
): Promise<string | null> {
  try {
    const answer = await deps.sessionRole(ipAddress);
    if (answer !== null && answer !== undefined) return String(answer);
  } catch {
    // No session role: the login record may still know the user.
  }
  const role = roleInLoginRecord(loginText, device?.username);
  return role === null ? null : String(role);
}

export interface RoleWatcherDeps {
  loadDevice: (deviceId: string) => Promise<DeviceRecord | undefined>;
  loginValue: (deviceId: string) => string | null | undefined;
  storedRole: (deviceId: string) => number | null;
  storeRole: (deviceId: string, role: number) => void;
  announce: (deviceId: string, role: number) => void;
  onRole: (role: number | null) => void;
}

export const ROLE_WATCH_PERIOD_MS = 10_000;

/**
 * Checks one unit's role at once and then every period. A unit signed in through its
 * authentication agent has its role in the device record; other units in their
 * login record. A check that finds nothing keeps the last role.
 */
export class RoleWatcher {
  private timer: ReturnType<typeof setInterval> | null = null;
  private role: number | null = null;
  private announced: number | null = null;
  private stopped = false;

  constructor(
    private readonly deps: RoleWatcherDeps,
    private readonly deviceId: string,
    private readonly periodMs = ROLE_WATCH_PERIOD_MS,
  ) {}

  start() {
    this.deps.onRole(null);
    void this.check();
    this.timer = setInterval(() => void this.check(), this.periodMs);
  }

  stop() {
    this.stopped = true;
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  async check(): Promise<void> {
    let device: DeviceRecord | undefined;
    try {
      device = await this.deps.loadDevice(this.deviceId);
    } catch {
      return;
    }
    if (this.stopped || !device) return;
    let role: number | null;
    if (device.auth_mode === 'corvane-auth') {
      role = typeof device.last_validated_role === 'number' ? readRole(device.last_validated_role) : null;
    } else {
      role = roleInLoginRecord(this.deps.loginValue(this.deviceId), device.username);
    }
    if (role !== null) this.adopt(role);
  }

  private adopt(role: number) {
    if (role !== this.role) {
      this.role = role;
      this.deps.onRole(role);
    }
    if (this.deps.storedRole(this.deviceId) !== role) this.deps.storeRole(this.deviceId, role);
    if (role !== this.announced) {
      this.announced = role;
      this.deps.announce(this.deviceId, role);
    }
  }
}
