import type { CommandScript, FakeBackend } from './fake-backend';

// The saved groups behind the scripted back end, kept as the groups store keeps them:
// the group and device commands change them and `get_groups` answers the JSON text.
// A unit connects when asked, with the connection events the back end sends.

export interface StoredDevice {
  id: string;
  name: string;
  ip_address: string;
  username?: string;
  password?: string;
  [key: string]: unknown;
}

export interface StoredGroup {
  id: string;
  name: string;
  is_favorite: boolean;
  devices: StoredDevice[];
}

export function groupsStore(initial: StoredGroup[] = []) {
  const groups: StoredGroup[] = structuredClone(initial);
  const connected = new Set<string>();
  let next = 1;
  let seq = 0;
  const groupOf = (id: unknown) => {
    const group = groups.find((g) => g.id === id);
    if (!group) throw new Error('Group not found');
    return group;
  };
  const connect = (backend: FakeBackend, device: StoredDevice) => {
    connected.add(device.id);
    setTimeout(
      () =>
        backend.emit(
          'device_connected',
          JSON.stringify({ id: device.id, name: device.name, connected: true, error: null, seq: ++seq }),
        ),
      200,
    );
  };

  const commands: CommandScript = {
    get_groups: () => JSON.stringify({ groups }),
    get_device_connection_states: () => JSON.stringify([...connected].map((id) => [id, true])),
    create_group: (args) => {
      const { name, isFavorite } = args.payload as { name: string; isFavorite: boolean };
      const group = { id: `g${next++}`, name, is_favorite: isFavorite, devices: [] };
      groups.push(group);
      return group;
    },
    update_group: (args) => {
      const group = groupOf(args.groupId);
      group.name = String(args.name);
      if (typeof args.isFavorite === 'boolean') group.is_favorite = args.isFavorite;
      return null;
    },
    delete_group: (args) => {
      groups.splice(groups.indexOf(groupOf(args.groupId)), 1);
      return null;
    },
    add_device_validated: (args) => {
      const payload = args.payload as Record<string, string>;
      const group = groupOf(payload.group_id);
      const device = {
        id: `d${next++}`,
        name: payload.name,
        ip_address: payload.ip_address,
        username: payload.username,
        password: payload.password,
      };
      group.devices.push(device);
      return device;
    },
    delete_device: (args) => {
      const group = groupOf(args.groupId);
      group.devices = group.devices.filter((d) => d.id !== args.deviceId);
      return null;
    },
    connect_device_command: (args, backend) => (connect(backend, args.device as StoredDevice), null),
    connect_all_devices: (_args, backend) => {
      groups.flatMap((g) => g.devices).forEach((d) => connect(backend, d));
      return null;
    },
    disconnect_device: (args) => (connected.delete(String(args.deviceId)), null),
    corvane_auth_available: { value: false },
    corvane_auth_sign_out: { value: null },
  };
  return { groups, connected, commands };
}
