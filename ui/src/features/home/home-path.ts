import { OTG_GROUP_ID, OTG_GROUP_NAME, type GroupRecord } from '../../lib/groups/records';
import type { Selection } from '../../hooks/selection';
import { roleFlags } from '../../lib/units/roles';

// The home page's selection path: the chosen group and unit.

export { OTG_GROUP_ID };

export type HomePath = [] | [string] | [string, string];

export function selectionFromPath(
  path: HomePath,
  groups: readonly GroupRecord[],
  current: Selection,
): Selection {
  if (path.length === 2) {
    const group =
      path[0] === OTG_GROUP_ID
        ? groups.find((g) => g.name === OTG_GROUP_NAME)
        : groups.find((g) => g.id === path[0]);
    const device = group?.devices.find((d) => d.id === path[1]);
    if (!device) return current;
    return { groupId: path[0], deviceId: path[1], ipAddress: String(device.ip_address ?? '').trim() };
  }
  if (path.length === 1) return { groupId: path[0], deviceId: '', ipAddress: '' };
  return { groupId: '', deviceId: '', ipAddress: '' };
}

/** Configuration and schedules follow the role table; an unknown role opens neither. */
export function pageRights(role: number | null): { config: boolean; schedule: boolean } {
  const flags = roleFlags(role);
  return { config: flags.canConfig, schedule: flags.canSchedule };
}
