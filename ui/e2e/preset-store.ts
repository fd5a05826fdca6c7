import type { CommandScript } from './fake-backend';

// The groups file of the scripted back end for the monitoring preset commands: a saved
// preset is kept the way the unit record keeps it (its declared keys per widget kind,
// absent values as null, rows and the envelope profile only when present), so a page
// that reloads its groups sees what the real record would give back.

type Json = Record<string, unknown>;
export interface StoredGroups {
  groups: {
    id: string;
    name: string;
    is_favorite: boolean;
    devices: ({ id: string; name: string } & Json)[];
  }[];
}

const pick = (entry: Json, keys: string[], aliases: Record<string, string> = {}) =>
  Object.fromEntries(keys.map((k) => [k, entry[k] ?? entry[aliases[k] ?? ''] ?? null]));
const optional = (entry: Json, key: string) =>
  entry[key] !== undefined && entry[key] !== null ? { [key]: entry[key] } : {};
const list = (v: unknown) => (Array.isArray(v) ? (v as Json[]) : null);

export function asStoredPreset(preset: Json): Json {
  if (!Array.isArray(preset.dashboards) || !Array.isArray(preset.graphs))
    throw new Error('missing field `dashboards`');
  const widget = ['id', 'title', 'topic_titles', 'widget_size'];
  return {
    dashboards: list(preset.dashboards)!.map((d) => ({ ...pick(d, widget), ...optional(d, 'rows') })),
    graphs: list(preset.graphs)!.map((g) => pick(g, widget)),
    envelopes:
      list(preset.envelopes)?.map((e) => ({
        ...pick(e, ['id', 'title', 'circuit', 'topic_titles', 'widget_size']),
        ...optional(e, 'envelopeName'),
      })) ?? null,
    psych_charts:
      list(preset.psych_charts)?.map((p) =>
        pick(p, ['id', 'title', 'selected_group', 'widget_size'], {
          selected_group: 'selectedGroup',
          widget_size: 'widgetSize',
        }),
      ) ?? null,
    ioboards:
      list(preset.ioboards)?.map((b) =>
        pick(b, ['id', 'title', 'board_type', 'board_number', 'widget_size', 'source_device_id'], {
          board_type: 'boardType',
          board_number: 'boardNumber',
          widget_size: 'widgetSize',
          source_device_id: 'sourceDeviceId',
        }),
      ) ?? null,
    widget_order: list(preset.widget_order) ?? null,
  };
}

/** get_groups, save_monitoring_preset and transfer_monitoring_preset over one groups document. */
export function presetCommands(groups: StoredGroups): CommandScript {
  const find = (id: unknown) => groups.groups.flatMap((g) => g.devices).find((d) => d.id === id);
  return {
    get_groups: () => JSON.stringify(groups),
    save_monitoring_preset: ({ deviceId, preset }) => {
      const device = find(deviceId);
      if (!device) throw new Error('Device not found');
      device.monitoring_preset = asStoredPreset(preset as Json);
      return null;
    },
    transfer_monitoring_preset: ({ sourceDeviceId, targetDeviceId }) => {
      const source = find(sourceDeviceId);
      if (!source?.monitoring_preset) throw new Error('Source device has no monitoring preset to transfer');
      const target = find(targetDeviceId);
      if (!target) throw new Error('Target device not found');
      target.monitoring_preset = structuredClone(source.monitoring_preset);
      return null;
    },
  };
}
