import type { GroupRecord } from '../../lib/groups/records';
import type { Selection } from '../../hooks/selection';
import { roleFlags } from '../../lib/units/roles';

// The home page's selection path and the group and unit clicks that change it.

export type HomePath = [] | [string] | [string, string];

export const OTG_GROUP_ID = 'otg';
export const OTG_DEVICE_ID = 'otg-device';

export function selectionFromPath(
  path: HomePath,
  groups: readonly GroupRecord[],
  current: Selection,
): Selection {
  if (path.length === 2) {
    const device = groups.find((g) => g.id === path[0])?.devices.find((d) => d.id === path[1]);
    if (!device) return current;
    return { groupId: path[0], deviceId: path[1], ipAddress: String(device.ip_address ?? '').trim() };
  }
  if (path.length === 1) return { groupId: path[0], deviceId: '', ipAddress: '' };
  return { groupId: '', deviceId: '', ipAddress: '' };
}

export function clickGroup(
  path: HomePath,
  expanded: ReadonlySet<string>,
  groupId: string,
): { path: HomePath; expanded: Set<string> } {
  const next = new Set(expanded);
  const selected = path[0] === groupId;
  if (expanded.has(groupId) && selected) {
    next.delete(groupId);
    return { path: [], expanded: next };
  }
  next.add(groupId);
  return { path: [groupId], expanded: next };
}

export function clickDevice(
  path: HomePath,
  expanded: ReadonlySet<string>,
  groupId: string,
  deviceId: string,
): HomePath | null {
  const direct = groupId === OTG_GROUP_ID || deviceId === OTG_DEVICE_ID;
  if (!direct && !expanded.has(groupId)) return null;
  return path[0] === groupId && path[1] === deviceId ? [groupId] : [groupId, deviceId];
}

/** Configuration and schedules follow the role table; an unknown role opens neither. */
export function pageRights(role: number | null): { config: boolean; schedule: boolean } {
  const flags = roleFlags(role);
  return { config: flags.canConfig, schedule: flags.canSchedule };
}
