import { readRole } from '../units/roles';

// What the user interface keeps about a unit in browser storage: version, application
// id and the signed-in role for this session; the nickname across restarts.

export const METADATA_TOPICS = {
  version: 'Corvane/version/app',
  appId: 'Corvane/version/app/appID',
  login: 'ui/login',
  nickname: 'ui/deviceNickname',
} as const;

export const METADATA_TOPIC_LIST = [
  METADATA_TOPICS.version,
  METADATA_TOPICS.appId,
  METADATA_TOPICS.login,
  METADATA_TOPICS.nickname,
];

export const versionKey = (id: string) => `device:${id}:version`;
export const appIdKey = (id: string) => `device:${id}:appId`;
export const userRoleKey = (id: string) => `device:${id}:userRole`;
export const nicknameKey = (id: string) => `device:${id}:nickname`;

function safeGet(storage: Storage | undefined, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function safeSet(storage: Storage | undefined, key: string, value: string | null) {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // Storage full or blocked: the metadata is fetched again next time.
  }
}

const session = () => (typeof sessionStorage === 'undefined' ? undefined : sessionStorage);
const local = () => (typeof localStorage === 'undefined' ? undefined : localStorage);

/** A nickname worth showing: trimmed, and not the texts a missing value turns into. */
export function usableNickname(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  return text === '' || text === 'null' || text === 'undefined' ? null : text;
}

export const storedVersion = (id: string) => safeGet(session(), versionKey(id));
export const storedAppId = (id: string) => safeGet(session(), appIdKey(id));
export const storedNickname = (id: string) => usableNickname(safeGet(local(), nicknameKey(id)));

/** The names saved with a unit record. */
export interface NamedDevice {
  id: string;
  name?: unknown;
  last_known_name?: unknown;
  last_known_nickname?: unknown;
}

/**
 * A unit's name wherever the console shows it: the nickname stored for it (the unit's own
 * nickname, which its side-bar entry keeps in step), else the names saved with the record,
 * else "Untitled" and its position among all units.
 */
export const unitDisplayName = (device: NamedDevice, position: number) =>
  storedNickname(device.id) ??
  usableNickname(device.last_known_nickname) ??
  usableNickname(device.last_known_name) ??
  usableNickname(device.name) ??
  `Untitled ${position + 1}`;

/** A unit's position among the units of all groups (its last one when listed twice). */
export const unitPosition = (groups: readonly { devices: readonly { id: string }[] }[], id: string) =>
  Math.max(0, groups.flatMap((g) => g.devices.map((d) => d.id)).lastIndexOf(id));

/** The signed-in role as stored (0 highest to 5), or null when missing or not a number. */
export const storedRole = (id: string): number | null => readRole(safeGet(session(), userRoleKey(id)));

export const storeVersion = (id: string, v: string) => safeSet(session(), versionKey(id), v);
export const storeAppId = (id: string, v: string) => safeSet(session(), appIdKey(id), v);
export const storeRole = (id: string, role: number | null) =>
  safeSet(session(), userRoleKey(id), role === null ? null : String(role));
export function storeNickname(id: string, v: string | null) {
  safeSet(local(), nicknameKey(id), v);
  noteNicknameWritten(id);
}

// Storage tells every other window of a write but not the window that wrote: a write here
// is announced by this notice, so a window follows a nickname without reading it on a timer.
const ownNicknameWrites = typeof EventTarget === 'undefined' ? null : new EventTarget();
const NICKNAME_WRITTEN = 'nickname-written';

function noteNicknameWritten(id: string) {
  ownNicknameWrites?.dispatchEvent(new CustomEvent(NICKNAME_WRITTEN, { detail: id }));
}

/** Calls `listener` whenever the nickname stored for the unit may have changed, in any window. */
export function subscribeStoredNickname(id: string, listener: () => void): () => void {
  if (typeof window === 'undefined' || !ownNicknameWrites) return () => {};
  const key = nicknameKey(id);
  // A null key is storage cleared as a whole.
  const fromOther = (e: StorageEvent) => (e.key === null || e.key === key) && listener();
  const fromHere = (e: Event) => (e as CustomEvent<string>).detail === id && listener();
  window.addEventListener('storage', fromOther);
  ownNicknameWrites.addEventListener(NICKNAME_WRITTEN, fromHere);
  return () => {
    window.removeEventListener('storage', fromOther);
    ownNicknameWrites.removeEventListener(NICKNAME_WRITTEN, fromHere);
  };
}

/** A disconnected unit's release is no longer known: it may be updated before it is back. */
export function forgetRelease(id: string) {
  for (const key of [versionKey(id), appIdKey(id)]) safeSet(session(), key, null);
}

export function clearDeviceMetadata(id: string, withNickname = false) {
  for (const key of [versionKey(id), appIdKey(id), userRoleKey(id)]) safeSet(session(), key, null);
  if (withNickname) storeNickname(id, null);
}
