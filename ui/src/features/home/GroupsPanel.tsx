import type { GroupRecord } from '../../lib/groups/records';
import { OTG_GROUP_NAME } from '../../lib/groups/records';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { emitPageEvent } from '../../lib/bridge';
import type { HomePath } from './home-path';

// The groups and units as a plain list with their connection state: the place the
// groups side bar takes. "Sign-In" asks the sign-in dialogs for a new sign-in to the
// unit, where the device entry's menu will.

export function GroupsPanel({
  groups,
  path,
  expanded,
  onGroup,
  onDevice,
}: {
  groups: readonly GroupRecord[];
  path: HomePath;
  expanded: ReadonlySet<string>;
  onGroup: (groupId: string) => void;
  onDevice: (groupId: string, deviceId: string) => void;
}) {
  const { isDeviceConnected } = useMqttContext();
  return (
    <nav className="left-panel home-groups" aria-label="Groups">
      <ul className="group-list">
        {groups.map((group) => (
          <li key={group.id} className="group-item">
            <button
              type="button"
              className={`group-header${path[0] === group.id && path.length === 1 ? ' selected' : ''}`}
              aria-expanded={expanded.has(group.id)}
              onClick={() => onGroup(group.id)}
            >
              <span className="font-14-semibold">
                {group.name === OTG_GROUP_NAME ? 'USB Device' : group.name}
              </span>
              <span className="group-count font-12-regular">{group.devices.length}</span>
            </button>
            {expanded.has(group.id) && (
              <ul className="device-list">
                {group.devices.map((device) => {
                  const connected = isDeviceConnected(device.id);
                  const name = device.name || device.ip_address;
                  return (
                    <li key={device.id} className="device-row">
                      <button
                        type="button"
                        className={`device-entry${path[1] === device.id ? ' selected' : ''}`}
                        onClick={() => onDevice(group.id, device.id)}
                      >
                        <span
                          className={`device-status-dot ${connected ? 'connected' : 'disconnected'}`}
                          title={connected ? 'Connected' : 'Disconnected'}
                        />
                        <span className="font-14-regular">{name}</span>
                      </button>
                      <button
                        type="button"
                        className="device-sign-in font-12-medium"
                        aria-label={`Sign in to ${name}`}
                        onClick={() =>
                          emitPageEvent('trigger-device-resign', {
                            deviceId: device.id,
                            ipAddress: String(device.ip_address ?? '').trim(),
                          })
                        }
                      >
                        Sign-In
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </li>
        ))}
      </ul>
    </nav>
  );
}
