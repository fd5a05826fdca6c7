import { useEffect, useMemo, useState } from 'react';
import { invoke, onPageEvent } from '../../lib/bridge';
import { useOtgDeviceAddress } from '../../lib/auth/useOtgDeviceAddress';
import { useMqttContext } from '../../lib/connection/MqttProvider';
import { storedRole, unitPosition } from '../../lib/devices/metadata';
import { OTG_GROUP_NAME, type GroupRecord } from '../../lib/groups/records';
import { temperatureSymbol } from '../../lib/live';
import { alertLevel, otgMarkedUnits } from '../../lib/monitoring/unit-card';
import { useUserPreferences } from '../../lib/preferences/UserPreferencesProvider';
import { DeviceWidget } from './DeviceWidget';
import './group-overview.css';

// The "Group" view: one card per unit of the selected group. A card opens its unit's
// monitoring page when the unit is connected and signed in to; a unit that is reached
// through the USB link under another entry at this moment is shown disabled.

const TAG = '[GroupMonitoringPage]';
export const OTG_MAC_KEY = 'otg-device:mac';
const IP_TOPIC = 'Corvane/IP';

export interface UnitAlarm {
  level?: unknown;
  alarmed?: unknown;
}

function readMac(): string | null {
  try {
    return window.localStorage.getItem(OTG_MAC_KEY);
  } catch {
    return null;
  }
}

/** Units of the other groups that are, right now, the unit on the USB link. */
function useOtgMarked(groups: readonly GroupRecord[], connectionStates: Readonly<Record<string, boolean>>) {
  const [marked, setMarked] = useState<Set<string>>(new Set());
  const usbAddress = useOtgDeviceAddress();
  const link = groups
    .find((g) => g.name === OTG_GROUP_NAME)
    ?.devices.find((d) => String(d.ip_address ?? '').trim() === usbAddress);
  const linkConnected = !!link && connectionStates[link.id] === true;
  const others = groups.filter((g) => g.name !== OTG_GROUP_NAME).flatMap((g) => g.devices.map((d) => d.id));
  const othersKey = others.join('\n');
  const statesKey = JSON.stringify(connectionStates);
  useEffect(() => {
    const mac = readMac();
    if (!linkConnected || !mac) {
      setMarked(new Set());
      return;
    }
    let gone = false;
    const ids = othersKey ? othersKey.split('\n') : [];
    Promise.all(
      ids.map(async (deviceId) => {
        const pairs = await invoke<unknown>('get_topic_values', { deviceId, topics: [IP_TOPIC] }).catch(
          () => [],
        );
        const entry = (Array.isArray(pairs) ? pairs : []).find((p) => Array.isArray(p) && p[0] === IP_TOPIC);
        return [deviceId, entry ? String(entry[1]) : undefined] as const;
      }),
    ).then((values) => {
      if (!gone) setMarked(otgMarkedUnits(mac, new Map(values)));
    });
    return () => {
      gone = true;
    };
  }, [linkConnected, othersKey, statesKey]);
  return marked;
}

/** Re-renders when a role is stored for a unit, so its card becomes selectable. */
function useRoleVersion() {
  const [version, setVersion] = useState(0);
  useEffect(() => onPageEvent('roleChanged', () => setVersion((v) => v + 1)), []);
  return version;
}

export function GroupMonitoringPage({
  groups,
  groupId,
  deviceAlarms = {},
  onSelectDevice,
}: {
  groups: readonly GroupRecord[];
  groupId: string;
  /** Each unit's active alarms, when the page is given them. */
  deviceAlarms?: Readonly<Record<string, readonly UnitAlarm[]>>;
  onSelectDevice: (groupId: string, deviceId: string, ipAddress: string) => void;
}) {
  const { connectionStates, refreshConnectionStates, getConnectionStats } = useMqttContext();
  const { preferences } = useUserPreferences();
  const group =
    groupId === 'otg' ? groups.find((g) => g.name === OTG_GROUP_NAME) : groups.find((g) => g.id === groupId);
  const marked = useOtgMarked(groups, connectionStates);
  const usbAddress = useOtgDeviceAddress();
  useRoleVersion();

  useEffect(() => {
    if (!group) return;
    console.info(`${TAG} Group changed, refreshing connection states...`);
    void refreshConnectionStates().then(() => {
      console.info(`${TAG} Connection stats:`, getConnectionStats());
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [group?.id]);
  const statesLine = useMemo(
    () =>
      (group?.devices ?? [])
        .map((d) => `${d.id}: ${connectionStates[d.id] === true ? 'CONNECTED' : 'OFFLINE'}`)
        .join(', '),
    [group, connectionStates],
  );
  useEffect(() => {
    if (statesLine) console.info(`${TAG} Unit states: ${statesLine}`);
  }, [statesLine]);

  if (!group) {
    return (
      <section className="group-monitoring" aria-label="Group Monitoring">
        <h2 className="font-20-semibold">Group Monitoring</h2>
        <p className="group-monitoring-empty font-16-medium">No group selected.</p>
      </section>
    );
  }
  const name = group.name === OTG_GROUP_NAME ? 'OTG Device' : group.name;
  const symbol = temperatureSymbol(preferences.temperatureUnit === 'C');
  return (
    <section className="group-monitoring" aria-label={`${name} Monitoring`}>
      <h2 className="font-20-semibold">{`${name} Monitoring`}</h2>
      <div className="group-monitoring-grid">
        {group.devices.map((device) => {
          const connected = connectionStates[device.id] === true;
          const viaOtg = marked.has(device.id);
          const signedIn = storedRole(device.id) !== null;
          const selectable = connected && !viaOtg && signedIn;
          const tooltip = viaOtg
            ? 'This device is disabled because it is currently connected via OTG'
            : !connected
              ? 'Device not connected'
              : !signedIn
                ? 'Sign in required'
                : undefined;
          return (
            <div
              key={device.id}
              className="widget-card"
              title={tooltip}
              style={{ cursor: selectable ? 'pointer' : 'not-allowed', opacity: selectable ? 1 : 0.5 }}
              data-device-id={device.id}
            >
              <DeviceWidget
                device={device}
                index={unitPosition(groups, device.id)}
                connected={connected}
                viaOtg={viaOtg}
                directAddress={usbAddress}
                alert={alertLevel(deviceAlarms[device.id] as UnitAlarm[] | undefined)}
                temperatureSymbol={symbol}
                onSelect={
                  selectable
                    ? () => onSelectDevice(group.id, device.id, String(device.ip_address ?? '').trim())
                    : undefined
                }
              />
            </div>
          );
        })}
      </div>
    </section>
  );
}
