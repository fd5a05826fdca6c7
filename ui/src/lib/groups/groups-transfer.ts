import { OTG_GROUP_NAME, type GroupRecord } from './records';
import { USB_UNIT_DEFAULT_ADDRESS } from './device-form';

// Moving groups between computers: which groups may be exported, the selection rules
// of the export list, and the checks an import file passes before anything is sent.

export const MAX_IMPORT_DEVICES = 1000;

/** Without the hidden group, the units at the USB address, and the groups left empty. */
export function exportableGroups(groups: readonly GroupRecord[]): GroupRecord[] {
  return groups
    .filter((g) => g.name !== OTG_GROUP_NAME)
    .map((g) => ({
      ...g,
      devices: g.devices.filter((d) => String(d.ip_address ?? '').trim() !== USB_UNIT_DEFAULT_ADDRESS),
    }))
    .filter((g) => g.devices.length > 0);
}

export interface ExportSelection {
  groupIds: ReadonlySet<string>;
  deviceIds: ReadonlySet<string>;
}

export const EMPTY_EXPORT_SELECTION: ExportSelection = { groupIds: new Set(), deviceIds: new Set() };

export function toggleGroup(selection: ExportSelection, group: GroupRecord, on: boolean): ExportSelection {
  const groupIds = new Set(selection.groupIds);
  const deviceIds = new Set(selection.deviceIds);
  if (on) groupIds.add(group.id);
  else groupIds.delete(group.id);
  for (const d of group.devices) {
    if (on) deviceIds.add(d.id);
    else deviceIds.delete(d.id);
  }
  return { groupIds, deviceIds };
}

export function toggleDevice(
  selection: ExportSelection,
  group: GroupRecord,
  deviceId: string,
  on: boolean,
): ExportSelection {
  const groupIds = new Set(selection.groupIds);
  const deviceIds = new Set(selection.deviceIds);
  if (on) {
    deviceIds.add(deviceId);
    groupIds.add(group.id);
  } else {
    deviceIds.delete(deviceId);
    if (!group.devices.some((d) => deviceIds.has(d.id))) groupIds.delete(group.id);
  }
  return { groupIds, deviceIds };
}

export function selectAll(groups: readonly GroupRecord[]): ExportSelection {
  return {
    groupIds: new Set(groups.map((g) => g.id)),
    deviceIds: new Set(groups.flatMap((g) => g.devices.map((d) => d.id))),
  };
}

/** "devices_export_" + the ISO time with ":" and "." as "-". */
export const exportFileName = (now: Date) => `devices_export_${now.toISOString().replace(/[:.]/g, '-')}.json`;

export interface ImportGroup {
  id: string;
  name: string;
  is_favorite: boolean;
  devices: Record<string, unknown>[];
}

export type ImportCheck =
  { ok: true; groups: ImportGroup[]; deviceCount: number } | { ok: false; error: string };

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const idOr = (value: unknown, fresh: () => string) => (typeof value === 'string' && value ? value : fresh());

/** A random version-4 UUID; `crypto.randomUUID` is missing on pages that are not secure. */
export function randomId(): string {
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = [...b].map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/**
 * Reads an import file; the credentials of every device are dropped. Groups and devices
 * without an id (a plain list of devices) get a fresh one; the back end renews any that
 * clash with the saved ones.
 */
export function readImportFile(text: string, freshId: () => string = randomId): ImportCheck {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return { ok: false, error: 'Invalid JSON' };
  }
  let raw: unknown[];
  if (isObject(data) && Array.isArray(data.groups)) raw = data.groups;
  else if (isObject(data) && Array.isArray(data.devices))
    raw = [{ name: 'Imported', is_favorite: false, devices: data.devices }];
  else if (Array.isArray(data)) raw = [{ name: 'Imported', is_favorite: false, devices: data }];
  else return { ok: false, error: 'Invalid export format' };

  const deviceLists = raw.map((g) => (isObject(g) && Array.isArray(g.devices) ? g.devices : []));
  const deviceCount = deviceLists.reduce((n, list) => n + list.length, 0);
  if (deviceCount > MAX_IMPORT_DEVICES) return { ok: false, error: 'Import too large (>1000 devices)' };
  if (deviceCount === 0) return { ok: false, error: 'No devices found in import file' };

  const groups: ImportGroup[] = [];
  for (const [index, group] of raw.entries()) {
    if (!isObject(group) || typeof group.name !== 'string')
      return { ok: false, error: 'Malformed group name' };
    const devices: Record<string, unknown>[] = [];
    for (const device of deviceLists[index]) {
      if (!isObject(device) || typeof device.name !== 'string' || typeof device.ip_address !== 'string')
        return { ok: false, error: 'Malformed device' };
      const rest: Record<string, unknown> = { ...device, id: idOr(device.id, freshId) };
      delete rest.username;
      delete rest.password;
      devices.push(rest);
    }
    groups.push({
      id: idOr(group.id, freshId),
      name: group.name,
      is_favorite: group.is_favorite === true,
      devices,
    });
  }
  return { ok: true, groups, deviceCount };
}
