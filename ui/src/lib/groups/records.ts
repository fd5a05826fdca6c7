// The saved groups and units as `get_groups` answers them.

export interface DeviceRecord {
  id: string;
  name: string;
  ip_address: string;
  username?: string;
  password?: string;
  temperature_unit?: string | null;
  last_known_name?: string | null;
  last_known_nickname?: string | null;
  [key: string]: unknown;
}

export interface GroupRecord {
  id: string;
  name: string;
  devices: DeviceRecord[];
  is_favorite?: boolean;
  [key: string]: unknown;
}

/** The special group of the directly attached unit, not one of the user's groups. */
export const OTG_GROUP_NAME = '__otg_devices__';

/** The group id the selection uses for that group. */
export const OTG_GROUP_ID = 'otg';

export function readGroups(answer: unknown): GroupRecord[] {
  const data = typeof answer === 'string' ? JSON.parse(answer) : answer;
  const groups = (data as { groups?: unknown } | null)?.groups;
  if (!Array.isArray(groups)) return [];
  return groups
    .filter((g): g is GroupRecord => typeof g === 'object' && g !== null)
    .map((g) => ({ ...g, devices: Array.isArray(g.devices) ? g.devices : [] }));
}

/** The text of an error value: a text, an Error's message, an object's message. */
export function errorMessage(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error) return error;
  if (error instanceof Error && error.message) return error.message;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' && message ? message : fallback;
}

export const IPV4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;

/** Moves a unit within or between groups; a position past the old place counts one less. */
export function moveDeviceInGroups(
  groups: readonly GroupRecord[],
  deviceId: string,
  toGroupId: string,
  position?: number | null,
): GroupRecord[] {
  const from = groups.find((g) => g.devices.some((d) => d.id === deviceId));
  const target = groups.find((g) => g.id === toGroupId);
  if (!from || !target) return [...groups];
  const oldIndex = from.devices.findIndex((d) => d.id === deviceId);
  const device = from.devices[oldIndex];
  const next = groups.map((g) => ({ ...g, devices: g.devices.filter((d) => d.id !== deviceId) }));
  const into = next.find((g) => g.id === toGroupId)!;
  let index = position ?? into.devices.length;
  if (from.id === toGroupId && position !== undefined && position !== null && position > oldIndex) index -= 1;
  index = Math.max(0, Math.min(index, into.devices.length));
  into.devices.splice(index, 0, device);
  return next;
}
